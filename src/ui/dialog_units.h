#pragma once

// Dialog units of an 8 pt font in pixels: 1 horizontal unit = 1.5 px, 1 vertical = 1.625 px.
inline constexpr int DluX(int units) {
    return units * 3 / 2;
}
inline constexpr int DluY(int units) {
    return units * 13 / 8;
}
