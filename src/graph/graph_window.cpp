/*
 * Holds the curves of a graph and draws them, with a mid line and a cursor line, on a child widget
 * that calls back into Paint. Each curve sits in series, by_key and in_order, which AddSeries and
 * RemoveSeries must change together. A point's x is its sample index times step, and the cursor
 * and clicks are converted through the first curve that has points. Create comes before AddSeries,
 * because it sets the step and the view_rect that size a new curve's ring.
 */
#include "graph/graph_window.h"

#include "controller/monitor_view.h"
#include "graph/graph_view.h"

#include <QColor>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace {

// The legend's QPointers turn null when the page deletes its widgets, so a missing control is
// skipped.
void MoveKeepingSize(QWidget* control, int x, int y) {
    if (control)
        control->move(x, y);
}

} // namespace

CGraphWnd::CGraphWnd() = default;

CGraphWnd::~CGraphWnd() {
    // The view refers to this object and must not outlive it. If the page has already deleted the
    // view, window is null and the delete does nothing.
    Destroy();
}

bool CGraphWnd::Create(QWidget* parent_page, const GRAPH_LEGEND& page_legend, int new_step,
                       int left, int top, int right, int bottom) {
    if (!parent_page || window)
        return false;
    parent = parent_page;
    legend = page_legend;
    auto* view = new GraphView(*this, parent_page);
    view->setGeometry(left, top, right, bottom);
    window = view;
    step = new_step;
    view_rect = QRect(0, 0, right - left, bottom - top);
    PaintLegendSquares();
    return true;
}

void CGraphWnd::PaintLegendSquares() {
    const struct {
        QLabel* square;
        QWidget* label;
        COLORREF colour;
    } items[] = {{legend.cpu_square, legend.cpu_label, GRAPH_CPU_COLOUR},
                 {legend.memory_square, legend.memory_label, GRAPH_MEMORY_COLOUR}};
    for (const auto& item : items) {
        if (item.square) {
            QPixmap fill(item.square->size());
            fill.fill(ToQColor(item.colour));
            item.square->setPixmap(fill);
        }
        if (item.label)
            item.label->show();
    }
}

int CGraphWnd::Show(bool show) {
    if (!window)
        return 0;
    // Read before the change, as the result is the previous state. isVisible is also false while
    // the page itself is hidden.
    const bool was_visible = window->isVisible();
    window->setVisible(show);
    return was_visible ? 1 : 0;
}

void CGraphWnd::Redraw() {
    if (window)
        window->repaint();
}

void CGraphWnd::Paint(QPainter& painter, int w, int h) {
    if (w <= 0 || h <= 0)
        return;
    painter.fillRect(0, 0, w, h, Qt::black);
    if (draw_mid_line) {
        painter.setPen(QPen(ToQColor(grid_colour), 1));
        painter.drawLine(0, h / 2, w, h / 2);
    }
    DS_NODE* node = nullptr;
    for (CGraph* curve = FirstSeries(node); curve; curve = NextSeries(node))
        curve->Draw(painter, w, h);
    // Drawn last so that the line lies over the curves. No cursor, or one scrolled out to the
    // left, gives a negative x and no line.
    const int x = CursorPixel(w);
    if (x >= 0 && x < w) {
        painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
        painter.drawLine(x, 0, x, h);
    }
}

CGraph* CGraphWnd::FirstCurve() const {
    DS_NODE* node = nullptr;
    for (CGraph* curve = FirstSeries(node); curve; curve = NextSeries(node)) {
        // An empty curve has no first visible x to measure from.
        if (curve->count > 0)
            return curve;
    }
    return nullptr;
}

void CGraphWnd::SetCursor(int sample) {
    cursor = sample;
    if (window)
        window->update();
}

int CGraphWnd::CursorPixel(int w) const {
    const CGraph* curve = FirstCurve();
    if (cursor < 0 || curve == nullptr)
        return -1;
    // Uses the same origin as the drawn points: with step 2, sample 50 and a first visible x of 60
    // the line is at pixel 40.
    return cursor * step - curve->FirstVisibleX(w);
}

int CGraphWnd::SampleAtPixel(int x, int w) const {
    const CGraph* curve = FirstCurve();
    if (curve == nullptr || step <= 0)
        return -1;
    // Half a step is added to round to the nearest sample: with step 4 and a first visible x of
    // 100, pixel 7 gives 109 / 4 = 27, which is drawn at pixel 8. The result is not capped at the
    // newest sample.
    return (curve->FirstVisibleX(w) + x + step / 2) / step;
}

void CGraphWnd::ClearValues() {
    DS_NODE* node = nullptr;
    for (CGraph* curve = FirstSeries(node); curve; curve = NextSeries(node))
        curve->count = curve->head = curve->tail = 0;
    // A curve added after this gets no padding points.
    max_count = 0;
}

void CGraphWnd::ReplaceValues(std::uintptr_t key, const std::vector<int>& values) {
    CGraph* curve = FindSeries(key);
    if (!curve)
        return;
    // Only this curve is emptied; the others and max_count stay as they are. If there are more
    // values than slots, the ring keeps the newest.
    curve->count = curve->head = curve->tail = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
        curve->AddPoint(static_cast<int>(i) * step, values[i]);
}

void CGraphWnd::Layout(QListWidget& series_list) {
    if (!window || !parent)
        return;
    const int W = parent->width();
    const int H = parent->height();
    // The graph takes the whole width while the list is empty, otherwise 80%: a page 1000 wide
    // gives gw = 800, the graph from 5 to 800 and the list from 806 to 996. view_rect is not
    // changed, so ring sizes still follow Create.
    const int gw = series_list.count() == 0 ? W : static_cast<int>(W * 0.8f);
    window->setGeometry(5, 5, gw - 5, H - 25);
    window->update();
    series_list.setGeometry(gw + 6, 5, W - gw - 10, H - 5);
    MoveKeepingSize(legend.cpu_square, 6, H - 15);
    MoveKeepingSize(legend.cpu_label, 18, H - 15);
    MoveKeepingSize(legend.memory_square, gw / 2 + 6, H - 15);
    MoveKeepingSize(legend.memory_label, gw / 2 + 18, H - 15);
}

bool CGraphWnd::Destroy() {
    delete window;
    window = nullptr;
    series.RemoveAll(true);
    // Both hold plain pointers to the curves, so they are emptied along with the list.
    by_key.clear();
    in_order.clear();
    return true;
}

// Returns 1 for a new curve and 0 for a known key, whose colour and scale are left alone. A new
// curve is padded with zeros to one point short of the longest: max_count = 10 gives samples 0 to
// 8.
int CGraphWnd::AddSeries(std::uintptr_t key, COLORREF colour, int max_value) {
    if (CGraph* existing = FindSeries(key)) {
        existing->count =
            ResetSeriesValues(key, existing->xs, existing->capacity, existing->values);
        return 0;
    }
    auto* curve = new CGraph;
    // This reference is given back by the Release in RemoveSeries.
    curve->AddRef();
    series.Append(curve);
    by_key[key] = curve;
    in_order.push_back(curve);
    // A plot keeps what twice the width shows at this step (room for a wider window);
    // the fixed curves keep a slot per pixel, as a recording shown whole needs one point
    // per pixel.
    int kept = view_rect.width();
    // Width 800 and step 4 keep 2 * 800 / 4 + 2 = 402 slots instead of 800. Up to step 2 the
    // formula would save nothing, and the test also keeps a zero step out of the division.
    if (key != kCpuKey && key != kMemoryKey && step > 2)
        kept = std::min(kept, 2 * view_rect.width() / step + 2);
    curve->Init(key, colour, max_value, view_rect.left(), view_rect.left() + kept);
    // Must follow Init, which allocates the arrays that are filled here.
    curve->count = ResetSeriesValues(key, curve->xs, curve->capacity, curve->values);
    // Only the newest `capacity` of the padding points would stay.
    for (int i = std::max(0, max_count - 1 - curve->capacity); i <= max_count - 2; ++i)
        curve->AddPoint(i * step, 0);
    return 1;
}

void CGraphWnd::RemoveSeries(std::uintptr_t key) {
    if (CGraph* curve = FindSeries(key)) {
        // The curve leaves all three containers before Release, which may free it. Later curves
        // move down one index in SeriesAt.
        by_key.erase(key);
        std::erase(in_order, curve);
        series.Remove(curve);
        curve->Release();
    }
}

CGraph* CGraphWnd::FindSeries(std::uintptr_t key) const {
    const auto found = by_key.find(key);
    return found == by_key.end() ? nullptr : found->second;
}

CGraph* CGraphWnd::SeriesAt(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < in_order.size()
               ? in_order[static_cast<std::size_t>(index)]
               : nullptr;
}

CGraph* CGraphWnd::FirstSeries(DS_NODE*& cursor) const {
    return static_cast<CGraph*>(series.GetFirst(cursor));
}

CGraph* CGraphWnd::NextSeries(DS_NODE*& cursor) const {
    return static_cast<CGraph*>(series.GetNext(cursor));
}

bool CGraphWnd::SetSeriesColour(std::uintptr_t key, COLORREF colour) {
    CGraph* curve = FindSeries(key);
    if (!curve)
        return false;
    curve->colour = colour;
    return true;
}

bool CGraphWnd::AddPoint(std::uintptr_t key, int sample_index, int value) {
    CGraph* curve = FindSeries(key);
    if (!curve)
        return false;
    // Without a drawing area the value is dropped, not kept for later. The cast relies on Create
    // having put a GraphView in window.
    if (!window || static_cast<GraphView*>(window.data())->ClientSize().height() <= 0)
        return false;
    curve->AddPoint(sample_index * step, value);
    // max_count follows the longest curve and sets the padding in AddSeries; a negative value
    // stays as it is.
    if (max_count >= 0 && curve->count > max_count)
        max_count = curve->count;
    return true;
}

int CGraphWnd2::ResetSeriesValues(std::uintptr_t, int*, int capacity, int* values) {
    for (int i = 0; i < capacity; ++i)
        values[i] = 0;
    // A count of 0 means that the zeroed slots are not points yet.
    return 0;
}
