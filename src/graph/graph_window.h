#pragma once
#include "base/list.h"
#include "graph/graph.h"

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

class QLabel;
class QListWidget;
class QPainter;

// The legend of the two fixed curves below the graph, owned by the Graphs page: a square
// in each curve's colour and its label.
struct GRAPH_LEGEND {
    QPointer<QLabel> cpu_square;
    QPointer<QWidget> cpu_label;
    QPointer<QLabel> memory_square;
    QPointer<QWidget> memory_label;
};

// The graph window: black background, a dark mid line and the curves in insertion order.
// Keys 1 and 2 are the overall CPU and memory curves; any other key is the address of a
// plot key owned by the legend. Keys compare by identity only.
class CGraphWnd {
public:
    static constexpr std::uintptr_t kCpuKey = 1;
    static constexpr std::uintptr_t kMemoryKey = 2;

    CGraphWnd();
    CGraphWnd(const CGraphWnd&) = delete;
    CGraphWnd& operator=(const CGraphWnd&) = delete;
    virtual ~CGraphWnd();

    // Gives a curve its starting values; returns its starting count.
    virtual int ResetSeriesValues(std::uintptr_t key, int* xs, int capacity, int* values) = 0;

    // The window covers (left, top) with size right x bottom on parent_page; new curves get
    // one slot per pixel of that width. It paints and places `legend`.
    bool Create(QWidget* parent_page, const GRAPH_LEGEND& legend, int step, int left, int top,
                int right, int bottom);
    int Show(bool show);
    // Repaints the whole window now.
    void Redraw();
    // Places the graph, the list of curves and the legend in the page.
    void Layout(QListWidget& series_list);
    bool Destroy();

    // Paints background, mid line and curves into a w x h area.
    void Paint(QPainter& painter, int w, int h);

    int AddSeries(std::uintptr_t key, COLORREF colour, int max_value);
    void RemoveSeries(std::uintptr_t key);
    CGraph* FindSeries(std::uintptr_t key) const;
    // The curve at `index` in insertion order; null out of range.
    CGraph* SeriesAt(int index) const;
    CGraph* FirstSeries(DS_NODE*& cursor) const;
    CGraph* NextSeries(DS_NODE*& cursor) const;
    bool SetSeriesColour(std::uintptr_t key, COLORREF colour);
    bool AddPoint(std::uintptr_t key, int sample_index, int value);
    // Empties every curve, then gives `key` these values at sample indices 0, 1, ...
    void ReplaceValues(std::uintptr_t key, const std::vector<int>& values);
    // Empties every curve.
    void ClearValues();

    // A vertical line at sample index `sample` (-1: none), and what a click reports: the
    // sample index under the mouse, -1 on an empty graph.
    void SetCursor(int sample);
    int CursorPixel(int w) const;
    int SampleAtPixel(int x, int w) const;
    std::function<void(int sample)> on_click;

    QPointer<QWidget> window;
    QWidget* parent = nullptr;
    GRAPH_LEGEND legend;
    COLORREF grid_colour = RGB(0, 32, 32);
    std::int32_t draw_mid_line = 1;
    LIST series;
    QRect view_rect;
    std::int32_t max_count = 0;
    std::int32_t step = 1;
    std::int32_t cursor = -1;

private:
    // The curves of `series` by key and by position: every tick asks for each of them,
    // and a walk of the list per curve grows with the square of a few thousand plots.
    std::unordered_map<std::uintptr_t, CGraph*> by_key;
    std::vector<CGraph*> in_order;
    CGraph* FirstCurve() const;
    void PaintLegendSquares();
};

// The graph window the program uses: every curve starts empty.
class CGraphWnd2 : public CGraphWnd {
public:
    int ResetSeriesValues(std::uintptr_t key, int* xs, int capacity, int* values) override;
};
