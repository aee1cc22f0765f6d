// Commands reach the process or thread chosen, or nothing: the monitor against a
// scripted agent that changes the table between choosing and sending.
#include "actions/action.h"
#include "actions/action_log.h"
#include "actions/target_check.h"
#include "controller/monitor.h"
#include "model/process.h"
#include "temp_folder.h"
#include <gtest/gtest.h>

#ifdef _WIN32
// Shows up as skipped in a Windows run, where everything after the #else is left out of the build.
TEST(MonitorAction, NeedsPosixSocketPairs) {
    GTEST_SKIP() << "the test plays the agent over POSIX socket pairs and descriptors";
}
#else

#include "monitor_fixture.h"

namespace {

// The agent of MONITOR_RIG::SendTwoSamples, going on with chosen loads per tick.
class LOAD_SCRIPT {
public:
    explicit LOAD_SCRIPT(MONITOR_RIG& rig) : rig(rig) {}

    // One more second in which thread 51 (tarvik.exe) and thread 61 (app.exe) use
    // these percentages.
    void Tick(std::uint64_t load51, std::uint64_t load61) {
        // The entries carry running totals, so a load is added to what was sent before: a first
        // Tick(90, 10) takes cpu51 from 50 to 140 percent units and cpu61 from 70 to 80.
        cpu51 += load51 * kPercent;
        cpu61 += load61 * kPercent;
        RecordWriter records;
        // step is raised before use, so the first Tick is stamped kStart + 2 * kSecond and each
        // later one a second after the last.
        const MEMORY_SAMPLE memory[] = {MakeMemorySample(kStart + ++step * kSecond, 40)};
        const PROCESS_ENTRY processes[] = {MakeProcessEntry(50, 1000, u"tarvik.exe"),
                                           MakeProcessEntry(60, 2000, u"app.exe")};
        const THREAD_ENTRY threads[] = {MakeThreadEntry(51, 50, cpu51, 1),
                                        MakeThreadEntry(52, 50, 0, 2),
                                        MakeThreadEntry(61, 60, cpu61, 3)};
        // The memory record opens a tick and the process and thread records follow it, the same
        // order in which the half-arrived tick is tested further down.
        records.MemorySamples(memory);
        records.ProcessSamples(processes);
        records.ThreadSamples(threads);
        rig.Send(records);
        // Polling here means the display list already shows the new loads when Tick returns, so a
        // caller can look at the rows at once.
        rig.monitor.PollDevices();
    }

    // Held by reference: the rig has to outlive the script.
    MONITOR_RIG& rig;
    std::uint64_t step = 1;
    std::uint64_t cpu51 = 50 * kPercent;
    std::uint64_t cpu61 = 70 * kPercent;
};

// Connected, both samples in, threads shown, sorted by CPU.
void StartSortedByCpu(MONITOR_RIG& rig) {
    // The order matters: the agent must be connected before its samples can be taken in, and the
    // second poll comes after threads are shown and the sort is set, so that the rows follow both
    // choices.
    rig.HandOver();
    rig.SendTwoSamples();
    rig.monitor.PollDevices();
    rig.monitor.OnShowThreads(true);
    rig.monitor.SortDisplayList(2);
    rig.monitor.PollDevices();
    // Empties what the monitor has sent up to now, so that the tests can later expect exactly one
    // record for one command.
    rig.Received();
}

// The first process row, or the first thread row that uses the processor (the idle
// thread 52 keeps its place in every order).
int FirstBusyRow(const MONITOR& monitor, std::uint8_t kind) {
    for (int i = 0; i < monitor.GetDisplayRowCount(); ++i) {
        const EXECOBJ* row = monitor.GetDisplayRow(i);
        // The kind is tested first because only a thread row may be cast to THREAD; a process row
        // is accepted whatever its load.
        if (row->kind == kind &&
            (kind == EXECOBJ_PROCESS || static_cast<const THREAD*>(row)->GetCpu(false) > 0))
            return i;
    }
    // No such row; the caller stops on a negative index before using it.
    return -1;
}

TEST_F(MonitorTest, CommandReachesTheRowChosenAfterTheTableReSorted) {
    struct CASE {
        ACTION action;
        std::uint32_t record;
    };
    const CASE cases[] = {
        {ACTION::KILL_PROCESS, REC_KILL_PROCESS},
        {ACTION::RESTART_PROCESS, REC_RESTART_PROCESS},
        {ACTION::CLONE_PROCESS, REC_CLONE_PROCESS},
        {ACTION::KILL_THREAD, REC_KILL_THREAD},
        {ACTION::SUSPEND_THREAD, REC_SUSPEND_THREAD},
        {ACTION::RESUME_THREAD, REC_RESUME_THREAD},
        {ACTION::SET_THREAD_PRIORITY, REC_SET_THREAD_PRIORITY},
    };
    StartSortedByCpu(*this);
    LOAD_SCRIPT agent_script(*this);
    // Matches the start, where thread 61 leads thread 51 by 70 to 50. Each case flips it before
    // its tick, so the first sends (90, 10), the second (10, 90) and so on, and the leader changes
    // every time.
    bool app_busy = true;
    for (const CASE& c : cases) {
        const char* name = ActionName(c.action);
        const bool thread = TargetsThread(c.action);
        // Looked up anew for each case, since the tick of the case before has moved the rows.
        const int index = FirstBusyRow(monitor, thread ? EXECOBJ_THREAD : EXECOBJ_PROCESS);
        ASSERT_GE(index, 0) << name;
        const EXECOBJ* chosen = monitor.GetDisplayRow(index);
        ACTION_REQUEST request;
        request.action = c.action;
        // The request names the target by its identifiers and not by its row, which is what lets
        // the command survive the sorting below.
        request.target = TargetOfRow(*chosen);
        request.priority = 12;
        // Worked out before the tick, from the row chosen, so it cannot follow the table to
        // another process.
        const std::uint32_t expected = thread ? request.target.tid : request.target.pid;

        // A tick between choosing and sending swaps the busy process.
        app_busy = !app_busy;
        agent_script.Tick(app_busy ? 10 : 90, app_busy ? 90 : 10);
        // The same index must now hold another object. Without this check a command sent by row
        // number would pass the test too.
        ASSERT_NE(monitor.GetDisplayRow(index), chosen) << name << ": the table did not re-sort";

        EXPECT_TRUE(monitor.SendAction(request)) << name;
        const std::vector<RECORD_HEADER> received = Received();
        ASSERT_EQ(received.size(), 1u) << name;
        EXPECT_EQ(received[0].type, c.record) << name;
        EXPECT_EQ(received[0].value, expected) << name;
        // rfind with position 0 tests for a prefix. The small "sent " is added by FAKE_VIEW for an
        // outcome that is no refusal; "Sent " begins the monitor's own text.
        EXPECT_EQ(view.events.back().rfind("sent Sent ", 0), 0u) << name;
    }
}

// Each case: what the agent sends after the choice, and what the user is told.
TEST(MonitorAction, TargetNotInTheNewestRecordIsRefusedAndNothingIsSent) {
    struct CASE {
        const char* name;
        ACTION action;
        std::uint32_t tid; // 0: the process app.exe [pid:60]
        std::vector<PROCESS_ENTRY> processes;
        std::vector<THREAD_ENTRY> threads; // only sent with `processes`
        const char* refusal;               // null: sent
    };
    const PROCESS_ENTRY tarvik = MakeProcessEntry(50, 1000, u"tarvik.exe");
    const PROCESS_ENTRY app = MakeProcessEntry(60, 2000, u"app.exe");
    const THREAD_ENTRY t51 = MakeThreadEntry(51, 50, 0, 1);
    // Names process 60 as its owner. Where it is sent without that process, the thread counts as
    // ended although its own entry has arrived.
    const THREAD_ENTRY t61 = MakeThreadEntry(61, 60, 0, 3);
    const CASE cases[] = {
        {"process ended",
         ACTION::KILL_PROCESS,
         0,
         {tarvik},
         {t51},
         "app.exe [pid:60] is no longer running; nothing was sent"},
        {"identifier reused",
         ACTION::RESTART_PROCESS,
         0,
         {tarvik, MakeProcessEntry(60, 10, u"calc.exe")},
         {t51},
         "[pid:60] now belongs to calc.exe, not app.exe; nothing was sent"},
        {"thread ended",
         ACTION::KILL_THREAD,
         61,
         {tarvik, app},
         {t51},
         "thread [tid:61] of app.exe [pid:60] is no longer running; nothing was sent"},
        {"thread identifier in another process",
         ACTION::SET_THREAD_PRIORITY,
         61,
         {tarvik, app},
         {t51, MakeThreadEntry(61, 50, 0, 1)},
         "[tid:61] now belongs to tarvik.exe [pid:50], not app.exe [pid:60]; nothing was sent"},
        {"owner of the thread ended",
         ACTION::SUSPEND_THREAD,
         61,
         {tarvik},
         {t51, t61},
         "thread [tid:61] of app.exe [pid:60] is no longer running; nothing was sent"},
        // The memory record of the next tick has come, its process record not yet.
        {"memory record only", ACTION::KILL_THREAD, 61, {}, {}, nullptr},
    };
    for (const CASE& c : cases) {
        // A new rig for each case, so that every choice is made from the same two samples and no
        // event of an earlier case is left in the view.
        MONITOR_RIG rig;
        rig.HandOver();
        rig.SendTwoSamples();
        rig.monitor.PollDevices();
        rig.Received();
        const PROCESS* process = rig.monitor.GetDevice(0)->FindProcess(60);
        ASSERT_NE(process, nullptr) << c.name;
        ACTION_REQUEST request;
        request.action = c.action;
        request.priority = 12;
        // The target is taken while process 60 and its thread are still in the table; the tick
        // sent next may remove them or give their identifiers to others.
        request.target = c.tid ? TargetOfRow(*process->threads.Find(c.tid)) : TargetOfRow(*process);

        RecordWriter records;
        const MEMORY_SAMPLE memory[] = {MakeMemorySample(kStart + 2 * kSecond, 40)};
        records.MemorySamples(memory);
        // With no processes given, the tick stays half arrived. The newest process record is then
        // still that of the second sample, which has thread 61, so the command must go out and not
        // be refused.
        if (!c.processes.empty()) {
            records.ProcessSamples(c.processes);
            records.ThreadSamples(c.threads);
        }
        rig.Send(records);
        rig.monitor.PollDevices();

        const bool sent = rig.monitor.SendAction(request);
        const std::vector<RECORD_HEADER> received = rig.Received();
        if (c.refusal) {
            EXPECT_FALSE(sent) << c.name;
            EXPECT_TRUE(received.empty()) << c.name;
            // The refusal has to be the last event, so nothing may be shown after it.
            EXPECT_EQ(rig.view.events.back(), std::string("refused ") + c.refusal) << c.name;
        } else {
            EXPECT_TRUE(sent) << c.name;
            ASSERT_EQ(received.size(), 1u) << c.name;
            EXPECT_EQ(received[0].value, c.tid ? c.tid : 60u) << c.name;
        }
    }
}

TEST_F(MonitorTest, EveryCommandSentOrRefusedIsLoggedInTheRecording) {
    TEMP_FOLDER folder;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path);
    monitor.SetRecording(true);
    view.answer_yes = true;
    HandOver();
    SendTwoSamples();
    monitor.PollDevices(); // also sets the agent's priority on tarvik.exe's threads
    ASSERT_TRUE(monitor.IsRecording());
    const std::filesystem::path log =
        std::filesystem::path(ViewText(monitor.RecordingFolder())) / "actions.csv";

    ACTION_REQUEST start;
    start.action = ACTION::START_PROCESS;
    start.path = u"\\Windows\\a\tb.exe";
    monitor.SendAction(start);
    ACTION_REQUEST kill;
    kill.action = ACTION::KILL_PROCESS;
    kill.target = TargetOfRow(*monitor.GetDevice(0)->FindProcess(60));
    kill.target.pid = 99; // as if it had ended
    monitor.SendAction(kill);
    monitor.RestartAgentWithCapture(true);
    std::filesystem::current_path(previous);

    EXPECT_EQ(ReadBytes(log),
              "Time\tAction\tPID\tProcess\tTID\tThread\tValue\tOutcome\r\n"
              "2012/12/14-23:06:41:000\tset-agent-priority\t50\ttarvik.exe\t52\t\t100\tsent\r\n"
              "2012/12/14-23:06:41:000\tset-agent-priority\t50\ttarvik.exe\t51\t\t100\tsent\r\n"
              "2012/12/14-23:06:41:000\tstart-process\t\t\t\t\t\\Windows\\a b.exe\tsent\r\n"
              "2012/12/14-23:06:41:000\tkill-process\t99\tapp.exe\t\t\t\t"
              "refused: app.exe [pid:99] is no longer running\r\n"
              "2012/12/14-23:06:41:000\trestart-agent-with-settings\t\t\t\t\t"
              "priority=100 capture=1 interval=1000\tsent\r\n");
}

TEST(ActionLog, FieldsAreCleanUtf8) {
    struct CASE {
        std::u16string text;
        std::string expected;
    };
    const CASE cases[] = {
        {u"a\tb\r\nc", "a b  c"},
        {u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(u"x") + char16_t(0xD800) + u"y" + char16_t(0xDC80),
         "x\xef\xbf\xbdy\xef\xbf\xbd"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(CleanField(c.text), c.expected);
}

// Identifiers read as the table shows them (signed), in the log, the status line and
// the questions alike.
TEST(ActionLog, IdentifiersAreWrittenSigned) {
    ACTION_REQUEST request;
    request.action = ACTION::KILL_THREAD;
    // As signed 32-bit numbers, 3334219832 - 4294967296 gives -960747464 and 0xFFFFFFFF gives -1.
    request.target = {3334219832u, u"wlan.exe", true, 0xFFFFFFFFu, u"rx", true};
    EXPECT_EQ(DescribeTarget(request.target), u"thread rx [tid:-1] of wlan.exe [pid:-960747464]");
    // The empty last argument means that there was no refusal, so the text begins with "Sent";
    // ActionLogLine turns the same empty text into "sent".
    EXPECT_EQ(ActionStatusText(request, u""),
              u"Sent kill-thread to thread rx [tid:-1] of wlan.exe [pid:-960747464]");
    // The third field of SYSTEMTIME is the day of the week and the fourth the day of the month.
    const SYSTEMTIME time = {2026, 12, 4, 17, 5, 6, 7, 8};
    const std::string line = ActionLogLine(time, request, u"");
    // Searches from the tab after the time, so the time's format is not compared here. The two
    // tabs before "sent" enclose the empty Value column.
    EXPECT_NE(line.find("\tkill-thread\t-960747464\twlan.exe\t-1\trx\t\tsent\r\n"),
              std::string::npos)
        << line;
}

TEST(ActionLog, HeaderOnlyIntoANewOrEmptyFile) {
    TEMP_FOLDER folder;
    STRING path;
    // The folder is passed with its slash at the end; AppendActionLog adds the file name itself.
    const std::u16string name = folder.path.u16string() + u"/";
    path.Assign(name.c_str(), static_cast<std::int32_t>(name.size()));
    // The file exists but has no bytes, so the header has to depend on its size and not on its
    // absence. The second append finds text there and adds no header.
    WriteBytes(folder.path / "actions.csv", "");
    ASSERT_TRUE(AppendActionLog(path, "one\r\n"));
    ASSERT_TRUE(AppendActionLog(path, "two\r\n"));
    EXPECT_EQ(ReadBytes(folder.path / "actions.csv"),
              std::string(kActionLogHeader) + "one\r\ntwo\r\n");
}

} // namespace

#endif // _WIN32
