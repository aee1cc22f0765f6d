/*
 * Merges the settings file with the command-line options, refuses values that cannot be used, and
 * drives one connection through the view's timer loop. LoadSettings has to succeed before Connect,
 * because it puts the address and port into the view, where Connect reads them, and installs the
 * tick handler that counts samples. That handler adds to a counter which TakeNewSamples empties,
 * so a caller learns how many samples came since it last asked.
 */
#include "session.h"

#include "agent/socket.h"
#include "base/system_error.h"
#include "console.h"
#include "controller/config_file.h"
#include "interrupt.h"
#include "terminal_text.h"
#include <algorithm>

namespace {

// An empty option counts as not given, so it leaves the file's value or the default in place.
void Override(STRING& setting, const std::string& option) {
    if (!option.empty())
        setting = FromUtf8(option);
}

// "plexa.cfg:3: " when the value came from that line of the file, not from an option.
std::string Origin(const MONITOR_SETTINGS& settings, CONFIG_KEY key, const std::string& option) {
    if (!option.empty() || settings.source_line[key] == 0)
        return "";
    STRING file;
    file.Assign(CONFIG_FILE_NAME);
    return TerminalText(file) + ":" + std::to_string(settings.source_line[key]) + ": ";
}

// False, with the message printed, when the polling interval cannot be used.
bool CheckInterval(const MONITOR_SETTINGS& settings, const CLI_OPTIONS& options, std::FILE* out) {
    if (IsWholeNumberIn(settings.snap_interval, MIN_REQUEST_INTERVAL, MAX_REQUEST_INTERVAL))
        return true;
    std::fprintf(out,
                 "vexaro-cli: %sthe polling interval \"%s\": Interval must be between %d and "
                 "%d ms\n",
                 Origin(settings, CONFIG_INTERVAL, options.interval).c_str(),
                 TerminalText(settings.snap_interval).c_str(), MIN_REQUEST_INTERVAL,
                 MAX_REQUEST_INTERVAL);
    return false;
}

// A settings file that names none of the settings is most likely not read as meant.
void WarnWhenNothingRead(const MONITOR_SETTINGS& settings, bool read, std::FILE* out) {
    // A file that was not read, or that has no lines, stays quiet.
    if (read && settings.settings_read == 0 && settings.lines_read > 0)
        std::fprintf(out, "vexaro-cli: plexa.cfg holds no setting; using the defaults\n");
}

} // namespace

// interval_ms is written only on success; after false it still holds the caller's value.
bool LoadInterval(const CLI_OPTIONS& options, std::FILE* messages, int& interval_ms) {
    MONITOR_SETTINGS settings;
    // The warning takes settings by reference, so it sees what ReadConfig filled in, whichever
    // argument is evaluated first.
    WarnWhenNothingRead(settings, ReadConfig(settings), messages);
    Override(settings.snap_interval, options.interval);
    if (!CheckInterval(settings, options, messages))
        return false;
    interval_ms = ParseSettingInteger(settings.snap_interval);
    return true;
}

bool CLI_SESSION::LoadSettings(const CLI_OPTIONS& options) {
    MONITOR_SETTINGS settings;
    std::FILE* out = view.messages;
    WarnWhenNothingRead(settings, ReadConfig(settings), out);
    // Options go in after the file is read, so that they win, and before the checks, so that the
    // checks judge the values that will be used: a bad port in the file does not matter when the
    // option gives a good one.
    Override(settings.ip, options.address);
    Override(settings.port, options.port);
    Override(settings.snap_interval, options.interval);
    // Checked only when a line of the file set it; no option replaces this value.
    if (settings.source_line[CONFIG_RED_CPU] != 0 && !IsUsableRedCpu(settings.red_cpu_text)) {
        STRING refusal;
        const std::u16string text = RedCpuRefusal(settings);
        refusal.Assign(text.c_str(), static_cast<std::int32_t>(text.size()));
        std::fprintf(out, "vexaro-cli: %s\n", TerminalText(refusal).c_str());
        return false;
    }
    if (!IsWholeNumberIn(settings.port, 1, 65535)) {
        std::fprintf(out, "vexaro-cli: %sthe port \"%s\" is not a number from 1 to 65535\n",
                     Origin(settings, CONFIG_PORT, options.port).c_str(),
                     TerminalText(settings.port).c_str());
        return false;
    }
    if (!CheckInterval(settings, options, out))
        return false;
    // The agent's threads get this priority once connected; 0 would be the highest.
    if (!IsWholeNumberIn(settings.tarvik_priority, 1, 255)) {
        // No option sets the priority, so Origin gets an empty one and can name only the file's
        // line.
        std::fprintf(out, "vexaro-cli: %sthe agent priority \"%s\" is not a number from 1 to 255\n",
                     Origin(settings, CONFIG_PRIORITY, "").c_str(),
                     TerminalText(settings.tarvik_priority).c_str());
        return false;
    }
    std::uint32_t address = 0;
    // Any code but 0 is a failure. The lookup only tests that the host resolves: the number found
    // is not kept, and the view gets the text as it was written.
    if (const int code = SocketResolveIPv4(Utf8(settings.ip).c_str(), address)) {
        std::fprintf(out, "vexaro-cli: %sunknown host \"%s\": %s\n",
                     Origin(settings, CONFIG_IP, options.address).c_str(),
                     TerminalText(settings.ip).c_str(), SocketResolveErrorText(code).c_str());
        return false;
    }
    // Nothing is handed to the view or the monitor until every check has passed, so a refused load
    // leaves their settings as they were.
    view.SetSetting(MONITOR_SETTING::Ip, settings.ip);
    view.SetSetting(MONITOR_SETTING::Port, settings.port);
    view.SetSetting(MONITOR_SETTING::Interval, settings.snap_interval);
    view.SetSetting(MONITOR_SETTING::Priority, settings.tarvik_priority);
    monitor.SetRedCpu(settings.red_cpu);
    requested_interval_ms = ParseSettingInteger(settings.snap_interval);
    // The handler holds this session's address, so the session must not move or end before its
    // view stops ticking. A caller that sets its own on_tick replaces this one and must call
    // CountSample itself, or TakeNewSamples keeps returning 0.
    view.on_tick = [this] { CountSample(); };
    return true;
}

int CLI_SESSION::Connect() {
    const std::string target = TerminalText(view.GetSetting(MONITOR_SETTING::Ip)) + ":" +
                               TerminalText(view.GetSetting(MONITOR_SETTING::Port));
    if (IsTerminal(view.messages)) {
        std::fprintf(view.messages, "Connecting to %s...\n", target.c_str());
        std::fflush(view.messages);
    }
    monitor.Connect();
    const auto give_up = CLI_VIEW::CLOCK::now() + std::chrono::milliseconds(connect_timeout_ms);
    // The loop ends when the state leaves "connecting", on Ctrl-C or at the deadline; the tests
    // below find out which it was.
    view.RunTimers(monitor, [&] {
        return monitor.GetConnectionState() == CONNECTION_CONNECTING && !Interrupted() &&
               CLI_VIEW::CLOCK::now() < give_up;
    });
    // Tested first, so a connection that came up in the last tick counts as success even if Ctrl-C
    // or the deadline fell in the same tick.
    if (IsConnected())
        return EXIT_DONE;
    if (monitor.GetConnectionState() == CONNECTION_CONNECTING) {
        monitor.OnConnectButton(); // cancel
        // Asked before the timeout is reported, so that Ctrl-C does not read as a missing answer.
        if (Interrupted())
            return EXIT_INTERRUPTED;
        std::fprintf(view.messages, "vexaro-cli: %s: no answer within %g s; giving up\n",
                     target.c_str(), connect_timeout_ms / 1000.0);
        return EXIT_FAILED;
    }
    if (view.errors_shown > 0)
        return EXIT_FAILED; // the agent's own message was printed
    // Connected, then closed by the agent within the same tick: the status reads
    // "Disconnected"; otherwise it holds the connect error.
    const std::string status = TerminalText(view.status);
    std::fprintf(view.messages, "vexaro-cli: %s: %s\n", target.c_str(),
                 status == "Disconnected" ? "the agent closed the connection" : status.c_str());
    return EXIT_FAILED;
}

// Ticks that find the same sample time add nothing: times of 0, 500, 500 and 1000 on four ticks
// count as two samples. One call adds at most one, even if several samples arrived since the last
// tick.
void CLI_SESSION::CountSample() {
    const DEVICE* device = monitor.GetDevice(0);
    if (device == nullptr || device->GetNow() == 0 || device->GetNow() == last_sample_time)
        return;
    last_sample_time = device->GetNow();
    ++new_samples;
}

// Reading empties the counter, so two callers would take samples from each other.
int CLI_SESSION::TakeNewSamples() {
    const int count = new_samples;
    new_samples = 0;
    return count;
}

void CLI_SESSION::SetShowThreads(bool show) {
    monitor.ShowThreadRows(show);
}

std::string FileFailureReason() {
    const int code = LastFileFailure();
    return code ? ": " + SystemErrorText(code) : std::string();
}

std::string FileErrorReason() {
    const int code = LastFileError();
    return code ? ": " + SystemErrorText(code) : std::string();
}

// An interval of 1000 ms gives 3000, raised to 10000; one of 5000 ms gives 15000. The longest
// interval accepted, 86,400,000 ms, gives 259,200,000, which still fits an int.
int CLI_SESSION::StallLimitMs() const {
    return std::max(10000, 3 * requested_interval_ms);
}
