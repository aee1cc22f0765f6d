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
    const double lower =
        *std::max_element(slopes.begin(), slopes.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2;
}

FLOOR_TREND FloorTrend(const std::vector<double>& times_hours, const std::vector<double>& values,
                       int windows) {
    FLOOR_TREND trend;
    const std::size_t n = std::min(times_hours.size(), values.size());
    if (windows < 3 || n < static_cast<std::size_t>(windows))
        return trend;
    std::vector<double> x;
    std::vector<double> floors;
    const auto count = static_cast<std::size_t>(windows);
    for (std::size_t w = 0; w < count; ++w) {
        const std::size_t from = n * w / count;
        const std::size_t to = n * (w + 1) / count;
        double floor = values[from];
        for (std::size_t i = from + 1; i < to; ++i)
            floor = std::min(floor, values[i]);
        // The window's middle in time stands for its floor.
        x.push_back((times_hours[from] + times_hours[to - 1]) / 2);
        floors.push_back(floor);
    }
    trend.windows = windows;
    trend.slope_per_hour = TheilSenSlope(x, floors);
    trend.p_value = MannKendallRiseP(floors);
    trend.first_floor = floors.front();
    trend.last_floor = floors.back();
    trend.span_hours = times_hours[n - 1] - times_hours[0];
    return trend;
}
