// The process table: what each row shows and how it is coloured, how the row count
// follows the poll tick without moving the user's view, header clicks, the menu.
#include "../controller/monitor_access.h"
#include "prompt_script.h"
#include "sample_device.h"
#include "temp_current_folder.h"
#include "ui/cell_text.h"
#include "ui/colour_contrast.h"
#include "ui/main_window.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <memory>

namespace {

// No rows: only the count matters.
class EmptyRows : public ProcessRowSource {
public:
    EXECOBJ* GetDisplayRow(int) const override { return nullptr; }
    int GetRedCpu() const override { return 90; }
};

// Alpha's main thread runs at exactly the threshold, beta's at one hundredth above.
void FillTwoProcesses(SampleDevice& sample) {
    // Each process is given as id, name and memory in bytes, each thread as id, process id, CPU
    // time so far and priority.
    const std::uint64_t s = SampleDevice::kSecond;
    // This sample is only the baseline: CPU load comes from the growth in CPU time between two
    // samples.
    sample.Sample(s, {{100, u"alpha.exe", 1048577}, {200, u"beta.exe", 1024}},
                  {{101, 100, 0, 251}, {102, 100, 0, 249}, {201, 200, 0, 250}});
    // One second later, 9,000,000 of 10,000,000 FILETIME units make 90.00 percent for thread 101,
    // and 9,001,000 make 90.01 for thread 201. The limit in red_cpu is 90.
    sample.Sample(2 * s, {{100, u"alpha.exe", 1048577}, {200, u"beta.exe", 1024}},
                  {{101, 100, 9'000'000, 251}, {102, 100, 0, 249}, {201, 200, 9'001'000, 250}});
    sample.device->SetThreadName(101, u"main");
    // Set straight in the model, as the samples carry no suspend state. Both Find() results are
    // used unchecked, so ids 100 and 102 must be in the samples above.
    sample.device->processes.Find(100)->threads.Find(102)->suspended = 1;
    sample.ShowRows();
}

// Compares the displayed ID text, so tests need not know the row order. Processes and threads
// share this column, so their ids must differ in the sample data. Gives -1 when no row matches;
// callers check that before building an index.
int FindRowById(const ProcessTableModel& model, const QString& id) {
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.data(model.index(row, COLUMN_ID)).toString() == id)
            return row;
    }
    return -1;
}

} // namespace

class ProcessTableTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void allColumnsFitFromTheMinimumSizeUp();
    void cutOffCellsShowTheirWholeTextAsTip();
    void rowTextsAndColours_data();
    void rowTextsAndColours();
    void rowsWithoutObjectShowNothing();
    void countChangesKeepTheView();
    void headerClicksSortThroughController_data();
    void headerClicksSortThroughController();
    void contextMenuItems();
    void commandsWithoutDeviceDoNothing();

private:
    // Lives from init() to cleanup(), so each test and each data row gets its own.
    std::unique_ptr<TempCurrentFolder> m_folder;
};

// Qt Test runs this before each test function and each data row; if the check fails, the test body
// is not run.
void ProcessTableTest::init() {
    m_folder = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_folder->isValid());
}

void ProcessTableTest::cleanup() {
    // Runs once the test function has returned, so a dialog local to the test is destroyed while
    // the folder still exists.
    m_folder.reset();
}

void ProcessTableTest::allColumnsFitFromTheMinimumSizeUp() {
    CDlgKorvane dialog;
    dialog.Sheet().setCurrentIndex(1);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Ending on another size after the minimum also checks that the columns fit again once they
    // have been squeezed.
    const QSize sizes[] = {dialog.size(), dialog.minimumSize(), QSize(900, 650)};
    for (const QSize& size : sizes) {
        dialog.resize(size);
        // Lets pending resize and layout events run before the widths are read.
        QTest::qWait(20);
        CListCtrl2& list = dialog.ProcessList();
        const QHeaderView* header = list.horizontalHeader();
        // Right edge of the last column in viewport coordinates: a section starting at 400 and 60
        // wide ends at 460, which must not exceed the viewport width.
        const int right =
            header->sectionViewportPosition(COLUMN_PRIORITY) + header->sectionSize(COLUMN_PRIORITY);
        QVERIFY2(right <= list.viewport()->width(),
                 qPrintable(QStringLiteral("%1: %2 > %3, process %4")
                                .arg(size.width())
                                .arg(right)
                                .arg(list.viewport()->width())
                                .arg(header->sectionSize(COLUMN_PROCESS))));
        // A maximum of 0 means there is nothing to scroll to sideways.
        QCOMPARE(list.horizontalScrollBar()->maximum(), 0);
        // The other columns must not be made to fit by squeezing the process name below 120
        // pixels.
        QVERIFY(header->sectionSize(COLUMN_PROCESS) >= 120);
    }
}

void ProcessTableTest::cutOffCellsShowTheirWholeTextAsTip() {
    const QString long_name = QStringLiteral("a-service-host-with-a-name-far-too-long-to-fit.exe");
    SampleDevice sample;
    const std::uint64_t s = SampleDevice::kSecond;
    sample.Sample(s, {{100, long_name.toStdU16String().c_str(), 10}, {200, u"b.exe", 10}}, {});
    sample.Sample(2 * s, {{100, long_name.toStdU16String().c_str(), 10}, {200, u"b.exe", 10}}, {});
    sample.ShowRows();
    CDlgKorvane dialog;
    // The rows stay owned by the sample, which is declared before the dialog and so outlives it.
    MONITOR_TEST_ACCESS::ShowList(dialog.Monitor(), &sample.rows);
    // Two processes without threads make two rows; the count is handed over separately from the
    // list itself.
    dialog.SetRowCount(2);
    dialog.Sheet().setCurrentIndex(1);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    CListCtrl2& list = dialog.ProcessList();
    struct Case {
        int column;
        QString tip; // empty: the text fits, no tip
    };
    const int row = FindRowById(*list.Model(), QStringLiteral("100"));
    QVERIFY(row >= 0);
    for (const Case& c : {Case{COLUMN_ID, QString()}, Case{COLUMN_PROCESS, long_name}}) {
        QToolTip::hideText();
        // Qt may hide a tip with a delay. Without this wait, a tip left from an earlier case could
        // be taken for the result of the next one.
        QTRY_VERIFY(!QToolTip::isVisible());
        const QRect cell = list.visualRect(list.Model()->index(row, c.column));
        // Sent to the viewport, where an item view handles tool tips; the event needs the position
        // both in viewport and in screen coordinates.
        QHelpEvent help(QEvent::ToolTip, cell.center(),
                        list.viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list.viewport(), &help);
        // A hidden tip counts as empty text, so one comparison covers both the cell that fits and
        // the one that is cut off.
        QCOMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), c.tip);
    }
    // Detaches the sample's rows before the dialog and the sample are destroyed.
    MONITOR_TEST_ACCESS::ShowList(dialog.Monitor(), nullptr);
}

void ProcessTableTest::rowTextsAndColours_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("bold");
    const QColor black(Qt::black), red(96, 0, 0), red_bg(255, 128, 128);
    // Exactly 90.00 is not yet red, as only a load above the limit is. 1048577 bytes show as 1 MB,
    // while beta's 1024 stay in bytes. Both CPU columns agree because only one interval has been
    // measured.
    QTest::newRow("process at the threshold")
        << "100" << QStringList{"alpha.exe", "100", "90.00", "90.00", "1 MB", ""} << black
        << QColor(180, 220, 250) << true;
    // A thread row starts with a space, adds its own name after a colon, has a dash for memory and
    // is the kind that shows a priority.
    QTest::newRow("named thread at the threshold")
        << "101" << QStringList{" alpha.exe:main", "101", "90.00", "90.00", "-", "251"} << black
        << QColor(100, 248, 150) << false;
    // Suspension replaces the normal thread background; without a thread name the colon is left
    // out too.
    QTest::newRow("unnamed suspended thread")
        << "102" << QStringList{" alpha.exe", "102", "0.00", "0.00", "-", "249"} << black
        << QColor(250, 80, 160) << false;
    // 90.01 is over the limit, so red replaces the process colours, but the font stays bold.
    QTest::newRow("process just above the threshold")
        << "200" << QStringList{"beta.exe", "200", "90.01", "90.01", "1024 B", ""} << red << red_bg
        << true;
    QTest::newRow("thread just above the threshold")
        << "201" << QStringList{" beta.exe", "201", "90.01", "90.01", "-", "250"} << red << red_bg
        << false;
}

void ProcessTableTest::rowTextsAndColours() {
    QFETCH(QString, id);
    QFETCH(QStringList, cells);
    QFETCH(QColor, text);
    QFETCH(QColor, background);
    QFETCH(bool, bold);
    SampleDevice sample;
    FillTwoProcesses(sample);
    ProcessTableModel model(sample);
    // Checks the model's signals and indexes while the test runs and reports a breach as a test
    // failure.
    const QAbstractItemModelTester tester(&model,
                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    QFont process_font;
    process_font.setFamily(QStringLiteral("Arial"));
    process_font.setBold(true);
    model.SetProcessFont(process_font);
    // The model does not count the source's rows itself. Two processes and three threads make the
    // 5 expected below.
    model.SetItemCount(sample.rows.GetCount());
    QCOMPARE(model.rowCount(), 5);
    const int row = FindRowById(model, id);
    QVERIFY(row >= 0);
    for (int column = 0; column < COLUMN_COUNT; ++column)
        QCOMPARE(model.data(model.index(row, column)).toString(), cells[column]);
    const QModelIndex cell = model.index(row, COLUMN_CPU);
    QCOMPARE(model.data(cell, Qt::ForegroundRole).value<QBrush>().color(), text);
    QCOMPARE(model.data(cell, Qt::BackgroundRole).value<QBrush>().color(), background);
    QVERIFY(ContrastRatio(text, background) >= 4.5); // readable, as WCAG AA asks
    // Thread rows return no font at all, which leaves the view's own font in use.
    const QVariant font = model.data(cell, Qt::FontRole);
    QCOMPARE(font.isValid(), bold);
    if (bold)
        QVERIFY(font.value<QFont>().bold());
}

void ProcessTableTest::rowsWithoutObjectShowNothing() {
    SampleDevice sample;
    FillTwoProcesses(sample);
    ProcessTableModel model(sample);
    const QAbstractItemModelTester tester(&model,
                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.SetItemCount(8); // three more than the list holds
    // Rows 0 to 4 have objects; row 6 lies within the count of 8 but has none, so its text and
    // colour must both be empty.
    QVERIFY(!model.data(model.index(6, COLUMN_PROCESS)).isValid());
    QVERIFY(!model.data(model.index(6, COLUMN_PROCESS), Qt::BackgroundRole).isValid());
    // One past the last column: data() must cope with that index as well.
    QVERIFY(!model.data(model.index(0, COLUMN_COUNT)).isValid());
}

void ProcessTableTest::countChangesKeepTheView() {
    EmptyRows rows;
    ProcessTableModel model(rows);
    const QAbstractItemModelTester tester(&model,
                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTableView view;
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    model.SetItemCount(100);
    // Lets the view lay out the new rows before it is asked to scroll.
    QTest::qWait(0);
    view.scrollTo(model.index(50, 0), QAbstractItemView::PositionAtTop);
    QTest::qWait(0);
    view.selectionModel()->select(model.index(60, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const int scrolled = view.verticalScrollBar()->value();
    // At 0 the later comparisons would prove nothing, since a view thrown back to the top would
    // pass too.
    QVERIFY(scrolled > 0);
    // Grows once, then shrinks twice. Even 80 rows still include top row 50 and selected row 60,
    // so neither scroll position nor selection has a reason to change.
    for (int count : {200, 100, 80}) {
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.SetItemCount(count);
        QCOMPARE(model.rowCount(), count);
        // A model reset would clear the selection, so the count has to change by inserting and
        // removing rows.
        QCOMPARE(resets.count(), 0);
        QTest::qWait(0);
        QCOMPARE(view.verticalScrollBar()->value(), scrolled);
        QVERIFY(view.selectionModel()->isRowSelected(60, QModelIndex()));
    }
}

void ProcessTableTest::headerClicksSortThroughController_data() {
    // Columns are clicked in the order given; mode is the sort_mode expected after the last click.
    QTest::addColumn<QList<int>>("columns");
    QTest::addColumn<int>("mode");
    QTest::newRow("CPU once") << QList<int>{2} << 2;
    QTest::newRow("CPU twice") << QList<int>{2, 2} << 3;
    // Repeated clicks switch between the column's two modes: 2, 3, then 2 again.
    QTest::newRow("CPU three times") << QList<int>{2, 2, 2} << 2;
    // CPU is at 3 when memory is clicked, yet memory starts at its own first mode, 6.
    QTest::newRow("memory after CPU descending") << QList<int>{2, 2, 4} << 6;
    QTest::newRow("average CPU") << QList<int>{3} << 4;
    // Unlike CPU, the first click here gives the odd mode 1, and the second returns to 0.
    QTest::newRow("process from the start is descending") << QList<int>{0} << 1;
    QTest::newRow("process twice") << QList<int>{0, 0} << 0;
    QTest::newRow("ID changes nothing") << QList<int>{2, 1} << 2;
    QTest::newRow("priority changes nothing") << QList<int>{2, 2, 5} << 3;
}

void ProcessTableTest::headerClicksSortThroughController() {
    QFETCH(QList<int>, columns);
    QFETCH(int, mode);
    CDlgKorvane dialog;
    MONITOR_TEST_ACCESS::ShowList(dialog.Monitor(),
                                  &MONITOR_TEST_ACCESS::List(dialog.Monitor(), 0));
    dialog.Sheet().setCurrentIndex(1);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QHeaderView* header = dialog.ProcessList().horizontalHeader();
    for (int column : columns) {
        // Worked out anew for each click, a little inside the section's left edge and halfway down
        // the header.
        const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    // Read from the monitor's list rather than the table, so the click must have travelled all the
    // way there.
    QCOMPARE(MONITOR_TEST_ACCESS::List(dialog.Monitor(), 0).sort_mode, mode);
}

void ProcessTableTest::contextMenuItems() {
    CDlgKorvane dialog;
    const QMenu* menu = dialog.ProcessList().Menu();
    QCOMPARE(menu->title(), QStringLiteral("Proces list menu"));
    // Command id and text of each entry in menu order; id 0 stands for a separator. Text after the
    // tab is shown as the shortcut.
    const QList<QPair<int, QString>> expected{{32771, "&Kill Process\tCtrl K"},
                                              {32784, "&Start Process\tCtrl S"},
                                              {32785, "&Clone Process\tCtrl C"},
                                              {32772, "&Restart Process\tCtrl R"},
                                              {0, ""},
                                              {32774, "&Kill Thread\tCtrl K"},
                                              {32775, "Suspe&nd Thread\tCtrl N"},
                                              {32776, "Resu&me Thread\tCtrl M"},
                                              {32777, "Set &Thread Priority\tCtrl T"},
                                              {0, ""},
                                              {32773, "&Plot\tCtrl P"}};
    const QList<QAction*> actions = menu->actions();
    // Checked first, so that the loop cannot index past the end of the expected list.
    QCOMPARE(actions.size(), expected.size());
    for (int i = 0; i < actions.size(); ++i) {
        QCOMPARE(actions[i]->isSeparator(), expected[i].first == 0);
        if (expected[i].first) {
            QCOMPARE(actions[i]->data().toInt(), expected[i].first);
            QCOMPARE(actions[i]->text(), expected[i].second);
        }
    }
}

void ProcessTableTest::commandsWithoutDeviceDoNothing() {
    // Must exist before any command runs, so that a question would be counted here instead of
    // opening a modal dialog.
    PromptScript prompts;
    CDlgKorvane dialog;
    // Kill Process, Start Process, Set Thread Priority and Plot, by the ids their menu entries
    // carry.
    for (int command : {32771, 32784, 32777, 32773})
        dialog.ProcessList().DoCommand(command);
    QCOMPARE(prompts.start_path_questions, 0);
    QCOMPARE(prompts.priority_questions, 0);
    // Plot must not have added a curve.
    QCOMPARE(dialog.Graph().series.GetCount(), 0);
}

// Creates the QApplication that widgets need and runs the private slots. The moc output is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ProcessTableTest)
#include "process_table_test.moc"
