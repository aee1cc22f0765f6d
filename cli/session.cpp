#include "session.h"

#include "controller/config_file.h"
#include "interrupt.h"
#include <algorithm>

namespace {

bool IsWholeNumber(const STRING& text, long low, long high) {
    const std::string narrow = Utf8(text);
    if (narrow.empty() || narrow.size() > 10 ||
        narrow.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long value = std::stol(narrow);
    return value >= low && value <= high;
}

void Override(STRING& setting, const std::string& option) {
    if (!option.empty())
        setting = FromUtf8(option);
}

} // namespace

bool CLI_SESSION::LoadSettings(const CLI_OPTIONS& options) {
    MONITOR_SETTINGS settings;
    ReadConfig(settings);
    Override(settings.ip, options.address);
    Override(settings.port, options.port);
    Override(settings.snap_interval, options.interval);
    if (!IsWholeNumber(settings.port, 1, 65535)) {
        std::fprintf(view.messages, "vexaro-cli: the port \"%s\" is not a number from 1 to 65535\n",
                     Utf8(settings.port).c_str());
        return false;
    }
    if (!IsWholeNumber(settings.snap_interval, MIN_REQUEST_INTERVAL, MAX_REQUEST_INTERVAL)) {
        std::fprintf(view.messages,
                     "vexaro-cli: the polling interval \"%s\": Interval must be between %d and "
                     "%d ms\n",
                     Utf8(settings.snap_interval).c_str(), MIN_REQUEST_INTERVAL,
                     MAX_REQUEST_INTERVAL);
        return false;
    }
    view.SetSetting(MONITOR_SETTING::Ip, settings.ip);
    view.SetSetting(MONITOR_SETTING::Port, settings.port);
    view.SetSetting(MONITOR_SETTING::Interval, settings.snap_interval);
    view.SetSetting(MONITOR_SETTING::Priority, settings.tarvik_priority);
    monitor.m_redCpu = settings.red_cpu;
    view.on_tick = [this] { CountSample(); };
    return true;
}

int CLI_SESSION::Connect() {
    monitor.Connect();
    view.RunTimers(monitor, [this] {
        return monitor.GetConnectionState() == CONNECTION_CONNECTING && !Interrupted();
    });
    if (IsConnected())
        return EXIT_DONE;
    if (monitor.GetConnectionState() == CONNECTION_CONNECTING) {
        monitor.OnConnectButton(); // cancel
        return EXIT_INTERRUPTED;
    }
    if (view.errors_shown > 0)
        return EXIT_FAILED; // the agent's own message was printed
    // Connected, then closed by the agent within the same tick: the status reads
    // "Disconnected"; otherwise it holds the connect error.
    const std::string status = Utf8(view.status);
    std::fprintf(view.messages, "vexaro-cli: %s:%s: %s\n",
                 Utf8(view.GetSetting(MONITOR_SETTING::Ip)).c_str(),
                 Utf8(view.GetSetting(MONITOR_SETTING::Port)).c_str(),
                 status == "Disconnected" ? "the agent closed the connection" : status.c_str());
    return EXIT_FAILED;
}

void CLI_SESSION::CountSample() {
    const DEVICE* device = monitor.GetDevice(0);
    if (device == nullptr || device->GetNow() == 0 || device->GetNow() == last_sample_time)
        return;
    last_sample_time = device->GetNow();
    ++new_samples;
}

int CLI_SESSION::TakeNewSamples() {
    const int count = new_samples;
    new_samples = 0;
    return count;
}

void CLI_SESSION::SetShowThreads(bool show) {
    monitor.m_displayLists[0].SetShowThreads(show);
    monitor.m_displayLists[1].SetShowThreads(show);
}

int CLI_SESSION::StallLimitMs() const {
    return std::max(10000, 3 * monitor.GetIntervalSetting());
}
