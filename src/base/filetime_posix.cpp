/*
 * Reads the real-time clock and shifts it from the 1970 epoch to 1601, in units of 100 ns; the
 * remainder below 100 ns is dropped.
 */
#include "base/filetime.h"

#include <ctime>

std::uint64_t GetSystemTimeAsFileTime() {
    constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) + kSecondsFrom1601To1970;
    if (seconds < 0) {
        return 0; // a clock set before 1601
    }
    return static_cast<std::uint64_t>(seconds) * 10'000'000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 100;
}
