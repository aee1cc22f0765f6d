#pragma once
// One client's conversation with the agent, apart from any socket: bytes in, answers
// out. Records are handled in the order they arrive, so answers leave in request order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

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
    ~AgentSession();
    AgentSession(const AgentSession&) = delete;
    AgentSession& operator=(const AgentSession&) = delete;

    // Handles the complete records at the head of `input`, at most `max_records` of them,
    // and removes them; the rest stays. A malformed, oversized or unknown record ends the
    // connection. With `one_sample`, the sample requests among them get one answer, after
    // the other records': requests that waited behind unsent answers.
    SessionAction Receive(Bytes& input, std::uint64_t now, RecordWriter& out,
                          std::size_t max_records = SIZE_MAX, bool one_sample = false);

    int Client() const { return client_; }
    bool MemoryReporting() const { return memory_reporting_; }

private:
    SessionAction Dispatch(const ClientCommand& command, std::uint64_t now, RecordWriter& out);
    void AnswerSample(std::uint64_t now, RecordWriter& out);
    void AnswerThreadNames(RecordWriter& out);
    // A line about a command that changes the machine, or about a refused or failed one.
    // A client that sends many would fill the disk: at most LIMITED_LINES_PER_SECOND a
    // second, then one line saying how many were left out.
    void LimitedLine(std::uint64_t now, const std::string& line, const ClientCommand* record);
    void ReportLeftOut();

    Agent& agent_;
    EventLog& log_;
    int client_;
    bool memory_reporting_ = true;
    // Once the client has asked for thread names, threads that appear later are named
    // right after the sample that first reports them.
    bool names_requested_ = false;
    std::unordered_map<std::uint32_t, std::uint64_t> named_; // thread id, hash of its name
    CpuLedger ledger_;
    std::uint64_t window_start_ = 0; // of the second being counted, FILETIME
    int window_lines_ = 0;
    std::uint64_t left_out_ = 0;
};

inline constexpr int LIMITED_LINES_PER_SECOND = 10;
