// The legend of user plots: adding, refusing duplicates, removing, recolouring, keys.
#include "graph/graph_window.h"
#include "prompt_script.h"
#include "sample_device.h"
#include "temp_current_folder.h"
#include "ui/colour_contrast.h"
#include "ui/graph_legend_list.h"
#include "ui/main_window.h"
#include "ui/plot_key.h"

#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <cstdlib>
#include <memory>

using PlotList = QList<QPair<int, int>>;

namespace {

// Drives the graphs page of a real dialog against a small fixed device: three processes, two
// threads, and a name for just one thread. A test hands a PLOT_KEY to AddPlot, after which the
// legend shows a row and the graph holds a curve filed under the key's address, so ItemKey and
// FindSeries lead from a row to its curve. Keys sent to the legend then remove, recolour or select
// rows, and the tests compare labels, icons and curves. Sample and prompts are declared before the
// dialog, so they outlive it.
void FillDevice(SampleDevice& sample) {
    const std::uint64_t s = SampleDevice::kSecond;
    sample.Sample(s, {{100, u"alpha.exe", 4096}, {200, u"beta.exe", 4096}, {300, u"gamma.exe", 1}},
                  {{101, 100, 0, 251}, {201, 200, 0, 250}});
    sample.device->SetThreadName(101, u"main");
}

// A thread id of 0 stands for the process itself. The caller hands ownership on to AddPlot.
std::unique_ptr<PLOT_KEY> Key(std::uint32_t process_id, std::uint32_t thread_id = 0) {
    return std::make_unique<PLOT_KEY>(PLOT_KEY{process_id, thread_id, -1});
}

// Reads the middle of the 16 by 16 icon, away from any border.
QColor IconColour(const QListWidgetItem* item) {
    return item->icon().pixmap(16, 16).toImage().pixelColor(8, 8);
}

// The graph files a curve under the address of its key, so the key object must stay where it is
// while it is plotted. Two keys for the same process have different addresses, so a duplicate
// cannot be found by this number.
std::uintptr_t CurveKey(const PLOT_KEY* key) {
    return reinterpret_cast<std::uintptr_t>(key);
}

} // namespace

class LegendTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void plotsAreAddedOnce_data();
    void plotsAreAddedOnce();
    void vanishedProcessGetsCurveWithoutItem();
    void removingKeepsOthersInOrderAndColour();
    void changeColourRecoloursEverySelectedPlot();
    void curveColoursAreReadableAndApart();
    void keysOfTheLegend();

private:
    // Made anew for each test function or data row.
    std::unique_ptr<TempCurrentFolder> m_folder;
};

void LegendTest::init() {
    m_folder = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_folder->isValid());
}

void LegendTest::cleanup() {
    // Ends the old folder before init makes the next; the assignment there would otherwise build
    // the new one first and destroy the old one after.
    m_folder.reset();
}

void LegendTest::plotsAreAddedOnce_data() {
    QTest::addColumn<PlotList>("plots");
    QTest::addColumn<QStringList>("items");
    // The second request is refused, which leaves one row.
    QTest::newRow("same process twice")
        << PlotList{{100, 0}, {100, 0}} << QStringList{"alpha.exe [pid:100]"};
    QTest::newRow("same thread twice")
        << PlotList{{100, 101}, {100, 101}}
        << QStringList{"alpha.exe [pid:100] [tid:101] main[pri:251]"};
    // A process and one of its threads are two different plots. Thread 201 has no name, so its
    // label goes straight from the tid to the priority.
    QTest::newRow("a process and its thread")
        << PlotList{{200, 0}, {200, 201}}
        << QStringList{"beta.exe [pid:200]", "beta.exe [pid:200] [tid:201] [pri:250]"};
    // The device knows no thread 999, so the label falls back to the process alone.
    QTest::newRow("thread the process does not have")
        << PlotList{{100, 999}} << QStringList{"alpha.exe [pid:100]"};
}

void LegendTest::plotsAreAddedOnce() {
    QFETCH(PlotList, plots);
    QFETCH(QStringList, items);
    SampleDevice sample;
    FillDevice(sample);
    CDlgKorvane dialog;
    CPropPageGraphs& page = dialog.GraphsPage();
    int added = 0;
    for (const auto& plot : plots) {
        if (page.AddPlot(sample.device, Key(plot.first, plot.second), &dialog.Graph()))
            ++added;
    }
    // One label is expected per accepted plot, so the list's length is also the number of curves
    // and rows.
    QCOMPARE(added, items.size());
    QCOMPARE(dialog.Graph().series.GetCount(), items.size());
    QCOMPARE(page.Legend()->count(), items.size());
    for (int i = 0; i < items.size(); ++i) {
        QCOMPARE(page.Legend()->item(i)->text(), items[i]);
        const PLOT_KEY* key = page.ItemKey(i);
        const CGraph* curve = dialog.Graph().FindSeries(CurveKey(key));
        QVERIFY(curve);
        QCOMPARE(curve->max_value, 100);
        // A COLORREF has red in its lowest byte: RGB(10, 20, 30) is 0x1E140A, which comes apart as
        // 0x0A, 0x14 and 0x1E.
        const QColor colour(curve->colour & 0xFF, (curve->colour >> 8) & 0xFF, curve->colour >> 16);
        QCOMPARE(IconColour(page.Legend()->item(i)), colour);
        // Readable on the black graph.
        QVERIFY(ContrastRatio(colour, Qt::black) >= 3.0);
    }
}

void LegendTest::vanishedProcessGetsCurveWithoutItem() {
    SampleDevice sample;
    FillDevice(sample);
    CDlgKorvane dialog;
    std::unique_ptr<PLOT_KEY> key = Key(4242);
    // Taken before the key is moved away. Moving the unique_ptr leaves the object at its address,
    // so the pointer still names the curve.
    const PLOT_KEY* plotted = key.get();
    // The device has no process 4242, yet the plot is accepted.
    QVERIFY(dialog.GraphsPage().AddPlot(sample.device, std::move(key), &dialog.Graph()));
    QVERIFY(dialog.Graph().FindSeries(CurveKey(plotted)));
    QCOMPARE(dialog.GraphsPage().KeyOfCurve(CurveKey(plotted)), plotted);
    // A curve can exist without a legend row, so the two counts need not agree.
    QCOMPARE(dialog.GraphsPage().Legend()->count(), 0);
    // The same process again is still a duplicate.
    QVERIFY(!dialog.GraphsPage().AddPlot(sample.device, Key(4242), &dialog.Graph()));
}

void LegendTest::removingKeepsOthersInOrderAndColour() {
    SampleDevice sample;
    FillDevice(sample);
    CDlgKorvane dialog;
    CPropPageGraphs& page = dialog.GraphsPage();
    for (std::uint32_t pid : {100u, 200u, 300u})
        QVERIFY(page.AddPlot(sample.device, Key(pid), &dialog.Graph()));
    // The middle one of three, so that a row goes on either side of it.
    const PLOT_KEY* kept = page.ItemKey(1);
    const COLORREF kept_colour = dialog.Graph().FindSeries(CurveKey(kept))->colour;
    const QColor kept_icon = IconColour(page.Legend()->item(1));
    page.Legend()->item(0)->setSelected(true);
    // Removing row 0 moves row 2 to 1, so the removal has to cope with indexes that shift under
    // it.
    page.Legend()->item(2)->setSelected(true);
    QTest::keyClick(page.Legend(), Qt::Key_Delete);
    QCOMPARE(page.Legend()->count(), 1);
    QCOMPARE(page.ItemKey(0), kept);
    QCOMPARE(page.Legend()->item(0)->text(), QStringLiteral("beta.exe [pid:200]"));
    // The icon must follow its row from index 1 to 0 and not stay behind with the index.
    QCOMPARE(IconColour(page.Legend()->item(0)), kept_icon);
    QCOMPARE(dialog.Graph().series.GetCount(), 1);
    QCOMPARE(dialog.Graph().FindSeries(CurveKey(kept))->colour, kept_colour);
    // A removed plot may be plotted again; the one kept is still plotted.
    QVERIFY(!page.AddPlot(sample.device, Key(200), &dialog.Graph()));
    QVERIFY(page.AddPlot(sample.device, Key(300), &dialog.Graph()));
    QCOMPARE(page.Legend()->count(), 2);
    page.Legend()->item(1)->setSelected(true);
    QTest::keyClick(page.Legend(), Qt::Key_Delete);
    QCOMPARE(page.Legend()->count(), 1);

    page.Legend()->item(0)->setSelected(true);
    QTest::keyClick(page.Legend(), Qt::Key_Delete);
    QCOMPARE(page.Legend()->count(), 0);
    // The icons' images go with their rows and do not pile up.
    QCOMPARE(page.ImageCount(), 0);
    QCOMPARE(dialog.Graph().series.GetCount(), 0);
    // With no plots the graph takes the page's whole width again.
    QCOMPARE(dialog.Graph().window->width(), page.width() - 5);
}

void LegendTest::changeColourRecoloursEverySelectedPlot() {
    SampleDevice sample;
    FillDevice(sample);
    PromptScript prompts;
    CDlgKorvane dialog;
    CPropPageGraphs& page = dialog.GraphsPage();
    for (std::uint32_t pid : {100u, 200u, 300u})
        QVERIFY(page.AddPlot(sample.device, Key(pid), &dialog.Graph()));
    const COLORREF untouched = dialog.Graph().FindSeries(CurveKey(page.ItemKey(1)))->colour;
    page.Legend()->item(0)->setSelected(true);
    page.Legend()->item(2)->setSelected(true);
    prompts.colours.push_back(QColor(10, 20, 30));
    // Read before the key press, which overwrites it.
    const COLORREF first = dialog.Graph().FindSeries(CurveKey(page.ItemKey(0)))->colour;
    QTest::keyClick(page.Legend(), Qt::Key_C, Qt::ControlModifier);
    // The dialog starts at the colour the curve has.
    QCOMPARE(prompts.colours_offered, QList<QColor>{ToQColor(first)});
    // One answer serves both selected rows: the single offered colour checked above shows that the
    // dialog opened once.
    for (int item : {0, 2}) {
        QCOMPARE(dialog.Graph().FindSeries(CurveKey(page.ItemKey(item)))->colour, RGB(10, 20, 30));
        QCOMPARE(IconColour(page.Legend()->item(item)), QColor(10, 20, 30));
    }
    QCOMPARE(dialog.Graph().FindSeries(CurveKey(page.ItemKey(1)))->colour, untouched);

    // A cancelled colour dialog changes nothing.
    QTest::keyClick(page.Legend(), Qt::Key_Return);
    // The only scripted colour was used up above, so this dialog returns none and the curve keeps
    // its colour.
    QCOMPARE(dialog.Graph().FindSeries(CurveKey(page.ItemKey(0)))->colour, RGB(10, 20, 30));
}

// Many random colours: each readable on black and apart from the fixed curves.
void LegendTest::curveColoursAreReadableAndApart() {
    const QColor fixed[] = {ToQColor(GRAPH_CPU_COLOUR), ToQColor(GRAPH_MEMORY_COLOUR)};
    QVERIFY(ContrastRatio(fixed[1], Qt::black) >= 3.0);
    // A fixed seed, so that a failing colour comes up again on the next run.
    std::srand(7);
    for (int i = 0; i < 2000; ++i) {
        const QColor colour = MakeCurveColour([] { return std::rand(); }, fixed);
        QVERIFY(ContrastRatio(colour, Qt::black) >= 3.0);
        // A distance of 96 in one channel is enough: red 200 against red 104 passes even when
        // green and blue are equal.
        for (const QColor& other : fixed)
            QVERIFY(std::abs(colour.red() - other.red()) >= 96 ||
                    std::abs(colour.green() - other.green()) >= 96 ||
                    std::abs(colour.blue() - other.blue()) >= 96);
    }
}

void LegendTest::keysOfTheLegend() {
    SampleDevice sample;
    FillDevice(sample);
    CDlgKorvane dialog;
    CPropPageGraphs& page = dialog.GraphsPage();
    for (std::uint32_t pid : {100u, 200u})
        QVERIFY(page.AddPlot(sample.device, Key(pid), &dialog.Graph()));
    QTest::keyClick(page.Legend(), Qt::Key_A);
    // A plain A must do nothing. It is tried first, while the selection is still empty.
    QCOMPARE(page.Legend()->selectedItems().size(), 0);
    QTest::keyClick(page.Legend(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(page.Legend()->selectedItems().size(), 2);
    const QList<QAction*> menu = page.Legend()->Menu()->actions();
    QCOMPARE(page.Legend()->Menu()->title(), QStringLiteral("Graph legend menu"));
    QCOMPARE(menu.size(), 2);
    QCOMPARE(menu[0]->text(), QStringLiteral("&Remove Graph\tDEL"));
    // The action carries its command number as data.
    QCOMPARE(menu[0]->data().toInt(), 32787);
    QCOMPARE(menu[1]->text(), QStringLiteral("Change Color\tCtrl C"));
    QCOMPARE(menu[1]->data().toInt(), 32788);
    // Acts on both rows that Ctrl+A selected, which empties the legend.
    menu[0]->trigger();
    QCOMPARE(page.Legend()->count(), 0);
}

QTEST_MAIN(LegendTest)
#include "legend_test.moc"
