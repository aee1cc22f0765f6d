/*
 * Counts console events as interrupts, answers questions about the console and reads single keys
 * through its input mode. RAW_KEYBOARD changes the input mode and, where standard output is a
 * console, the output mode too; its destructor restores just what was saved. QuitTyped then looks
 * at waiting keys without blocking.
 */
#include "console.h"

#include "interrupt.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <conio.h>
#include <io.h>

namespace {

// Runs on a thread of its own that the system starts; counting is all it may do.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // TRUE marks the event as handled, so the default handler, which would end the process, is not
    // called. FALSE above passes other events on to it.
    CountInterrupt();
    return TRUE;
}

} // namespace

void InstallInterruptHandler() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

bool TerminalTakesUtf8() {
    return GetConsoleOutputCP() == CP_UTF8;
}

int TerminalRows() {
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    // The window's corners are inclusive, hence + 1: Top 0 and Bottom 29 are 30 rows, of which 29
    // are returned.
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return rows < 4 ? 0 : rows - 1;
}

// Besides single keys, the watch screen needs escape sequences on output: the console
// takes them only in virtual-terminal mode.
struct RAW_KEYBOARD::SAVED {
    DWORD input_mode = 0;
    DWORD output_mode = 0;
    bool output_console = false;
};

RAW_KEYBOARD::RAW_KEYBOARD() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD input_mode = 0;
    if (!GetConsoleMode(input, &input_mode))
        return;
    saved = new SAVED{input_mode, 0, false};
    // ENABLE_PROCESSED_INPUT is left as it was, so this does not turn Ctrl+C into an ordinary key.
    SetConsoleMode(input, input_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetConsoleMode(output, &saved->output_mode)) {
        saved->output_console = true;
        SetConsoleMode(output, saved->output_mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

RAW_KEYBOARD::~RAW_KEYBOARD() {
    if (!saved)
        return;
    SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved->input_mode);
    if (saved->output_console)
        SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), saved->output_mode);
    delete saved;
}

bool RAW_KEYBOARD::QuitTyped() {
    // Takes every waiting key until a quit key turns up; other keys are dropped.
    while (saved && _kbhit()) {
        const int key = _getch();
        if (key == 'q' || key == 'Q')
            return true;
    }
    return false;
}
