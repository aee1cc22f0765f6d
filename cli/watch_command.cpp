#include "commands.h"
#include "interrupt.h"
#include "process_table.h"
#include "session.h"
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Single keys without Enter while watching a terminal; restored on destruction.
class RAW_KEYBOARD {
public:
    RAW_KEYBOARD() : active(isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
        if (!active)
            return;
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~RAW_KEYBOARD() {
        if (active)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    RAW_KEYBOARD(const RAW_KEYBOARD&) = delete;
    RAW_KEYBOARD& operator=(const RAW_KEYBOARD&) = delete;

    // True once 'q' or 'Q' was typed (standard input at its end counts as well).
    bool QuitTyped() {
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        if (!active || poll(&input, 1, 0) <= 0)
            return false;
        char key = 0;
        const ssize_t count = read(STDIN_FILENO, &key, 1);
        return count == 0 || key == 'q' || key == 'Q';
    }

private:
    termios saved = {};
    bool active;
};

int TerminalRows() {
    winsize size = {};
    if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row < 4)
        return 0;
    return size.ws_row - 2;
}

void Draw(CLI_SESSION& session) {
    const bool terminal = isatty(STDOUT_FILENO);
    const std::string table = ProcessTableText(session.monitor, session.view.texts, TerminalRows());
    std::fputs(terminal ? "\x1b[H\x1b[2J" : "\n", stdout);
    std::fputs(table.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

int RunWatch(const CLI_OPTIONS& options) {
    CLI_SESSION session(stderr);
    session.monitor.m_recordHistory = false;
    if (!session.LoadSettings(options))
        return EXIT_USAGE;
    session.SetShowThreads(options.threads);
    session.monitor.m_displayLists[0].sort_mode = options.sort_mode;
    session.monitor.m_displayLists[1].sort_mode = options.sort_mode;
    const int connected = session.Connect();
    if (connected != EXIT_DONE)
        return connected;
    session.view.on_tick = [&session] { Draw(session); };
    bool quit = false;
    {
        RAW_KEYBOARD keyboard;
        session.view.RunTimers(session.monitor, [&] {
            quit = keyboard.QuitTyped() || Interrupted();
            return !quit && session.IsConnected();
        });
    }
    if (session.IsConnected()) {
        session.monitor.Disconnect();
        return EXIT_DONE;
    }
    if (session.view.errors_shown == 0)
        std::fprintf(stderr, "vexaro-cli: the agent closed the connection\n");
    return EXIT_ENDED_EARLY;
}
