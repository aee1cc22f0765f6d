#pragma once
// Ctrl-C (SIGINT), SIGTERM and SIGHUP only count; the loops check the count between steps.
// The first one ends a recording; one more cancels the report being written.

void InstallInterruptHandler(); // per platform (console_posix.cpp, console_win32.cpp)
void CountInterrupt();          // all the handler does; safe in a signal handler
int InterruptCount();
inline bool Interrupted() {
    return InterruptCount() > 0;
}
