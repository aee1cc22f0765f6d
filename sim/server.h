#pragma once
// The agent's TCP server: one thread, non-blocking sockets and poll. Each client has its
// own output queue, so a slow reader never holds up the others; a client whose queue
// grows past the bound is dropped. Connections end gracefully: queued answers are sent,
// the write side is shut, and the socket closes when the client hangs up or after a
// short grace period.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent.h"
#include "agent_session.h"
#include "clock.h"
#include "event_log.h"

struct ServerConfig {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8291;
    int max_clients = 4;
    std::size_t max_queued_bytes = 8u << 20;
    int keep_alive_ms = 5000;
    int linger_ms = 2000;
    // A client that has sent no complete record this long after connecting is dropped,
    // so that silent connections cannot hold every slot. Once it has sent one it stays,
    // whatever its polling interval...
    int idle_ms = 60'000;
    // ...unless every slot is taken when another client connects: then the one that has
    // sent no request for the longest time gives way, if for at least this long.
    int give_way_ms = 60'000;
    // A client whose answers have not moved for this long has stopped reading: dropped.
    int stalled_ms = 10'000;
};

class Server {
public:
    Server(const ServerConfig& config, Agent& agent, EventLog& log, Clock clock);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server();

    bool Listen(std::string& error);
    std::uint16_t Port() const { return port_; }
    std::string Endpoint() const;

    // One round: waits at most `max_wait_ms` for activity or a timer, then handles it.
    void RunOnce(int max_wait_ms);
    void Run(const std::atomic<bool>& stop);

    int OpenClients() const;

private:
    using SteadyTime = std::chrono::steady_clock::time_point;
    struct Connection {
        int fd = -1;
        int client = 0;
        std::unique_ptr<AgentSession> session; // none for a refused client
        Bytes input;
        Bytes output;
        std::size_t sent = 0;
        bool closing = false;
        bool write_shut = false;
        bool dead = false;
        bool heard = false;    // a complete record arrived
        SteadyTime deadline{}; // closing: of the grace period; else: to send a record by
        SteadyTime last_request{};
        SteadyTime last_progress{}; // of sending, or when nothing waited to be sent
        // Requests arrived while answers were still unsent: they wait, and the sample
        // requests among them are answered once.
        bool waited = false;
        bool told_waiting = false; // said once per client
    };

    int WaitTime(int max_wait_ms, SteadyTime now) const;
    void AcceptAll();
    void Admit(int fd, const std::string& peer);
    // The client to give way for a newcomer, or null.
    Connection* LongestQuiet(SteadyTime now) const;
    void ReadFrom(Connection& c);
    bool HasRecord(const Connection& c) const;
    bool HasWork(const Connection& c) const;
    void Serve(Connection& c);
    void Handle(Connection& c, SessionAction action);
    void Flush(Connection& c);
    void Queue(Connection& c, const Bytes& bytes);
    void CheckQueue(Connection& c);
    void BeginClose(Connection& c);
    void RunTimers(SteadyTime now);
    void Retire(SteadyTime now);

    ServerConfig config_;
    Agent& agent_;
    EventLog& log_;
    Clock clock_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    int next_client_ = 1;
    SteadyTime next_keep_alive_{};
    SteadyTime accept_paused_until_{};
    int capture_wait_ms_ = -1;
    std::vector<std::unique_ptr<Connection>> connections_;
};
