/*
 * Records one agent until a limit, an interrupt, a closed connection or a silence ends it. The
 * timer loop calls KeepRecording at its steps, which updates the shared RECORDING and stores why
 * it stopped. EndRecording then disconnects, which writes the report, so the offered path can be
 * judged only after it. The exit code joins the reason for the end with whether the report and its
 * findings came out.
 */
#include "agent_silence.h"
#include "base/system_error.h"
#include "commands.h"
#include "console.h"
#include "interrupt.h"
#include "session.h"
#include "terminal_owner.h"
#include "terminal_progress.h"
#include "terminal_text.h"

namespace {

using CLOCK = std::chrono::steady_clock;

// Why a recording ended.
enum class RECORDING_END { Asked, AgentEnded, Stalled };

struct RECORDING {
    explicit RECORDING(const CLI_SESSION& session)
        : started(session.view.now()), last_sample(started),
          silence(std::chrono::milliseconds(session.StallLimitMs()), started),
          busy_seen(session.view.busy) {}

    long samples = 0;
    // Members are initialised in the order declared: `started` must stay above `last_sample` and
    // `silence`, which are built from it.
    CLOCK::time_point started;
    CLOCK::time_point last_sample;
    AGENT_SILENCE silence;
    // The view's busy total at the last step; KeepRecording subtracts it to get the time spent
    // since.
    CLOCK::duration busy_seen;
    RECORDING_END end = RECORDING_END::Asked;
};

bool KeepRecording(CLI_SESSION& session, const CLI_OPTIONS& options, RECORDING& recording) {
    const auto now = session.view.now();
    const int fresh = session.TakeNewSamples();
    if (fresh) {
        recording.samples += fresh;
        recording.last_sample = now;
    }
    // Must run at every step, ahead of all the returns: it is given only the busy time since the
    // last step. A total going from 5 s to 7 s is passed as 2 s.
    recording.silence.Check(now, session.view.busy - recording.busy_seen, fresh > 0);
    recording.busy_seen = session.view.busy;
    if (const auto lag = recording.silence.TakeClientLag(); lag > CLOCK::duration{}) {
        const std::string text =
            ClientLagText(lag, std::chrono::milliseconds(session.StallLimitMs()));
        std::fprintf(session.view.messages, "vexaro-cli: %s\n", text.c_str());
    }
    // Asked before the limits, so a connection that closes in the same step as the last wanted
    // sample still counts as AgentEnded.
    if (!session.IsConnected()) {
        recording.end = RECORDING_END::AgentEnded;
        return false;
    }
    // These ends leave `end` at Asked. Samples may arrive several at a time, so a limit of 10 can
    // end at 12: nine counted, then three fresh.
    if (Interrupted() || (options.samples > 0 && recording.samples >= options.samples))
        return false;
    const std::chrono::duration<double> elapsed = now - recording.started;
    if (options.duration_seconds > 0 && elapsed.count() >= options.duration_seconds)
        return false;
    if (recording.silence.AgentSilent()) {
        recording.end = RECORDING_END::Stalled;
        return false;
    }
    return true;
}

void EndRecording(CLI_SESSION& session, const RECORDING& recording) {
    std::FILE* messages = session.view.messages;
    // Said only when no error was shown, as an error has already told the user why.
    if (recording.end == RECORDING_END::AgentEnded && session.view.errors_shown == 0)
        std::fprintf(messages, "vexaro-cli: the agent closed the connection\n");
    if (recording.end == RECORDING_END::Stalled)
        std::fprintf(messages,
                     "vexaro-cli: no sample from the agent for %d s; ending the "
                     "recording\n",
                     session.StallLimitMs() / 1000);
    if (session.IsConnected())
        session.monitor.Disconnect(); // closes the recording and writes the report
    std::fprintf(messages, "vexaro-cli: %ld samples recorded\n", recording.samples);
}

} // namespace

int RunRecord(const CLI_OPTIONS& options) {
    CLI_SESSION session(stderr);
    if (!session.LoadSettings(options))
        return EXIT_USAGE;
    // Cleared before connecting, because FileFailureReason is read below both for a missing folder
    // and for a missing report.
    ClearFileFailure();
    const int connected = session.Connect();
    if (connected != EXIT_DONE)
        return connected;
    if (!session.monitor.IsRecording()) {
        std::fprintf(stderr, "vexaro-cli: cannot create the recording folder under logs%s\n",
                     FileFailureReason().c_str());
        session.monitor.Disconnect();
        return EXIT_FAILED;
    }
    std::fprintf(stderr, "vexaro-cli: recording into %s\n",
                 TerminalText(session.monitor.RecordingFolder()).c_str());
    // Built after connecting, so the time spent on that counts neither towards the duration nor
    // towards the silence.
    RECORDING recording(session);
    {
        // The inner scope destroys the progress line before EndRecording prints its messages.
        RECORDING_PROGRESS_LINE progress(stderr, IsTerminal(stderr));
        session.view.RunTimers(session.monitor, [&] {
            progress.Show(recording.samples, recording.started, recording.last_sample);
            return KeepRecording(session, options, recording);
        });
    }
    EndRecording(session, recording);
    // Nothing offered after the disconnect means that no report came out.
    if (session.view.offered.GetLength() == 0) {
        // A second interrupt cancels the report: the rows stay, `finish` can make it.
        if (InterruptCount() > 1) {
            std::fprintf(stderr, "vexaro-cli: report cancelled; the logs stay in %s\n",
                         TerminalText(session.monitor.RecordingFolder()).c_str());
            return EXIT_INTERRUPTED;
        }
        std::string reason = FileFailureReason();
        if (reason.empty() && recording.samples == 0)
            reason = ": no sample arrived from the agent";
        std::fprintf(stderr, "vexaro-cli: no report was written%s\n", reason.c_str());
        return EXIT_FAILED;
    }
    std::printf("%s\n", TerminalText(session.view.offered).c_str());
    if (TellFindingsFailure(session.monitor))
        return EXIT_FAILED;
    // A recording cut short by the agent still has its report path printed, but returns
    // EXIT_ENDED_EARLY.
    return recording.end == RECORDING_END::Asked ? EXIT_DONE : EXIT_ENDED_EARLY;
}
