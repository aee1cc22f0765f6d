#pragma once
// The agent's clock: FILETIME values (100 ns since 1601-01-01 UTC). The program uses the
// real clock; tests pass a fixed or stepping one.
#include <chrono>
#include <cstdint>
#include <functional>

#include "base/filetime.h"

using Clock = std::function<std::uint64_t()>;

// The wall clock read once, plus the time a steady clock counts from then on: a later
// step of the machine's clock (NTP, or a board without a real-time clock setting its date)
// does not reach the stamps, so a client's intervals stay true.
template <typename Steady = std::chrono::steady_clock>
Clock AnchoredClock(std::uint64_t wall_at_start) {
    const typename Steady::time_point start = Steady::now();
    return [wall_at_start, start] {
        const auto since =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start);
        return wall_at_start + static_cast<std::uint64_t>(since.count()) / 100;
    };
}
