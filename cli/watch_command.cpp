/*
 * Shows the process table live until the user quits or the connection ends. Drawing happens inside
 * the session's tick handler, while the loop's condition watches the keyboard, Ctrl-C and the
 * connection.
 */
#include "commands.h"
#include "console.h"
#include "interrupt.h"
#include "process_table.h"
#include "session.h"
#include "terminal_text.h"
#include <cstdlib>

namespace {

void Draw(CLI_SESSION& session) {
    const bool terminal = IsTerminal(stdout);
    // A pipe gets one frame per sample; ticks come several times a sample.
    if (session.TakeNewSamples() == 0 && !terminal)
        return;
    const bool colour = WantsColour(terminal, std::getenv("NO_COLOR"), std::getenv("TERM"));
    const std::string table =
        ProcessTableText(session.monitor, session.view.texts, TerminalRows(), colour);
    // A terminal is sent home and cleared for each frame; in a pipe an empty line separates the
    // frames.
    std::fputs(terminal ? "\x1b[H\x1b[2J" : "\n", stdout);
    std::fputs(table.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

int RunWatch(const CLI_OPTIONS& options) {
    CLI_SESSION session(stderr);
    session.monitor.SetRecording(false);
    if (!session.LoadSettings(options))
        return EXIT_USAGE;
    session.SetShowThreads(options.threads);
    session.monitor.SetSortMode(options.sort_mode);
    const int connected = session.Connect();
    if (connected != EXIT_DONE)
        return connected;
    // Replaces the handler that LoadSettings installed, so it has to count the sample itself, and
    // before Draw, which takes the count. Set after Connect, it draws nothing while connecting.
    session.view.on_tick = [&session] {
        session.CountSample();
        Draw(session);
    };
    bool quit = false;
    {
        RAW_KEYBOARD keyboard;
        session.view.RunTimers(session.monitor, [&] {
            quit = keyboard.QuitTyped() || Interrupted();
            return !quit && session.IsConnected();
        });
    }
    // Still connected means that the user ended the loop, so Ctrl-C here also returns EXIT_DONE.
    if (session.IsConnected()) {
        session.monitor.Disconnect();
        return EXIT_DONE;
    }
    if (session.view.errors_shown == 0)
        std::fprintf(stderr, "vexaro-cli: the agent closed the connection\n");
    return EXIT_ENDED_EARLY;
}
