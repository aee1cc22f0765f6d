/*
 * Stands in for a monitor's window and turns what it is told to show into plain data a test can
 * compare. Messages such as state changes, timers and questions go into one ordered text log, so
 * both wording and sequence can be checked, while redraws, status texts and points go to counters
 * or fields of their own. In the other direction, a test fills the public fields to decide what
 * the monitor reads back: settings, time, plots and the answer to a warning. Nothing runs by
 * itself: a started timer is only remembered until it is stopped.
 */
#pragma once
// A monitor view that records what the monitor showed and asked.
#include "controller/monitor_view.h"
#include <map>
#include <string>
#include <vector>

// Keeps the low byte of each UTF-16 unit, which is exact for ASCII; a character above U+00FF would
// come out as a different byte.
inline std::string ViewText(const STRING& text) {
    std::string narrow;
    for (int i = 0; i < text.GetLength(); ++i)
        narrow.push_back(static_cast<char>(text.GetText()[i]));
    return narrow;
}

class FAKE_VIEW : public MONITOR_VIEW {
public:
    FAKE_VIEW() {
        Set(MONITOR_SETTING::Ip, u"127.0.0.1");
        Set(MONITOR_SETTING::Port, u"8291");
        Set(MONITOR_SETTING::Interval, u"1000");
        Set(MONITOR_SETTING::Priority, u"100");
    }
    // Unlike SetSetting this logs nothing, so preparing a test leaves the event log empty.
    void Set(MONITOR_SETTING which, const char16_t* text) { settings[which].Assign(text); }

    // at() throws for a setting that was never given a text.
    STRING GetSetting(MONITOR_SETTING which) const override { return settings.at(which); }
    void SetSetting(MONITOR_SETTING which, const STRING& text) override {
        settings[which] = text;
        events.push_back("setting " + ViewText(text));
    }
    void SetCaptureOnServer(bool on) override {
        events.push_back(on ? "capture on" : "capture off");
    }
    bool IsShowMemoryChecked() const override { return show_memory; }
    void StartTimer(int id, int ms) override {
        // Starting a running timer replaces its interval, so count(id) is 1 while the timer runs
        // and 0 after StopTimer.
        timers[id] = ms;
        events.push_back("start timer " + std::to_string(id) + " " + std::to_string(ms));
    }
    void StopTimer(int id) override {
        timers.erase(id);
        events.push_back("stop timer " + std::to_string(id));
    }
    void ShowConnectionState(int state, const STRING& button, const STRING& window) override {
        events.push_back("state " + std::to_string(state) + " [" + ViewText(button) + "] [" +
                         ViewText(window) + "]");
    }
    void ShowRequestTimerState(bool running) override {
        events.push_back(running ? "request timer on" : "request timer off");
    }
    void ShowConnectionStatus(const STRING& text) override {
        events.push_back("status " + ViewText(text));
    }
    bool ToldLossInWords() const override { return loss_in_words; }
    void ShowRecentDevices(const std::vector<std::u16string>& devices) override {
        recent = devices;
    }
    void ShowConnectionLost(const STRING& text) override {
        events.push_back("lost " + ViewText(text));
    }
    void ShowActionOutcome(const STRING& text, bool refused) override {
        events.push_back((refused ? "refused " : "sent ") + ViewText(text));
    }
    void ShowStatusTexts(const STATUS_TEXTS& texts) override {
        last_texts = texts;
        ++status_updates;
    }
    void SetRowCount(int count) override { events.push_back("rows " + std::to_string(count)); }
    void RedrawRows() override { ++row_redraws; }
    int GetSeriesCount() const override { return static_cast<int>(series.size()); }
    GRAPH_SERIES GetSeries(int index) const override { return series.at(index); }
    void AddSeries(std::uintptr_t key, std::uint32_t colour, int max) override {
        // The plot keeps only its key; colour and maximum are found in the event alone.
        series.push_back({key, 0, 0});
        events.push_back("series " + std::to_string(key) + " " + std::to_string(colour) + " " +
                         std::to_string(max));
    }
    void AddPoint(std::uintptr_t key, int x, int value) override {
        // Points stay out of the event log. Key 0x1000 at x 1 with value 70 reads "4096@1=70".
        points.push_back(std::to_string(key) + "@" + std::to_string(x) + "=" +
                         std::to_string(value));
    }
    void RedrawGraph() override { ++graph_redraws; }
    void ShowError(const STRING& text) override { events.push_back("error " + ViewText(text)); }
    void ShowInvalidInterval(const STRING& text) override {
        events.push_back("invalid " + ViewText(text));
    }
    bool AskWarning(const STRING& text) override {
        events.push_back("warning " + ViewText(text));
        // False unless the test sets it, so a command that asks is declined by default.
        return answer_yes;
    }
    void AskOpenFile(const STRING& message, const STRING& path) override {
        events.push_back("ask " + ViewText(message));
        offered_path = ViewText(path);
    }
    void OnTickProcessed() override { ++processed_ticks; }
    void GetUtcTime(SYSTEMTIME* out) const override { *out = clock; }

    std::map<MONITOR_SETTING, STRING> settings;
    std::map<int, int> timers;
    std::vector<std::string> events;
    std::vector<GRAPH_SERIES> series;
    std::vector<std::string> points;
    STATUS_TEXTS last_texts;
    std::string offered_path;
    // SYSTEMTIME holds the day of the week third, so this is 2011-03-01 09:05:07.042, the moment
    // that appears in recording and snapshot names.
    SYSTEMTIME clock = {2011, 3, 2, 1, 9, 5, 7, 42};
    int status_updates = 0;
    int row_redraws = 0;
    int graph_redraws = 0;
    int processed_ticks = 0;
    bool show_memory = false;
    bool answer_yes = false;
    bool loss_in_words = false;
    std::vector<std::u16string> recent;
};
