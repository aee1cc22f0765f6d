#pragma once
// Many agents in one thread of the benchmark's own process, each on a port of its own:
// a fleet of thousands without thousands of agent processes on the machine. Each
// answers the greeting, sample and thread-name requests the way an agent does, with a
// fixed set of processes whose CPU times grow from sample to sample; nothing else.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class FAKE_FLEET {
public:
    // False from Start when a port could not be opened.
    FAKE_FLEET(int agents, int processes, int threads_per_process);
    ~FAKE_FLEET();
    FAKE_FLEET(const FAKE_FLEET&) = delete;
    FAKE_FLEET& operator=(const FAKE_FLEET&) = delete;

    bool Start(std::string& error);
    const std::vector<std::uint16_t>& Ports() const { return ports; }
    std::uint64_t Samples() const { return samples.load(); } // answered so far

private:
    struct CONNECTION;
    void Run();
    void Accept(int listener);
    void Read(CONNECTION& connection);
    void Answer(CONNECTION& connection, std::uint32_t type);
    void Flush(CONNECTION& connection);
    void Close(CONNECTION* connection);

    int agents;
    int processes;
    int threads_per_process;
    int ready_set = -1;
    int stop_event = -1;
    std::vector<int> listeners;
    std::vector<std::uint16_t> ports;
    std::vector<CONNECTION*> connections;
    std::atomic<std::uint64_t> samples{0};
    std::thread thread;
};
