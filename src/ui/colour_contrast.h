#pragma once
// Contrast between colours as WCAG 2 defines it (relative luminance), for the table's row
// colours and the graph's curves on their black background.
#include <QColor>
#include <algorithm>
#include <cmath>
#include <cstdint>

inline double RelativeLuminance(const QColor& colour) {
    auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) +
           0.0722 * linear(colour.blue());
}

// From 1 (the same) to 21 (black on white).
inline double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A colour for a new curve from `random` (any int source): at least 3:1 against the
// black background, and far enough from each colour in `avoid` to be told apart.
template <typename Random, typename Colours>
QColor MakeCurveColour(Random&& random, const Colours& avoid) {
    constexpr int kApart = 96; // the largest channel difference two curves keep at least
    QColor colour;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        colour = QColor(random() % 256, random() % 256, random() % 256);
        if (ContrastRatio(colour, Qt::black) < 3.0)
            continue;
        const bool apart = std::all_of(std::begin(avoid), std::end(avoid), [&](const QColor& o) {
            return std::max({std::abs(colour.red() - o.red()), std::abs(colour.green() - o.green()),
                             std::abs(colour.blue() - o.blue())}) >= kApart;
        });
        if (apart)
            return colour;
    }
    return QColor(255, 160, 0); // orange: apart from green and blue, bright on black
}
