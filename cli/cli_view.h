#pragma once
// The monitor's view for the command line: settings from "plexa.cfg" and the options,
// timers run by RunTimers, messages on standard error, progress as a terminal bar.
#include "base/utf8.h"
#include "controller/monitor.h"
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

class CLI_VIEW : public MONITOR_VIEW {
public:
    using CLOCK = std::chrono::steady_clock;

    explicit CLI_VIEW(std::FILE* messages) : messages(messages) {}

    STRING GetSetting(MONITOR_SETTING which) const override;
    void SetSetting(MONITOR_SETTING which, const STRING& text) override;
    bool IsShowMemoryChecked() const override { return show_memory; }
    void StartTimer(int id, int milliseconds) override;
    void StopTimer(int id) override { timers.erase(id); }
    void ShowConnectionStatus(const STRING& text) override { status = text; }
    void ShowStatusTexts(const STATUS_TEXTS& shown) override { texts = shown; }
    void ShowError(const STRING& text) override;
    void ShowRecordingProblem(const STRING& text) override;
    void ShowInvalidInterval(const STRING& text) override { ShowError(text); }
    void AskOpenFile(const STRING& /*message*/, const STRING& path) override { offered = path; }
    std::unique_ptr<PROGRESS> OpenProgress() override;
    void OnTickProcessed() override {
        if (on_tick)
            on_tick();
    }

    // Runs due timers through `monitor` while `keep_going` holds and a timer runs.
    void RunTimers(MONITOR& monitor, const std::function<bool()>& keep_going);

    struct TIMER {
        int period_ms;
        CLOCK::time_point due;
    };

    std::FILE* messages;
    std::map<MONITOR_SETTING, STRING> settings;
    std::map<int, TIMER> timers;
    STRING status;      // the last connection status text
    STATUS_TEXTS texts; // the last status texts
    STRING offered;     // the last file offered to open (snapshot, report)
    int errors_shown = 0;
    bool show_memory = false;
    std::function<void()> on_tick;
    // RunTimers' clock and wait; tests hand in their own.
    std::function<CLOCK::time_point()> now = [] { return CLOCK::now(); };
    std::function<void(CLOCK::duration)> wait;
    // Time spent in the monitor's timers so far: the client's own work.
    CLOCK::duration busy{};
};
