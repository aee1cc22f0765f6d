#include "findings/trend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

std::vector<double> Hours(std::size_t n) {
    std::vector<double> hours;
    for (std::size_t i = 0; i < n; ++i)
        hours.push_back(static_cast<double>(i) / 3600);
    return hours;
}

TEST(Trend, TheilSenAndMannKendallOnPlainSeries) {
    EXPECT_DOUBLE_EQ(TheilSenSlope({0, 1, 2, 3}, {1, 3, 5, 7}), 2);
    // One outlier does not move the median slope.
    EXPECT_DOUBLE_EQ(TheilSenSlope({0, 1, 2, 3, 4}, {0, 1, 2, 300, 4}), 1);
    EXPECT_LT(MannKendallRiseP({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 0.001);
    EXPECT_DOUBLE_EQ(MannKendallRiseP({5, 5, 5, 5, 5, 5}), 1);
    EXPECT_DOUBLE_EQ(MannKendallRiseP({10, 9, 8, 7, 6, 5}), 1);
}

// Why the floor: over the raw values of a sawtooth of six periods the test calls a rise,
// over the floor it does not.
TEST(Trend, SawtoothRisesInItsRawValuesButNotInItsFloor) {
    const std::size_t n = 900;
    std::vector<double> values;
    for (std::size_t i = 0; i < n; ++i)
        values.push_back(8e6 + 4e6 * static_cast<double>(i % 150) / 150);
    EXPECT_LT(MannKendallRiseP(values), 0.01);
    const FLOOR_TREND trend = FloorTrend(Hours(n), values);
    EXPECT_EQ(trend.windows, kTrendWindows);
    EXPECT_GT(trend.p_value, 0.05);
    EXPECT_LT(std::fabs(trend.slope_per_hour * trend.span_hours), 1e6);
}

TEST(Trend, TooFewPointsGiveNoTrend) {
    EXPECT_EQ(
        FloorTrend(Hours(kTrendWindows - 1), std::vector<double>(kTrendWindows - 1, 1)).windows, 0);
}

} // namespace
