#include "terminal_progress.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string Written(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;)
        text.push_back(static_cast<char>(c));
    return text;
}

TEST(RecordingProgress, TextCountsSamplesTimeAndTheLastSamplesAge) {
    struct CASE {
        long samples;
        double elapsed;
        double age;
        const char* text;
    };
    const CASE cases[] = {
        {0, 2.9, -1, "0 samples, 0:00:02 recorded, no sample yet"},
        {1, 59.99, 0.4, "1 sample, 0:00:59 recorded, last sample 0 s ago"},
        {42, 3 * 3600 + 61.5, 12.7, "42 samples, 3:01:01 recorded, last sample 12 s ago"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(RecordingProgressText(c.samples, c.elapsed, c.age), c.text) << c.text;
}

// On a terminal the line is redrawn in place only when it changes and erased at the end;
// elsewhere nothing is written, so that a log of standard error holds only messages.
TEST(RecordingProgress, LineOnlyOnATerminal) {
    const auto start = RECORDING_PROGRESS_LINE::CLOCK::now();
    for (const bool terminal : {false, true}) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            RECORDING_PROGRESS_LINE line(file, terminal);
            line.Show(0, start, start, start);
            line.Show(0, start, start, start + std::chrono::milliseconds(900));
            line.Show(3, start, start + std::chrono::seconds(1), start + std::chrono::seconds(5));
        }
        const std::string written = Written(file);
        std::fclose(file);
        if (!terminal) {
            EXPECT_EQ(written, "");
            continue;
        }
        EXPECT_EQ(written, "\r0 samples, 0:00:00 recorded, no sample yet\x1b[K"
                           "\r3 samples, 0:00:05 recorded, last sample 4 s ago\x1b[K"
                           "\r\x1b[K");
    }
}

} // namespace
