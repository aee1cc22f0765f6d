/*
 * Runs the connection to a device and turns what it sends into rows, graph points, status texts, a
 * recording and snapshots for the view. The poll timer drives it: a finished connect attempt
 * becomes a device, the device receives, and a new sample passes through rows, graph, status and
 * recording in that order. Two display lists take turns holding the rows, which point into the
 * device shown, so rows are emptied before their device is released. While a past device is shown,
 * the live one goes on feeding the graph and the recording but leaves the table alone. Commands
 * pass one gate that checks the target, sends, tells the view and logs. Ending a connection closes
 * the recording first, while the device still exists, and may then schedule a reconnect.
 */
#include "controller/monitor.h"

#include "actions/action_log.h"
#include "actions/target_check.h"
#include "agent/system_summary.h"
#include "base/fileio.h"
#include "base/filesystem.h"
#include "base/release_memory.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "controller/config_file.h"
#include "controller/snapshot.h"
#include "model/process.h"
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The first `limit` characters of a text, as a control read into a small buffer gives.
STRING FirstCharacters(const STRING& text, int limit) {
    // An empty text returns an empty STRING without touching its buffer. With limit 5, "123456"
    // gives "12345".
    STRING cut;
    if (text.GetLength() > 0)
        cut.Assign(text.GetText(), text.GetLength() < limit ? text.GetLength() : limit);
    return cut;
}

const char16_t* TextOf(const STRING& text) {
    // Gives formatting a valid empty literal in place of an empty STRING's own pointer.
    return text.GetLength() ? text.GetText() : u"";
}

// SocketSend's result for the command, or -1 when it lacks the object it needs.
int SendToDevice(DEVICE& device, const ACTION_REQUEST& request, const TARGET_CHECK& check) {
    switch (request.action) {
    case ACTION::KILL_PROCESS:
        return device.KillProcess(check.process);
    case ACTION::RESTART_PROCESS:
        return device.RestartProcess(check.process);
    case ACTION::CLONE_PROCESS:
        return device.CloneProcess(check.process);
    case ACTION::START_PROCESS:
        return device.StartProcess(request.path.c_str());
    case ACTION::KILL_THREAD:
        return device.KillThread(check.thread);
    case ACTION::SUSPEND_THREAD:
        return device.SuspendThread(check.thread);
    case ACTION::RESUME_THREAD:
        return device.ResumeThread(check.thread);
    case ACTION::SET_THREAD_PRIORITY:
        // The thread id is read from the checked thread, so a missing one has to be caught here;
        // -1 makes SendAction report a failure.
        return check.thread
                   ? device.SetThreadPriority(check.thread->GetThreadId(), request.priority)
                   : -1;
    case ACTION::SET_AGENT_PRIORITY:
        // Takes the thread id straight from the request, which SetAgentThreadPriority filled from
        // the live device, and not from the check's thread.
        return device.SetThreadPriority(request.target.tid, request.priority);
    case ACTION::RESET_DEVICE:
        return device.ResetDevice();
    case ACTION::RESTART_AGENT:
        return device.RestartAgent();
    case ACTION::RESTART_AGENT_WITH_SETTINGS:
        return device.RestartAgentWithSettings(request.priority, request.capture,
                                               request.interval_ms);
    }
    // Reached by an action without a case above. SendAction treats it like a failed send.
    return -1;
}

} // namespace

MONITOR::MONITOR(MONITOR_VIEW& view) : m_view(view) {}

MONITOR::~MONITOR() {
    // A socket that is connected but not yet taken over belongs to no device, so it is closed
    // here. CloseDevice is called directly instead of Disconnect, so no status text or question
    // about a report appears while the object is being destroyed.
    AbandonConnect();
    if (m_connect.state == CONNECT_CONNECTED && m_connect.socket != 0)
        SocketClose(m_connect.socket);
    CloseDevice();
}

void MONITOR::OnTimer(int timer_id) {
    if (timer_id == POLL_TIMER) {
        PollDevices();
    } else if (timer_id == REQUEST_TIMER) {
        SendDataRequest();
    } else if (timer_id == RECONNECT_TIMER) {
        // The timer is stopped as soon as it fires, which makes it a single shot;
        // ScheduleReconnect starts it again after the next failure.
        m_view.StopTimer(RECONNECT_TIMER);
        m_reconnectPending = false;
        // The user may have connected by hand while the timer ran; a second attempt must not
        // replace the running one.
        if (!m_connect.thread && m_devices.GetCount() == 0)
            Connect();
    }
}

void MONITOR::PollDevices() {
    // The order lets a connection that has just succeeded become a device and be read within the
    // same tick.
    CheckConnectWorker();
    TakeOverConnection();
    for (int i = 0; i < m_devices.GetCount(); ++i) {
        // A device whose connection ended has been removed from the list by then, so going on with
        // the next index would work on a changed list. A device with nothing new ends the loop
        // too.
        if (!ProcessDevice(m_devices.GetDevice(i)))
            break;
    }
    ApplyAgentPriorityOnce();
    m_view.RedrawRows();
    m_view.RedrawGraph();
}

void MONITOR::CheckConnectWorker() {
    if (!m_connect.thread)
        return;
    CONNECT_ATTEMPT& attempt = *m_connect.thread;
    // The acquire load keeps the reads of the socket and error fields below from happening before
    // the finished state has been seen.
    const std::uint8_t state = attempt.state.load(std::memory_order_acquire);
    STRING status;
    if (state == CONNECT_CONNECTED) {
        m_connect.socket = attempt.socket;
        m_connect.state = CONNECT_CONNECTED;
        m_connect.thread.reset();
        status.Assign(u"Connection successful");
        m_view.ShowConnectionStatus(status);
    } else if (state == CONNECT_FAILED) {
        // The text is made before the attempt is destroyed, because the reference points into it.
        ConnectFailureText(attempt.error, attempt.resolve_error, status);
        m_connect.state = CONNECT_IDLE;
        m_connect.thread.reset();
        SetConnectionState(CONNECTION_FAILED);
        // Adds the waiting time to the status text, so it has to come before the text is shown.
        if (m_reconnecting)
            ScheduleReconnect(status);
        m_view.ShowConnectFailure(m_address, status);
    }
}

void MONITOR::TakeOverConnection() {
    if (m_connect.state != CONNECT_CONNECTED)
        return;
    const SOCKET_HANDLE socket = m_connect.socket;
    const std::uint16_t port = m_connect.port;
    // From here the socket is the device's concern; leaving the state as connected would let the
    // destructor close it, or the next tick take it over again.
    m_connect.state = CONNECT_IDLE;
    DEVICE* device = DEVICE::Create(m_connect.ip_text, port, socket);
    if (device == nullptr)
        return;
    // The device goes into the list before the state changes, because EnterConnected asks for the
    // first device to send the first request. When the insert fails, the reference made by Create
    // is given back.
    if (m_devices.Insert(device) != 0)
        SetConnectionState(CONNECTION_CONNECTED);
    else
        device->Release();
}

// Takes in what the device received and passes it through all consumers. Returns false when
// nothing came or the connection ended; in the second case the device may already be released, and
// the caller must not use it.
bool MONITOR::ProcessDevice(DEVICE* device) {
    STRING error;
    // Remembered so that the branch for an ended connection can tell whether this very call still
    // decoded a sample.
    const std::uint64_t generation = device->sample_generation;
    const std::int32_t result = device->Receive(error);
    if (result == 0)
        return false;
    if (result == -1) {
        // Samples decoded before the agent closed belong in the recording too.
        if (device->sample_generation != generation)
            LogSample(device);
        // Releases the device by way of Disconnect and CloseDevice, so nothing after this line may
        // touch it.
        OnConnectionEnded(device, error);
        return false;
    }
    if (device->sample_generation > 0 && m_reconnecting)
        StopReconnecting(); // back: the next loss starts the back-off anew
    // Cleared first because CollectRows adds to it; otherwise the totals of successive ticks would
    // pile up.
    m_overallCpu = 0;
    // The table belongs to the past moment, yet the graph still needs the live total, so it is
    // summed without building rows.
    if (m_pastDevice)
        m_overallCpu = PresentCpu(device);
    else
        RebuildRows(device);
    // Shares of single processes can add up to slightly more than 100, which the graph's scale
    // ends at.
    if (m_overallCpu > 100)
        m_overallCpu = 100;
    ApplyEchoedSettings(device);
    AddGraphPoints(device);
    if (!m_pastDevice)
        UpdateStatusTexts(device, m_overallCpu);
    // Asked for once per connection, after the first data has been processed; EnterConnected sets
    // the flag.
    if (m_requestThreadNames) {
        m_requestThreadNames = false;
        device->RequestThreadNames();
    }
    // Written after the rows and the total have been brought up to date, so the snapshot holds the
    // data just received and not the data from before the request.
    if (m_snapshotPending) {
        m_snapshotPending = false;
        SaveSnapshot();
    }
    LogSample(device);
    m_view.OnTickProcessed();
    return true;
}

// A failed write is shown once, as it happens: the recording goes on, but its report
// can no longer be made.
void MONITOR::LogSample(DEVICE* device) {
    m_history.LogSample(device, this);
    // Counts a sample when the device's time has changed, so data that arrives without a new
    // sample time is not counted twice.
    if (m_history.IsOpen() && device->GetNow() != m_lastRecordedTime) {
        m_lastRecordedTime = device->GetNow();
        ++m_recordedSamples;
    }
    // The flag keeps the message from returning at each sample; EnterConnected clears it for the
    // next recording.
    if (!m_leftOutShown && m_history.HasLeftOutObjects()) {
        m_leftOutShown = true;
        STRING text;
        text.Format(u"The recording holds at most %i processes and %i threads; those that "
                    u"came later are left out of it",
                    static_cast<int>(HISTORY::kMostProcessEntries),
                    static_cast<int>(HISTORY::kMostThreadEntries));
        m_view.ShowRecordingProblem(text);
    }
    if (m_lostDataShown || !m_history.HasLostData())
        return;
    m_lostDataShown = true;
    STRING text;
    text.Format(u"Recording failed: data could not be written to %s (disk full?)",
                m_history.Folder());
    m_view.ShowRecordingProblem(text);
}

void MONITOR::ShowMoment(DEVICE* device) {
    // RebuildRows adds to the total, so it starts from zero, and it is cut to 100 before the
    // status shows it.
    m_overallCpu = 0;
    RebuildRows(device);
    if (m_overallCpu > 100)
        m_overallCpu = 100;
    UpdateStatusTexts(device, m_overallCpu);
}

// Fills the list that was not used last and makes it current. The total is added to m_overallCpu,
// so callers clear that first and cut it at 100 afterwards.
void MONITOR::RebuildRows(DEVICE* device) {
    DISPLAY_LIST& old_list = m_displayLists[m_displayIndex];
    // Switches between 0 and 1. The previous list stays intact, so its rows can remain on view
    // when the new sample turns out empty.
    m_displayIndex = (m_displayIndex + 1) % 2;
    DISPLAY_LIST& new_list = m_displayLists[m_displayIndex];
    // Settings live in the lists themselves; without the copy a chosen order would hold for just
    // one of the two lists.
    new_list.CopySettings(old_list);
    CollectRows(device, true);
    // Fill replaces every row; the list keeps its nodes for the new ones.
    new_list.Fill(m_presentProcesses);
    // A filter that matches nothing shows no row; otherwise an empty sample keeps the
    // rows shown.
    if (new_list.GetCount() > 0 || !m_rowFilter.empty())
        m_currentDisplay = &new_list;
    const int rows = m_currentDisplay ? m_currentDisplay->GetCount() : 0;
    // The view hears of the row count when it differs from the previous list's. Without a filter,
    // zero rows are not passed on, so an empty sample does not clear the table.
    if ((rows > 0 || !m_rowFilter.empty()) && rows != old_list.GetCount())
        m_view.SetRowCount(rows);
}

// Adds up the processes seen in the newest sample; one whose last sample is older than the
// device's time has gone and would count with a stale figure. The sum is not cut at 100, which is
// left to the callers.
float MONITOR::PresentCpu(DEVICE* device) {
    float cpu = 0;
    const std::uint64_t now = device->GetNow();
    for (int j = 0; j < device->GetProcessCount(false); ++j) {
        const PROCESS* process = device->GetProcess(j);
        if (process != nullptr && process->GetLastSampleTime() >= now)
            cpu += process->GetCpu(false);
    }
    return cpu;
}

// Shows the given past device, or the live one again for null. The pointer is kept without taking
// a reference, so the caller holds the device until it has passed another one or null.
void MONITOR::ShowPast(DEVICE* past) {
    m_pastDevice = past;
    DEVICE* shown = ShownDevice();
    // Rows of the device shown before may be gone with it: neither list keeps them.
    const int before = m_currentDisplay ? m_currentDisplay->GetCount() : -1;
    m_displayLists[0].RemoveAll();
    m_displayLists[1].RemoveAll();
    m_currentDisplay = nullptr;
    if (shown == nullptr) {
        // -1 stands for "there was no list", which differs from a list with no rows: the view
        // needs no new count if it had no list before.
        if (before != -1)
            m_view.SetRowCount(0);
        m_view.ShowStatusTexts(STATUS_TEXTS{});
        m_view.OnRowsRefilled();
        m_view.RedrawRows();
        return;
    }
    // The rebuild sums into the same member the live graph and snapshot read, so the live total is
    // put aside and restored when a past moment is shown. Back at live, the fresh sum is kept.
    const float live_cpu = m_overallCpu;
    m_overallCpu = 0;
    RebuildRows(shown);
    const float cpu = m_overallCpu > 100 ? 100 : m_overallCpu;
    m_overallCpu = past ? live_cpu : cpu;
    const int rows = m_currentDisplay ? m_currentDisplay->GetCount() : 0;
    // RebuildRows compares with lists that were just emptied, so it cannot notice a fall from 40
    // rows to none; the count from before the switch can.
    if (rows != before)
        m_view.SetRowCount(rows);
    UpdateStatusTexts(shown, cpu);
    m_view.OnRowsRefilled();
    m_view.RedrawRows();
}

// Finds the newest kept point that is not later than the given time. With times 10, 20 and 30 at
// points 0 to 2, time 25 gives point 1 and time 5 gives -1. Searching from the newest end lets the
// later point win where a clock set back made a time occur twice.
int MONITOR::GraphPointAt(std::uint64_t time) const {
    const int kept = static_cast<int>(std::min<std::size_t>(m_graphTimes.size(), kGraphTimes));
    for (int point = m_sampleCounter - 1; point >= m_sampleCounter - kept && point >= 0; --point) {
        if (GraphPointTime(point) <= time)
            return point;
    }
    return -1;
}

std::uint64_t MONITOR::GraphPointTime(int point) const {
    const int kept = static_cast<int>(m_graphTimes.size());
    // Times are kept in a ring, so point kGraphTimes + 3 overwrites the slot of point 3. Points
    // that old are refused with 0, or they would return the time of a much newer one.
    if (point < 0 || point >= m_sampleCounter || point < m_sampleCounter - kept)
        return 0;
    return m_graphTimes[static_cast<std::size_t>(point) % kGraphTimes];
}

// Gathers the processes of the newest sample for the table. Count and CPU total cover all of them,
// filtered or not, so the filter changes the rows and not the figures. Pass false for sum when the
// same sample is gone through again, or its load is added twice.
void MONITOR::CollectRows(DEVICE* device, bool sum) {
    std::vector<PROCESS*>& present = m_presentProcesses;
    present.clear();
    m_presentCount = 0;
    const std::uint64_t now = device->GetNow();
    for (int j = 0; j < device->GetProcessCount(false); ++j) {
        PROCESS* process = device->GetProcess(j);
        if (process == nullptr || process->GetLastSampleTime() < now)
            continue;
        ++m_presentCount;
        if (sum)
            m_overallCpu += process->GetCpu(false);
        if (m_rowFilter.empty() || PassesFilter(*process))
            present.push_back(process);
    }
}

namespace {

char16_t FoldLetter(char16_t unit) {
    // Folds A to Z and leaves other letters alone, so accented capitals match just themselves.
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// Expects the part to be folded already and folds the text as it goes: "Shell.EXE" contains "l.e".
// An empty part is found in any text.
bool ContainsFolded(std::u16string_view text, const std::u16string& folded_part) {
    if (folded_part.size() > text.size())
        return false;
    for (std::size_t at = 0; at + folded_part.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < folded_part.size() && FoldLetter(text[at + i]) == folded_part[i])
            ++i;
        if (i == folded_part.size())
            return true;
    }
    return false;
}

} // namespace

bool MONITOR::PassesFilter(const PROCESS& process) const {
    if (ContainsFolded(process.GetName(), m_rowFilter))
        return true;
    // One matching thread name is enough to keep the whole process, so a search for a thread leads
    // to its owner.
    for (int t = 0; t < process.threads.GetCount(); ++t) {
        const THREAD* thread = process.threads.GetThread(t);
        if (thread && ContainsFolded(thread->name, m_rowFilter))
            return true;
    }
    return false;
}

void MONITOR::SetRowFilter(const std::u16string& text) {
    std::u16string folded;
    for (char16_t unit : text)
        folded.push_back(FoldLetter(unit));
    // Compared after folding, so changing "abc" to "ABC" does not refill the table. The folded
    // form is also what ContainsFolded needs.
    if (folded == m_rowFilter)
        return;
    m_rowFilter = folded;
    ResortRows();
}

// The shown rows again from the newest sample, without waiting for the next tick.
void MONITOR::ResortRows() {
    DEVICE* device = ShownDevice();
    if (device == nullptr || m_currentDisplay == nullptr)
        return;
    const int before = m_currentDisplay->GetCount();
    // The total already includes this sample, hence no summing. The current list is refilled in
    // place, without the switch RebuildRows makes, so its settings stay with it.
    CollectRows(device, false);
    m_currentDisplay->Fill(m_presentProcesses);
    const int rows = m_currentDisplay->GetCount();
    if (rows != before)
        m_view.SetRowCount(rows);
    m_view.OnRowsRefilled();
    m_view.RedrawRows();
}

void MONITOR::ApplyEchoedSettings(DEVICE* device) {
    STRING text;
    // -1 means the device has sent nothing new. The value is reset once shown, so the next tick
    // does not overwrite what the user has typed into the setting since.
    if (device->pending_priority != -1) {
        text.Format(u"%i", device->pending_priority);
        m_view.SetSetting(MONITOR_SETTING::Priority, text);
        device->pending_priority = -1;
    }
    if (device->pending_interval != -1) {
        text.Format(u"%i", device->pending_interval);
        m_view.SetSetting(MONITOR_SETTING::Interval, text);
        device->pending_interval = -1;
    }
    if (device->pending_capture != -1) {
        m_view.SetCaptureOnServer(device->pending_capture != 0);
        device->pending_capture = -1;
    }
}

void MONITOR::AddGraphPoints(DEVICE* device) {
    const auto processors = static_cast<std::int32_t>(device->system_info.dwNumberOfProcessors);
    // The two overall series are added when the processor count has arrived, and just while the
    // view has no series, so series already there are left alone.
    if (m_view.GetSeriesCount() == 0 && processors > 0) {
        m_view.AddSeries(GRAPH_CPU_KEY, GRAPH_CPU_COLOUR, 100);
        m_view.AddSeries(GRAPH_MEMORY_KEY, GRAPH_MEMORY_COLOUR, 100);
    }
    const int count = m_view.GetSeriesCount();
    for (int i = 0; i < count; ++i) {
        const GRAPH_SERIES series = m_view.GetSeries(i);
        bool skip = false;
        const int value = SeriesValue(device, series, skip);
        if (!skip)
            m_view.AddPoint(series.key, m_sampleCounter, value);
    }
    // The store of times grows by one with each sample up to kGraphTimes and then stays at that
    // size, where the remainder below picks the oldest slot to overwrite. At counter 0 it becomes
    // one entry long.
    if (m_graphTimes.size() < static_cast<std::size_t>(kGraphTimes))
        m_graphTimes.resize(static_cast<std::size_t>(m_sampleCounter) + 1 < kGraphTimes
                                ? static_cast<std::size_t>(m_sampleCounter) + 1
                                : kGraphTimes);
    m_graphTimes[static_cast<std::size_t>(m_sampleCounter) % kGraphTimes] = device->GetNow();
    // Advanced last: the series' points and the time slot of this sample all have to use the same
    // number, or GraphPointAt would find the wrong moment.
    ++m_sampleCounter;
}

// Gives the value for one series from the current sample. A process or thread that is not found
// sets skip, which leaves a gap in its curve instead of a false zero. Missing memory data does
// plot 0. The CPU series reads m_overallCpu, so that must be final before this runs.
int MONITOR::SeriesValue(DEVICE* device, const GRAPH_SERIES& series, bool& skip) const {
    if (series.key == GRAPH_CPU_KEY)
        return static_cast<int>(m_overallCpu);
    if (series.key == GRAPH_MEMORY_KEY) {
        const MEMORYSTATUS* memory = device->GetMemoryStatus();
        return memory ? static_cast<int>(memory->dwMemoryLoad) : 0;
    }
    const PROCESS* process =
        series.process_id != 0 ? device->FindProcess(series.process_id) : nullptr;
    if (process == nullptr) {
        skip = true;
        return 0;
    }
    if (series.thread_id == 0)
        return static_cast<int>(process->GetCpu(false));
    const THREAD* thread = process->threads.Find(series.thread_id);
    skip = thread == nullptr;
    return thread ? static_cast<int>(thread->GetCpu(false)) : 0;
}

// The load is passed in and not read from the member, since that member keeps the live total while
// the device shown here may be a past one.
void MONITOR::UpdateStatusTexts(DEVICE* device, float overall_cpu) {
    // All-zero system information has not arrived yet: the summary then reads "0".
    const SYSTEM_INFO* system_info =
        device->system_info.dwNumberOfProcessors != 0 ? &device->system_info : nullptr;
    const MEMORYSTATUS* memory = device->GetMemoryStatus();
    STRING summary;
    STRING total;
    STRING available;
    FormatSystemSummary(system_info, memory, summary, total, available);
    STATUS_TEXTS texts;
    BuildStatusTexts(overall_cpu, memory, summary, total, available, texts);
    m_view.ShowStatusTexts(texts);
}

void MONITOR::ApplyAgentPriorityOnce() {
    DEVICE* device = GetDevice(0);
    // Waits for the first process list, because the agent's threads have to be found in it. The
    // flag is set again whenever a connection ends, so it is done once for each connection.
    if (!m_applyAgentPriority || device == nullptr || device->GetProcessCount(false) == 0)
        return;
    SetAgentThreadPriority(GetPrioritySetting(), false);
    m_applyAgentPriority = false;
}

void MONITOR::SendDataRequest() {
    if (DEVICE* device = GetDevice(0))
        device->RequestSample();
}

// Sends one request for every thread of every process with the agent's name, always to the live
// device even while a past moment is shown. With tell false, successes pass silently and refusals
// are still shown.
void MONITOR::SetAgentThreadPriority(std::int32_t priority, bool tell) {
    DEVICE* device = GetDevice(0);
    if (device == nullptr)
        return;
    for (int j = 0; j < device->GetProcessCount(false); ++j) {
        const PROCESS* process = device->GetProcess(j);
        if (process == nullptr || std::u16string(process->GetName()) != u"tarvik.exe")
            continue;
        for (int t = 0; t < process->threads.GetCount(); ++t) {
            if (const THREAD* thread = process->threads.GetThread(t)) {
                ACTION_REQUEST request;
                request.action = ACTION::SET_AGENT_PRIORITY;
                request.target = TargetOfRow(*thread);
                request.priority = priority;
                SendAction(request, tell);
            }
        }
    }
}

// The single way by which this class sends commands to a device. An empty refusal means go on; the
// first reason found stops the sending, and the outcome is told and logged either way. Returns
// true when the send succeeded, which says nothing about what the device did with it.
bool MONITOR::SendAction(const ACTION_REQUEST& request, bool tell) {
    DEVICE* device = GetDevice(0);
    if (device == nullptr)
        return false;
    TARGET_CHECK check;
    std::u16string refusal;
    const bool aimed = TargetsProcess(request.action) || TargetsThread(request.action);
    // A row of a past moment may name a process that has ended or an id used again since, so aimed
    // commands are refused. The agent's priority is exempt because its target comes from the live
    // device.
    if (m_pastDevice && aimed && request.action != ACTION::SET_AGENT_PRIORITY) {
        refusal = u"the table shows a past moment";
    } else if (TargetsThread(request.action) && !request.target.has_thread) {
        refusal = u"no thread was chosen";
    } else if (aimed) {
        check = CheckTarget(*device, request.target);
        refusal = check.refusal;
    }
    // Nothing is sent once there is a refusal, as the left side ends the test. Both 0 and -1 count
    // as a failed send.
    if (refusal.empty() && SendToDevice(*device, request, check) <= 0)
        refusal = u"the connection failed";
    RecordAction(*device, request, refusal, tell);
    return refusal.empty();
}

void MONITOR::RecordAction(const DEVICE& device, const ACTION_REQUEST& request,
                           const std::u16string& refusal, bool tell) {
    // A caller can silence success but not failure.
    if (tell || !refusal.empty()) {
        const std::u16string status = ActionStatusText(request, refusal);
        STRING text;
        text.Assign(status.c_str(), static_cast<std::int32_t>(status.size()));
        m_view.ShowActionOutcome(text, !refusal.empty());
    }
    if (!m_history.IsOpen())
        return;
    SYSTEMTIME time = {};
    // The log line carries the device's time and not this computer's, so it lines up with the
    // samples of the recording.
    device.GetNowAsSystemTime(&time);
    AppendActionLog(m_history.Folder(), ActionLogLine(time, request, refusal));
}

EXECOBJ* MONITOR::GetDisplayRow(int index) const {
    // The row belongs to the current list and is replaced at the next fill, so it should not be
    // kept across ticks.
    return m_currentDisplay ? m_currentDisplay->GetRow(index) : nullptr;
}

int MONITOR::GetDisplayRowCount() const {
    return m_currentDisplay ? m_currentDisplay->GetCount() : 0;
}

void MONITOR::SortDisplayList(std::int32_t sort_key) {
    if (m_currentDisplay == nullptr)
        return;
    m_currentDisplay->SetSortOrder(sort_key);
    // The mode is read back after SetSortOrder because the list decides it from the key. Rows are
    // then refilled from the device shown; without a device there is no source for them and they
    // are removed.
    m_view.ShowSortOrder(m_currentDisplay->sort_mode);
    if (ShownDevice() != nullptr)
        ResortRows();
    else
        m_currentDisplay->RemoveAll();
}

void MONITOR::SetSortMode(std::int32_t mode) {
    // Values outside the known modes are ignored. Both lists get the mode, so it holds whichever
    // is filled next; rows already shown are not sorted again here.
    if (mode < SORT_NAME || mode > SORT_MEMORY_DESCENDING)
        return;
    m_displayLists[0].sort_mode = mode;
    m_displayLists[1].sort_mode = mode;
}

void MONITOR::CloseDevice() {
    // Rows of a past moment belong to its own device and stay shown.
    if (m_currentDisplay != nullptr && m_pastDevice == nullptr) {
        // Both lists: the next connection's first tick compares its rows with the other.
        m_displayLists[0].RemoveAll();
        m_displayLists[1].RemoveAll();
        m_currentDisplay = nullptr;
        m_view.SetRowCount(0);
    }
    DEVICE* device = GetDevice(0);
    if (device == nullptr)
        return;
    // The farewell needs the open connection, so it goes out before Close.
    device->SendDisconnect();
    device->Close();
    device->Release();
    m_devices.RemoveAt(0);
}

void MONITOR::OnConnectButton() {
    // One button serves three states: it cancels a running attempt, ends a connection, or starts
    // one. While a reconnect is waiting there is neither attempt nor device, so pressing it
    // connects at once.
    if (m_connect.thread) {
        StopReconnecting();
        AbandonConnect();
        SetConnectionState(CONNECTION_DISCONNECTED);
        m_connect.Clear();
    } else if (m_devices.GetCount() > 0) {
        // Done before disconnecting, because a connection ended by the user should not come back
        // by itself.
        StopReconnecting();
        Disconnect();
    } else {
        Connect();
    }
}

// A connection that brought samples and then ended is lost: said in words with the
// address and cause, the recording finished, and brought back when reconnecting is on.
// One that ended before any sample was refused: its error is a message of its own.
void MONITOR::OnConnectionEnded(DEVICE* device, const STRING& error) {
    const bool lost = device->sample_generation > 0;
    // Short form for a view that does not tell losses in words, and for a first connection that
    // ended without a sample: disconnect, then show the error if there is one.
    if (!m_view.ToldLossInWords() || (!lost && !m_reconnecting)) {
        Disconnect();
        if (error.GetLength() > 0)
            m_view.ShowError(error);
        return;
    }
    STRING text;
    text.Format(u"Connection to %s %s: %s", m_address, lost ? u"lost" : u"refused",
                error.GetLength() > 0 ? TextOf(error) : u"the agent closed the connection");
    // While this is set, EnterDisconnected stores the path of the report in m_lostReport instead
    // of asking whether to open it, so the loss is told in one message. The path is cleared first,
    // or an earlier report could be named again.
    m_losing = true;
    m_lostReport = STRING();
    Disconnect();
    m_losing = false;
    if (m_lostReport.GetLength() > 0) {
        STRING saved;
        saved.Format(u"%s\r\nThe recording was saved: %s", text, m_lostReport);
        text = saved;
    }
    if (m_autoReconnect) {
        m_reconnecting = true;
        // Adds the waiting time to the text, hence before ShowConnectionLost.
        ScheduleReconnect(text);
    }
    m_view.ShowConnectionLost(text);
}

void MONITOR::ScheduleReconnect(STRING& text) {
    static constexpr int kDelaysMs[] = {1000, 2000, 4000, 8000, 16000, 30000};
    constexpr int kLast = static_cast<int>(std::size(kDelaysMs)) - 1;
    // The waits are 1, 2, 4, 8, 16 and 30 seconds, and the last one repeats: with 0 attempts
    // behind it the wait is 1000 ms, with 6 it is 30000 ms. StopReconnecting sets the count back,
    // which ProcessDevice does once samples arrive.
    const int delay = kDelaysMs[m_reconnectAttempts < kLast ? m_reconnectAttempts : kLast];
    ++m_reconnectAttempts;
    m_reconnectPending = true;
    m_view.StartTimer(RECONNECT_TIMER, delay);
    STRING more;
    more.Format(u"%s\r\nReconnecting in %i s...", text, delay / 1000);
    text = more;
}

void MONITOR::StopReconnecting() {
    if (m_reconnectPending)
        m_view.StopTimer(RECONNECT_TIMER);
    // Being in a reconnecting phase and having a timer waiting are separate: the first lasts
    // through the attempts themselves, so a further failure schedules the next one.
    m_reconnecting = false;
    m_reconnectPending = false;
    m_reconnectAttempts = 0;
}

void MONITOR::SetAutoReconnect(bool on) {
    m_autoReconnect = on;
    // Switching it off also cancels a waiting attempt. Switching it on takes effect at the next
    // lost connection.
    if (!on)
        StopReconnecting();
}

void MONITOR::RemoveEmptyRecording(const STRING& folder) {
    // The directory is removed only after its files could be; on failure it is left in place.
    if (folder.GetLength() == 0 || !RemoveFilesIn(folder.GetText()))
        return;
    // The folder name without its final separator.
    STRING name;
    // Drops one character, so the folder has to end with a separator, as the recording's folder
    // does.
    name.Assign(folder.GetText(), folder.GetLength() - 1);
    RemoveEmptyDirectory(name.GetText());
}

void MONITOR::AbandonConnect() {
    if (!m_connect.thread)
        return;
    // The worker may still be running, so it is told to give up before this side lets go of the
    // shared attempt.
    AbandonConnectAttempt(*m_connect.thread);
    m_connect.thread.reset();
}

void MONITOR::Connect() {
    // A connect by hand replaces the waiting one. The reconnecting state and the attempt count are
    // kept, so a failure goes on with the longer waits.
    if (m_reconnectPending) {
        m_view.StopTimer(RECONNECT_TIMER);
        m_reconnectPending = false;
    }
    const STRING ip = FirstCharacters(m_view.GetSetting(MONITOR_SETTING::Ip), 63);
    const STRING port = FirstCharacters(m_view.GetSetting(MONITOR_SETTING::Port), 5);
    // Clear comes before the copy below, which writes no terminator of its own.
    m_connect.Clear();
    for (int i = 0; i < ip.GetLength(); ++i)
        m_connect.ip_text[i] = ip.GetText()[i];
    m_connect.port = static_cast<std::uint16_t>(ParseSettingInteger(port));
    m_connect.state = CONNECT_RUNNING;
    m_connect.owner = this;
    std::string address;
    // An address that cannot be encoded is passed on as empty text, not as a partly converted one.
    if (!EncodeUtf8(m_connect.ip_text, address))
        address.clear();
    m_address.Format(u"%s:%s", TextOf(ip), TextOf(port));
    m_connect.thread = StartConnectWorker(address, m_connect.port);
    if (m_connect.thread)
        SetConnectionState(CONNECTION_CONNECTING);
    else
        m_connect.Clear();
    // Started with the attempt and not after it, because the poll is what notices that the worker
    // has finished.
    m_view.StartTimer(POLL_TIMER, POLL_MILLISECONDS);
}

void MONITOR::Disconnect() {
    // Stopped before anything else: the steps below may ask the user a question, and no tick
    // should work on a device that is being closed meanwhile.
    m_view.StopTimer(POLL_TIMER);
    // Must come before CloseDevice, since EnterDisconnected finishes the recording with the device
    // that is about to go.
    SetConnectionState(CONNECTION_DISCONNECTED);
    CloseDevice();
    // The recording, its report and the device are gone: their peak need not stay.
    ReleaseFreedMemory();
    STRING status;
    status.Assign(u"Disconnected");
    m_view.ShowConnectionStatus(status);
}

void MONITOR::SetConnectionState(int state) {
    if (state < CONNECTION_DISCONNECTED || state > CONNECTION_FAILED)
        return;
    // Stored before the branches because EnterDisconnected passes it to the view; plain
    // disconnection and a failed attempt both end there. Values out of range change nothing.
    m_connectionState = state;
    if (state == CONNECTION_CONNECTING) {
        STRING button;
        button.Assign(u"Cancel");
        m_view.ShowConnectionState(state, button, STRING());
    } else if (state == CONNECTION_CONNECTED) {
        EnterConnected();
    } else {
        EnterDisconnected();
    }
}

void MONITOR::EnterConnected() {
    STRING button;
    STRING caption;
    button.Assign(u"Disconnect");
    caption.Format(u"Dravix: %s",
                   TextOf(FirstCharacters(m_view.GetSetting(MONITOR_SETTING::Ip), 127)));
    m_view.ShowConnectionState(CONNECTION_CONNECTED, button, caption);
    const STRING ip = FirstCharacters(m_view.GetSetting(MONITOR_SETTING::Ip), 63);
    const STRING port = FirstCharacters(m_view.GetSetting(MONITOR_SETTING::Port), 5);
    m_address.Format(u"%s:%s", TextOf(ip), TextOf(port));
    RememberRecentDevice(m_recent, std::u16string(TextOf(ip)) + u" " + TextOf(port));
    m_view.ShowRecentDevices(m_recent);
    // The first request goes out at once, so the first sample does not wait a whole interval. An
    // unusable interval is not reported here; it just leaves the request timer stopped.
    if (GetDevice(0) != nullptr) {
        m_requestThreadNames = true;
        SendDataRequest();
        SetRequestInterval(GetIntervalSetting(), false);
    }
    if (m_recordHistory) {
        SYSTEMTIME now;
        m_view.GetUtcTime(&now);
        m_history.Open(nullptr, now);
        // These belong to one recording. Clearing them lets each problem be told again and starts
        // the sample count anew.
        m_lostDataShown = false;
        m_leftOutShown = false;
        m_recordedSamples = 0;
        m_lastRecordedTime = 0;
    }
}

void MONITOR::EnterDisconnected() {
    STRING button;
    STRING caption;
    button.Assign(u"Connect");
    caption.Assign(u"Dravix");
    m_view.ShowConnectionState(m_connectionState, button, caption);
    // Sample count and folder are read before Close, which ends the recording they describe.
    const bool no_sample = m_history.IsOpen() && m_history.SampleCount() == 0;
    const STRING recorded = m_history.Folder();
    STRING folder;
    // Works on the live device, which still exists when Disconnect calls this; after a failed or
    // cancelled attempt there is none and null is passed.
    const bool reported = m_history.Close(GetDevice(0), folder, this);
    // Before a question that may stay open a long while.
    ReleaseFreedMemory();
    if (reported && folder.GetLength() > 0 && !no_sample) {
        STRING path;
        STRING message;
        path.Format(u"%sindex.html", folder);
        // During a loss no question may interrupt: the path is left for OnConnectionEnded to put
        // into its message.
        if (m_losing) {
            m_lostReport = path;
        } else {
            message.Format(u"Created file:\n\n%s\n\nOpen?", path);
            m_view.AskOpenFile(message, path);
        }
    } else if (no_sample) {
        // A recording without a sample has nothing to report, so its folder is removed and not
        // offered.
        RemoveEmptyRecording(recorded);
    } else if (m_history.HasLostData() && m_history.SavedRowsPath().GetLength() > 0) {
        STRING text;
        text.Format(u"No report was written. The rows that were saved are in %s",
                    m_history.SavedRowsPath());
        m_view.ShowError(text);
    }
    m_applyAgentPriority = true;
}

// Starts the request timer for a value within the limits and stops it for any other, which is how
// OnStopCapture uses 0. With show_error the limits are told to the user as well.
void MONITOR::SetRequestInterval(std::int32_t milliseconds, bool show_error) {
    if (milliseconds >= MIN_REQUEST_INTERVAL && milliseconds <= MAX_REQUEST_INTERVAL) {
        m_view.StartTimer(REQUEST_TIMER, milliseconds);
        m_view.ShowRequestTimerState(true);
        return;
    }
    if (show_error) {
        STRING text;
        text.Format(u"Interval must be between %i and %i ms", MIN_REQUEST_INTERVAL,
                    MAX_REQUEST_INTERVAL);
        m_view.ShowInvalidInterval(text);
    }
    m_view.StopTimer(REQUEST_TIMER);
    m_view.ShowRequestTimerState(false);
}

std::int32_t MONITOR::GetIntervalSetting() const {
    return ParseSettingInteger(FirstCharacters(m_view.GetSetting(MONITOR_SETTING::Interval), 127));
}

std::int32_t MONITOR::GetPrioritySetting() const {
    return ParseSettingInteger(FirstCharacters(m_view.GetSetting(MONITOR_SETTING::Priority), 127));
}

bool MONITOR::AskAboutDevice(const char16_t* question) {
    // Without a connection the question is not asked and the answer is no. The text must hold
    // exactly one %s, which takes the address.
    if (GetDevice(0) == nullptr)
        return false;
    STRING text;
    text.Format(question, m_address);
    return m_view.AskWarning(text);
}

void MONITOR::ResetDevice() {
    if (!AskAboutDevice(u"Reset the device at %s?"))
        return;
    ACTION_REQUEST request;
    request.action = ACTION::RESET_DEVICE;
    SendAction(request);
}

void MONITOR::RestartServer() {
    if (!AskAboutDevice(u"Restart the agent on the device at %s?"))
        return;
    ACTION_REQUEST request;
    request.action = ACTION::RESTART_AGENT;
    SendAction(request);
}

void MONITOR::OnStartCapture() {
    SetRequestInterval(GetIntervalSetting(), true);
}

void MONITOR::OnStopCapture() {
    SetRequestInterval(0, false);
}

void MONITOR::RequestSnapshot() {
    SendDataRequest();
    // Nothing is written yet: the next data that ProcessDevice handles triggers it, so the file
    // shows a state from after the request.
    m_snapshotPending = true;
}

void MONITOR::OnSetPriority() {
    SetAgentThreadPriority(GetPrioritySetting());
}

bool MONITOR::RestartAgentWithCapture(bool capture_on) {
    DEVICE* device = GetDevice(0);
    if (device == nullptr)
        return false;
    // Asked first because the restart ends the connection. The result true means the user agreed,
    // not that the send worked; a failure is told through SendAction.
    if (!AskAboutDevice(u"This will restart tarvik on the device at %s and disconnect you.\n\n"
                        u"Continue?"))
        return false;
    ACTION_REQUEST request;
    request.action = ACTION::RESTART_AGENT_WITH_SETTINGS;
    request.priority = GetPrioritySetting();
    request.capture = capture_on ? 1 : 0;
    request.interval_ms = GetIntervalSetting();
    SendAction(request);
    return true;
}

void MONITOR::OnShowThreads(bool checked) {
    if (m_currentDisplay == nullptr)
        return;
    ShowThreadRows(checked);
    // No tick refills a past moment's rows.
    if (m_pastDevice != nullptr)
        ResortRows();
}

void MONITOR::ShowThreadRows(bool show) {
    // Both lists are set, since they take turns and one left out would show the other choice at
    // every second sample.
    m_displayLists[0].SetShowThreads(show);
    m_displayLists[1].SetShowThreads(show);
}

void MONITOR::OnShowMemory(bool checked) {
    if (DEVICE* device = GetDevice(0))
        device->SetMemoryReporting(checked);
}

void MONITOR::SaveSnapshot() {
    SYSTEMTIME now;
    m_view.GetUtcTime(&now);
    STRING name;
    SnapshotFileName(now, name);
    FILEIO file;
    STRING message;
    if (!file.Open(name.GetText(), FILEIO_WRITE | FILEIO_CREATE_ALWAYS)) {
        message.Format(u"Failed to create file %s", name);
        m_view.ShowError(message);
        return;
    }
    // Takes the live device and its total even while a past moment is on view; ShowPast preserves
    // that total for this purpose too.
    WriteSnapshot(file, GetDevice(0), m_overallCpu, m_view.IsShowMemoryChecked());
    // Closed before the question, so a program that opens the file finds it complete.
    file.Close();
    message.Format(u"Saved snapshot to file %s\n\nOpen file?", name);
    m_view.AskOpenFile(message, name);
}

bool MONITOR::ReadConfig() {
    MONITOR_SETTINGS settings;
    // The current settings go in first, so that those the file does not mention keep their values
    // when all are written back to the view.
    settings.ip = m_view.GetSetting(MONITOR_SETTING::Ip);
    settings.port = m_view.GetSetting(MONITOR_SETTING::Port);
    settings.snap_interval = m_view.GetSetting(MONITOR_SETTING::Interval);
    settings.tarvik_priority = m_view.GetSetting(MONITOR_SETTING::Priority);
    settings.red_cpu = m_redCpu;
    if (!::ReadConfig(settings))
        return false;
    m_view.SetSetting(MONITOR_SETTING::Ip, settings.ip);
    m_view.SetSetting(MONITOR_SETTING::Port, settings.port);
    m_view.SetSetting(MONITOR_SETTING::Interval, settings.snap_interval);
    m_view.SetSetting(MONITOR_SETTING::Priority, settings.tarvik_priority);
    m_recent = settings.recent;
    m_view.ShowRecentDevices(m_recent);
    STRING told;
    // A threshold that is present but unusable is refused with a message and m_redCpu keeps its
    // value; a missing line raises no complaint.
    if (settings.source_line[CONFIG_RED_CPU] != 0 && !IsUsableRedCpu(settings.red_cpu_text)) {
        const std::u16string refusal = RedCpuRefusal(settings) + u"; using 90";
        told.Assign(refusal.c_str(), static_cast<std::int32_t>(refusal.size()));
    } else {
        m_redCpu = settings.red_cpu;
    }
    // A file with lines but no setting is probably not a settings file; this message replaces the
    // one about the threshold.
    if (settings.settings_read == 0 && settings.lines_read > 0)
        told.Format(u"%s holds no setting; using the defaults", CONFIG_FILE_NAME);
    if (told.GetLength() > 0)
        m_view.ShowConnectionStatus(told);
    return true;
}

bool MONITOR::WriteConfig() {
    MONITOR_SETTINGS settings;
    // The texts are cut to 127 characters before they are written, the same limit that applies
    // when the interval and priority are read.
    settings.ip = FirstCharacters(m_view.GetSetting(MONITOR_SETTING::Ip), 127);
    settings.port = FirstCharacters(m_view.GetSetting(MONITOR_SETTING::Port), 127);
    settings.snap_interval = FirstCharacters(m_view.GetSetting(MONITOR_SETTING::Interval), 127);
    settings.tarvik_priority = FirstCharacters(m_view.GetSetting(MONITOR_SETTING::Priority), 127);
    settings.red_cpu = m_redCpu;
    // The list of recent devices is handed over with the rest, so it is still there at the next
    // ReadConfig.
    settings.recent = m_recent;
    return ::WriteConfig(settings);
}
