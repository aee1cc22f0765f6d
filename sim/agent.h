#pragma once
// The agent's state shared by all its connections: the device source, the settings it
// reports, and the capture file it writes after a restart with the capture flag.
#include <cstdint>
#include <string>
#include <vector>

#include "agent/record_writer.h"
#include "capture_writer.h"
#include "cpu_ledger.h"
#include "device_source.h"
#include "event_log.h"

using Bytes = std::vector<std::uint8_t>;

struct AgentConfig {
    std::uint32_t protocol_version = PROTOCOL_VERSION;
    AGENT_SETTINGS settings{100, 1000, 0};
    std::string capture_dir = ".";
    // Refuse every command that changes the machine or writes files: control, reset and
    // restarts (a restart may start a capture file or re-prioritise the agent).
    bool read_only = false;
    // A capture file a client started ends before it grows past this.
    std::uint64_t capture_limit = std::uint64_t{64} << 20;
};

inline constexpr std::int32_t MIN_CAPTURE_INTERVAL_MS = 100;

class Agent {
public:
    Agent(DeviceSource& source, const AgentConfig& config, EventLog& log);

    // REC_AGENT_SETTINGS then REC_VERSION_INFO, sent on every new connection.
    void AppendGreeting(RecordWriter& out) const;
    // One memory, one process and one thread record, all taken at `now` and completed by
    // the reader's ledger. Returns the identifiers of the threads reported.
    std::vector<std::uint32_t> AppendSampleAnswer(std::uint64_t now, bool memory_reporting,
                                                  CpuLedger& ledger, RecordWriter& out);
    // The names of the device's threads as of the newest sample, and of what `ledger` added.
    std::vector<THREAD_NAME_ENTRY> ThreadNames(const CpuLedger& ledger);
    // One REC_THREAD_NAMES record (more for a large device) with all of them. Returns the
    // identifiers named.
    std::vector<std::uint32_t> AppendThreadNames(RecordWriter& out, const CpuLedger& ledger);

    // Carries out a command; the result says what was done, for the log.
    ControlResult Control(const ClientCommand& command);
    ControlResult ResetDevice();
    // Ends a running capture, applies `settings` when given and, with their capture
    // flag, starts a new capture file in the capture folder.
    void Restart(int client, std::uint64_t now, const AGENT_SETTINGS* settings);
    // Writes the capture step due at `now`, if any. Returns the milliseconds until the
    // next one, or -1 when nothing is being captured.
    int CaptureTick(std::uint64_t now);

    const AGENT_SETTINGS& Settings() const { return config_.settings; }
    bool ReadOnly() const { return config_.read_only; }
    bool Capturing() const { return capture_.IsOpen(); }
    const std::string& CapturePath() const { return capture_.Path(); }

private:
    void StartCapture(std::uint64_t now);
    void StopCapture(const std::string& why = {});
    std::uint64_t CaptureInterval() const;

    DeviceSource& source_;
    AgentConfig config_;
    EventLog& log_;
    CaptureWriter capture_;
    CpuLedger capture_ledger_;
    std::uint64_t next_capture_ = 0;
};
