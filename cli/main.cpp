// vexaro-cli: records, replays, snapshots and watches an agent from a terminal, with the
// same core as the desktop application; serves many agents' figures to Prometheus.
#include "cli_options.h"
#include "commands.h"
#include "interrupt.h"
#include "session.h"
#include "terminal_text.h"
#include <cstdio>
#include <string>

// Parses the command line, then hands the options to one command, whose return value becomes the
// exit code. A parse error returns EXIT_USAGE before any command runs. Help is the only case that
// leaves the switch, so its text goes to stdout with EXIT_DONE.
int main(int argc, char** argv) {
    CLI_OPTIONS options;
    std::string error;
    if (!ParseCliOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "vexaro-cli: %s\nTry 'vexaro-cli --help'.\n",
                     TerminalText(error).c_str());
        return EXIT_USAGE;
    }
    // Must come before the dispatch: the commands ask Interrupted() from their start, and serve
    // may put its own SIGHUP handler over this one, which the reverse order would undo.
    InstallInterruptHandler();
    switch (options.command) {
    case CLI_COMMAND::Record:
        return RunRecord(options);
    case CLI_COMMAND::Replay:
        return RunReplay(options);
    case CLI_COMMAND::Snapshot:
        return RunSnapshot(options);
    case CLI_COMMAND::Watch:
        return RunWatch(options);
    case CLI_COMMAND::Findings:
        return RunFindings(options);
    case CLI_COMMAND::Compare:
        return RunCompare(options);
    case CLI_COMMAND::Finish:
        return RunFinish(options);
    case CLI_COMMAND::Serve:
        return RunServe(options);
    case CLI_COMMAND::At:
        return RunAt(options);
    case CLI_COMMAND::Export:
        return RunExport(options);
    case CLI_COMMAND::Help:
        break;
    }
    std::fputs(options.help_text.c_str(), stdout);
    return EXIT_DONE;
}
