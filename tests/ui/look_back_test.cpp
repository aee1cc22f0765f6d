// Looking back in the window, offscreen with its timers running: a recording opened from
// the Device page shows at each moment the table the live window showed, with the same
// texts and colours; the time bar, title, graph cursor and the commands held back.
#include "../controller/fake_moments.h"
#include "../controller/monitor_access.h"
#include "actions/action_log.h"
#include "model/process.h"
#include "prompt_script.h"
#include "screenshots.h"
#include "table_text.h"
#include "temp_current_folder.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/time_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace {

using fake_moments::FAKE_MOMENTS;
using fake_moments::MakeSamples;
using fake_moments::SAMPLE_FEED;

// Milliseconds, an upper limit only: the waits that use it return as soon as their condition
// holds.
constexpr int kWait = 10000;
using SAMPLES = std::vector<std::vector<std::uint8_t>>;

// A control that is missing or is no label gives an empty text, so a wrong id fails the caller's
// check instead of crashing the test.
QString LabelText(QWidget* control) {
    auto* label = qobject_cast<QLabel*>(control);
    return label ? label->text() : QString();
}

// The samples are captured by value, so the opener may outlive a temporary passed in. `made` is
// filled only when the opener runs, and it points to an object the returned unique_ptr owns; the
// variable behind it must live as long as the opener can be called.
LOOK_BACK::OPENER OpenerOf(const SAMPLES& samples, std::size_t shown,
                           FAKE_MOMENTS** made = nullptr) {
    return [samples, shown, made](const std::u16string&, std::string&) {
        auto moments = std::make_unique<FAKE_MOMENTS>(samples, shown);
        if (made)
            *made = moments.get();
        return std::unique_ptr<MOMENTS>(std::move(moments));
    };
}

// The window with a socketless device fed one sample at a time, its poll timer running
// as while connected.
class LiveWindow {
public:
    // Nothing connects here, so the device is created without an address, handed to the monitor
    // and the poll timer started by hand. From then on samples reach the table only while an event
    // loop runs, as it does in Tick().
    explicit LiveWindow(const SAMPLES& samples) : feed(samples) {
        dialog.resize(760, 560);
        dialog.show();
        device = DEVICE::Create(u"", 0, 0);
        feed.Attach(device);
        MONITOR_TEST_ACCESS::AddDevice(dialog.Monitor(), device);
        dialog.StartTimer(POLL_TIMER, POLL_MILLISECONDS);
    }
    // The next sample, once a tick has taken it in and drawn it.
    bool Tick() {
        // The device's time tells that a sample was taken in, so successive samples need different
        // times; with equal ones the wait below would run out and Tick() return false.
        const std::uint64_t before = device->GetNow();
        if (!feed.Next())
            return false;
        // qWaitFor runs the event loop, which lets the poll timer fire. Both conditions are
        // needed: the time has moved on and the feed has nothing left to deliver.
        if (!QTest::qWaitFor([&] { return device->GetNow() != before && feed.Drained(); }, kWait))
            return false;
        // Lets events still queued by the tick run before the caller reads the table.
        QCoreApplication::processEvents();
        return true;
    }

    CDlgKorvane dialog;
    SAMPLE_FEED feed;
    DEVICE* device = nullptr;
};

// Applied alike to the live window and the one that looks back, since their tables are compared as
// text and row order and thread rows are part of it. setChecked() emits no clicked signal, so the
// monitor is set directly as well.
void ShowThreadsAndSortByCpu(CDlgKorvane& dialog) {
    auto* threads = qobject_cast<QCheckBox*>(dialog.ProcessesPage().Control(1032));
    threads->setChecked(true);
    dialog.Monitor().ShowThreadRows(true);
    dialog.Monitor().SetSortMode(SORT_CPU_DESCENDING);
}

} // namespace

// Each test creates its temporary folder and prompt script before any window, so both are still in
// place when the window is destroyed.
class LookBackWindowTest : public QObject {
    Q_OBJECT
private slots:
    void recordingShowsTheLiveTableAtEachMoment();
    void sessionGoesBackWhileRecordingGoesOn();
    void markMovesToItsMomentAndSelectsItsProcess();
    void openFailureIsSaidAndNothingChanges();
};

// Works in two passes over the same samples: a live window notes its table after each tick, then a
// second window opens them as a recording. Moment k must give exactly live_tables[k], for k from 0
// to 15.
void LookBackWindowTest::recordingShowsTheLiveTableAtEachMoment() {
    TempCurrentFolder folder;
    PromptScript prompts;
    const SAMPLES samples = MakeSamples(16, 40, 3);
    QStringList live_tables;
    QStringList filtered_tables;
    {
        LiveWindow live(samples);
        ShowThreadsAndSortByCpu(live.dialog);
        live.dialog.Monitor().SetRedCpu(10); // some rows red
        for (std::size_t k = 0; k < samples.size(); ++k) {
            QVERIFY(live.Tick());
            // Taken while the filter is empty; the filter is cleared again at the end of each
            // round so that the next entry is unfiltered too.
            live_tables.append(TableText(live.dialog));
            // The same moment through the filter.
            live.dialog.ProcessesPage().Filter()->setText(QStringLiteral("svc"));
            filtered_tables.append(TableText(live.dialog));
            live.dialog.ProcessesPage().Filter()->setText(QString());
        }
        QVERIFY(live.dialog.TimeBarWidget().isVisible()); // live: the bar offers going back
        // Closed while the feed still exists: members are destroyed in reverse order, the feed
        // before the dialog.
        live.dialog.Monitor().CloseDevice();
    }

    CDlgKorvane dialog;
    dialog.resize(760, 560);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ShowThreadsAndSortByCpu(dialog);
    // The same limit as in the live window, because the compared text includes the cell colours.
    dialog.Monitor().SetRedCpu(10);
    FAKE_MOMENTS* moments = nullptr;
    // `moments` stays null until the opener is called, so the check after the click proves that
    // the button led to it.
    dialog.LookBack().SetOpener(OpenerOf(samples, samples.size(), &moments));
    QVERIFY(!dialog.TimeBarWidget().isVisible());
    // Must be queued before the click: with an empty queue the script answers with an empty name,
    // which stands for cancel.
    prompts.recording_names.push_back(QStringLiteral("capture.vxr"));
    QTest::mouseClick(dialog.DevicePage().Control(CPropPageDevice::kOpenRecordingId),
                      Qt::LeftButton);
    QVERIFY(moments != nullptr);
    TimeBar& bar = dialog.TimeBarWidget();
    QVERIFY(bar.isVisible());
    QCOMPARE(bar.Title()->text(), QStringLiteral("Recording of capture.vxr"));
    QVERIFY(dialog.windowTitle().contains(QStringLiteral("Recording of capture.vxr")));
    QCOMPARE(bar.Slider()->maximum(), static_cast<int>(samples.size()) - 1);
    // A recording opened from a file has no live view to return to.
    QVERIFY(!bar.LiveButton()->isVisible());
    QCOMPARE(TableText(dialog), live_tables[0]);

    // The slider, back and forward, and jumps.
    for (int k : {5, 6, 15, 3, 0, 9}) {
        // Covers a single step, a jump to the last moment, jumps back, and the first moment. Each
        // value differs from the one before, as setValue() signals only a change. The text counts
        // from 1: k = 9 reads (10/16).
        bar.Slider()->setValue(k);
        QCOMPARE(TableText(dialog), live_tables[k]);
        QVERIFY(bar.TimeText()->text().contains(QStringLiteral("(%1/16)").arg(k + 1)));
    }
    // From moment 9, one step back gives 8 and two forward give 10.
    QTest::mouseClick(bar.BackButton(), Qt::LeftButton);
    QCOMPARE(TableText(dialog), live_tables[8]);
    QTest::mouseClick(bar.ForwardButton(), Qt::LeftButton);
    QTest::mouseClick(bar.ForwardButton(), Qt::LeftButton);
    QCOMPARE(TableText(dialog), live_tables[10]);
    // The filter acts on the moment already shown and stays in force for the next one, 11.
    dialog.ProcessesPage().Filter()->setText(QStringLiteral("svc"));
    QCOMPARE(TableText(dialog), filtered_tables[10]);
    QTest::mouseClick(bar.ForwardButton(), Qt::LeftButton);
    QCOMPARE(TableText(dialog), filtered_tables[11]);
    dialog.ProcessesPage().Filter()->setText(QString());

    // Thread rows come and go at once: no tick refills a past moment.
    dialog.Sheet().setCurrentIndex(1);
    // Without thread rows just the 40 processes are left; the second click must bring back the
    // full table of moment 11.
    QTest::mouseClick(dialog.ProcessesPage().Control(1032), Qt::LeftButton);
    QCOMPARE(dialog.ProcessList().model()->rowCount(), 40);
    QTest::mouseClick(dialog.ProcessesPage().Control(1032), Qt::LeftButton);
    QCOMPARE(TableText(dialog), live_tables[11]);

    // The Device page shows the device at that moment.
    QVERIFY(!LabelText(dialog.DevicePage().Control(1025)).isEmpty());

    // Commands are held back: the keys do nothing, Reset and Restart are off.
    dialog.Sheet().setCurrentIndex(1);
    // Selects a row so that the key has a process to act on; otherwise the absence of a prompt
    // would prove nothing.
    dialog.ProcessList().selectRow(0);
    QTest::keyClick(&dialog.ProcessList(), Qt::Key_K, Qt::ControlModifier);
    QVERIFY(prompts.messages.isEmpty());
    QVERIFY(!dialog.DevicePage().Control(1016)->isEnabled());
    SaveScreenshot(dialog, QStringLiteral("lookback-processes"));

    // The graph: the whole recording with the cursor at the moment; a click moves there.
    dialog.Sheet().setCurrentIndex(2);
    QCoreApplication::processEvents();
    CGraphWnd& graph = dialog.Graph();
    // Still the moment reached by the last Forward; the steps since then changed only what is
    // displayed.
    QCOMPARE(graph.cursor, 11);
    QWidget* view = graph.window;
    // Points lie graph.step pixels apart from the left edge of the contents, so this hits the
    // point of moment 4.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                      QPoint(view->contentsRect().left() + 4 * graph.step, view->height() / 2));
    QCOMPARE(static_cast<int>(dialog.LookBack().Index()), 4);
    QCOMPARE(bar.Slider()->value(), 4);
    QCOMPARE(graph.cursor, 4);
    SaveScreenshot(dialog, QStringLiteral("lookback-graphs"));

    // Playing at 100x reaches the end within two of the timer's steps and stops there.
    bar.Speed()->setCurrentIndex(bar.Speed()->findData(100));
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so it
    // is emitted here.
    emit bar.Speed()->activated(bar.Speed()->currentIndex());
    QTRY_COMPARE_WITH_TIMEOUT(bar.Slider()->value(), 15, kWait);
    // Waited for separately, since the slider may reach 15 before playing is switched off and the
    // speed falls to 0.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.LookBack().Speed(), 0, kWait);
    QCOMPARE(TableText(dialog), live_tables[15]);

    // A damaged end is said when the recording opens.
    moments = nullptr;
    dialog.LookBack().SetOpener([&](const std::u16string&, std::string&) {
        auto cut = std::make_unique<FAKE_MOMENTS>(samples, 7);
        cut->damage = "the last frame is incomplete";
        return std::unique_ptr<MOMENTS>(std::move(cut));
    });
    // Damage does not make opening fail: the call succeeds, the Device page gives the reason, and
    // the 7 readable moments leave the slider a range of 0 to 6.
    QVERIFY(dialog.ShowRecording(QStringLiteral("killed")));
    QVERIFY(LabelText(dialog.DevicePage().Control(1023))
                .contains(QStringLiteral("the last frame is incomplete")));
    QCOMPARE(bar.Slider()->maximum(), 6);

    QTest::mouseClick(bar.CloseButton(), Qt::LeftButton);
    QVERIFY(!bar.isVisible());
    QCOMPARE(dialog.ProcessList().model()->rowCount(), 0);
    QVERIFY(!dialog.windowTitle().contains(QStringLiteral("Recording")));
}

// Uses ten of the twelve samples: six before going back, three while the past is shown, one after
// returning to live.
void LookBackWindowTest::sessionGoesBackWhileRecordingGoesOn() {
    TempCurrentFolder folder;
    PromptScript prompts;
    const SAMPLES samples = MakeSamples(12, 20, 2);
    LiveWindow live(samples);
    CDlgKorvane& dialog = live.dialog;
    dialog.Monitor().SetConnectionState(CONNECTION_CONNECTED); // opens the recording
    QStringList tables;
    for (int k = 0; k < 6; ++k) {
        QVERIFY(live.Tick());
        tables.append(TableText(dialog));
    }
    FAKE_MOMENTS* moments = nullptr;
    // Offers the six samples ticked so far, so the moments' indexes match those of `tables`.
    dialog.LookBack().SetOpener(OpenerOf(samples, 6, &moments));
    TimeBar& bar = dialog.TimeBarWidget();
    QVERIFY(bar.isVisible());
    QVERIFY(bar.Title()->text().startsWith(QStringLiteral("Live")));
    QVERIFY(!bar.LiveButton()->isEnabled());
    const QString live_title = dialog.windowTitle();

    // The newest moment is 5, so the first step back from live lands on 4.
    QTest::mouseClick(bar.BackButton(), Qt::LeftButton);
    QVERIFY(moments != nullptr);
    moments->grow = 1; // the recording keeps being written
    QCOMPARE(TableText(dialog), tables[4]);
    QVERIFY(bar.Title()->text().startsWith(QStringLiteral("Recording of this session")));
    QVERIFY(dialog.windowTitle().contains(QStringLiteral("Recording of")));
    QVERIFY(bar.LiveButton()->isEnabled());
    // The graph's own curves, the cursor on the point of that moment.
    QCOMPARE(dialog.Graph().cursor,
             dialog.Monitor().GraphPointAt(fake_moments::kStart + 4 * fake_moments::kSecond));
    // Rules out that the comparison above held only because both sides were negative.
    QVERIFY(dialog.Graph().cursor >= 0);

    // Samples go on arriving; the past moment stays shown, the slider's range grows.
    for (int k = 0; k < 3; ++k)
        QVERIFY(live.Tick());
    // Nine samples give a highest index of 8. The wait is needed because the range follows the
    // recording with a delay.
    QTRY_VERIFY_WITH_TIMEOUT(bar.Slider()->maximum() >= 8, kWait);
    // The three ticks updated the device but must not redraw the table with live values.
    QCOMPARE(TableText(dialog), tables[4]);
    QCOMPARE(dialog.Monitor().RecordedSamples(), 9);
    dialog.ProcessList().selectRow(0);
    QTest::keyClick(&dialog.ProcessList(), Qt::Key_K, Qt::ControlModifier);
    QVERIFY(prompts.messages.isEmpty());
    SaveScreenshot(dialog, QStringLiteral("lookback-session"));

    QTest::mouseClick(bar.LiveButton(), Qt::LeftButton);
    QVERIFY(!dialog.Monitor().IsShowingPast());
    QCOMPARE(dialog.windowTitle(), live_title);
    // A tick after the return has to reach the table again, which shows that the past no longer
    // holds it.
    QVERIFY(live.Tick());
    QVERIFY(TableText(dialog) != tables[4]);
    QCOMPARE(bar.Slider()->value(), bar.Slider()->maximum());
    dialog.Monitor().SetRecording(false);
    dialog.Monitor().Disconnect();
}

// An action logged at a known time must appear as a mark; choosing it must lead to the moment of
// that time and the process it names.
void LookBackWindowTest::markMovesToItsMomentAndSelectsItsProcess() {
    TempCurrentFolder folder;
    PromptScript prompts;
    const QString recording = folder.filePath(QStringLiteral("logs/[run]"));
    // The folder really exists here, unlike the names in the other tests, because the action log
    // is written into it. This must happen before the recording is shown.
    QVERIFY(QDir().mkpath(recording));
    SYSTEMTIME at{};
    // Samples are one second apart, so six seconds after the start is moment 6, the index expected
    // below.
    QVERIFY(FileTimeToSystemTime(fake_moments::kStart + 6 * fake_moments::kSecond, &at));
    ACTION_REQUEST kill;
    kill.action = ACTION::KILL_PROCESS;
    // Has to be a process contained in the samples, or no row could be selected.
    kill.target.pid = 104;
    kill.target.process_name = u"appe.exe";
    kill.target.has_process = true;
    QVERIFY(AppendActionLog(ToSTRING(QDir::toNativeSeparators(recording + QLatin1Char('/'))),
                            ActionLogLine(at, kill, u"")));

    CDlgKorvane dialog;
    dialog.resize(760, 560);
    dialog.show();
    dialog.LookBack().SetOpener(OpenerOf(MakeSamples(10), 10));
    QVERIFY(dialog.ShowRecording(QDir::toNativeSeparators(recording)));
    QComboBox* marks = dialog.TimeBarWidget().Marks();
    QCOMPARE(marks->count(), 1);
    QVERIFY(marks->itemText(0).contains(QStringLiteral("appe.exe")));
    marks->setCurrentIndex(0);
    emit marks->activated(0);
    QCOMPARE(dialog.LookBack().Index(), 6u);
    QCOMPARE(dialog.Sheet().currentIndex(), 1);
    const QModelIndexList selected = dialog.ProcessList().selectionModel()->selectedRows();
    // Checked before selected[0] is used; a failing QCOMPARE leaves the test function.
    QCOMPARE(selected.size(), 1);
    const auto* row = static_cast<const PROCESS*>(dialog.GetDisplayRow(selected[0].row()));
    QCOMPARE(row->GetProcessId(), 104u);
}

// An opener that returns null with a reason must lead to one message containing that reason, with
// no time bar and no past moment shown.
void LookBackWindowTest::openFailureIsSaidAndNothingChanges() {
    TempCurrentFolder folder;
    PromptScript prompts;
    CDlgKorvane dialog;
    dialog.show();
    dialog.LookBack().SetOpener([](const std::u16string&, std::string& error) {
        error = "it holds no look-back data";
        return std::unique_ptr<MOMENTS>();
    });
    prompts.recording_names.push_back(QStringLiteral("logs/[old]"));
    QTest::mouseClick(dialog.DevicePage().Control(CPropPageDevice::kOpenRecordingId),
                      Qt::LeftButton);
    QCOMPARE(prompts.messages.size(), 1);
    QVERIFY(prompts.messages[0].text.contains(QStringLiteral("it holds no look-back data")));
    QVERIFY(!dialog.TimeBarWidget().isVisible());
    QVERIFY(!dialog.Monitor().IsShowingPast());
}

// Supplies main() and runs the private slots. The .moc include after it is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(LookBackWindowTest)
#include "look_back_test.moc"
