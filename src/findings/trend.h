#pragma once
// Trend of a series' floor: the series is cut into a fixed number of windows of equal
// count, each window gives its minimum, and the minima get a Theil-Sen slope and a
// one-sided Mann-Kendall test for a rise. A floor ignores the peaks of a sawtooth (it
// returns to its level) and of noise, so only a rise of the lowest values counts. The
// cost is linear in the points plus a constant per series.
#include <cstdint>
#include <vector>

inline constexpr int kTrendWindows = 16;

struct FLOOR_TREND {
    int windows = 0;           // 0: too few points for a trend
    double slope_per_hour = 0; // Theil-Sen slope of the floors
    double p_value = 1;        // Mann-Kendall, one-sided, for a rise
    double first_floor = 0;
    double last_floor = 0;
    double span_hours = 0; // from the first to the last point used
};

// `times_hours[i]` and `values[i]` are the present points in time order.
FLOOR_TREND FloorTrend(const std::vector<double>& times_hours, const std::vector<double>& values);

// One-sided p-value of the Mann-Kendall statistic S of `values` for a rise (with the
// tie correction of the variance and the continuity correction).
double MannKendallRiseP(const std::vector<double>& values);
// Median of the pairwise slopes.
double TheilSenSlope(const std::vector<double>& x, const std::vector<double>& y);
