// The window against the simulated agent: connecting through the button, the states
// and texts each step shows, commands reaching the agent, snapshot, report and capture.
#include "../controller/monitor_access.h"
#include "model/process.h"
#include "prompt_script.h"
#include "screenshots.h"
#include "simulated_agent.h"
#include "temp_current_folder.h"
#include "ui/cell_text.h"
#include "ui/graph_legend_list.h"
#include "ui/main_window.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs the real window against a simulated agent and checks both ends: what the window shows, and
// what the agent writes to its log. A test usually starts an agent, queues answers in a
// PromptScript for the questions to come, connects through the button and then sends clicks or
// keys. The window polls on a timer, so results that depend on the agent are awaited for up to
// kWait milliseconds, while answers given within the click or key press are checked at once. Rows
// move while the timer runs, so tests keep pids and tids and look rows up again.
constexpr int kWait = 10000;

// The window whose process table model is checked after every change the poll ticks make
// to it (rows added and removed, cells and headers changed): a signal that does not match
// what the model then answers fails the test.
class CheckedDialog : public CDlgKorvane {
public:
    // As a member of the derived class it is built after the dialog it watches and destroyed
    // before it, so the model exists for the tester's whole life.
    QAbstractItemModelTester tester{ProcessList().Model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest};
};

// Gives an empty string for other kinds of control and also for null, since qobject_cast passes
// null through.
QString Text(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    return QString();
}

// One button serves the whole cycle: its text goes from Connect to Cancel, Disconnect or
// Reconnect, and a click does what the text says.
void ClickConnectButton(CDlgKorvane& dialog) {
    QTest::mouseClick(dialog.DevicePage().Control(1015), Qt::LeftButton);
}

// A port on which nothing listens.
quint16 ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port asked for is 0 and the system picks a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // Reads back the port that the system picked. The socket never listens, so a connection to it
    // is refused.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    // The port is in network byte order. Port 50000 is 0xC350; read without the swap on a
    // little-endian machine it would be 0x50C3, or 20675.
    return ntohs(address.sin_port);
}

// The row of process `pid` in the table; -1 when it is not there.
int RowOfProcess(CDlgKorvane& dialog, quint32 pid) {
    for (int i = 0; i < dialog.ProcessList().Model()->ItemCount(); ++i) {
        const EXECOBJ* row = dialog.GetDisplayRow(i);
        // The kind is checked before the cast, because the same list holds thread rows as well.
        if (row && row->kind == EXECOBJ_PROCESS &&
            static_cast<const PROCESS*>(row)->GetProcessId() == pid)
            return i;
    }
    return -1;
}

// The first process row other than the agent's own.
int FirstOtherProcessRow(CDlgKorvane& dialog, int after = -1) {
    // By default the search starts at row 0. Passing an earlier result as the second argument
    // finds the next process after it.
    for (int i = after + 1; i < dialog.ProcessList().Model()->ItemCount(); ++i) {
        const EXECOBJ* row = dialog.GetDisplayRow(i);
        if (row && row->kind == EXECOBJ_PROCESS &&
            QString::fromStdU16String(static_cast<const PROCESS*>(row)->GetName()) !=
                QStringLiteral("tarvik.exe"))
            return i;
    }
    return -1;
}

// The row must be a process row: the cast is not checked. Callers pass what FirstOtherProcessRow
// found.
quint32 PidOfRow(CDlgKorvane& dialog, int row) {
    return static_cast<const PROCESS*>(dialog.GetDisplayRow(row))->GetProcessId();
}

// One number per fully selected row, in the order the selection model gives them, which need not
// be ascending.
QList<int> SelectedRows(CListCtrl2& list) {
    QList<int> rows;
    for (const QModelIndex& index : list.selectionModel()->selectedRows())
        rows.append(index.row());
    return rows;
}

// Right-clicks `row`, notes which commands the menu offers, and chooses `command`.
QMap<int, bool> ChooseInMenu(CListCtrl2& list, int row, int command) {
    QMap<int, bool> enabled;
    // The right click below does not return until the menu has closed, so the menu has to be
    // worked from a timer that fires meanwhile.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Null until the menu is open; the timer then simply tries again 20 ms later.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Stopped first, so that events run by the command cannot enter this function a second
        // time.
        poll.stop();
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            // Keyed by command number. The caller can tell a disabled command from one that the
            // menu does not have.
            enabled[action->data().toInt()] = action->isEnabled();
            if (action->data().toInt() == command)
                chosen = action;
        }
        // Closed before the command runs, so a question it asks does not open while the menu is
        // still up.
        menu->close();
        if (chosen && chosen->isEnabled())
            chosen->trigger();
    });
    poll.start();
    const QModelIndex index = list.Model()->index(row, 0);
    // A row that is scrolled out of view has a rectangle outside the viewport, and the click would
    // miss it.
    list.scrollTo(index);
    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, list.visualRect(index).center());
    // Already filled: the timer's function ran while the click was being handled.
    return enabled;
}

// The process and the thread selected, as the agent's log writes identifiers.
struct Chosen {
    // Kept as decimal text, ready to go into the patterns searched for in the log.
    QString pid;
    QString tid;
    // Stays -1 until a thread row is found.
    int thread_row = -1;
    // True only when both a process and a thread were found.
    explicit operator bool() const { return !pid.isEmpty() && !tid.isEmpty(); }
};

// The window against a simulated agent.
struct Session {
    explicit Session(const QString& log_path) : agent(log_path) {}
    // The order of the members matters. They are destroyed from the last to the first, so the
    // dialog goes while the agent and the prompts it uses still exist.
    SimulatedAgent agent;
    PromptScript prompts;
    CheckedDialog dialog;
    Chosen chosen;
};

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
    void threadPriorityReachesTheThreadChosenBeforeTheDialog();
    void shortcuts_data();
    void shortcuts();
    void loadCaptureOffersReport();
    void commandsFollowTheChosenProcess_data();
    void commandsFollowTheChosenProcess();
    void rightClickOutsideTheSelectionChoosesThatRowAlone();
    void closingWhileConnectedAsksAndSavesTheRecording();
    void processesPageFiltersSortsAtOnceAndConfirms();
    void plottingManyRowsAsksFirst();
    void lostConnectionIsSaidAndComesBack();
    void screenshotsWhileConnected();

private:
    // Returns once the window is connected and has rows, or false after kWait.
    bool Connect(CDlgKorvane& dialog, quint16 port);
    // Shows threads and selects the first process row and the first thread row; the
    // poll timer keeps running.
    Chosen SelectProcessAndThread(CDlgKorvane& dialog);
    // Shows the window, connects and selects as SelectProcessAndThread.
    bool StartWithSelection(Session& session);
    // Needs thread rows to be shown, since it also selects the row below the process.
    bool SelectBusiestProcess(CDlgKorvane& dialog);
    // Lies in the folder of the running test, so each test counts lines in a log of its own.
    QString LogPath() const { return m_folder->filePath(QStringLiteral("agent.log")); }

    std::unique_ptr<TempCurrentFolder> m_folder;
};

void LiveTest::init() {
    m_folder = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_folder->isValid());
}

// Runs after the test's own objects are gone, so no dialog or agent is still using the folder.
void LiveTest::cleanup() {
    m_folder.reset();
}

bool LiveTest::Connect(CDlgKorvane& dialog, quint16 port) {
    // Only the port is set; the address stays the default, which is the local machine.
    dialog.DevicePage().m_port->setText(QString::number(port));
    ClickConnectButton(dialog);
    return QTest::qWaitFor(
        [&] {
            // Being connected is not enough: the rows come with the first sample, a little later,
            // and callers read them right away.
            return dialog.Monitor().GetConnectionState() == CONNECTION_CONNECTED &&
                   dialog.ProcessList().Model()->ItemCount() > 0;
        },
        kWait);
}

void LiveTest::connectShowsDeviceAndDisconnectOffersReport() {
    SimulatedAgent agent(LogPath());
    // Port 0 means that the agent did not start.
    QVERIFY(agent.Port());
    PromptScript prompts;
    CheckedDialog dialog;
    dialog.show();
    QVERIFY(Connect(dialog, agent.Port()));

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dravix: 127.0.0.1"));
    // The agent's priority is set once connected, quietly: the line keeps saying that the
    // connection succeeded.
    QTRY_VERIFY_WITH_TIMEOUT(
        agent.CountLogLines(QStringLiteral("REC_SET_THREAD_PRIORITY .* priority=100$")) > 0, kWait);
    QCOMPARE(Text(dialog.GetControl(1023)), QStringLiteral("Connection successful"));
    QCOMPARE(Text(dialog.DevicePage().Control(1015)), QStringLiteral("Disconnect"));
    struct Expect {
        int id;
        bool enabled;
    };
    // What may be used while connected. For instance, 1022 takes a snapshot and needs a
    // connection, while 1054 loads a capture and is shut until the connection ends.
    const Expect connected[] = {{1000, false}, {1016, true},  {1021, true}, {1054, false},
                                {1051, true},  {1022, true},  {1037, true}, {1052, true},
                                {1035, false}, {1033, false}, {1041, true}};
    for (const Expect& e : connected)
        QVERIFY2(dialog.GetControl(e.id)->isEnabled() == e.enabled,
                 qPrintable(QString::number(e.id)));
    // These texts need data from the agent, so they appear some ticks after the connection does.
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
    // A second request shows that polling goes on after the first answer.
    QTRY_VERIFY_WITH_TIMEOUT(agent.CountLogLines(QStringLiteral("REC_REQUEST_SAMPLE value=")) >= 2,
                             kWait);
    // Curves 1 and 2 are there without the user having plotted anything.
    QVERIFY(dialog.Graph().FindSeries(1) && dialog.Graph().FindSeries(2));

    // Queued before the click, because the question whether to open the report is asked while the
    // click is still being handled.
    prompts.answers.push_back(UserPrompts::Answer::No);
    ClickConnectButton(dialog);
    // Checked without waiting: disconnecting is complete when the click returns.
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
    // 111 is the Linux number for a refused connection.
    QTest::newRow("closed port") << QStringLiteral("127.0.0.1")
                                 << QStringLiteral(
                                        "Failed to connect. Error: 111 (Connection refused)");
    // 300 is too large for a part of an IPv4 address, so the text is looked up as a host name. The
    // expected status stops at the colon, because the resolver's own words follow.
    QTest::newRow("address that is no known host")
        << QStringLiteral("300.1.2.3")
        << QStringLiteral("Failed to connect. Error: 0 (unknown host: ");
}

void LiveTest::failedConnects() {
    QFETCH(QString, address);
    QFETCH(QString, status);
    CheckedDialog dialog;
    const QString port = QString::number(ClosedPort());
    dialog.DevicePage().m_ip->setText(address);
    dialog.DevicePage().m_port->setText(port);
    ClickConnectButton(dialog);
    // The line names the address and port that failed.
    QTRY_VERIFY_WITH_TIMEOUT(
        Text(dialog.GetControl(1023))
            .startsWith(address + QLatin1Char(':') + port + QStringLiteral(": ") + status),
        kWait);
    // After a failure the button offers to connect again, and the controls that were locked for
    // the attempt open up.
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
    CheckedDialog dialog;
    dialog.DevicePage().m_port->setText(QString::number(agent.Port()));
    ClickConnectButton(dialog);
    // Read straight after the click, with no event processed in between, so the attempt cannot
    // have finished yet.
    QCOMPARE(Text(dialog.DevicePage().Control(1015)), QStringLiteral("Cancel"));
    QVERIFY(!dialog.GetControl(1000)->isEnabled());
    // The same button now cancels.
    ClickConnectButton(dialog);
    QCOMPARE(Text(dialog.DevicePage().Control(1015)), QStringLiteral("Connect"));
    QVERIFY(dialog.GetControl(1000)->isEnabled());
    // State 0 and no thread: the attempt is cleaned up within the click and not at some later
    // tick.
    QCOMPARE(MONITOR_TEST_ACCESS::Connection(dialog.Monitor()).state, std::uint8_t(0));
    QVERIFY(!MONITOR_TEST_ACCESS::Connection(dialog.Monitor()).thread);
    // Gives the poll timer time for several ticks, in which a late hand-over of the cancelled
    // connection would show.
    QTest::qWait(700);
    QCOMPARE(dialog.Monitor().GetConnectionState(), CONNECTION_DISCONNECTED);
    QVERIFY(!dialog.GetDevice(0));
    QCOMPARE(Text(dialog.DevicePage().Control(1015)), QStringLiteral("Connect"));
}

void LiveTest::agentOfAnotherVersionIsRefused() {
    // The agent announces a version that the window does not accept.
    SimulatedAgent agent(LogPath(), {QStringLiteral("--protocol-version"), QStringLiteral("150")});
    QVERIFY(agent.Port());
    PromptScript prompts;
    CheckedDialog dialog;
    dialog.DevicePage().m_port->setText(QString::number(agent.Port()));
    ClickConnectButton(dialog);
    // The versions are compared after the connection is made, so the message comes later than the
    // click.
    QTRY_VERIFY_WITH_TIMEOUT(!prompts.messages.isEmpty(), kWait);
    QCOMPARE(prompts.messages[0].caption, QStringLiteral("Error"));
    QCOMPARE(prompts.messages[0].icon, UserPrompts::Icon::Warning);
    QVERIFY(!prompts.messages[0].text.isEmpty());
    // The refusal ends the connection, and the button is back at its starting text.
    QCOMPARE(dialog.Monitor().GetConnectionState(), CONNECTION_DISCONNECTED);
    QCOMPARE(Text(dialog.DevicePage().Control(1015)), QStringLiteral("Connect"));
    // A refused connection recorded nothing, and leaves no folder behind.
    QVERIFY(QDir(QStringLiteral("logs")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

void LiveTest::takeSnapshotWritesFile() {
    SimulatedAgent agent(LogPath());
    PromptScript prompts;
    CheckedDialog dialog;
    QVERIFY(Connect(dialog, agent.Port()));
    QTest::mouseClick(dialog.GetControl(1022), Qt::LeftButton);
    // The file is written some time after the click; the offer to open it shows that it is
    // complete enough to look at.
    QTRY_VERIFY_WITH_TIMEOUT(!prompts.messages.isEmpty(), kWait);
    const auto& offer = prompts.messages[0];
    QCOMPARE(offer.caption, QStringLiteral("Saved"));
    QVERIFY(offer.text.startsWith(QStringLiteral("Saved snapshot to file snapshot[")));
    QVERIFY(offer.text.endsWith(QStringLiteral(".csv\n\nOpen file?")));
    // Looks in the current folder, which is new for this test, so the one file found must come
    // from this click.
    const QStringList files = QDir().entryList({QStringLiteral("snapshot*.csv")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    // More than a bare heading would take.
    QVERIFY(QFileInfo(files[0]).size() > 100);
}

// The busiest process row and the thread row after it: curves that leave the bottom edge.
bool LiveTest::SelectBusiestProcess(CDlgKorvane& dialog) {
    int busiest = -1;
    // Starts below zero so that a process with no CPU load at all can still be chosen.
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
    // With threads shown, the row after a process holds one of its threads, so busiest + 1 gives a
    // process and a thread together.
    for (int row : {busiest, busiest + 1})
        list.selectionModel()->select(list.Model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // False while nothing uses more than 1, which lets a caller try again until a later sample
    // shows some load.
    return most > 1;
}

Chosen LiveTest::SelectProcessAndThread(CDlgKorvane& dialog) {
    auto* threads = qobject_cast<QCheckBox*>(dialog.GetControl(1032));
    // Clicks near the left edge, where the box is. The control may be wider than its text, and a
    // click in the middle could then hit nothing.
    QTest::mouseClick(threads, Qt::LeftButton, {}, QPoint(5, threads->height() / 2));
    // The rows are rebuilt by a later tick, so the click alone does not bring the threads.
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
    Chosen chosen;
    // The empty result counts as false, so the caller's check fails there.
    if (!shown)
        return chosen;
    int process_row = -1;
    // No events run in this loop or in the selection below, so the row numbers found here still
    // hold when they are selected.
    for (int i = 0; i < dialog.ProcessList().Model()->ItemCount(); ++i) {
        const EXECOBJ* row = dialog.GetDisplayRow(i);
        // Takes the first row of each kind and passes over the rest.
        if (row->kind == EXECOBJ_PROCESS && process_row < 0) {
            process_row = i;
            chosen.pid = QString::number(static_cast<const PROCESS*>(row)->GetProcessId());
        } else if (row->kind == EXECOBJ_THREAD && chosen.thread_row < 0) {
            chosen.thread_row = i;
            chosen.tid = QString::number(static_cast<const THREAD*>(row)->GetThreadId());
        }
    }
    CListCtrl2& list = dialog.ProcessList();
    list.clearSelection();
    // The Select flag adds to the selection without clearing it, so both rows end up selected;
    // that is why it was cleared just before.
    for (int row : {process_row, chosen.thread_row})
        list.selectionModel()->select(list.Model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return chosen;
}

// Shows, connects and selects in this order: there are no rows to select before the first sample.
// False means that one of the steps ran out of time.
bool LiveTest::StartWithSelection(Session& session) {
    session.dialog.show();
    if (!Connect(session.dialog, session.agent.Port()))
        return false;
    session.chosen = SelectProcessAndThread(session.dialog);
    return bool(session.chosen);
}

void LiveTest::killOnMixedSelectionSendsOneOfEach() {
    Session session(LogPath());
    QVERIFY(StartWithSelection(session));
    SimulatedAgent& agent = session.agent;
    CDlgKorvane& dialog = session.dialog;
    const Chosen& chosen = session.chosen;
    // One answer, for one question about both rows together.
    session.prompts.answers.push_back(UserPrompts::Answer::Yes);
    QTest::keyClick(&dialog.ProcessList(), Qt::Key_K, Qt::ControlModifier);
    // The agent logs each record as it arrives ("value=") and then what it did.
    QCOMPARE(session.prompts.messages.size(), 1);
    QVERIFY(session.prompts.messages[0].text.startsWith(QStringLiteral("Kill these 2?\n\n")));
    // The space after the number keeps thread 12 from matching a line about thread 123.
    QTRY_COMPARE_WITH_TIMEOUT(
        agent.CountLogLines(QStringLiteral("REC_KILL_THREAD value=%1 ").arg(chosen.tid)), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(
        agent.CountLogLines(QStringLiteral("REC_KILL_PROCESS value=%1 ").arg(chosen.pid)), 1,
        kWait);
    // Two records in all, so neither row was sent twice and the threads of the killed process were
    // not sent one by one. The pattern asks for "value=" because the log has a second line for
    // what was done.
    QCOMPARE(agent.CountLogLines(QStringLiteral("REC_KILL_\\w+ value=")), 2);
    QVERIFY(Text(dialog.GetControl(1023)).startsWith(QStringLiteral("Sent kill-")));
}

void LiveTest::threadPriorityIsSentOnlyInRange() {
    Session session(LogPath());
    QVERIFY(StartWithSelection(session));
    SimulatedAgent& agent = session.agent;
    PromptScript& prompts = session.prompts;
    CDlgKorvane& dialog = session.dialog;
    const Chosen& chosen = session.chosen;
    // One question per command, for the thread row only; a value out of range is said.
    prompts.priorities = {0, 256, std::nullopt, 200};
    // The answers are used in order: 0 and 256 are out of range, the third cancels, and 200 is
    // valid.
    for (int round = 0; round < 4; ++round)
        QTest::keyClick(&dialog.ProcessList(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(prompts.priority_questions, 4);
    int told = 0;
    for (const auto& message : prompts.messages)
        told += message.text.startsWith(QStringLiteral("A thread priority is a number from 1"));
    // Only 0 and 256 are answered with a message. Cancelling is silent.
    QCOMPARE(told, 2);
    const QString sent = QStringLiteral("REC_SET_THREAD_PRIORITY value=%1 .* priority=%2$");
    QTRY_COMPARE_WITH_TIMEOUT(agent.CountLogLines(sent.arg(chosen.tid).arg(200)), 1, kWait);
    // A record that should not have been sent gets time to arrive before the count.
    QTest::qWait(300);
    // The priority of 100 that is set after connecting is not among the values listed, so it does
    // not disturb the count.
    QCOMPARE(
        agent.CountLogLines(QStringLiteral("REC_SET_THREAD_PRIORITY .* priority=(200|7|0|256)$")),
        1);
}

// Reversing the order while the dialog is open puts another row where the thread was.
void LiveTest::threadPriorityReachesTheThreadChosenBeforeTheDialog() {
    Session session(LogPath());
    QVERIFY(StartWithSelection(session));
    SimulatedAgent& agent = session.agent;
    PromptScript& prompts = session.prompts;
    CDlgKorvane& dialog = session.dialog;
    const Chosen& chosen = session.chosen;
    CListCtrl2& list = dialog.ProcessList();
    // Leaves the thread as the only selected row, so one question and one record are expected.
    list.clearSelection();
    list.selectRow(chosen.thread_row);
    // Serves only for comparing addresses with the row's later occupant and is not read through.
    const EXECOBJ* before = dialog.GetDisplayRow(chosen.thread_row);
    bool moved = false;
    // Runs while the priority question is open, between choosing the thread and giving the value.
    prompts.while_asking = [&] {
        // Sorting by the mode already in use turns the direction round.
        dialog.SortDisplayList(MONITOR_TEST_ACCESS::ShownList(dialog.Monitor())->sort_mode);
        moved = QTest::qWaitFor(
            [&] {
                const EXECOBJ* now = dialog.GetDisplayRow(chosen.thread_row);
                return now && now != before;
            },
            kWait);
    };
    prompts.priorities = {9};
    QTest::keyClick(&list, Qt::Key_T, Qt::ControlModifier);
    // If the row had not changed hands, the test would pass without having shown anything.
    QVERIFY(moved);
    QTRY_COMPARE_WITH_TIMEOUT(
        agent.CountLogLines(
            QStringLiteral("REC_SET_THREAD_PRIORITY value=%1 .* priority=9$").arg(chosen.tid)),
        1, kWait);
    // Together with the check above: one record with priority 9, and it went to the thread chosen
    // first.
    QCOMPARE(agent.CountLogLines(QStringLiteral("REC_SET_THREAD_PRIORITY .* priority=9$")), 1);
}

void LiveTest::shortcuts_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("record"); // %1: the process, %2: the thread chosen
    QTest::newRow("C clones the process")
        << int(Qt::Key_C) << QStringLiteral("REC_CLONE_PROCESS value=%1 ");
    QTest::newRow("R restarts the process")
        << int(Qt::Key_R) << QStringLiteral("REC_RESTART_PROCESS value=%1 ");
    // Uses %2, so it also shows that a thread command takes the thread row and not the process
    // row.
    QTest::newRow("N suspends the thread")
        << int(Qt::Key_N) << QStringLiteral("REC_SUSPEND_THREAD value=%2 ");
    QTest::newRow("M resumes the thread")
        << int(Qt::Key_M) << QStringLiteral("REC_RESUME_THREAD value=%2 ");
    // The text passes through two layers of escaping: four backslashes in the source are two in
    // the pattern, which match one in the log, as in \bin\tool.exe.
    QTest::newRow("S asks once, starts what was given")
        << int(Qt::Key_S)
        << QStringLiteral("REC_START_PROCESS value=0 .* path=\"\\\\bin\\\\tool.exe\"$");
    // No record is expected, which tells the test to check the selection instead.
    QTest::newRow("A selects every row") << int(Qt::Key_A) << QString();
}

// Each shortcut on a selection of one process row and one thread row, ticks running.
void LiveTest::shortcuts() {
    QFETCH(int, key);
    QFETCH(QString, record);
    Session session(LogPath());
    // One path and then a cancel, so a second question would be counted and not start another
    // process.
    session.prompts.paths = {QStringLiteral("\\bin\\tool.exe"), std::nullopt};
    QVERIFY(StartWithSelection(session));
    SimulatedAgent& agent = session.agent;
    CDlgKorvane& dialog = session.dialog;
    const Chosen& chosen = session.chosen;
    CListCtrl2& list = dialog.ProcessList();
    QTest::keyClick(&list, Qt::Key(key), Qt::ControlModifier);
    if (record.isEmpty()) {
        QCOMPARE(list.selectionModel()->selectedRows().size(), list.Model()->ItemCount());
        return;
    }
    // Uses replace and not arg: arg fills the lowest marker present, so in a text that has only %2
    // the first call would put the pid where the tid belongs.
    const QString expected = QString(record)
                                 .replace(QStringLiteral("%1"), chosen.pid)
                                 .replace(QStringLiteral("%2"), chosen.tid);
    QTRY_COMPARE_WITH_TIMEOUT(agent.CountLogLines(expected), 1, kWait);
    // The start command asks for the path once, although two rows are selected; the other commands
    // do not ask at all.
    QVERIFY(session.prompts.start_path_questions <= 1);
    QTest::qWait(300);
    // Nothing else reached the agent: no second row, no other command.
    const QString name = record.section(QLatin1Char(' '), 0, 0);
    // Counts the command for any id, so a record sent for the other selected row would make it
    // two.
    QCOMPARE(agent.CountLogLines(name + QStringLiteral(" value=")), 1);
}

void LiveTest::loadCaptureOffersReport() {
    const QString capture =
        m_folder->filePath(QStringLiteral("capture[2026-12-16--10-00-00-000].vxr"));
    QProcess writer;
    // The agent's program can also write a capture file and exit, so no connection is needed here.
    // The file holds 20 steps.
    writer.start(SimulatedAgent::Program(), {QStringLiteral("--write-capture"), capture,
                                             QStringLiteral("--steps"), QStringLiteral("20")});
    QVERIFY(writer.waitForFinished(30000));
    QCOMPARE(writer.exitCode(), 0);
    PromptScript prompts;
    // The answer to the file dialog that the button opens.
    prompts.file_names.push_back(capture);
    CheckedDialog dialog;
    QTest::mouseClick(dialog.GetControl(1054), Qt::LeftButton);
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages[0].caption, QStringLiteral("Saved"));
    QVERIFY(prompts.messages[0].text.startsWith(QStringLiteral("Created file:\n\n")));
    // Split at line breaks, the message is "Created file:", an empty part, and then the path,
    // which is part 2 counted from 0.
    const QString index = prompts.messages[0].text.section(QLatin1Char('\n'), 2, 2);
    QVERIFY2(QFileInfo::exists(index), qPrintable(index));

    // The same capture again: its folder holds that report, which is replaced only when
    // the user says so.
    prompts.file_names.push_back(capture);
    // Refusing ends the matter: one new message, two in total, and the old report is still there.
    prompts.answers.push_back(UserPrompts::Answer::No);
    QTest::mouseClick(dialog.GetControl(1054), Qt::LeftButton);
    QCOMPARE(prompts.messages.size(), 2);
    QVERIFY2(prompts.messages[1].text.contains(QStringLiteral("already holds a recording")),
             qPrintable(prompts.messages[1].text));
    QVERIFY(QFileInfo::exists(index));
    prompts.file_names.push_back(capture);
    // Agreeing gives two new messages, the question and then the offer of the report, so the total
    // goes from 2 to 4.
    prompts.answers.push_back(UserPrompts::Answer::Yes);
    QTest::mouseClick(dialog.GetControl(1054), Qt::LeftButton);
    QCOMPARE(prompts.messages.size(), 4);
    QVERIFY(prompts.messages[3].text.startsWith(QStringLiteral("Created file:\n\n")));

    // Cut off inside its last step: the offer first says where, and how many steps the
    // report holds.
    QVERIFY(QFile::resize(capture, QFileInfo(capture).size() - 3));
    prompts.file_names.push_back(capture);
    prompts.answers.push_back(UserPrompts::Answer::Yes);
    QTest::mouseClick(dialog.GetControl(1054), Qt::LeftButton);
    // Again two more: the question at index 4 and the result at index 5.
    QCOMPARE(prompts.messages.size(), 6);
    const QString damaged = prompts.messages[5].text;
    QVERIFY2(damaged.startsWith(QStringLiteral("The capture file is cut off or damaged at byte ")),
             qPrintable(damaged));
    // Of the 20 steps written, the last lost its final 3 bytes, so 19 could be replayed and the
    // report is still made from them.
    QVERIFY2(damaged.contains(QStringLiteral(". Steps replayed: 19.\n\nCreated file:\n\n")),
             qPrintable(damaged));
}

void LiveTest::commandsFollowTheChosenProcess_data() {
    QTest::addColumn<bool>("menu");
    QTest::newRow("Ctrl+K") << false;
    QTest::newRow("context menu") << true;
}

// The user chooses a process; ticks re-sort and refill every row before the command is
// given: it must reach that process, and once the process ended, none.
void LiveTest::commandsFollowTheChosenProcess() {
    QFETCH(bool, menu);
    Session session(LogPath());
    CDlgKorvane& dialog = session.dialog;
    CListCtrl2& list = dialog.ProcessList();
    dialog.show();
    QVERIFY(Connect(dialog, session.agent.Port()));
    // Only a starting point. From here on the process is known by its pid, because the row number
    // goes out of date.
    const int row = FirstOtherProcessRow(dialog);
    QVERIFY(row >= 0);
    const quint32 pid = PidOfRow(dialog, row);
    // Read now, while this row still shows the process.
    const QString name = QString::fromStdU16String(
        static_cast<const PROCESS*>(dialog.GetDisplayRow(row))->GetName());
    list.selectRow(row);
    // The other direction of the same order: the process moves to another row.
    dialog.SortDisplayList(MONITOR_TEST_ACCESS::ShownList(dialog.Monitor())->sort_mode);
    // Waits until the process is in another row and the selection has moved with it. Without the
    // move, a command tied to the row number would pass too.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const int now = RowOfProcess(dialog, pid);
            return now >= 0 && now != row && SelectedRows(list) == QList<int>{now};
        },
        kWait));
    session.prompts.answers.push_back(UserPrompts::Answer::Yes);
    if (menu)
        ChooseInMenu(list, RowOfProcess(dialog, pid), CListCtrl2::KILL_PROCESS);
    else
        QTest::keyClick(&list, Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(session.prompts.messages.size(), 1);
    // The window shows the pid as a signed number and the log as an unsigned one. An id of
    // 0x80000010 appears here as -2147483632 and in the log as 2147483664.
    QCOMPARE(session.prompts.messages[0].text,
             QStringLiteral("Kill %1 [pid:%2]?").arg(name).arg(qint32(pid)));
    SimulatedAgent& agent = session.agent;
    QTRY_COMPARE_WITH_TIMEOUT(
        agent.CountLogLines(QStringLiteral("REC_KILL_PROCESS value=%1 ").arg(pid)), 1, kWait);

    // Gone from the device: it leaves the table and the selection, and a command given
    // now is answered in words instead of reaching whatever took its row.
    QTRY_VERIFY_WITH_TIMEOUT(RowOfProcess(dialog, pid) < 0, kWait);
    // Both the view's selection and the list's own record of what was chosen must be empty.
    QTRY_VERIFY_WITH_TIMEOUT(SelectedRows(list).isEmpty() && list.Chosen().empty(), kWait);
    QTest::keyClick(&list, Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(session.prompts.messages.size(), 2);
    QCOMPARE(session.prompts.messages[1].caption, QStringLiteral("Not sent"));
    QCOMPARE(session.prompts.messages[1].text,
             QStringLiteral("Kill needs a selected process or thread"));
    QTest::qWait(300);
    // Still the one record from before: the second Ctrl+K sent nothing.
    QCOMPARE(agent.CountLogLines(QStringLiteral("REC_KILL_\\w+ value=")), 1);
}

void LiveTest::rightClickOutsideTheSelectionChoosesThatRowAlone() {
    Session session(LogPath());
    CDlgKorvane& dialog = session.dialog;
    CListCtrl2& list = dialog.ProcessList();
    dialog.show();
    QVERIFY(Connect(dialog, session.agent.Port()));
    // No events run between these calls, so both rows and the two pids read below belong to the
    // same state of the table.
    const int first = FirstOtherProcessRow(dialog);
    const int second = FirstOtherProcessRow(dialog, first);
    QVERIFY(first >= 0 && second >= 0);
    const quint32 forgotten = PidOfRow(dialog, first);
    const quint32 clicked = PidOfRow(dialog, second);
    list.selectRow(first);
    // Clicks a row that is not selected while another one is.
    const QMap<int, bool> offered = ChooseInMenu(list, second, CListCtrl2::CLONE_PROCESS);
    // The clicked row replaces the old selection and is not added to it.
    QCOMPARE(SelectedRows(list).size(), 1);
    // A process row: process commands, no thread commands.
    QVERIFY(offered.value(CListCtrl2::KILL_PROCESS));
    QVERIFY(offered.value(CListCtrl2::START_PROCESS));
    // The default of true makes the check fail when the menu lacks the command, just as the
    // default of false does in the checks above.
    QVERIFY(!offered.value(CListCtrl2::THREAD_PRIORITY, true));
    QVERIFY(!offered.value(CListCtrl2::KILL_THREAD, true));
    SimulatedAgent& agent = session.agent;
    // The log decides which row was meant: the command carries the pid of the clicked process.
    QTRY_COMPARE_WITH_TIMEOUT(
        agent.CountLogLines(QStringLiteral("REC_CLONE_PROCESS value=%1 ").arg(clicked)), 1, kWait);
    QTest::qWait(300);
    QCOMPARE(agent.CountLogLines(QStringLiteral("REC_CLONE_PROCESS value=%1 ").arg(forgotten)), 0);
}

// The section's position in the viewport takes sideways scrolling into account. The click lands 5
// pixels into the section, at half height.
void ClickHeader(CListCtrl2& list, int column) {
    QHeaderView* header = list.horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
}

void LiveTest::processesPageFiltersSortsAtOnceAndConfirms() {
    Session session(LogPath());
    CDlgKorvane& dialog = session.dialog;
    CListCtrl2& list = dialog.ProcessList();
    dialog.show();
    // The processes page must be in front, since its filter and header get real key presses and
    // clicks.
    dialog.Sheet().setCurrentIndex(1);
    QVERIFY(Connect(dialog, session.agent.Port()));
    MONITOR& monitor = dialog.Monitor();
    auto* count =
        qobject_cast<QLabel*>(dialog.ProcessesPage().Control(CPropPageProcesses::kCountId));
    QTRY_COMPARE_WITH_TIMEOUT(
        count->text(), QStringLiteral("%1 processes").arg(monitor.GetPresentProcessCount()), kWait);

    // As the user types, without waiting for a tick.
    QTest::keyClicks(dialog.ProcessesPage().Filter(), QStringLiteral("TARVIK"));
    // Typed in capitals, the filter still finds tarvik.exe, so case does not matter. No events are
    // awaited, so the list is already filtered.
    QCOMPARE(list.Model()->ItemCount(), 1);
    QCOMPARE(
        QString::fromStdU16String(static_cast<const PROCESS*>(dialog.GetDisplayRow(0))->GetName()),
        QStringLiteral("tarvik.exe"));
    // With 25 processes present this reads "1 of 25 processes". The total counts those that are
    // filtered out too.
    QCOMPARE(count->text(),
             QStringLiteral("1 of %1 processes").arg(monitor.GetPresentProcessCount()));
    // Six presses for the six letters of the filter text, one at a time as a user would clear it.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(dialog.ProcessesPage().Filter(), Qt::Key_Backspace);
    QVERIFY(list.Model()->ItemCount() > 1);
    QCOMPARE(list.Model()->ItemCount(), monitor.GetPresentProcessCount());

    // A sort click re-sorts at once, with its arrow; a click on a column that does not
    // sort leaves the arrow where the order is.
    ClickHeader(list, COLUMN_MEMORY);
    QVERIFY(dialog.GetDisplayRow(0) != nullptr);
    QCOMPARE(int(MONITOR_TEST_ACCESS::ShownList(monitor)->sort_mode), int(SORT_MEMORY));
    QCOMPARE(list.horizontalHeader()->sortIndicatorSection(), int(COLUMN_MEMORY));
    // A second click on the same column turns the order round, here to descending.
    ClickHeader(list, COLUMN_MEMORY);
    QVERIFY(dialog.GetDisplayRow(0) != nullptr);
    QCOMPARE(list.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    ClickHeader(list, COLUMN_ID);
    // The header may move its arrow by itself on a click. The wait lets pending events run, so the
    // arrow is checked where it comes to rest.
    QTest::qWait(50);
    QCOMPARE(list.horizontalHeader()->sortIndicatorSection(), int(COLUMN_MEMORY));
    QCOMPARE(list.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    // A command given here is confirmed here too.
    list.selectRow(FirstOtherProcessRow(dialog));
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    auto* outcome =
        qobject_cast<QLabel*>(dialog.ProcessesPage().Control(CPropPageProcesses::kOutcomeId));
    // The tooltip is compared because it has the whole sentence.
    QVERIFY2(outcome->toolTip().startsWith(QStringLiteral("Sent clone-process to ")),
             qPrintable(outcome->toolTip()));
    SaveScreenshot(dialog, QStringLiteral("processes-filter-sorted"));
    session.prompts.answers.push_back(UserPrompts::Answer::No);
}

void LiveTest::plottingManyRowsAsksFirst() {
    Session session(LogPath());
    QVERIFY(StartWithSelection(session)); // threads shown: well over 50 rows
    CListCtrl2& list = session.dialog.ProcessList();
    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    // Counted before the key press, because the question must name this number.
    const int rows = SelectedRows(list).size();
    QVERIFY(rows > 50);
    session.prompts.answers.push_back(UserPrompts::Answer::No);
    QTest::keyClick(&list, Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(session.prompts.messages.size(), 1);
    QVERIFY2(
        session.prompts.messages[0].text.startsWith(QStringLiteral("Plot %1 curves?").arg(rows)),
        qPrintable(session.prompts.messages[0].text));
    // After a No, none of the rows is plotted, not even the first few.
    QCOMPARE(session.dialog.GraphsPage().Legend()->count(), 0);
}

void LiveTest::closingWhileConnectedAsksAndSavesTheRecording() {
    SimulatedAgent agent(LogPath());
    PromptScript prompts;
    CheckedDialog dialog;
    dialog.show();
    QVERIFY(Connect(dialog, agent.Port()));
    prompts.answers.push_back(UserPrompts::Answer::No);
    // close() returns false when the window refuses, which is what answering No leads to.
    QVERIFY(!dialog.close());
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(
        prompts.messages[0].text,
        QStringLiteral("Disconnect from 127.0.0.1:%1 and save the recording?").arg(agent.Port()));
    // Escape must neither close the window nor disconnect. It asks nothing either: the message
    // count further down leaves no room for another question.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.Monitor().GetConnectionState(), CONNECTION_CONNECTED);

    // Yes to disconnecting and saving, then No to opening the report.
    prompts.answers = {UserPrompts::Answer::Yes, UserPrompts::Answer::No};
    QVERIFY(dialog.close());
    QCOMPARE(dialog.Monitor().GetConnectionState(), CONNECTION_DISCONNECTED);
    // One message from the first attempt and two from this one.
    QCOMPARE(prompts.messages.size(), 3);
    QVERIFY(prompts.messages[2].text.startsWith(QStringLiteral("Created file:\n\n")));
    const QString index = prompts.messages[2].text.section(QLatin1Char('\n'), 2, 2);
    QVERIFY2(QFileInfo::exists(index), qPrintable(index));
}

// The agent goes away: the window says so with the address and cause, shows no stale
// figures, keeps the recording, and connects again once the agent is back.
void LiveTest::lostConnectionIsSaidAndComesBack() {
    // Held by pointer so that the agent can be ended in the middle of the test.
    auto agent = std::make_unique<SimulatedAgent>(LogPath());
    // Kept for the second agent, which has to be found at the same address.
    const quint16 port = agent->Port();
    QVERIFY(port);
    PromptScript prompts;
    CheckedDialog dialog;
    dialog.show();
    QVERIFY(Connect(dialog, port));
    // The text must have been there once, or finding it empty after the loss would show nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!Text(dialog.GetControl(1024)).isEmpty(), kWait);
    agent.reset();
    const QString lost = QStringLiteral("Connection to 127.0.0.1:%1 lost: ").arg(port);
    QTRY_VERIFY_WITH_TIMEOUT(Text(dialog.GetControl(1023)).startsWith(lost), kWait);
    // Read once, so that both checks see the same text even if the countdown moves on.
    const QString status = Text(dialog.GetControl(1023));
    QVERIFY2(status.contains(QStringLiteral("The recording was saved: ")), qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("Reconnecting in 1 s")), qPrintable(status));
    QCOMPARE(Text(dialog.DevicePage().Control(1015)), QStringLiteral("Reconnect"));
    // Old figures are cleared together with the table.
    QVERIFY(Text(dialog.GetControl(1024)).isEmpty());
    QCOMPARE(dialog.ProcessList().Model()->ItemCount(), 0);
    // The loss is told in the status line alone. No dialog interrupts the user, who may be away.
    QVERIFY(prompts.messages.isEmpty());
    QTest::qWait(100); // the page lays out the longer status first
    SaveScreenshot(dialog, QStringLiteral("lost-connection"));

    // A log of its own, and the port of the first agent, where the window keeps trying.
    agent = std::make_unique<SimulatedAgent>(m_folder->filePath(QStringLiteral("again.log")),
                                             QStringList(), port);
    QVERIFY(agent->Port());
    // Longer than kWait, because the window waits between its attempts to connect.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.Monitor().GetConnectionState() == CONNECTION_CONNECTED &&
                                 dialog.ProcessList().Model()->ItemCount() > 0,
                             40000);
    prompts.answers.push_back(UserPrompts::Answer::No);
    ClickConnectButton(dialog);
    const QStringList recordings =
        QDir(QStringLiteral("logs")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // One folder from before the loss and one from the new connection: reconnecting starts another
    // recording and leaves the first alone.
    QCOMPARE(recordings.size(), 2);
}

void LiveTest::screenshotsWhileConnected() {
    SimulatedAgent agent(LogPath());
    PromptScript prompts;
    CheckedDialog dialog;
    dialog.show();
    // Noted before the resize below, so that the size the window opens with can be restored later.
    const QSize first_size = dialog.size();
    dialog.resize(640, 480);
    QVERIFY(Connect(dialog, agent.Port()));
    dialog.Monitor().SetRedCpu(2);
    // Also turns the thread rows on, which SelectBusiestProcess relies on.
    QVERIFY(SelectProcessAndThread(dialog));
    // Tried again until some process shows enough load to give a visible curve.
    QVERIFY(QTest::qWaitFor([&] { return SelectBusiestProcess(dialog); }, kWait));
    QTest::keyClick(&dialog.ProcessList(), Qt::Key_P, Qt::ControlModifier);
    // Longer runs show a fuller graph when screenshots are wanted.
    const int seconds = qEnvironmentVariableIntValue("VEXARO_SCREENSHOT_SECONDS");
    // An unset variable or one that is no number reads as 0 and gives 3 seconds; a value of 10
    // gives 10,000 ms.
    QTest::qWait(1000 * (seconds > 0 ? seconds : 3));
    for (int page = 0; page < dialog.Sheet().count(); ++page) {
        dialog.Sheet().setCurrentIndex(page);
        // Lets the page that was just brought to the front lay itself out and paint before the
        // picture is taken.
        QTest::qWait(300);
        SaveScreenshot(dialog, QStringLiteral("live-%1").arg(dialog.Sheet().tabText(page)));
    }
    // The size it opened with and the smallest one allowed, where the layout is tightest.
    const QSize sizes[] = {first_size, dialog.minimumSize()};
    for (const QSize& size : sizes) {
        dialog.resize(size);
        for (int page : {0, 1}) {
            dialog.Sheet().setCurrentIndex(page);
            QTest::qWait(300);
            SaveScreenshot(dialog, QStringLiteral("live-%1-%2x%3")
                                       .arg(dialog.Sheet().tabText(page))
                                       .arg(size.width())
                                       .arg(size.height()));
        }
    }
    // The process and the thread plotted by Ctrl+P are both still in the legend after all the page
    // changes and resizing.
    QCOMPARE(dialog.GraphsPage().Legend()->count(), 2);
    prompts.answers.push_back(UserPrompts::Answer::No);
}

QTEST_MAIN(LiveTest)
#include "live_test.moc"
