#include "recording/value_backlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Enough series for every hand-over length, over more ticks than the backlog has
// slots, so that every series hands over several times and the slots are reused: some
// with a value every tick, some with gaps, some added later. Each must come out exactly
// as it went in, gaps left out.
TEST(ValueBacklog, EverySeriesGetsItsValuesBackInOrderAcrossHandOvers) {
    VALUE_BACKLOG backlog;
    constexpr std::size_t kFirst = 520;
    constexpr std::size_t kSeries = 600;
    std::vector<std::vector<float>> pushed(kSeries);
    std::vector<std::vector<float>> handed(kSeries);
    auto hand_over = [&](std::size_t series, bool this_tick) {
        backlog.ForEachValue(series, this_tick, [&](float v) { handed[series].push_back(v); });
        backlog.Empty(series, this_tick);
    };
    for (std::size_t s = 0; s < kFirst; ++s)
        backlog.AddSeries();
    constexpr int kTicks = 3 * static_cast<int>(VALUE_BACKLOG::kSlots) + 17;
    for (int t = 0; t < kTicks; ++t) {
        for (std::size_t s = 0; s < backlog.SeriesCount(); ++s) {
            const bool gap = s % 2 == 1 && (t % 7 == 0 || (t > 900 + int(s) && t < 1500));
            const float value = static_cast<float>(t) + static_cast<float>(s) / 1024;
            if (!gap)
                pushed[s].push_back(value);
            if (gap ? backlog.Skip(s) : backlog.Push(s, value))
                hand_over(s, true);
        }
        backlog.EndTick();
        if (t == 100)
            while (backlog.SeriesCount() < kSeries)
                backlog.AddSeries();
    }
    for (std::size_t s = 0; s < kSeries; ++s) {
        hand_over(s, false);
        EXPECT_EQ(handed[s], pushed[s]) << "series " << s;
    }
}

// Only the hole's own bit pattern is a hole: a NaN or infinity pushed comes back.
TEST(ValueBacklog, NaNAndInfinityAreValues) {
    VALUE_BACKLOG backlog;
    backlog.AddSeries();
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -0.0f};
    for (float value : values) {
        backlog.Push(0, value);
        backlog.EndTick();
    }
    std::vector<float> out;
    backlog.ForEachValue(0, false, [&](float v) { out.push_back(v); });
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_TRUE(std::isinf(out[1]));
    EXPECT_TRUE(std::signbit(out[2]));
}

} // namespace
