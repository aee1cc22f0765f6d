#pragma once
// One connection of the command-line tool: settings, the monitor, connecting, and the
// count of agent samples seen.
#include "cli_options.h"
#include "cli_view.h"
#include <cstdint>
#include <cstdio>

// Exit statuses of vexaro-cli.
enum : int {
    EXIT_DONE = 0,
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
    EXIT_ENDED_EARLY = 3,
    EXIT_INTERRUPTED = 130,
};

class CLI_SESSION {
public:
    explicit CLI_SESSION(std::FILE* messages) : view(messages), monitor(view) {}

    // Settings from "plexa.cfg" (when present), then the options. False, with a
    // message, when the port or the polling interval cannot be used.
    bool LoadSettings(const CLI_OPTIONS& options);
    // Connects through the monitor; EXIT_DONE once connected, else the exit status
    // (the failure was printed).
    int Connect();
    bool IsConnected() const { return monitor.GetConnectionState() == CONNECTION_CONNECTED; }
    // New agent samples (distinct sample times) since the last call to CountSamples.
    int TakeNewSamples();
    void SetShowThreads(bool show);
    // Milliseconds after which a connection without any new sample counts as stalled.
    int StallLimitMs() const;

    CLI_VIEW view;
    MONITOR monitor;

private:
    void CountSample();

    std::uint64_t last_sample_time = 0;
    int new_samples = 0;
};
