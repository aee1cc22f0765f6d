/*
 * Turns signals into counted interrupts, answers questions about the terminal and reads single
 * keys through termios. RAW_KEYBOARD saves the terminal mode when constructed and puts it back
 * when destroyed; in between, QuitTyped polls for a key without blocking. With standard input no
 * terminal, nothing is saved and nothing is changed.
 */
#include "console.h"

#include "interrupt.h"

#include <clocale>
#include <csignal>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

extern "C" void OnInterrupt(int) {
    CountInterrupt();
}

} // namespace

void InstallInterruptHandler() {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A dropped terminal session must not take a recording's report with it.
    sigaction(SIGHUP, &action, nullptr);
}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

bool TerminalTakesUtf8() {
    // Asked without leaving the environment's locale set: nothing else may change by it.
    const char* current = setlocale(LC_CTYPE, nullptr);
    // Copied, because a later setlocale call may overwrite the string returned.
    const std::string saved = current ? current : "C";
    if (setlocale(LC_CTYPE, "") == nullptr)
        return false;
    const std::string codeset = nl_langinfo(CODESET);
    setlocale(LC_CTYPE, saved.c_str());
    return codeset == "UTF-8";
}

int TerminalRows() {
    winsize size = {};
    if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row < 4)
        return 0;
    // A 24-row terminal gives 23.
    return size.ws_row - 1;
}

struct RAW_KEYBOARD::SAVED {
    termios mode = {};
};

RAW_KEYBOARD::RAW_KEYBOARD() {
    termios mode = {};
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &mode) != 0)
        return;
    saved = new SAVED{mode};
    termios raw = mode;
    // ISIG stays set, so Ctrl-C still raises SIGINT rather than arriving as a key.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

RAW_KEYBOARD::~RAW_KEYBOARD() {
    if (saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved->mode);
    delete saved;
}

bool RAW_KEYBOARD::QuitTyped() {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    // A zero timeout makes this a check, not a wait; without saved state, standard input is never
    // read.
    if (!saved || poll(&input, 1, 0) <= 0)
        return false;
    char key = 0;
    const ssize_t count = read(STDIN_FILENO, &key, 1);
    // poll has just reported input, so a count of 0 means its end. A failed read leaves `key` at 0
    // and does not quit.
    return count == 0 || key == 'q' || key == 'Q';
}
