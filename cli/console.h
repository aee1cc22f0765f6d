#pragma once
// The terminal the tool runs in: what differs between platforms (console_posix.cpp,
// console_win32.cpp).
#include <cstdio>

// True when `stream` writes to a terminal rather than a file or a pipe.
bool IsTerminal(std::FILE* stream);

// Whether text for the terminal may hold characters beyond ASCII: the locale's
// character set (LC_CTYPE as the environment sets it) is UTF-8.
bool TerminalTakesUtf8();

// Lines a frame may fill on the terminal on standard output: its height less the one the
// cursor rests on after the frame's last line break (a full screen would scroll the
// frame's first line away), or 0 when that is not a terminal or is too small.
int TerminalRows();

// Single keys without Enter while watching a terminal; restored on destruction.
class RAW_KEYBOARD {
public:
    RAW_KEYBOARD();
    ~RAW_KEYBOARD();
    RAW_KEYBOARD(const RAW_KEYBOARD&) = delete;
    RAW_KEYBOARD& operator=(const RAW_KEYBOARD&) = delete;

    // True once 'q' or 'Q' was typed (standard input at its end counts as well).
    bool QuitTyped();

private:
    struct SAVED;
    SAVED* saved = nullptr; // null while standard input is no terminal
};
