/*
 * Judges whether the lowest values of a series rise over time. FloorTrend runs a whole series
 * through FLOOR_WINDOWS, which can also be fed directly: Add folds a value into its window for
 * every count at once, and Trend then hands one count's minima to TheilSenSlope and
 * MannKendallRiseP. Trend gives a result only once all n values announced to the constructor have
 * come, since the window borders are derived from n.
 */
#include "findings/trend.h"

#include <algorithm>
#include <cmath>
#include <map>

double MannKendallRiseP(const std::vector<double>& values) {
    const std::size_t n = values.size();
    if (n < 3)
        return 1;
    long long s = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            s += (values[j] > values[i]) - (values[j] < values[i]);
    std::map<double, long long> ties;
    for (const double v : values)
        ++ties[v];
    const double dn = static_cast<double>(n);
    double variance = dn * (dn - 1) * (2 * dn + 5);
    // A value that occurs once takes nothing off, as dt - 1 is 0. If all values are equal the
    // variance comes to 0, which must not reach the division by its root.
    for (const auto& [value, t] : ties) {
        const double dt = static_cast<double>(t);
        variance -= dt * (dt - 1) * (2 * dt + 5);
    }
    variance /= 18;
    if (variance <= 0 || s <= 0)
        return s > 0 ? 0 : 1;
    const double z = (static_cast<double>(s) - 1) / std::sqrt(variance);
    return 0.5 * std::erfc(z / std::sqrt(2.0));
}

double TheilSenSlope(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> slopes;
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j = i + 1; j < x.size(); ++j)
            if (x[j] != x[i])
                slopes.push_back((y[j] - y[i]) / (x[j] - x[i]));
    if (slopes.empty())
        return 0;
    const std::size_t middle = slopes.size() / 2;
    std::nth_element(slopes.begin(), slopes.begin() + static_cast<std::ptrdiff_t>(middle),
                     slopes.end());
    const double upper = slopes[middle];
    if (slopes.size() % 2)
        return upper;
    // nth_element leaves the smaller slopes before middle, so their maximum is the other middle
    // value: 1, 2, 3, 10 give (2 + 3) / 2 = 2.5.
    const double lower =
        *std::max_element(slopes.begin(), slopes.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2;
}

FLOOR_TREND FloorTrend(const std::vector<double>& times_hours, const std::vector<double>& values,
                       int windows) {
    const std::size_t n = std::min(times_hours.size(), values.size());
    const int counts[] = {windows};
    FLOOR_WINDOWS floors(n, counts);
    for (std::size_t i = 0; i < n; ++i)
        floors.Add(i, values[i]);
    return floors.Trend(0, times_hours);
}

// Counts of zero or less get no slots; Add and Trend skip them too, so the offsets agree.
FLOOR_WINDOWS::FLOOR_WINDOWS(std::size_t n, std::span<const int> counts) : n(n), counts(counts) {
    std::size_t total = 0;
    for (const int count : counts)
        total += count > 0 ? static_cast<std::size_t>(count) : 0;
    windows.resize(total);
}

void FLOOR_WINDOWS::Add(std::size_t point, double value) {
    const std::size_t k = added;
    // Surplus values are dropped, and n = 0 returns here before the divisions by n.
    if (k >= n)
        return;
    ++added;
    if (k == 0)
        first_point = point;
    last_point = point;
    std::size_t offset = 0;
    for (const int count : counts) {
        if (count <= 0)
            continue;
        // With n = 10 and c = 3 the windows start at k = 0, 3 and 6: k = 5 gives 27 / 10 - 1 = 1,
        // k = 6 gives 30 / 10 - 1 = 2.
        const auto c = static_cast<std::size_t>(count);
        // Window w holds the values from n * w / c up to n * (w + 1) / c.
        const std::size_t w = std::min((c * (k + 1) + n - 1) / n - 1, c - 1);
        WINDOW& window = windows[offset + w];
        if (k == n * w / c) {
            window.floor = value;
            window.from = point;
        } else {
            window.floor = std::min(window.floor, value);
        }
        window.to = point;
        offset += c;
    }
}

FLOOR_TREND FLOOR_WINDOWS::Trend(std::size_t c, const std::vector<double>& hours) const {
    FLOOR_TREND trend;
    // Fewer values than windows would leave some windows unfilled. Testing last_point covers the
    // other points as long as they were added in ascending order.
    if (c >= counts.size() || counts[c] < 3 || n < static_cast<std::size_t>(counts[c]) ||
        added != n || last_point >= hours.size())
        return trend;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < c; ++i)
        offset += counts[i] > 0 ? static_cast<std::size_t>(counts[i]) : 0;
    std::vector<double> x;
    std::vector<double> floors;
    for (std::size_t w = 0; w < static_cast<std::size_t>(counts[c]); ++w) {
        const WINDOW& window = windows[offset + w];
        // The window's middle in time stands for its floor.
        x.push_back((hours[window.from] + hours[window.to]) / 2);
        floors.push_back(window.floor);
    }
    trend.windows = counts[c];
    trend.slope_per_hour = TheilSenSlope(x, floors);
    trend.p_value = MannKendallRiseP(floors);
    trend.first_floor = floors.front();
    trend.last_floor = floors.back();
    trend.span_hours = hours[last_point] - hours[first_point];
    return trend;
}
