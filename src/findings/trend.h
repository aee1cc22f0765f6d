#pragma once
// Trend of a series' floor: the series is cut into a fixed number of windows of equal
// count, each window gives its minimum, and the minima get a Theil-Sen slope and a
// one-sided Mann-Kendall test for a rise. A floor ignores the peaks of a sawtooth (it
// returns to its level) and of noise, so only a rise of the lowest values counts. The
// cost is linear in the points plus a constant per series.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr int kTrendWindows = 16;
// Fewer windows, tried in turn when 16 find no rise: a sawtooth (a garbage collector's)
// whose period is longer than a window leaves windows without a trough, whose floors hide
// the rise; a window of a sixth of the points still holds a trough of a period up to a
// sixth of the recording. Six floors that all rise still give p < 0.01.
inline constexpr int kTrendWindowCounts[] = {kTrendWindows, 12, 8, 6};

struct FLOOR_TREND {
    int windows = 0;           // 0: too few points for a trend
    double slope_per_hour = 0; // Theil-Sen slope of the floors
    double p_value = 1;        // Mann-Kendall, one-sided, for a rise
    double first_floor = 0;
    double last_floor = 0;
    double span_hours = 0; // from the first to the last point used
};

// `times_hours[i]` and `values[i]` are the present points in time order.
FLOOR_TREND FloorTrend(const std::vector<double>& times_hours, const std::vector<double>& values,
                       int windows = kTrendWindows);

// The windows' floors of `n` values that come one at a time, for several window counts
// at once: a trend judged while a recording streams by keeps these, not the values.
class FLOOR_WINDOWS {
public:
    FLOOR_WINDOWS() = default;
    // `counts` must outlive the windows.
    FLOOR_WINDOWS(std::size_t n, std::span<const int> counts);
    // The next value, at `point` (an index into the hours that Trend is given).
    void Add(std::size_t point, double value);
    // The trend of the floors of `counts[c]`; none (0 windows) unless all n values came.
    FLOOR_TREND Trend(std::size_t c, const std::vector<double>& hours) const;
    std::size_t Values() const { return added; }

private:
    struct WINDOW {
        double floor = 0;
        std::size_t from = 0; // points: the window's first value and its last
        std::size_t to = 0;
    };
    std::size_t n = 0;
    std::size_t added = 0;
    std::span<const int> counts;
    std::vector<WINDOW> windows; // each count's in turn
    std::size_t first_point = 0;
    std::size_t last_point = 0;
};

// One-sided p-value of the Mann-Kendall statistic S of `values` for a rise (with the
// tie correction of the variance and the continuity correction).
double MannKendallRiseP(const std::vector<double>& values);
// Median of the pairwise slopes.
double TheilSenSlope(const std::vector<double>& x, const std::vector<double>& y);
