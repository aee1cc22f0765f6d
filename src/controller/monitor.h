#pragma once
// The monitor controller without widgets: the poll tick, connection control, agent
// commands, configuration, snapshot and status texts. The GUI dialog owns one and calls
// it from its timers and handlers; the command-line tool drives it from its own loop.
// Everything runs on one thread, except the connect worker (connect_worker.h).
#include "actions/action.h"
#include "agent/device.h"
#include "base/string16.h"
#include "controller/connect_worker.h"
#include "controller/monitor_view.h"
#include "listview/display_list.h"
#include "recording/history.h"
#include "recording/history_owner.h"
#include <cstdint>
#include <memory>
#include <vector>

class EXECOBJ;
struct REPLAY_END;

// Connection states (the argument of SetConnectionState).
enum : int {
    CONNECTION_DISCONNECTED = 0,
    CONNECTION_CONNECTING = 1,
    CONNECTION_CONNECTED = 2,
    CONNECTION_FAILED = 3, // behaves exactly like 0
};

inline constexpr int MIN_REQUEST_INTERVAL = 500;
inline constexpr int MAX_REQUEST_INTERVAL = 86400000;

// As the owner of its HISTORY it hands progress displays and errors on to the view.
class MONITOR : public HISTORY_OWNER {
public:
    // `view` must outlive the monitor.
    explicit MONITOR(MONITOR_VIEW& view);
    MONITOR(const MONITOR&) = delete;
    MONITOR& operator=(const MONITOR&) = delete;
    // Abandons a running connect attempt and closes the device (no report).
    ~MONITOR() override;

    std::unique_ptr<PROGRESS> OpenProgress() override { return m_view.OpenProgress(); }
    void ShowError(const STRING& text) override { m_view.ShowError(text); }
    bool FinishRecording(const CLOSED_RECORDING& recording) override; // judged by m_redCpu

    // Timer 1: PollDevices; timer 2: SendDataRequest; other ids nothing.
    void OnTimer(int timer_id);
    // One tick of timer 1: hand-over of a new connection, Receive, rows, overall CPU,
    // echoed agent settings, graph points, status texts, thread names, snapshot,
    // history; then the agent priority once per connection and the redraws.
    void PollDevices();
    void SendDataRequest();
    // Sets `priority` on every thread of every process named exactly "tarvik.exe".
    void SetAgentThreadPriority(std::int32_t priority, bool tell = true);
    // Sends a command to device 0. One aimed at a process or thread goes only when its
    // target is in the newest record the agent sent, under the same identifier and
    // name, and never while a past moment is shown; sent or refused, it goes to the status line and
    // the recording's action log. True when sent; false, and nothing logged, without a device.
    // `tell` false: an automatic command, logged but not put on the status line.
    bool SendAction(const ACTION_REQUEST& request, bool tell = true);

    DEVICE* GetDevice(int index) const { return m_devices.GetDevice(index); }
    // Shows `past` (a device as it stood at an earlier sample, which the caller keeps
    // until it shows another or null) in place of the newest sample: its rows through
    // the same lists, sort, filter and colours, and its status texts. A connection goes
    // on recording and adding graph points meanwhile. Null shows the newest sample again,
    // or nothing without a connection.
    void ShowPast(DEVICE* past);
    bool IsShowingPast() const { return m_pastDevice != nullptr; }
    // The device whose rows are shown: the past one, else device 0.
    DEVICE* ShownDevice() const { return m_pastDevice ? m_pastDevice : GetDevice(0); }
    // The graph point (AddPoint's sample_index) of the last point at or before the device
    // time `time`, among the newest kGraphTimes points; -1 when none is kept.
    int GraphPointAt(std::uint64_t time) const;
    // The device time of graph point `point`; 0 when it is no longer kept.
    std::uint64_t GraphPointTime(int point) const;
    static constexpr int kGraphTimes = 8192;
    // The CPU of the device's present processes summed, as the overall CPU (uncapped).
    static float PresentCpu(DEVICE* device);
    // Row `index` of the list being shown; null when none is shown or out of range.
    EXECOBJ* GetDisplayRow(int index) const;
    int GetDisplayRowCount() const;
    // Column header click: mode 0, 2, 4 or 6 with the toggle rule. The shown rows are
    // re-sorted at once; without a device the list is emptied and the next processed
    // tick rebuilds it.
    void SortDisplayList(std::int32_t sort_key);
    // Shows only processes whose name, or the name of one of their threads, holds `text`
    // (letters A to Z in either case); empty shows every process. Applied at once.
    void SetRowFilter(const std::u16string& text);
    // Present processes in the newest sample, and how many of them the filter lets through.
    int GetPresentProcessCount() const { return m_presentCount; }
    int GetShownProcessCount() const { return static_cast<int>(m_presentProcesses.size()); }
    // Sends the disconnect record, closes and releases device 0. The lists are emptied
    // first, and the table told it has no rows.
    void CloseDevice();

    // Connect, cancel or disconnect, by state.
    void OnConnectButton();
    // Starts the connect worker with the IP (63 characters) and port (5 characters)
    // settings, and timer 1 in any case.
    void Connect();
    // Stops timer 1, returns to state 0 (closing the recording and offering the report),
    // closes the device, shows "Disconnected".
    void Disconnect();
    void SetConnectionState(int state);
    int GetConnectionState() const { return m_connectionState; }
    // 500 to 86,400,000 ms starts (or restarts) timer 2; anything else stops it, with
    // the "Invalid interval" message when `show_error`.
    void SetRequestInterval(std::int32_t milliseconds, bool show_error);
    std::int32_t GetIntervalSetting() const;
    std::int32_t GetPrioritySetting() const;

    // Page buttons; commands to a missing device are skipped. Reset and restart ask
    // first, naming the device.
    void ResetDevice();
    void RestartServer();
    void OnStartCapture();
    void OnStopCapture();
    // Asks for a sample now; the next processed tick writes the snapshot.
    void RequestSnapshot();
    void OnSetPriority();
    // Asks first (AskWarning); false when there is no device or the user said No.
    bool RestartAgentWithCapture(bool capture_on);
    // Sets show_threads on both display lists, only while a list is shown.
    void OnShowThreads(bool checked);
    void OnShowMemory(bool checked);

    // Writes "snapshot[...].csv" now and offers to open it; "Failed to create file %s"
    // as an error when it cannot be created.
    void SaveSnapshot();

    const std::vector<std::u16string>& RecentDevices() const { return m_recent; }
    // "HOST:PORT" of the device connected to, as the settings named it.
    const STRING& DeviceAddress() const { return m_address; }
    // After a connection that brought samples is lost: connect again after 1, 2, 4, 8,
    // 16, then every 30 s until samples come again. Off unless the view tells losses in
    // words (ToldLossInWords).
    void SetAutoReconnect(bool on);
    bool IsReconnectPending() const { return m_reconnectPending; }

    // Settings between the front end's controls, m_redCpu and "plexa.cfg".
    bool ReadConfig();
    bool WriteConfig();

    // Whether entering the connected state opens a recording; on unless set off.
    void SetRecording(bool on) { m_recordHistory = on; }
    bool IsRecording() const { return m_history.IsOpen(); }
    // Samples (not ticks: a sample may be logged by several) recorded since the
    // recording opened.
    int RecordedSamples() const { return m_recordedSamples; }
    // The folder of the recording, ending with the separator; empty before the first.
    const STRING& RecordingFolder() const { return m_history.Folder(); }
    const LOOKBACK_WRITER& RecordingLookback() const { return m_history.Lookback(); }
    // Shows `device` (a recording's moment, see lookback/moments.h) as a processed tick
    // shows the newest sample: its rows and status texts, without receiving or recording.
    // The device must outlive the rows (until the next fill or CloseDevice).
    void ShowMoment(DEVICE* device);
    // Replays a capture file through this monitor's recorder (::ReplayCapture).
    int ReplayCapture(const STRING& path, STRING& out_folder, REPLAY_END* end = nullptr);

    // The sort mode of both lists as given, without the toggle rule of a header click; a
    // mode out of range changes nothing. Takes effect at the next fill.
    void SetSortMode(std::int32_t mode);
    // Thread rows under their processes in both lists from the next fill on, whether a
    // list is shown or not (unlike OnShowThreads).
    void ShowThreadRows(bool show);
    // Rows above this CPU percentage are painted red; ReadConfig also sets it.
    std::int32_t GetRedCpu() const { return m_redCpu; }
    void SetRedCpu(std::int32_t percent) { m_redCpu = percent; }
    std::int32_t GetGraphStep() const { return m_graphStep; }
    // RequestSnapshot was called and no processed tick has written the snapshot yet.
    bool IsSnapshotPending() const { return m_snapshotPending; }

private:
    // The tests' and benchmarks' way in (tests/controller/monitor_access.h).
    friend struct MONITOR_TEST_ACCESS;

    MONITOR_VIEW& m_view;
    // Opened on entering the connected state, fed every processed tick, closed (with
    // its report) on leaving it. With m_recordHistory false it is never opened.
    HISTORY m_history{this};
    bool m_recordHistory = true;
    CONNECT_INFO m_connect;
    DEVICE_LIST m_devices;
    std::int32_t m_displayIndex = 0;
    DISPLAY_LIST m_displayLists[2];
    DISPLAY_LIST* m_currentDisplay = nullptr;
    std::int32_t m_sampleCounter = 0; // x of the next graph point; never reset
    std::int32_t m_graphStep = 10;
    float m_overallCpu = 0;           // capped at 100
    std::int32_t m_redCpu = 90;       // rows above it are painted red
    bool m_applyAgentPriority = true; // once per connection
    bool m_snapshotPending = false;
    bool m_requestThreadNames = false;
    int m_connectionState = CONNECTION_DISCONNECTED;

    void TakeOverConnection();
    void CheckConnectWorker();
    bool ProcessDevice(DEVICE* device);
    void LogSample(DEVICE* device);
    bool m_lostDataShown = false;
    bool m_leftOutShown = false;
    int m_recordedSamples = 0;
    std::uint64_t m_lastRecordedTime = 0;
    void RebuildRows(DEVICE* device);
    // The present processes that pass the filter into m_presentProcesses; their CPU
    // summed (all present processes, filtered or not) into m_overallCpu when `sum`.
    void CollectRows(DEVICE* device, bool sum);
    bool PassesFilter(const PROCESS& process) const;
    void ResortRows();
    std::vector<PROCESS*> m_presentProcesses; // the rows' processes, filtered
    int m_presentCount = 0;
    std::u16string m_rowFilter;           // folded to lower case
    std::vector<std::u16string> m_recent; // "HOST PORT", newest first
    void ApplyEchoedSettings(DEVICE* device);
    void AddGraphPoints(DEVICE* device);
    int SeriesValue(DEVICE* device, const GRAPH_SERIES& series, bool& skip) const;
    void UpdateStatusTexts(DEVICE* device, float overall_cpu);
    DEVICE* m_pastDevice = nullptr;
    // Device time of graph points m_sampleCounter - size ... m_sampleCounter - 1, a ring.
    std::vector<std::uint64_t> m_graphTimes;
    void ApplyAgentPriorityOnce();
    void RecordAction(const DEVICE& device, const ACTION_REQUEST& request,
                      const std::u16string& refusal, bool tell);
    void AbandonConnect();
    void EnterConnected();
    void EnterDisconnected();
    bool AskAboutDevice(const char16_t* question);
    void OnConnectionEnded(DEVICE* device, const STRING& error);
    void ScheduleReconnect(STRING& text);
    void StopReconnecting();
    // Removes the folder of a recording that got no sample (a refused connection).
    void RemoveEmptyRecording(const STRING& folder);

    STRING m_address;
    bool m_autoReconnect = false;
    bool m_reconnecting = false; // a lost connection is being brought back
    bool m_reconnectPending = false;
    int m_reconnectAttempts = 0;
    // EnterDisconnected after a loss: the report's path goes to the status line rather
    // than into a question that would wait for a user who may be away.
    bool m_losing = false;
    STRING m_lostReport;
};
