#pragma once
#include "base/object.h"
#include <cstdint>

#include <QColor>
#include <QPoint>

class QPainter;

// Colour as 0x00BBGGRR.
using COLORREF = std::uint32_t;

inline constexpr COLORREF RGB(int r, int g, int b) {
    return COLORREF(r & 0xFF) | (COLORREF(g & 0xFF) << 8) | (COLORREF(b & 0xFF) << 16);
}

inline QColor ToQColor(COLORREF c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// One curve: a ring of (x, value) slots, one slot per pixel of the window's width at
// creation. Invariants: 0 <= count <= capacity; head and tail lie in [0, capacity)
// when capacity > 0; the ring is walked from tail, head == tail meaning full or empty.
class CGraph : public OBJECT {
public:
    CGraph() = default;
    CGraph(const CGraph&) = delete;
    CGraph& operator=(const CGraph&) = delete;
    ~CGraph() override;

    // capacity := right - left of view_rect; false when that is not positive.
    bool Init(std::uintptr_t key, COLORREF colour, int max_value, int view_left, int view_right);
    void AddPoint(int x, int value);
    // Fills `points` with the drawing points for a clip area of width w and height h:
    // the newest w pixels' worth of x positions, the oldest visible one at x = 0.
    // Returns the number of points made.
    int MakePoints(int w, int h);
    void Draw(QPainter& painter, int w, int h);
    // The x of the oldest slot within the newest w pixels; -1 for an empty curve.
    int FirstVisibleX(int w) const;

    std::int32_t* xs = nullptr;
    std::int32_t* values = nullptr;
    std::int32_t max_value = 100;
    QPoint* points = nullptr;
    std::int32_t capacity = 0;
    std::int32_t count = 0;
    std::int32_t head = 0;
    std::int32_t tail = 0;
    std::uintptr_t key = 0;
    COLORREF colour = RGB(0, 255, 0);

private:
    void FreeArrays();
    bool AddVisiblePoint(int i, int newest, int w, int h, int& made, int& first);
};
