/*
 * Replays a capture file into a recording folder and prints the path of its report, or says why
 * there is none. The owner and the history are handed to the replay and asked afterwards for the
 * reason of a failure. A capture that ends early still gives a report, with an exit code of its
 * own.
 */
#include "base/filesystem.h"
#include "base/system_error.h"
#include "cli_view.h"
#include "commands.h"
#include "controller/config_file.h"
#include "controller/replay.h"
#include "interrupt.h"
#include "recording/history.h"
#include "recording/history_owner.h"
#include "report/recording_report.h"
#include "session.h"
#include "terminal_owner.h"
#include "terminal_text.h"

namespace {

// Why a replay left no report, as far as it is known.
std::string NoReportReason(const TERMINAL_OWNER& owner, const HISTORY& history,
                           std::int64_t capture_size) {
    // The causes go from the most specific to the vaguest; a corrupt capture is named only when
    // nothing else explains the failure. The texts open with ": " because the caller appends them
    // to its message.
    std::string reason = FileFailureReason();
    if (!reason.empty())
        return reason;
    if (capture_size == 0)
        return ": the capture file is empty";
    if (owner.errors_shown > 0)
        return ""; // the capture's own message was printed
    if (history.Folder().GetLength() == 0)
        return ": the recording folder's name is too long or cannot be used";
    return ": the capture file is corrupt or holds no complete sample";
}

} // namespace

int RunReplay(const CLI_OPTIONS& options) {
    const STRING path = FromUtf8(options.file);
    // An empty name gets -1 and so the same message as an unreadable file. Size 0 passes and is
    // explained by NoReportReason.
    const std::int64_t size = path.GetLength() ? GetFileSizeBytes(path.GetText()) : -1;
    if (size < 0) {
        std::fprintf(stderr, "vexaro-cli: cannot open the capture file \"%s\"\n",
                     TerminalText(options.file).c_str());
        return EXIT_FAILED;
    }
    TERMINAL_OWNER owner;
    HISTORY history(&owner);
    STRING folder;
    ClearFileFailure();
    REPLAY_END end;
    const int replayed = ReplayCapture(owner, path, history, folder, &end);
    // Told before the result is judged, so damage is reported with or without a report.
    if (end.damage.GetLength() > 0)
        std::fprintf(stderr, "vexaro-cli: %s\n", TerminalText(end.damage).c_str());
    if (!replayed || folder.GetLength() == 0) {
        if (Interrupted()) {
            std::fprintf(stderr, "vexaro-cli: replay cancelled; no report\n");
            return EXIT_INTERRUPTED;
        }
        std::fprintf(stderr, "vexaro-cli: no report was written%s\n",
                     NoReportReason(owner, history, size).c_str());
        return EXIT_FAILED;
    }
    std::printf("%sindex.html\n", TerminalText(folder).c_str());
    if (TellFindingsFailure(owner))
        return EXIT_FAILED;
    return end.early ? EXIT_ENDED_EARLY : EXIT_DONE;
}
