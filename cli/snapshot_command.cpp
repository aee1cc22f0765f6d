/*
 * Connects to the agent, waits for fresh samples, asks the monitor for one snapshot and prints the
 * name it offers on stdout, while failures go to stderr. The session's timer loop drives both
 * waits, and each one also ends on an interrupt or a lost connection. The first wait has a
 * deadline as well. Once connected, the later exits pass through Finish, which disconnects if the
 * connection is still up.
 */
#include "base/system_error.h"
#include "commands.h"
#include "interrupt.h"
#include "session.h"
#include "terminal_text.h"

namespace {

using CLOCK = std::chrono::steady_clock;

// Waits for two fresh agent samples, so that the CPU figures cover one interval.
long WaitForSamples(CLI_SESSION& session) {
    const auto deadline = CLOCK::now() + std::chrono::milliseconds(session.StallLimitMs());
    long samples = 0;
    // Discards samples counted before the wait, so that the two counted below are new.
    session.TakeNewSamples();
    session.view.RunTimers(session.monitor, [&] {
        samples += session.TakeNewSamples();
        return session.IsConnected() && !Interrupted() && samples < 2 && CLOCK::now() < deadline;
    });
    return samples;
}

int Finish(CLI_SESSION& session, int status) {
    if (session.IsConnected())
        session.monitor.Disconnect();
    return status;
}

} // namespace

int RunSnapshot(const CLI_OPTIONS& options) {
    CLI_SESSION session(stderr);
    session.monitor.SetRecording(false);
    if (!session.LoadSettings(options))
        return EXIT_USAGE;
    session.view.show_memory = options.memory;
    const int connected = session.Connect();
    if (connected != EXIT_DONE)
        return connected;
    if (options.memory)
        session.monitor.OnShowMemory(true);
    const long samples = WaitForSamples(session);
    if (Interrupted())
        return Finish(session, EXIT_INTERRUPTED);
    // One sample is enough to go on: when the deadline passes with samples at 1, the snapshot is
    // still requested.
    if (samples == 0 || !session.IsConnected()) {
        if (session.view.errors_shown == 0)
            std::fprintf(stderr, "vexaro-cli: no sample arrived from the agent\n");
        return Finish(session, EXIT_FAILED);
    }
    // Forgets earlier file failures, so that a reason printed below belongs to this snapshot.
    ClearFileFailure();
    session.monitor.RequestSnapshot();
    session.view.RunTimers(session.monitor, [&] {
        return session.monitor.IsSnapshotPending() && session.IsConnected() && !Interrupted();
    });
    // A request that is no longer pending but offered no name counts as not written.
    const bool written = !session.monitor.IsSnapshotPending() && session.view.offered.GetLength();
    Finish(session, EXIT_DONE);
    if (!written) {
        if (Interrupted())
            return EXIT_INTERRUPTED;
        std::fprintf(stderr, "vexaro-cli: no snapshot was written%s\n",
                     FileFailureReason().c_str());
        return EXIT_FAILED;
    }
    std::printf("%s\n", TerminalText(session.view.offered).c_str());
    return EXIT_DONE;
}
