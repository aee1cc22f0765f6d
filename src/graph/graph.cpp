#include "graph/graph.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <new>

CGraph::~CGraph() {
    FreeArrays();
}

void CGraph::FreeArrays() {
    delete[] xs;
    delete[] values;
    delete[] points;
    xs = values = nullptr;
    points = nullptr;
}

bool CGraph::Init(std::uintptr_t new_key, COLORREF new_colour, int new_max, int view_left,
                  int view_right) {
    FreeArrays();
    key = new_key;
    colour = new_colour;
    max_value = new_max;
    count = head = tail = 0;
    capacity = view_right - view_left;
    if (capacity <= 0) {
        capacity = 0;
        return false;
    }
    xs = new (std::nothrow) std::int32_t[capacity];
    values = new (std::nothrow) std::int32_t[capacity]();
    points = new (std::nothrow) QPoint[capacity]();
    if (!xs || !values || !points) {
        FreeArrays();
        capacity = 0;
        return false;
    }
    for (int i = 0; i < capacity; ++i)
        xs[i] = i;
    return true;
}

void CGraph::AddPoint(int x, int value) {
    if (capacity <= 0)
        return;
    xs[head] = x;
    values[head] = value;
    head = (head + 1) % capacity;
    if (count == capacity)
        tail = (tail + 1) % capacity;
    else
        ++count;
}

// Appends slot i when it lies within the newest w pixels; `first` is the first visible slot
// (-1 until found). Returns false while still skipping.
bool CGraph::AddVisiblePoint(int i, int newest, int w, int h, int& made, int& first) {
    if (first < 0) {
        if (xs[newest] - xs[i] >= w)
            return false;
        first = i;
    }
    // A zero scale would divide by zero; such a curve lies on the bottom edge.
    points[made] = QPoint(xs[i] - xs[first], max_value != 0 ? h - (values[i] * h) / max_value : h);
    ++made;
    return true;
}

int CGraph::MakePoints(int w, int h) {
    if (capacity <= 0)
        return 0;
    const int newest = (head + capacity - 1) % capacity;
    int made = 0;
    int first = -1;
    if (head > tail) {
        for (int i = tail; i < head; ++i)
            AddVisiblePoint(i, newest, w, h, made, first);
    } else {
        for (int i = tail; i < capacity; ++i)
            AddVisiblePoint(i, newest, w, h, made, first);
        for (int i = 0; i < head; ++i)
            AddVisiblePoint(i, newest, w, h, made, first);
    }
    return made;
}

int CGraph::FirstVisibleX(int w) const {
    if (capacity <= 0 || count == 0)
        return -1;
    const int newest = xs[(head + capacity - 1) % capacity];
    for (int k = 0; k < count; ++k) {
        const int x = xs[(tail + k) % capacity];
        if (newest - x < w)
            return x;
    }
    return newest;
}

void CGraph::Draw(QPainter& painter, int w, int h) {
    const int made = MakePoints(w, h);
    if (made == 0)
        return;
    // Value 0 lies on y = h, one row below the area; keep such points on its last row so
    // an idle curve stays visible.
    for (int i = 0; i < made; ++i) {
        if (points[i].y() >= h)
            points[i].setY(h - 1);
    }
    QPen pen(ToQColor(colour));
    pen.setWidth(1);
    painter.setPen(pen);
    painter.drawPolyline(points, made);
}
