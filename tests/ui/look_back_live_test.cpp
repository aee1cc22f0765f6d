// Looking back in the window at recordings the real programs made: the window's own
// session against the simulated agent, gone back to while it records, and a recording
// whose recorder was killed mid-way.
#include "lookback/moments.h"
#include "prompt_script.h"
#include "screenshots.h"
#include "simulated_agent.h"
#include "table_text.h"
#include "temp_current_folder.h"
#include "ui/main_window.h"
#include "ui/time_bar.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace {

constexpr int kWait = 60000;

// The window that keeps the table each live tick showed, by the sample's device time;
// a sample shown by several ticks keeps the last (thread names may come in between).
class RecordingDialog : public CDlgKorvane {
public:
    void OnTickProcessed() override {
        CDlgKorvane::OnTickProcessed();
        const DEVICE* device = Monitor().GetDevice(0);
        if (device && !Monitor().IsShowingPast())
            tables[device->GetNow()] = TableText(*this);
    }
    QMap<std::uint64_t, QString> tables;
};

QString OnlyRecording() {
    const QStringList folders =
        QDir(QStringLiteral("logs")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return folders.size() == 1 ? QDir(QStringLiteral("logs")).absoluteFilePath(folders[0])
                               : QString();
}

// What the recording's look-back data lets be shown now.
std::size_t ShowableMoments(const QString& folder) {
    std::string error;
    const std::unique_ptr<MOMENTS> moments = OpenMoments(folder.toStdU16String(), error);
    return moments ? moments->Count() : 0;
}

} // namespace

class LookBackLiveTest : public QObject {
    Q_OBJECT
private slots:
    void sessionMomentsShowWhatTheLiveWindowShowed();
    void recordingKilledMidWayOpens();
};

void LookBackLiveTest::sessionMomentsShowWhatTheLiveWindowShowed() {
    TempCurrentFolder folder;
    PromptScript prompts;
    SimulatedAgent agent(folder.filePath(QStringLiteral("agent.log")),
                         {QStringLiteral("--processes"), QStringLiteral("40")});
    QVERIFY(agent.Port());
    RecordingDialog dialog;
    dialog.resize(760, 560);
    dialog.show();
    dialog.OptionsPage().m_interval->setText(QStringLiteral("500"));
    dialog.DevicePage().m_port->setText(QString::number(agent.Port()));
    QTest::mouseClick(dialog.DevicePage().Control(1015), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.Monitor().GetConnectionState() == CONNECTION_CONNECTED, kWait);

    // Back from live once the recorder has written moments that can be shown.
    TimeBar& bar = dialog.TimeBarWidget();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.Monitor().RecordedSamples() >= 4, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(ShowableMoments(OnlyRecording()) >= 20, kWait);
    QTest::mouseClick(bar.BackButton(), Qt::LeftButton);
    QVERIFY(dialog.Monitor().IsShowingPast());
    QVERIFY(dialog.LookBack().IsSession());
    // Up to the newest moment, which the recorder has not written out yet.
    QCOMPARE(dialog.LookBack().Count(),
             static_cast<std::size_t>(dialog.Monitor().RecordedSamples()));
    bar.Slider()->setValue(bar.Slider()->maximum());
    QCOMPARE(TableText(dialog), dialog.tables[dialog.LookBack().Time()]);
    SaveScreenshot(dialog, QStringLiteral("lookback-session-newest"));
    // Moments from the third on: the first ones' thread names come after the sample.
    for (std::size_t k : {19, 2, 10, 11, 5}) {
        bar.Slider()->setValue(static_cast<int>(k));
        QCOMPARE(dialog.LookBack().Index(), k);
        const std::uint64_t time = dialog.LookBack().Time();
        QVERIFY(dialog.tables.contains(time));
        QCOMPARE(TableText(dialog), dialog.tables[time]);
    }
    // The recording went on meanwhile; Live returns to the newest sample.
    const int recorded = dialog.Monitor().RecordedSamples();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.Monitor().RecordedSamples() > recorded, kWait);
    dialog.Sheet().setCurrentIndex(2);
    QTest::qWait(50);
    SaveScreenshot(dialog, QStringLiteral("lookback-session-graphs"));
    QTest::mouseClick(bar.LiveButton(), Qt::LeftButton);
    QVERIFY(!dialog.Monitor().IsShowingPast());
    QTest::mouseClick(dialog.DevicePage().Control(1015), Qt::LeftButton);
    QCOMPARE(dialog.Monitor().GetConnectionState(), CONNECTION_DISCONNECTED);
}

void LookBackLiveTest::recordingKilledMidWayOpens() {
    TempCurrentFolder folder;
    PromptScript prompts;
    SimulatedAgent agent(folder.filePath(QStringLiteral("agent.log")),
                         {QStringLiteral("--processes"), QStringLiteral("40")});
    QVERIFY(agent.Port());
    QProcess record;
    record.start(QStringLiteral(VEXARO_CLI),
                 {QStringLiteral("record"), QStringLiteral("--port"), QString::number(agent.Port()),
                  QStringLiteral("--interval"), QStringLiteral("500")});
    QVERIFY(record.waitForStarted(kWait));
    // Killed once the recorder has written its first chunk of moments.
    QTRY_VERIFY_WITH_TIMEOUT(
        !OnlyRecording().isEmpty() &&
            QFileInfo(OnlyRecording() + QStringLiteral("/lookback.vxl")).size() > 16,
        kWait);
    record.kill(); // SIGKILL
    QVERIFY(record.waitForFinished(kWait));

    CDlgKorvane dialog;
    dialog.resize(760, 560);
    dialog.show();
    prompts.recording_names.push_back(QDir::toNativeSeparators(OnlyRecording()));
    QTest::mouseClick(dialog.DevicePage().Control(CPropPageDevice::kOpenRecordingId),
                      Qt::LeftButton);
    QVERIFY2(prompts.messages.isEmpty(),
             qPrintable(prompts.messages.isEmpty() ? QString() : prompts.messages[0].text));
    TimeBar& bar = dialog.TimeBarWidget();
    QVERIFY(bar.isVisible());
    QVERIFY(bar.Title()->text().startsWith(QStringLiteral("Recording of [")));
    QVERIFY(bar.Slider()->maximum() >= 9);
    QVERIFY(dialog.ProcessList().model()->rowCount() >= 40);
    bar.Slider()->setValue(bar.Slider()->maximum());
    QVERIFY(dialog.ProcessList().model()->rowCount() >= 40);
    QCOMPARE(dialog.Graph().cursor,
             static_cast<int>(dialog.Graph().FindSeries(GRAPH_CPU_KEY)->count) - 1);
    dialog.Sheet().setCurrentIndex(2);
    QTest::qWait(50);
    SaveScreenshot(dialog, QStringLiteral("lookback-killed-graphs"));
}

QTEST_MAIN(LookBackLiveTest)
#include "look_back_live_test.moc"
