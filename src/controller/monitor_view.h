#pragma once
// What the monitor needs from its front end: the controls that hold settings, timers,
// status texts, the process table, the graph and the message boxes. The GUI implements
// it with widgets; the command-line tool with its own loop and the terminal. Every call
// comes from the thread that drives the monitor.
#include "base/filetime.h"
#include "base/string16.h"
#include "controller/status_texts.h"
#include "recording/progress.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The four settings that live in the front end's controls (edits in the GUI).
enum class MONITOR_SETTING { Ip, Port, Interval, Priority };

// One curve of the live graph. Keys 1 (overall CPU) and 2 (overall memory) are fixed;
// any other key plots the process `process_id` (thread_id 0) or one of its threads.
struct GRAPH_SERIES {
    std::uintptr_t key = 0;
    std::uint32_t process_id = 0;
    std::uint32_t thread_id = 0;
};

inline constexpr std::uintptr_t GRAPH_CPU_KEY = 1;
inline constexpr std::uintptr_t GRAPH_MEMORY_KEY = 2;
inline constexpr std::uint32_t GRAPH_CPU_COLOUR = 0x00FF00; // 0x00BBGGRR
// A light blue: pure blue has too little contrast on the graph's black background.
inline constexpr std::uint32_t GRAPH_MEMORY_COLOUR = 0xFF8C50; // 0x00BBGGRR

inline constexpr int POLL_TIMER = 1;    // 250 ms, PollDevices
inline constexpr int REQUEST_TIMER = 2; // the polling interval, SendDataRequest
inline constexpr int POLL_MILLISECONDS = 250;
inline constexpr int RECONNECT_TIMER = 4; // one shot: the next automatic reconnect

class MONITOR_VIEW {
public:
    virtual ~MONITOR_VIEW() = default;

    // Settings: the controls are their store; the monitor reads them when it needs them.
    virtual STRING GetSetting(MONITOR_SETTING which) const = 0;
    virtual void SetSetting(MONITOR_SETTING which, const STRING& text) = 0;
    virtual void SetCaptureOnServer(bool) {} // check box "Capture data on server"
    virtual bool IsShowMemoryChecked() const { return false; }

    // Timers: StartTimer starts or restarts `id` with the period; the front end then
    // calls MONITOR::OnTimer(id) at that period until StopTimer(id).
    virtual void StartTimer(int id, int milliseconds) = 0;
    virtual void StopTimer(int id) = 0;

    // Connection state 0 to 3 with the texts of button 1015 and of the main window
    // (an empty window caption means unchanged); enabling controls is the front end's.
    // In states 0 and 3 the front end also unchecks "Show Memory".
    virtual void ShowConnectionState(int, const STRING& /*button*/, const STRING& /*window*/) {}
    // Timer 2 running: interval edit and "Start Capture" disabled, "Stop Capture" enabled.
    virtual void ShowRequestTimerState(bool /*running*/) {}
    // Status line 1023 of the Device page.
    virtual void ShowConnectionStatus(const STRING&) {}
    // A connect attempt to `address` ("HOST:PORT") failed for the reason `text`.
    virtual void ShowConnectFailure(const STRING& /*address*/, const STRING& text) {
        ShowConnectionStatus(text);
    }
    // True: a connection lost after samples had come is told through ShowConnectionLost,
    // with the report's path, instead of an error and the offer to open the report, and
    // SetAutoReconnect may bring it back. A window does so; a command that ends with the
    // connection does not.
    virtual bool ToldLossInWords() const { return false; }
    // `text` says where, why and what follows; the device's figures are no longer live.
    virtual void ShowConnectionLost(const STRING& text) { ShowConnectionStatus(text); }
    // The recording lost data, or where its saved rows are: at once, without a dialog.
    virtual void ShowRecordingProblem(const STRING& text) { ShowConnectionStatus(text); }
    virtual void ShowStatusTexts(const STATUS_TEXTS&) {}
    // A command sent to the agent, or refused before sending (`refused`): by default
    // on the status line.
    virtual void ShowActionOutcome(const STRING& text, bool /*refused*/) {
        ShowConnectionStatus(text);
    }

    // Process table: the row count changed (no full invalidation, no scrolling), or only
    // the visible rows need drawing again. Rows come from MONITOR::GetDisplayRow.
    virtual void SetRowCount(int) {}
    virtual void RedrawRows() {}
    // The rows were re-sorted or filtered between ticks (a header click, the filter).
    virtual void OnRowsRefilled() {}
    // Devices connected to, newest first, each "HOST PORT".
    virtual void ShowRecentDevices(const std::vector<std::u16string>& /*devices*/) {}
    // The sort mode now in force (SORT_NAME ... SORT_MEMORY_DESCENDING).
    virtual void ShowSortOrder(std::int32_t /*mode*/) {}

    // Graph: series in insertion order; points are added after a processed tick.
    virtual int GetSeriesCount() const { return 0; }
    virtual GRAPH_SERIES GetSeries(int) const { return {}; }
    virtual void AddSeries(std::uintptr_t /*key*/, std::uint32_t /*colour*/, int /*max*/) {}
    virtual void AddPoint(std::uintptr_t /*key*/, int /*sample_index*/, int /*value*/) {}
    virtual void RedrawGraph() {}

    // Message boxes. ShowError: title "Error", warning icon, OK. ShowInvalidInterval:
    // title "Invalid interval", warning icon, OK. AskWarning: title "Warning", Yes and
    // No, true for Yes. AskOpenFile: title "Saved", Yes and No; on Yes the front end
    // opens `path` with its associated program, without waiting.
    virtual void ShowError(const STRING&) {}
    virtual void ShowInvalidInterval(const STRING&) {}
    virtual bool AskWarning(const STRING&) { return false; }
    virtual void AskOpenFile(const STRING& /*message*/, const STRING& /*path*/) {}

    // A progress display for long work (the report); null means the work is not done.
    virtual std::unique_ptr<PROGRESS> OpenProgress() { return std::make_unique<QUIET_PROGRESS>(); }

    // After every processed tick of a device, once everything above was updated.
    virtual void OnTickProcessed() {}

    // The clock for file names (UTC).
    virtual void GetUtcTime(SYSTEMTIME* out) const { GetSystemTime(out); }
};
