/*
 * Finishes one recording folder, the first one given, and turns the outcome into messages on
 * stderr, a report path on stdout and an exit code.
 */
#include "base/filesystem.h"
#include "base/utf8.h"
#include "commands.h"
#include "interrupt.h"
#include "recovery/finish_recording.h"
#include "session.h"
#include "terminal_owner.h"
#include "terminal_text.h"

int RunFinish(const CLI_OPTIONS& options) {
    const STRING folder = FromUtf8(options.folders.front());
    TERMINAL_OWNER owner;
    FINISH_OUTCOME outcome;
    std::string error;
    const bool finished = FinishRecordingFolder(folder, owner, outcome, error);
    for (const std::string& note : outcome.notes)
        std::fprintf(stderr, "vexaro-cli: %s\n", TerminalText(note).c_str());
    if (!finished) {
        // A cancelled run and a failed one both leave `finished` false; only the interrupt count
        // tells them apart.
        if (Interrupted()) {
            std::fprintf(stderr, "vexaro-cli: finishing cancelled; no report\n");
            return EXIT_INTERRUPTED;
        }
        std::fprintf(stderr, "vexaro-cli: \"%s\" was not finished: %s\n",
                     TerminalText(options.folders.front()).c_str(), TerminalText(error).c_str());
        return EXIT_FAILED;
    }
    if (outcome.already_finished)
        std::fprintf(stderr, "vexaro-cli: \"%s\" is already finished\n",
                     TerminalText(options.folders.front()).c_str());
    std::string path = options.folders.front();
    // A separator is added only where the name lacks one: "logs/a/" is printed as
    // "logs/a/index.html", without a doubled slash.
    if (!path.empty() && path.back() != '/' && path.back() != static_cast<char>(kPathSeparator))
        path.push_back(static_cast<char>(kPathSeparator));
    std::printf("%sindex.html\n", TerminalText(path).c_str());
    // The path is already printed here, so EXIT_FAILED can come with a report.
    return TellFindingsFailure(owner) ? EXIT_FAILED : EXIT_DONE;
}
