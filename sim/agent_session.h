#pragma once
// One client's conversation with the agent, apart from any socket: bytes in, answers
// out. Records are handled in the order they arrive, so answers leave in request order.
#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "agent.h"
#include "event_log.h"

enum class SessionAction {
    kContinue,
    kClose,    // end this connection once its answers are sent
    kCloseAll, // end every connection (the device was reset)
};

class AgentSession {
public:
    AgentSession(Agent& agent, EventLog& log, int client)
        : agent_(agent), log_(log), client_(client) {}

    // Handles the complete records at the head of `input`, at most `max_records` of them,
    // and removes them; the rest stays. A malformed, oversized or unknown record ends the
    // connection.
    SessionAction Receive(Bytes& input, std::uint64_t now, RecordWriter& out,
                          std::size_t max_records = SIZE_MAX);

    int Client() const { return client_; }
    bool MemoryReporting() const { return memory_reporting_; }

private:
    SessionAction Dispatch(const ClientCommand& command, std::uint64_t now, RecordWriter& out);
    void AnswerSample(std::uint64_t now, RecordWriter& out);
    void AnswerThreadNames(RecordWriter& out);

    Agent& agent_;
    EventLog& log_;
    int client_;
    bool memory_reporting_ = true;
    // Once the client has asked for thread names, threads that appear later are named
    // right after the sample that first reports them.
    bool names_requested_ = false;
    std::unordered_set<std::uint32_t> named_;
};
