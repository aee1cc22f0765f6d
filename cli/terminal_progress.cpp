/*
 * Writes progress as text lines and, on a terminal, as a bar that a carriage return lets the next
 * bar overwrite. The drawn flag ties the methods together: while it is set, the cursor stands on
 * an unfinished bar line, which SetText and the destructor end first.
 */
#include "terminal_progress.h"

#include "console.h"
#include "interrupt.h"
#include "terminal_text.h"
#include <string>

TERMINAL_PROGRESS::TERMINAL_PROGRESS(std::FILE* output)
    : stream(output), terminal(IsTerminal(output)), interrupts_at_start(InterruptCount()) {}

TERMINAL_PROGRESS::~TERMINAL_PROGRESS() {
    if (drawn)
        std::fputc('\n', stream);
    std::fflush(stream);
}

void TERMINAL_PROGRESS::SetText(const STRING& text) {
    const std::string narrow = TerminalText(text);
    if (drawn)
        std::fputc('\n', stream);
    // The position is kept, so the bar comes back only when the percentage changes.
    drawn = false;
    std::fprintf(stream, "%s\n", narrow.c_str());
    std::fflush(stream);
}

void TERMINAL_PROGRESS::SetPosition(int percent) {
    percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    // The position starts at -1, which no clamped value equals, so a first call with 0 is drawn
    // too.
    if (percent == position)
        return;
    position = percent;
    if (terminal)
        Draw();
}

bool TERMINAL_PROGRESS::IsCancelled() const {
    return InterruptCount() > interrupts_at_start;
}

void TERMINAL_PROGRESS::Draw() {
    // Division rounds down: 99 % fills 39 of 40 cells, and only 100 % fills the bar.
    const int filled = position * kBarWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    std::fprintf(stream, "\r[%s] %3d%%", bar.c_str(), position);
    std::fflush(stream);
    drawn = true;
}
