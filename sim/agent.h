#pragma once
// The agent's state shared by all its connections: the device source, the settings it
// reports, and the capture file it writes after a restart with the capture flag.
#include <cstdint>
#include <string>
#include <unordered_set>

#include <vector>

#include "agent/record_writer.h"
#include "capture_writer.h"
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
};

inline constexpr std::int32_t MIN_CAPTURE_INTERVAL_MS = 100;

class Agent {
public:
    Agent(DeviceSource& source, const AgentConfig& config, EventLog& log);

    // REC_AGENT_SETTINGS then REC_VERSION_INFO, sent on every new connection.
    void AppendGreeting(RecordWriter& out) const;
    // One memory, one process and one thread record, all taken at `now`. Returns the
    // identifiers of the threads reported.
    std::vector<std::uint32_t> AppendSampleAnswer(std::uint64_t now, bool memory_reporting,
                                                  RecordWriter& out);
    // One REC_THREAD_NAMES record naming every thread not in `known`; no record when
    // `known` is not empty and names them all. Returns the identifiers named.
    std::vector<std::uint32_t> AppendThreadNames(RecordWriter& out,
                                                 const std::unordered_set<std::uint32_t>& known);

    void Control(int client, const ClientCommand& command);
    // True when the device was reset (every connection must then end).
    bool ResetDevice(int client);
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
    void StopCapture();
    std::uint64_t CaptureInterval() const;

    DeviceSource& source_;
    AgentConfig config_;
    EventLog& log_;
    CaptureWriter capture_;
    std::uint64_t next_capture_ = 0;
};
