// Curves: the ring, the visible part, the vertical scale; the window: pre-fill, reset,
// layout of the Graphs page and the background.
#include "graph/graph.h"
#include "graph/graph_window.h"

#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QTest>

namespace {

// A page with the controls the graph window lays out: the list of curves and the
// fixed curves' squares and labels, handed to the window.
struct GraphsPageFixture {
    // Builds the page at the given size and creates the graph window over its whole area. The
    // tests count on the 10 passed to Create as the distance in pixels between neighbouring
    // points.
    GraphsPageFixture(int w, int h) {
        page.resize(w, h);
        legend.setParent(&page);
        const auto label = [this](QSize size) {
            auto* control = new QLabel(&page);
            control->setFixedSize(size);
            // Hidden at first, so that fixedLegendPaintedAndShown can tell that Create shows the
            // labels.
            control->hide();
            return control;
        };
        fixed = {label({10, 10}), label({150, 14}), label({10, 10}), label({150, 14})};
        graph.Create(&page, fixed, 10, 0, 0, w, h);
    }
    // Square and label of the CPU curve, then of the memory curve.
    QList<QLabel*> Fixed() const {
        return {fixed.cpu_square, qobject_cast<QLabel*>(fixed.cpu_label.data()),
                fixed.memory_square, qobject_cast<QLabel*>(fixed.memory_label.data())};
    }

    // The page must stay declared before the list. Members are destroyed in reverse order, so the
    // list leaves its parent first; otherwise the page would delete a child that was not made with
    // new. The labels come from new and are left to the page to delete.
    QWidget page;
    QListWidget legend;
    GRAPH_LEGEND fixed;
    CGraphWnd2 graph;
};

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table first, and the
// slot of the same name then runs once per row.
class GraphTest : public QObject {
    Q_OBJECT
private slots:
    void ringOverwritesOldestWhenFull();
    void newestSlotAfterWrap();
    void onlyTheNewestWidthIsVisible();
    void verticalScale_data();
    void verticalScale();
    void newCurveIsPrefilledToLongestCurve();
    void readdingAKeyResetsItsCurve();
    void operationsOnUnknownKeys();
    void plotsKeepWhatTheWidthShows();
    void curvesByKeyAndPositionThroughRemovals();
    void zeroHeightWindowDropsPoints();
    void pageLayout_data();
    void pageLayout();
    void fixedLegendPaintedAndShown();
    void backgroundAndMidLine();
};

// The head is the slot written next and the tail is the oldest point. After 500 points the head
// has wrapped to 0 and meets the tail, so equal positions do not mean an empty ring. Point 501
// overwrites slot 0 and moves both on to 1.
void GraphTest::ringOverwritesOldestWhenFull() {
    CGraph curve;
    QVERIFY(curve.Init(7, RGB(1, 2, 3), 100, 0, 500));
    QCOMPARE(curve.capacity, 500);
    for (int i = 0; i < 500; ++i)
        curve.AddPoint(i * 10, i % 100);
    QCOMPARE(curve.count, 500);
    QCOMPARE(curve.head, 0);
    QCOMPARE(curve.tail, 0);
    curve.AddPoint(5000, 42);
    QCOMPARE(curve.count, 500);
    QCOMPARE(curve.tail, 1);
    QCOMPARE(curve.head, 1);
    QCOMPARE(curve.xs[0], 5000);
    QCOMPARE(curve.values[0], 42);
}

// With the head back at 0, the newest point lies in slot 3, the slot before the head counted
// around the ring. Its value 30 of 100 over height 100 gives y = 100 - 30 = 70.
void GraphTest::newestSlotAfterWrap() {
    CGraph curve;
    QVERIFY(curve.Init(7, 0, 100, 0, 4));
    for (int i = 0; i < 4; ++i)
        curve.AddPoint(i * 10, i * 10);
    QCOMPARE(curve.head, 0);
    const int made = curve.MakePoints(1000, 100);
    QCOMPARE(made, 4);
    // The newest point came from the last slot: value 30 at the right end.
    QCOMPARE(curve.points[made - 1], QPoint(30, 70));
    QCOMPARE(curve.points[0], QPoint(0, 100));
}

// At 10 pixels a point, a width of 400 holds 40 points. The stored x values run to 990, so the
// visible ones are shifted to begin at 0 and end at 390.
void GraphTest::onlyTheNewestWidthIsVisible() {
    CGraph curve;
    QVERIFY(curve.Init(7, 0, 100, 0, 1000));
    for (int i = 0; i < 100; ++i)
        curve.AddPoint(i * 10, 50);
    const int made = curve.MakePoints(400, 100);
    QCOMPARE(made, 40);
    QCOMPARE(curve.points[0].x(), 0);
    QCOMPARE(curve.points[39].x(), 390);
}

// The expected y is height - value * height / max in whole numbers. For 50 of 100 over 101 pixels,
// 5050 / 100 truncates to 50 and y is 51. For 33 of 100, dividing value by max first would give 0
// and draw the point at the bottom.
void GraphTest::verticalScale_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("y");
    QTest::newRow("full scale at the top") << 100 << 100 << 101 << 0;
    QTest::newRow("half of 101 truncates") << 50 << 100 << 101 << 51;
    QTest::newRow("zero on the bottom edge") << 0 << 100 << 101 << 101;
    QTest::newRow("product before division") << 33 << 100 << 100 << 67;
    // Values above the scale are not clamped: 100 - 150 = -50, outside the picture.
    QTest::newRow("above the scale leaves the top") << 150 << 100 << 100 << -50;
    // A maximum of 0 must not reach the division; the point is put at y = height instead.
    QTest::newRow("zero scale stays on the bottom") << 70 << 0 << 80 << 80;
}

void GraphTest::verticalScale() {
    QFETCH(int, value);
    QFETCH(int, max);
    QFETCH(int, height);
    QFETCH(int, y);
    CGraph curve;
    QVERIFY(curve.Init(7, 0, max, 0, 10));
    curve.AddPoint(0, value);
    QCOMPARE(curve.MakePoints(10, height), 1);
    QCOMPARE(curve.points[0].y(), y);
}

// A new curve is padded with zeros to one point less than the longest curve. With 30 points in
// curve 1, curve 2 gets 29 at x = 0 to 280, and its first real point brings it level at 30.
void GraphTest::newCurveIsPrefilledToLongestCurve() {
    GraphsPageFixture fixture(600, 300);
    CGraphWnd2& graph = fixture.graph;
    QCOMPARE(graph.AddSeries(1, RGB(0, 255, 0), 100), 1);
    for (int i = 0; i < 30; ++i)
        QVERIFY(graph.AddPoint(1, i, 20));
    QCOMPARE(graph.max_count, 30);
    QCOMPARE(graph.AddSeries(2, RGB(0, 0, 255), 100), 1);
    const CGraph* curve = graph.FindSeries(2);
    QVERIFY(curve);
    QCOMPARE(curve->capacity, 600);
    QCOMPARE(curve->count, 29);
    for (int i = 0; i < 29; ++i) {
        QCOMPARE(curve->xs[i], i * 10);
        QCOMPARE(curve->values[i], 0);
    }
}

void GraphTest::readdingAKeyResetsItsCurve() {
    GraphsPageFixture fixture(300, 200);
    CGraphWnd2& graph = fixture.graph;
    graph.AddSeries(1, RGB(0, 255, 0), 100);
    graph.AddSeries(2, RGB(0, 0, 255), 100);
    for (int i = 0; i < 5; ++i)
        graph.AddPoint(2, i, 77);
    // AddSeries returns 1 for a new key and 0 for a known one. A known key keeps its curve and its
    // old colour, and the colour passed here is ignored.
    QCOMPARE(graph.AddSeries(2, RGB(9, 9, 9), 100), 0);
    QCOMPARE(graph.series.GetCount(), 2);
    const CGraph* curve = graph.FindSeries(2);
    QCOMPARE(curve->count, 0);
    // The reset clears count and values but does not rewind the head, which stays where five
    // points left it. An emptied ring therefore need not start at slot 0.
    QCOMPARE(curve->head, 5);
    QCOMPARE(curve->colour, RGB(0, 0, 255));
    for (int i = 0; i < curve->capacity; ++i)
        QCOMPARE(curve->values[i], 0);
}

void GraphTest::operationsOnUnknownKeys() {
    GraphsPageFixture fixture(300, 200);
    CGraphWnd2& graph = fixture.graph;
    graph.AddSeries(1, 0, 100);
    QVERIFY(!graph.SetSeriesColour(99, RGB(1, 1, 1)));
    QVERIFY(!graph.AddPoint(99, 0, 1));
    QVERIFY(!graph.FindSeries(99));
    // RemoveSeries is not asked for a result here, so the unchanged number of curves is what shows
    // that an unknown key did no harm.
    graph.RemoveSeries(99);
    QCOMPARE(graph.series.GetCount(), 1);
    QVERIFY(graph.SetSeriesColour(1, RGB(1, 2, 3)));
    QCOMPARE(graph.FindSeries(1)->colour, RGB(1, 2, 3));
    graph.RemoveSeries(1);
    QCOMPARE(graph.series.GetCount(), 0);
}

// Thousands of plots: each keeps the points twice its width shows, not one per pixel,
// and draws the same line as a fixed curve with the same values.
void GraphTest::plotsKeepWhatTheWidthShows() {
    GraphsPageFixture fixture(600, 300);
    CGraphWnd2& graph = fixture.graph;
    graph.AddSeries(CGraphWnd::kCpuKey, 0, 100);
    for (int i = 0; i < 200; ++i)
        graph.AddPoint(CGraphWnd::kCpuKey, i, 20);
    constexpr std::uintptr_t kPlot = 0x1000;
    graph.AddSeries(kPlot, 0, 100);
    const CGraph* cpu = graph.FindSeries(CGraphWnd::kCpuKey);
    CGraph* plot = graph.FindSeries(kPlot);
    QCOMPARE(cpu->capacity, 600);
    // 600 pixels at 10 a point show 60 points; twice that plus 2 is 122 slots, against 600 for the
    // fixed curve.
    QCOMPARE(plot->capacity, 2 * 600 / 10 + 2);
    QCOMPARE(plot->count, plot->capacity); // padded: only the newest padding stays
    // The newest point sits one slot before the head. Adding the capacity before taking the
    // remainder keeps the index from going negative when the head is 0. The padding has 199
    // points, x = 0 to 1980, so its last x is 198 * 10.
    QCOMPARE(plot->xs[(plot->head + plot->capacity - 1) % plot->capacity], 198 * 10);
    // 800 shared steps push all padding out of the plot's 122 slots. The values repeat every 97
    // steps, more than the 60 visible, so a curve lagging by a few points would not match.
    for (int i = 200; i < 1000; ++i) {
        graph.AddPoint(CGraphWnd::kCpuKey, i, i % 97);
        graph.AddPoint(kPlot, i, i % 97);
    }
    QCOMPARE(plot->capacity, 122);
    const int made = plot->MakePoints(600, 300);
    QCOMPARE(made, 60);
    // MakePoints fills the curve's own `points`, so it cannot be called through the const pointer.
    QCOMPARE(const_cast<CGraph*>(cpu)->MakePoints(600, 300), made);
    for (int i = 0; i < made; ++i)
        QCOMPARE(plot->points[i], cpu->points[i]);
}

void GraphTest::curvesByKeyAndPositionThroughRemovals() {
    GraphsPageFixture fixture(300, 200);
    CGraphWnd2& graph = fixture.graph;
    for (const std::uintptr_t key : {1u, 2u, 0x10u, 0x20u, 0x30u})
        graph.AddSeries(key, 0, 100);
    graph.RemoveSeries(0x20);
    graph.AddSeries(0x20, 0, 100);
    graph.RemoveSeries(1);
    // Removal closes the gap and keeps the order, and a key added again goes to the end: 0x20
    // leaves its place before 0x30 and returns behind it. Every later position shifts when key 1
    // goes, so the lookup by key has to follow.
    const std::uintptr_t expected[] = {2, 0x10, 0x30, 0x20};
    QCOMPARE(graph.series.GetCount(), 4);
    for (int i = 0; i < 4; ++i) {
        QVERIFY(graph.SeriesAt(i));
        QCOMPARE(graph.SeriesAt(i)->key, expected[i]);
        QCOMPARE(graph.FindSeries(expected[i]), graph.SeriesAt(i));
    }
    // Positions outside the list give null at both ends, so callers can probe without checking the
    // count first.
    QVERIFY(!graph.SeriesAt(4));
    QVERIFY(!graph.SeriesAt(-1));
    QVERIFY(!graph.FindSeries(1));
    graph.Destroy();
    QVERIFY(!graph.SeriesAt(0));
    QVERIFY(!graph.FindSeries(2));
}

void GraphTest::zeroHeightWindowDropsPoints() {
    GraphsPageFixture fixture(300, 200);
    fixture.graph.AddSeries(1, 0, 100);
    fixture.graph.window->resize(300, 0);
    // The key exists, so the refusal comes from the height of 0. The point is dropped, not kept
    // for when the window grows again.
    QVERIFY(!fixture.graph.AddPoint(1, 0, 10));
    QCOMPARE(fixture.graph.FindSeries(1)->count, 0);
}

// The page is 600 x 300. With plots in the list, the graph gives up 120 pixels of width: 595
// becomes 475, and the list starts at 486 instead of 606. Without plots the list has width 0. The
// memory pair starts 240 or 300 pixels after the CPU pair, which is half of the graph's width plus
// 5.
void GraphTest::pageLayout_data() {
    QTest::addColumn<int>("items");
    QTest::addColumn<QRect>("graph");
    QTest::addColumn<QRect>("list");
    QTest::addColumn<QList<int>>("legend_x");
    QTest::newRow("two plots") << 2 << QRect(5, 5, 475, 275) << QRect(486, 5, 110, 295)
                               << QList<int>{6, 18, 246, 258};
    QTest::newRow("no plots") << 0 << QRect(5, 5, 595, 275) << QRect(606, 5, 0, 295)
                              << QList<int>{6, 18, 306, 318};
}

void GraphTest::pageLayout() {
    QFETCH(int, items);
    QFETCH(QRect, graph);
    QFETCH(QRect, list);
    QFETCH(QList<int>, legend_x);
    GraphsPageFixture fixture(600, 300);
    for (int i = 0; i < items; ++i)
        fixture.legend.addItem(QStringLiteral("plot %1").arg(i));
    // The second pass checks that laying out again changes nothing, so no offset may build up from
    // the positions of the first.
    for (int pass = 0; pass < 2; ++pass) {
        fixture.graph.Layout(fixture.legend);
        QCOMPARE(fixture.graph.window->geometry(), graph);
        QCOMPARE(fixture.legend.geometry(), list);
        const QList<QLabel*> fixed = fixture.Fixed();
        for (int i = 0; i < 4; ++i)
            QCOMPARE(fixed[i]->pos(), QPoint(legend_x[i], 285));
    }
}

// The squares handed to the window take the colours of the curves they stand for.
void GraphTest::fixedLegendPaintedAndShown() {
    GraphsPageFixture fixture(600, 300);
    const QList<QLabel*> fixed = fixture.Fixed();
    const QColor colours[] = {QColor(0, 255, 0), QColor(0x50, 0x8C, 0xFF)};
    for (int i = 0; i < 2; ++i) {
        // Fixed() alternates square and label, so 2 * i is a square and 2 * i + 1 its label. No
        // curve has been added, so Create alone must have painted them.
        QLabel* square = fixed[2 * i];
        const QImage painted = square->pixmap().toImage();
        QCOMPARE(painted.size(), QSize(10, 10));
        QCOMPARE(QColor(painted.pixel(5, 5)), colours[i]);
        // The page itself is not shown, so isVisible() would be false in any case; isHidden()
        // tells whether the label was hidden on its own account.
        QVERIFY(!fixed[2 * i + 1]->isHidden());
    }
}

void GraphTest::backgroundAndMidLine() {
    GraphsPageFixture fixture(300, 200);
    QImage image(100, 51, QImage::Format_RGB32);
    // White appears nowhere in the expected picture, so a black pixel proves that Paint filled it.
    image.fill(Qt::white);
    {
        // The block ends the painter before the pixels are read.
        QPainter painter(&image);
        fixture.graph.Paint(painter, 100, 51);
    }
    QCOMPARE(QColor(image.pixel(50, 10)), QColor(Qt::black));
    // The middle line of 51 rows is row 25, as 51 / 2 truncates. Paint goes by the size it is
    // given, not by the window's 300 x 200.
    QCOMPARE(QColor(image.pixel(50, 25)), QColor(0, 32, 32));
    QCOMPARE(QColor(image.pixel(99, 50)), QColor(Qt::black));

    fixture.graph.AddSeries(1, RGB(0, 255, 0), 100);
    for (int i = 0; i < 20; ++i)
        fixture.graph.AddPoint(1, i, 100);
    {
        QPainter painter(&image);
        fixture.graph.Paint(painter, 100, 51);
    }
    // The value 100 of 100 over height 51 gives y = 51 - 51 = 0. A width of 100 shows the newest
    // 10 points at x = 0 to 90, so the line passes through x = 50.
    QCOMPARE(QColor(image.pixel(50, 0)), QColor(0, 255, 0));
}

QTEST_MAIN(GraphTest)
#include "graph_test.moc"
