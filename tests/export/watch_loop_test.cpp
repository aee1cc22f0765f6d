#include "export/watch_loop.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using CLOCK = READING_CLOCK::CLOCK;

// An agent's silence is judged on the time the loop could read: rounds count up to a
// second each, so the client's own long work is not the agents' silence, and a loop that
// is never idle still sees time pass.
TEST(ReadingClock, CountsEachRoundUpToItsLongest) {
    struct CASE {
        const char* name;
        std::vector<CLOCK::duration> rounds;
        CLOCK::duration counted;
        CLOCK::duration longest_lag;
    };
    const CASE cases[] = {
        {"idle rounds of the stop check", std::vector<CLOCK::duration>(60, 200ms), 12s, 0s},
        {"one round of 12 s of the client's own work", {200ms, 12s, 200ms}, 1400ms, 11s},
        {"a loop always busy, rounds of 900 ms", std::vector<CLOCK::duration>(12, 900ms), 10800ms,
         0s},
        {"a clock that does not move", {0s, 0s}, 0s, 0s},
    };
    for (const CASE& c : cases) {
        const CLOCK::time_point start{};
        READING_CLOCK reading(start);
        CLOCK::time_point now = start;
        CLOCK::duration longest_lag{};
        for (CLOCK::duration round : c.rounds) {
            now += round;
            longest_lag = std::max(longest_lag, reading.Round(now));
        }
        EXPECT_EQ(reading.Now(), c.counted) << c.name;
        EXPECT_EQ(longest_lag, c.longest_lag) << c.name;
    }
}

} // namespace
