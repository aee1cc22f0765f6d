#include "agent.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kTicksPerMs = 10'000;

const char* OutcomeText(ControlOutcome outcome) {
    switch (outcome) {
    case ControlOutcome::kDone:
        return "done";
    case ControlOutcome::kNoSuchObject:
        return "ignored";
    case ControlOutcome::kRefused:
        return "refused";
    case ControlOutcome::kFailed:
        return "failed";
    }
    return "?";
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace

Agent::Agent(DeviceSource& source, const AgentConfig& config, EventLog& log)
    : source_(source), config_(config), log_(log) {}

void Agent::AppendGreeting(RecordWriter& out) const {
    out.AgentSettings(config_.settings.priority, config_.settings.interval_ms,
                      config_.settings.capture);
    out.VersionInfo(config_.protocol_version, source_.SystemInfo());
}

std::vector<std::uint32_t> Agent::AppendSampleAnswer(std::uint64_t now, bool memory_reporting,
                                                     RecordWriter& out) {
    DeviceSample sample = source_.Sample(now);
    if (!memory_reporting)
        for (PROCESS_ENTRY& p : sample.processes)
            p.memory = 0;
    out.MemorySamples({&sample.memory, 1});
    // A large device's sample takes several records; none may pass the client's limit.
    ForEachRecordPart(std::span<const PROCESS_ENTRY>(sample.processes), PROCESS_ENTRY_SIZE,
                      [&](auto part) { out.ProcessSamples(part); });
    ForEachRecordPart(std::span<const THREAD_ENTRY>(sample.threads), THREAD_ENTRY_SIZE,
                      [&](auto part) { out.ThreadSamples(part); });
    std::vector<std::uint32_t> ids;
    for (const THREAD_ENTRY& t : sample.threads)
        ids.push_back(t.thread_id);
    return ids;
}

std::vector<std::uint32_t>
Agent::AppendThreadNames(RecordWriter& out, const std::unordered_set<std::uint32_t>& known) {
    std::vector<THREAD_NAME_ENTRY> names = source_.ThreadNames();
    std::erase_if(names, [&](const THREAD_NAME_ENTRY& n) { return known.count(n.thread_id); });
    std::vector<std::uint32_t> ids;
    for (const THREAD_NAME_ENTRY& n : names)
        ids.push_back(n.thread_id);
    if (!names.empty() || known.empty())
        ForEachRecordPart(std::span<const THREAD_NAME_ENTRY>(names), THREAD_NAME_ENTRY_SIZE,
                          [&](auto part) { out.ThreadNames(part); });
    return ids;
}

void Agent::Control(int client, const ClientCommand& command) {
    const ControlResult result = source_.Control(command);
    log_.ClientEvent(client, ClientRecordName(command.type) + " " + OutcomeText(result.outcome) +
                                 ": " + result.detail);
}

bool Agent::ResetDevice(int client) {
    const ControlResult result = source_.Reset();
    log_.ClientEvent(client, std::string("REC_RESET_DEVICE ") + OutcomeText(result.outcome) + ": " +
                                 result.detail);
    if (result.outcome != ControlOutcome::kDone)
        return false;
    StopCapture();
    return true;
}

void Agent::Restart(int client, std::uint64_t now, const AGENT_SETTINGS* settings) {
    StopCapture();
    if (settings) {
        config_.settings = *settings;
        source_.SetAgentPriority(settings->priority);
    }
    log_.ClientEvent(client, "agent restarted with priority " +
                                 std::to_string(config_.settings.priority) + ", interval " +
                                 std::to_string(config_.settings.interval_ms) + " ms, capture " +
                                 (config_.settings.capture ? "on" : "off"));
    if (config_.settings.capture)
        StartCapture(now);
}

void Agent::StartCapture(std::uint64_t now) {
    const std::string path = JoinPath(config_.capture_dir, CaptureFileName(now));
    CaptureHeader header;
    header.settings = config_.settings;
    header.version = config_.protocol_version;
    header.system_info = source_.SystemInfo();
    header.thread_names = source_.ThreadNames();
    std::string error;
    if (!capture_.Open(path, header, error)) {
        log_.Event("capture off: " + error);
        return;
    }
    next_capture_ = now;
    log_.Event("capturing into " + path);
}

void Agent::StopCapture() {
    if (!capture_.IsOpen())
        return;
    const std::string path = capture_.Path();
    log_.Event(capture_.Close() ? "capture closed: " + path : "capture failed: " + path);
}

std::uint64_t Agent::CaptureInterval() const {
    return std::uint64_t(std::max(config_.settings.interval_ms, MIN_CAPTURE_INTERVAL_MS)) *
           kTicksPerMs;
}

int Agent::CaptureTick(std::uint64_t now) {
    if (!capture_.IsOpen())
        return -1;
    if (now >= next_capture_) {
        if (!capture_.WriteStep(source_.Sample(now))) {
            StopCapture();
            return -1;
        }
        next_capture_ += CaptureInterval();
        if (next_capture_ <= now) // fell behind: keep the interval from now on
            next_capture_ = now + CaptureInterval();
    }
    return static_cast<int>((next_capture_ - now + kTicksPerMs - 1) / kTicksPerMs);
}
