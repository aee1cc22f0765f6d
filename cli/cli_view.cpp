/*
 * Keeps the monitor's settings and timers in maps and runs the timers on the calling thread.
 * StartTimer adds or replaces an entry; RunTimers picks the earliest one, waits until it is due
 * and calls back into the monitor. The loop ends when `keep_going` turns false or the last timer
 * has been stopped.
 */
#include "cli_view.h"

#include "base/utf8.h"
#include "terminal_progress.h"
#include "terminal_text.h"
#include <thread>

STRING CLI_VIEW::GetSetting(MONITOR_SETTING which) const {
    const auto it = settings.find(which);
    return it == settings.end() ? STRING() : it->second;
}

void CLI_VIEW::SetSetting(MONITOR_SETTING which, const STRING& text) {
    settings[which] = text;
}

void CLI_VIEW::StartTimer(int id, int milliseconds) {
    timers[id] = {milliseconds, now() + std::chrono::milliseconds(milliseconds)};
}

void CLI_VIEW::ShowError(const STRING& text) {
    std::fprintf(messages, "vexaro-cli: %s\n", TerminalText(text).c_str());
    std::fflush(messages);
    ++errors_shown;
}

void CLI_VIEW::ShowRecordingProblem(const STRING& text) {
    std::fprintf(messages, "vexaro-cli: %s\n", Utf8(text).c_str());
    std::fflush(messages);
}

std::unique_ptr<PROGRESS> CLI_VIEW::OpenProgress() {
    return std::make_unique<TERMINAL_PROGRESS>(messages);
}

void CLI_VIEW::RunTimers(MONITOR& monitor, const std::function<bool()>& keep_going) {
    constexpr auto kSlice = std::chrono::milliseconds(20);
    while (keep_going() && !timers.empty()) {
        auto next = timers.begin();
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (it->second.due < next->second.due)
                next = it;
        }
        const auto start = now();
        if (next->second.due > start) {
            // At most 20 ms a pass, so `keep_going` is asked again soon even when the next timer
            // is seconds away.
            const auto pause = std::min<CLOCK::duration>(next->second.due - start, kSlice);
            if (wait)
                wait(pause);
            else
                std::this_thread::sleep_for(pause);
            continue;
        }
        const int id = next->first;
        const auto period = std::chrono::milliseconds(next->second.period_ms);
        // Set before OnTimer, which may stop this timer and so invalidate `next`. Missed periods
        // are not replayed one by one: due 5000, period 1000, start 7300 gives max(6000, 7300) =
        // 7300, a single catch-up tick.
        next->second.due = std::max(next->second.due + period, start);
        monitor.OnTimer(id);
        busy += now() - start;
    }
}
