/*
 * Keeps progress on one terminal line by returning to its start and writing over it. Both displays
 * remember what they left on that line, so that a later text or the destructor can end or erase
 * it. Every write is flushed, because a line without a newline could otherwise stay in the buffer.
 */
#include "terminal_progress.h"

#include "console.h"
#include "interrupt.h"
#include "terminal_text.h"
#include <string>
#include <utility>

TERMINAL_PROGRESS::TERMINAL_PROGRESS(std::FILE* output)
    : stream(output), terminal(IsTerminal(output)), interrupts_at_start(InterruptCount()) {}

TERMINAL_PROGRESS::~TERMINAL_PROGRESS() {
    if (drawn)
        std::fputc('\n', stream);
    std::fflush(stream);
}

void TERMINAL_PROGRESS::SetText(const STRING& text) {
    const std::string narrow = TerminalText(text);
    // The bar has no newline of its own, so its line is ended before the text. The position is
    // kept, so the bar comes back only when the percentage next changes.
    if (drawn)
        std::fputc('\n', stream);
    drawn = false;
    std::fprintf(stream, "%s\n", narrow.c_str());
    std::fflush(stream);
}

void TERMINAL_PROGRESS::SetPosition(int percent) {
    percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    // The position starts at -1, so the first call draws even at 0 percent.
    if (percent == position)
        return;
    position = percent;
    if (terminal)
        Draw();
}

bool TERMINAL_PROGRESS::IsCancelled() const {
    // Counts are compared because earlier interrupts stay counted: opened at 2, the display is
    // cancelled from 3 on.
    return InterruptCount() > interrupts_at_start;
}

void TERMINAL_PROGRESS::Draw() {
    // Rounded down, so the bar is full only at 100: 50 percent fills 20 of 40 places, 99 percent
    // fills 39.
    const int filled = position * kBarWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    std::fprintf(stream, "\r[%s] %3d%%", bar.c_str(), position);
    std::fflush(stream);
    drawn = true;
}

RECORDING_PROGRESS_LINE::RECORDING_PROGRESS_LINE(std::FILE* output, bool on_terminal)
    : stream(output), terminal(on_terminal) {}

RECORDING_PROGRESS_LINE::~RECORDING_PROGRESS_LINE() {
    if (shown.empty())
        return;
    std::fputs("\r\x1b[K", stream); // the messages after it start on a clean line
    std::fflush(stream);
}

void RECORDING_PROGRESS_LINE::Show(long samples, CLOCK::time_point started,
                                   CLOCK::time_point last_sample, CLOCK::time_point now) {
    if (!terminal)
        return;
    using SECONDS = std::chrono::duration<double>;
    const double age = samples > 0 ? SECONDS(now - last_sample).count() : -1;
    std::string text = RecordingProgressText(samples, SECONDS(now - started).count(), age);
    // The text holds whole seconds, so most calls within one second end here.
    if (text == shown)
        return;
    shown = std::move(text);
    // The erase after the text removes the tail of a longer one, as when "10 s ago" becomes "1 s
    // ago".
    std::fprintf(stream, "\r%s\x1b[K", shown.c_str());
    std::fflush(stream);
}

std::string RecordingProgressText(long samples, double elapsed_seconds,
                                  double last_sample_age_seconds) {
    const long elapsed = elapsed_seconds > 0 ? static_cast<long>(elapsed_seconds) : 0;
    char clock[32];
    // 3725 seconds read 1:02:05; the hours are not limited to two digits.
    std::snprintf(clock, sizeof clock, "%ld:%02ld:%02ld", elapsed / 3600, elapsed / 60 % 60,
                  elapsed % 60);
    std::string text = std::to_string(samples) + (samples == 1 ? " sample, " : " samples, ") +
                       clock + " recorded, ";
    if (last_sample_age_seconds < 0)
        return text + "no sample yet";
    return text + "last sample " + std::to_string(static_cast<long>(last_sample_age_seconds)) +
           " s ago";
}
