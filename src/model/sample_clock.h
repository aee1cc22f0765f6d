#pragma once
// What the figures of a device's processes and threads depend on, kept current by the
// device that owns it; each process points to its device's clock.
#include <cstdint>

struct SAMPLE_CLOCK {
    std::int32_t processors = 0;  // the device's processor count
    std::uint64_t now = 0;        // device time of the newest memory sample; 0 before one
    std::uint64_t generation = 0; // samples added so far: a figure made from them holds
                                  // while it stays the same
};
