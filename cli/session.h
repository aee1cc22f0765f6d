#pragma once
// One connection of the command-line tool: settings, the monitor, connecting, and the
// count of agent samples seen.
#include "cli_options.h"
#include "cli_view.h"
#include "controller/connect_worker.h"
#include <cstdint>
#include <cstdio>
#include <string>

// Exit statuses of vexaro-cli.
enum : int {
    EXIT_DONE = 0,
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
    EXIT_ENDED_EARLY = 3,
    EXIT_FOUND = 4, // findings or compare found what the command line named
    EXIT_INTERRUPTED = 130,
};

// ": " and the system's words for the last file failure worth telling (a full disk, a
// name too long, no permission), or "" when none was noted since ClearFileFailure.
std::string FileFailureReason();
// ": " and the system's words for the last failed file operation of any cause (a missing
// folder too), or "" when none failed since ClearFileError.
std::string FileErrorReason();

// The polling interval of "plexa.cfg" (when present; else 1000 ms) or of --interval.
// False, with a message naming the file and line of a value read from it, when it is
// not from 500 to 86,400,000 ms.
bool LoadInterval(const CLI_OPTIONS& options, std::FILE* messages, int& interval_ms);

class CLI_SESSION {
public:
    // How long a connect may wait for the agent's answer.
    static constexpr int kConnectTimeoutMs = CONNECT_TIMEOUT_MS;

    explicit CLI_SESSION(std::FILE* messages) : view(messages), monitor(view) {}

    // Settings from "plexa.cfg" (when present), then the options. False, with a
    // message naming the file and line of a value read from it, when the address names
    // no host or the port, polling interval or agent priority cannot be used.
    bool LoadSettings(const CLI_OPTIONS& options);
    // Connects through the monitor, giving up after connect_timeout_ms; EXIT_DONE once
    // connected, else the exit status (the failure was printed).
    int Connect();
    bool IsConnected() const { return monitor.GetConnectionState() == CONNECTION_CONNECTED; }
    // New agent samples (distinct sample times) since the last call to CountSamples.
    int TakeNewSamples();
    // Counts the newest sample when it is new; once a processed tick (the default on_tick).
    void CountSample();
    void SetShowThreads(bool show);
    // Milliseconds after which a connection without any new sample counts as stalled:
    // three requested intervals, at least 10 s. The agent's echo of its own interval
    // does not change what was requested.
    int StallLimitMs() const;

    CLI_VIEW view;
    MONITOR monitor;
    int connect_timeout_ms = kConnectTimeoutMs;

private:
    int requested_interval_ms = 1000;
    std::uint64_t last_sample_time = 0;
    int new_samples = 0;
};
