#pragma once
// Watches many agents from one thread: each is connected, asked for a sample every
// interval and decoded as the rest of the client does, without recording and without
// any command but the sample and thread-name requests. Sockets are waited on together,
// so a slow or silent agent never holds up the others; one that drops, stalls or
// cannot be reached is tried again after a back-off that doubles up to a cap.
#include "controller/connect_worker.h"
#include "export/device_figures.h"
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class DEVICE;
class FIGURE_BOARD;

struct AGENT_ADDRESS {
    std::string host;
    std::uint16_t port = 0;
    LABELS labels; // put on every series of the device
    std::string Label() const { return host + ":" + std::to_string(port); }
};

// The wait before reconnect attempt `failures` (1 for the first): 1 s, doubling, at most 30 s.
std::chrono::milliseconds ReconnectDelay(int failures);

// The time the loop was free to read, by which an agent's silence is judged: a round of
// the loop counts at most kLongestRound, so a round the client itself spent seconds on
// (thousands of devices, a slow machine) is not the agents' silence, while an agent silent
// under a loop that is always busy is still found.
class READING_CLOCK {
public:
    using CLOCK = std::chrono::steady_clock;
    static constexpr CLOCK::duration kLongestRound = std::chrono::seconds(1);

    explicit READING_CLOCK(CLOCK::time_point start) : last(start) {}
    // A new round at `now`; returns how much longer than kLongestRound the last one was
    // (zero for a round that fits).
    CLOCK::duration Round(CLOCK::time_point now);
    CLOCK::duration Now() const { return reading; }

private:
    CLOCK::time_point last;
    CLOCK::duration reading{};
};

class WATCH_LOOP {
public:
    using CLOCK = std::chrono::steady_clock;

    // `board` receives device i's figures under index i; `messages` (may be null) gets
    // one line per connection, loss and failure.
    WATCH_LOOP(std::vector<AGENT_ADDRESS> agents, int interval_ms, bool with_threads,
               FIGURE_BOARD& board, std::FILE* messages);
    ~WATCH_LOOP(); // closes every connection and abandons connects still under way
    WATCH_LOOP(const WATCH_LOOP&) = delete;
    WATCH_LOOP& operator=(const WATCH_LOOP&) = delete;

    // Runs until `stop` returns true; it is asked at least every 200 ms, between rounds,
    // so it may call SetAgents.
    void Run(const std::function<bool()>& stop);
    // Watches `agents` from now on. An agent already watched (the same HOST:PORT text)
    // keeps its connection and its counters and takes the new labels; one no longer
    // given is closed and its series go. Returns how many were added and removed.
    std::pair<std::size_t, std::size_t> SetAgents(std::vector<AGENT_ADDRESS> agents);
    // At most this many connections (and connects) at once; the other agents wait, down,
    // until one closes. Keeps descriptors free for the scrapes under the open-file limit.
    void LimitConnections(std::size_t most) { max_open = most; }
    // Exports of each device only its `most` highest processes by CPU and by memory and
    // one sum of the others (KeepTop); 0: every process.
    void KeepTop(std::size_t most) { top = most; }

private:
    struct WATCH {
        AGENT_ADDRESS address;
        DEVICE* device = nullptr;
        std::shared_ptr<CONNECT_ATTEMPT> attempt;
        CLOCK::time_point next_attempt{};
        CLOCK::time_point attempt_started{};
        CLOCK::time_point next_request{};
        READING_CLOCK::CLOCK::duration last_sample_at{}; // on `reading`
        int failures = 0;
        std::uint64_t sample_time = 0;
        std::uint64_t generation = 0;
        bool names_requested = false;
        bool listed = false; // false: a slot left free by a removed agent
        DEVICE_FIGURES figures;
        TOP_STATE top;
    };

    void Step(std::size_t index, CLOCK::time_point now);
    void StartConnect(WATCH& watch, CLOCK::time_point now);
    void TakeConnection(std::size_t index, CLOCK::time_point now);
    void Receive(std::size_t index, CLOCK::time_point now);
    void Drop(std::size_t index, CLOCK::time_point now, const std::string& reason);
    void Publish(std::size_t index);
    void Add(AGENT_ADDRESS agent);
    void Remove(std::size_t index);
    int WaitMilliseconds(CLOCK::time_point now) const;

    // Indexes stay as they are while an agent is watched: they name it to epoll and the
    // board. A removed agent's slot is given to the next one added.
    std::vector<WATCH> watches;
    std::vector<std::size_t> free_slots;
    int ready_set; // epoll: the connected sockets, each under its watch's index
    CLOCK::time_point tick_origin = CLOCK::now();
    READING_CLOCK reading{tick_origin};
    bool lag_told = false;
    std::size_t open = 0; // connections and connects under way
    std::size_t max_open = SIZE_MAX;
    std::size_t top = 0;
    int interval_ms;
    bool threads;
    FIGURE_BOARD& board;
    std::FILE* messages;
};
