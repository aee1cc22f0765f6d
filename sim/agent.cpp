/*
 * Answers clients from one device source and, independently of them, writes samples of that source
 * to a capture file. Client answers are appended to the caller's RecordWriter and completed by the
 * caller's ledger; the capture has a ledger of its own. Restart is what begins a capture, after
 * which CaptureTick has to be called again and again with the current time. A capture ends on a
 * restart, a completed device reset, a failed write or the size limit.
 */
#include "agent.h"

#include <algorithm>

namespace {

// Times count in units of 100 ns, so an interval of 1000 ms is 10,000,000 ticks.
constexpr std::uint64_t kTicksPerMs = 10'000;

// "caps" and "caps/" both give "caps/name"; an empty folder gives the bare name.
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
                                                     CpuLedger& ledger, RecordWriter& out) {
    DeviceSample sample = source_.Sample(now);
    ledger.Complete(sample);
    // A client without memory reporting still gets every process entry, but with memory set to 0.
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
    ids.reserve(sample.threads.size());
    for (const THREAD_ENTRY& t : sample.threads)
        ids.push_back(t.thread_id);
    return ids;
}

std::vector<THREAD_NAME_ENTRY> Agent::ThreadNames(const CpuLedger& ledger) {
    // The source's names come first and the ledger's after them; an identifier present in both is
    // sent twice.
    std::vector<THREAD_NAME_ENTRY> names = source_.ThreadNames();
    names.insert(names.end(), ledger.Names().begin(), ledger.Names().end());
    return names;
}

std::vector<std::uint32_t> Agent::AppendThreadNames(RecordWriter& out, const CpuLedger& ledger) {
    // Kept in a local variable because the span below only refers to the entries and does not own
    // them.
    const std::vector<THREAD_NAME_ENTRY> names = ThreadNames(ledger);
    ForEachRecordPart(std::span<const THREAD_NAME_ENTRY>(names), THREAD_NAME_ENTRY_SIZE,
                      [&](auto part) { out.ThreadNames(part); });
    std::vector<std::uint32_t> ids;
    ids.reserve(names.size());
    for (const THREAD_NAME_ENTRY& n : names)
        ids.push_back(n.thread_id);
    return ids;
}

ControlResult Agent::Control(const ClientCommand& command) {
    return source_.Control(command);
}

ControlResult Agent::ResetDevice() {
    ControlResult result = source_.Reset();
    // A reset that was not carried out leaves a running capture alone.
    if (result.outcome == ControlOutcome::kDone)
        StopCapture();
    return result;
}

void Agent::Restart(int client, std::uint64_t now, const AGENT_SETTINGS* settings) {
    // The old file is closed before the settings change. With null settings the current ones stay,
    // and their capture flag alone decides whether a new file is started.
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
    // A file that cannot be opened is only logged; Restart still returns normally, without a
    // capture.
    if (!capture_.Open(path, header, error)) {
        log_.Event("capture off: " + error);
        return;
    }
    // Makes the first step due at once, so the first CaptureTick writes it.
    next_capture_ = now;
    // A new file starts with a fresh ledger, so nothing carries over from the previous capture.
    capture_ledger_ = CpuLedger();
    log_.Event("capturing into " + path);
}

void Agent::StopCapture(const std::string& why) {
    if (!capture_.IsOpen())
        return;
    // Copied first, so that the logged name does not depend on what Close does to the writer's
    // path.
    const std::string path = capture_.Path();
    const bool ok = capture_.Close();
    log_.Event((ok ? "capture closed: " : "capture failed: ") + path + why);
}

std::uint64_t Agent::CaptureInterval() const {
    // Shorter intervals, zero and negative ones included, are raised to the minimum before the
    // conversion to unsigned. The result is thus at least 1,000,000 ticks, which keeps the next
    // due time moving forward.
    return std::uint64_t(std::max(config_.settings.interval_ms, MIN_CAPTURE_INTERVAL_MS)) *
           kTicksPerMs;
}

int Agent::CaptureTick(std::uint64_t now) {
    if (!capture_.IsOpen())
        return -1;
    if (now >= next_capture_) {
        DeviceSample sample = source_.Sample(now);
        capture_ledger_.Complete(sample);
        // The size is checked before writing, so the step that would pass the limit is left out
        // whole; one that exactly reaches it is still written.
        if (capture_.Written() + CaptureStepSize(sample) > config_.capture_limit) {
            StopCapture(" (the next step would pass the limit of " +
                        std::to_string(config_.capture_limit) + " bytes, --capture-limit)");
            return -1;
        }
        if (!capture_.WriteStep(sample)) {
            StopCapture();
            return -1;
        }
        // Counted from the due time and not from `now`, so small delays do not add up: at 1000 ms,
        // a step taken 30 ms late is followed by the next one 970 ms later.
        next_capture_ += CaptureInterval();
        if (next_capture_ <= now) // fell behind: keep the interval from now on
            next_capture_ = now + CaptureInterval();
    }
    // The due time is later than `now` here, so the subtraction cannot wrap. Rounding up keeps the
    // caller from waking too early: 15,000 ticks give 2 ms.
    return static_cast<int>((next_capture_ - now + kTicksPerMs - 1) / kTicksPerMs);
}
