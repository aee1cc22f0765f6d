// The window against the simulated agent: connecting through the button, the states
// and texts each step shows, commands reaching the agent, snapshot, report and capture.
#include "model/execobj.h"
#include "prompt_script.h"
#include "screenshots.h"
#include "simulated_agent.h"
#include "ui/dlg_korvane.h"
#include "ui/graph_legend_list.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kWait = 10000;

QString Text(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    return QString();
}

void ClickConnectButton(CDlgKorvane& dialog) {
    QTest::mouseClick(dialog.DevicePage().Control(1015), Qt::LeftButton);
}

// A port on which nothing listens.
quint16 ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace

class LiveTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void connectShowsDeviceAndDisconnectOffersReport();
    void failedConnects_data();
    void failedConnects();
    void cancelWhileConnecting();
    void agentOfAnotherVersionIsRefused();
    void takeSnapshotWritesFile();
    void killOnMixedSelectionSendsOneOfEach();
    void threadPriorityIsSentOnlyInRange();
    void loadCaptureOffersReport();
    void screenshotsWhileConnected();

private:
    bool Connect(CDlgKorvane& dialog, quint16 port);
    // Selects the first process row and the first thread row.
    bool SelectProcessAndThread(CDlgKorvane& dialog);
    bool SelectBusiestProcess(CDlgKorvane& dialog);
    QString LogPath() const { return m_folder->filePath(QStringLiteral("agent.log")); }

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_previousFolder;
};

void LiveTest::init() {
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_previousFolder = QDir::currentPath();
    QDir::setCurrent(m_folder->path());
}

void LiveTest::cleanup() {
    QDir::setCurrent(m_previousFolder);
    m_folder.reset();
}

bool LiveTest::Connect(CDlgKorvane& dialog, quint16 port) {
    dialog.DevicePage().m_port->setText(QString::number(port));
    ClickConnectButton(dialog);
    return QTest::qWaitFor(
        [&] {
            return dialog.Monitor().GetConnectionState() == CONNECTION_CONNECTED &&
                   dialog.ProcessList().Model()->ItemCount() > 0;
        },
        kWait);
}

void LiveTest::connectShowsDeviceAndDisconnectOffersReport() {
    SimulatedAgent agent(LogPath());
    QVERIFY(agent.Port());
    PromptScript prompts;
    CDlgKorvane dialog;
    dialog.show();
    QVERIFY(Connect(dialog, agent.Port()));

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dravix: 127.0.0.1"));
    QCOMPARE(Text(dialog.GetControl(1023)), QStringLiteral("Connection successful"));
    QCOMPARE(Text(dialog.DevicePage().Control(1015)), QStringLiteral("Disconnect"));
    struct Expect {
        int id;
        bool enabled;
    };
    const Expect connected[] = {{1000, false}, {1016, true},  {1021, true}, {1054, false},
                                {1051, true},  {1022, true},  {1037, true}, {1052, true},
                                {1035, false}, {1033, false}, {1041, true}};
    for (const Expect& e : connected)
        QVERIFY2(dialog.GetControl(e.id)->isEnabled() == e.enabled,
                 qPrintable(QString::number(e.id)));
    QTRY_VERIFY_WITH_TIMEOUT(
        Text(dialog.GetControl(1024)).startsWith(QStringLiteral("Number of processors: ")), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(Text(dialog.GetControl(1025)).contains(QStringLiteral("CPU load: ")),
                             kWait);
    QVERIFY(Text(dialog.GetControl(1030)).startsWith(QStringLiteral("CPU ")));
    QVERIFY(dialog.ProcessList()
                .Model()
                ->headerData(2, Qt::Horizontal)
                .toString()
                .startsWith(QStringLiteral("CPU ")));
    QTRY_VERIFY_WITH_TIMEOUT(agent.CountLogLines(QStringLiteral("REC_REQUEST_SAMPLE value=")) >= 2,
                             kWait);
    QVERIFY(dialog.Graph().FindSeries(1) && dialog.Graph().FindSeries(2));

    prompts.answers.push_back(UserPrompts::Answer::No);
    ClickConnectButton(dialog);
    QCOMPARE(dialog.Monitor().GetConnectionState(), CONNECTION_DISCONNECTED);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dravix"));
    QCOMPARE(Text(dialog.GetControl(1023)), QStringLiteral("Disconnected"));
    QCOMPARE(Text(dialog.DevicePage().Control(1015)), QStringLiteral("Connect"));
    QVERIFY(dialog.GetControl(1054)->isEnabled());
    QVERIFY(!dialog.GetControl(1022)->isEnabled());
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages[0].caption, QStringLiteral("Saved"));
    QVERIFY(prompts.messages[0].text.startsWith(QStringLiteral("Created file:\n\n")));
    QVERIFY(prompts.messages[0].text.endsWith(QStringLiteral("index.html\n\nOpen?")));
}

void LiveTest::failedConnects_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("status");
    QTest::newRow("closed port") << QStringLiteral("127.0.0.1")
                                 << QStringLiteral(
                                        "Failed to connect. Error: 111 (Connection refused)");
    QTest::newRow("address that is no known host")
        << QStringLiteral("300.1.2.3")
        << QStringLiteral("Failed to connect. Error: 0 (unknown host: ");
}

void LiveTest::failedConnects() {
    QFETCH(QString, address);
    QFETCH(QString, status);
    CDlgKorvane dialog;
    dialog.DevicePage().m_ip->setText(address);
    dialog.DevicePage().m_port->setText(QString::number(ClosedPort()));
    ClickConnectButton(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(Text(dialog.GetControl(1023)).startsWith(status), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(Text(dialog.DevicePage().Control(1015)), QStringLiteral("Connect"),
                              kWait);
    QVERIFY(dialog.GetControl(1000)->isEnabled());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dravix"));
}

// The hand-over waits for the next poll tick, so a Cancel in the same turn always
// comes first; nothing of that attempt may show up afterwards.
void LiveTest::cancelWhileConnecting() {
    SimulatedAgent agent(LogPath());
    QVERIFY(agent.Port());
    CDlgKorvane dialog;
    dialog.DevicePage().m_port->setText(QString::number(agent.Port()));
    ClickConnectButton(dialog);
    QCOMPARE(Text(dialog.DevicePage().Control(1015)), QStringLiteral("Cancel"));
    QVERIFY(!dialog.GetControl(1000)->isEnabled());
    ClickConnectButton(dialog);
    QCOMPARE(Text(dialog.DevicePage().Control(1015)), QStringLiteral("Connect"));
    QVERIFY(dialog.GetControl(1000)->isEnabled());
    QCOMPARE(dialog.Monitor().m_connect.state, std::uint8_t(0));
    QVERIFY(!dialog.Monitor().m_connect.thread);
    QTest::qWait(700);
    QCOMPARE(dialog.Monitor().GetConnectionState(), CONNECTION_DISCONNECTED);
    QVERIFY(!dialog.GetDevice(0));
    QCOMPARE(Text(dialog.DevicePage().Control(1015)), QStringLiteral("Connect"));
}

void LiveTest::agentOfAnotherVersionIsRefused() {
    SimulatedAgent agent(LogPath(), {QStringLiteral("--protocol-version"), QStringLiteral("150")});
    QVERIFY(agent.Port());
    PromptScript prompts;
    CDlgKorvane dialog;
    dialog.DevicePage().m_port->setText(QString::number(agent.Port()));
    ClickConnectButton(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(!prompts.messages.isEmpty(), kWait);
    QCOMPARE(prompts.messages[0].caption, QStringLiteral("Error"));
    QCOMPARE(prompts.messages[0].icon, UserPrompts::Icon::Warning);
    QVERIFY(!prompts.messages[0].text.isEmpty());
    QCOMPARE(dialog.Monitor().GetConnectionState(), CONNECTION_DISCONNECTED);
    QCOMPARE(Text(dialog.DevicePage().Control(1015)), QStringLiteral("Connect"));
}

void LiveTest::takeSnapshotWritesFile() {
    SimulatedAgent agent(LogPath());
    PromptScript prompts;
    CDlgKorvane dialog;
    QVERIFY(Connect(dialog, agent.Port()));
    QTest::mouseClick(dialog.GetControl(1022), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!prompts.messages.isEmpty(), kWait);
    const auto& offer = prompts.messages[0];
    QCOMPARE(offer.caption, QStringLiteral("Saved"));
    QVERIFY(offer.text.startsWith(QStringLiteral("Saved snapshot to file snapshot[")));
    QVERIFY(offer.text.endsWith(QStringLiteral(".csv\n\nOpen file?")));
    const QStringList files = QDir().entryList({QStringLiteral("snapshot*.csv")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QVERIFY(QFileInfo(files[0]).size() > 100);
}

// The busiest process row and the thread row after it: curves that leave the bottom edge.
bool LiveTest::SelectBusiestProcess(CDlgKorvane& dialog) {
    int busiest = -1;
    float most = -1;
    for (int i = 0; i < dialog.ProcessList().Model()->ItemCount(); ++i) {
        const EXECOBJ* row = dialog.GetDisplayRow(i);
        if (row->kind == EXECOBJ_PROCESS &&
            static_cast<const PROCESS*>(row)->GetCpu(false) > most) {
            most = static_cast<const PROCESS*>(row)->GetCpu(false);
            busiest = i;
        }
    }
    CListCtrl2& list = dialog.ProcessList();
    list.clearSelection();
    for (int row : {busiest, busiest + 1})
        list.selectionModel()->select(list.Model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return most > 1;
}

bool LiveTest::SelectProcessAndThread(CDlgKorvane& dialog) {
    auto* threads = qobject_cast<QCheckBox*>(dialog.GetControl(1032));
    QTest::mouseClick(threads, Qt::LeftButton, {}, QPoint(5, threads->height() / 2));
    const bool shown = QTest::qWaitFor(
        [&] {
            for (int i = 0; i < dialog.ProcessList().Model()->ItemCount(); ++i) {
                const EXECOBJ* row = dialog.GetDisplayRow(i);
                if (row && row->kind == EXECOBJ_THREAD)
                    return true;
            }
            return false;
        },
        kWait);
    if (!shown)
        return false;
    // Stop the ticks so the rows stay where they are while the test acts on them.
    dialog.Timer(1).stop();
    int process_row = -1;
    int thread_row = -1;
    for (int i = 0; i < dialog.ProcessList().Model()->ItemCount(); ++i) {
        const EXECOBJ* row = dialog.GetDisplayRow(i);
        int& slot = row->kind == EXECOBJ_PROCESS ? process_row : thread_row;
        if (slot < 0)
            slot = i;
    }
    CListCtrl2& list = dialog.ProcessList();
    list.clearSelection();
    for (int row : {process_row, thread_row})
        list.selectionModel()->select(list.Model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return process_row >= 0 && thread_row >= 0;
}

void LiveTest::killOnMixedSelectionSendsOneOfEach() {
    SimulatedAgent agent(LogPath());
    CDlgKorvane dialog;
    dialog.show();
    QVERIFY(Connect(dialog, agent.Port()));
    QVERIFY(SelectProcessAndThread(dialog));
    QTest::keyClick(&dialog.ProcessList(), Qt::Key_K, Qt::ControlModifier);
    // The agent logs each record as it arrives ("value=") and then what it did.
    QTRY_COMPARE_WITH_TIMEOUT(agent.CountLogLines(QStringLiteral("REC_KILL_THREAD value=")), 1,
                              kWait);
    QTRY_COMPARE_WITH_TIMEOUT(agent.CountLogLines(QStringLiteral("REC_KILL_PROCESS value=")), 1,
                              kWait);
}

void LiveTest::threadPriorityIsSentOnlyInRange() {
    SimulatedAgent agent(LogPath());
    PromptScript prompts;
    CDlgKorvane dialog;
    dialog.show();
    QVERIFY(Connect(dialog, agent.Port()));
    QVERIFY(SelectProcessAndThread(dialog));
    // One question per selected row; only the thread row with 1 to 255 sends.
    prompts.priorities = {0, 256, std::nullopt, 200, 7, std::nullopt};
    for (int round = 0; round < 3; ++round)
        QTest::keyClick(&dialog.ProcessList(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(prompts.priority_questions, 6);
    const QString sent = QStringLiteral("REC_SET_THREAD_PRIORITY value=.* priority=%1$");
    QTRY_COMPARE_WITH_TIMEOUT(agent.CountLogLines(sent.arg(200)), 1, kWait);
    QTest::qWait(300);
    QCOMPARE(agent.CountLogLines(sent.arg(200)), 1);
    QCOMPARE(agent.CountLogLines(sent.arg(7)), 0);
    QCOMPARE(agent.CountLogLines(sent.arg(0)), 0);
    QCOMPARE(agent.CountLogLines(sent.arg(256)), 0);
}

void LiveTest::loadCaptureOffersReport() {
    const QString capture =
        m_folder->filePath(QStringLiteral("capture[2026-12-16--10-00-00-000].vxr"));
    QProcess writer;
    writer.start(SimulatedAgent::Program(), {QStringLiteral("--write-capture"), capture,
                                             QStringLiteral("--steps"), QStringLiteral("20")});
    QVERIFY(writer.waitForFinished(30000));
    QCOMPARE(writer.exitCode(), 0);
    PromptScript prompts;
    prompts.file_names.push_back(capture);
    CDlgKorvane dialog;
    QTest::mouseClick(dialog.GetControl(1054), Qt::LeftButton);
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages[0].caption, QStringLiteral("Saved"));
    QVERIFY(prompts.messages[0].text.startsWith(QStringLiteral("Created file:\n\n")));
    const QString index = prompts.messages[0].text.section(QLatin1Char('\n'), 2, 2);
    QVERIFY2(QFileInfo::exists(index), qPrintable(index));
}

void LiveTest::screenshotsWhileConnected() {
    SimulatedAgent agent(LogPath());
    PromptScript prompts;
    CDlgKorvane dialog;
    dialog.show();
    dialog.resize(640, 480);
    QVERIFY(Connect(dialog, agent.Port()));
    dialog.Monitor().m_redCpu = 2;
    QVERIFY(SelectProcessAndThread(dialog));
    dialog.Timer(1).start(250);
    QVERIFY(QTest::qWaitFor([&] { return SelectBusiestProcess(dialog); }, kWait));
    QTest::keyClick(&dialog.ProcessList(), Qt::Key_P, Qt::ControlModifier);
    // Longer runs show a fuller graph when screenshots are wanted.
    const int seconds = qEnvironmentVariableIntValue("VEXARO_SCREENSHOT_SECONDS");
    QTest::qWait(1000 * (seconds > 0 ? seconds : 3));
    for (int page = 0; page < dialog.Sheet().count(); ++page) {
        dialog.Sheet().setCurrentIndex(page);
        QTest::qWait(300);
        SaveScreenshot(dialog, QStringLiteral("live-%1").arg(dialog.Sheet().tabText(page)));
    }
    QCOMPARE(dialog.GraphsPage().Legend()->count(), 2);
    prompts.answers.push_back(UserPrompts::Answer::No);
}

QTEST_MAIN(LiveTest)
#include "live_test.moc"
