/*
 * Plays the agent at one end of a socket pair and drives a monitor at the other end by calling its
 * ticks by hand. A test typically hands over the connected socket, writes records into the agent's
 * end, polls once and then compares what the fake view logged with the commands that reached the
 * agent. Because nothing happens between polls, the tests can tell which tick caused an effect and
 * that it happened only once. Tests that record or write files first make a temporary folder the
 * current directory. The connect tests use real loopback ports and the connect worker instead, so
 * they poll until a condition holds.
 */
#include "controller/monitor.h"

#include "fake_view.h"
#include "model/process.h"
#include "temp_folder.h"
#include <gtest/gtest.h>

#ifdef _WIN32
// On Windows the rest of the tests are compiled out; this one reports a skip, so that their
// absence shows in the results.
TEST(MonitorTest, NeedsPosixSocketPairs) {
    GTEST_SKIP() << "the test plays the agent over POSIX socket pairs and descriptors";
}
#else

#include "monitor_fixture.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

namespace {

// Redraws are counted by the view and not logged, so an idle tick leaves the event log empty while
// both counters go to 1.
TEST_F(MonitorTest, TickWithoutDeviceOnlyRedraws) {
    monitor.PollDevices();
    EXPECT_TRUE(view.events.empty());
    EXPECT_EQ(view.status_updates, 0);
    EXPECT_EQ(view.row_redraws, 1);
    EXPECT_EQ(view.graph_redraws, 1);
}

// The socket is taken over by a tick, after which the connection record is idle again and free for
// the next attempt. The second poll shows that both requests are sent once and not with every
// tick.
TEST_F(MonitorTest, HandOverEntersConnectedStateAndAsksForData) {
    HandOver();
    ASSERT_NE(monitor.GetDevice(0), nullptr);
    EXPECT_EQ(monitor.GetConnectionState(), CONNECTION_CONNECTED);
    EXPECT_TRUE(Contains(view.events, "state 2 [Disconnect] [Dravix: 127.0.0.1]"));
    EXPECT_TRUE(Contains(view.events, "start timer 2 1000"));
    EXPECT_TRUE(Contains(view.events, "request timer on"));
    // The sample request on entering the state, thread names on the first processed tick.
    EXPECT_EQ(Commands(),
              (std::vector<std::uint32_t>{REC_REQUEST_SAMPLE, REC_REQUEST_THREAD_NAMES}));
    EXPECT_EQ(MONITOR_TEST_ACCESS::Connection(monitor).state, CONNECT_IDLE);
    monitor.PollDevices();
    // Commands returns what arrived since its last call, so an empty result means that the second
    // tick sent nothing.
    EXPECT_TRUE(Commands().empty());
}

TEST_F(MonitorTest, ProcessedTickFeedsRowsGraphTextsAndAgentPriorityOnce) {
    HandOver();
    // Discards the requests sent on connecting, so that the later comparison sees the priority
    // commands alone.
    Commands();
    view.series.push_back({0x1000, 60, 0});  // app.exe
    view.series.push_back({0x2000, 50, 51}); // tarvik.exe thread 51
    view.series.push_back({0x3000, 99, 0});  // no such process: no point
    // Both samples are waiting when the single poll runs. A CPU figure needs the difference
    // between two samples, and the tick plots one point for the pair: x is 1, not 2.
    SendTwoSamples();
    monitor.PollDevices();

    EXPECT_EQ(monitor.GetDisplayRowCount(), 2);
    EXPECT_TRUE(Contains(view.events, "rows 2"));
    EXPECT_FLOAT_EQ(MONITOR_TEST_ACCESS::OverallCpu(monitor), 100.0f); // 50 + 70, capped
    EXPECT_EQ(ViewText(view.last_texts.cpu_label), "CPU 100.00%");
    EXPECT_EQ(ViewText(view.last_texts.memory_label), "Memory 40%");
    // The plots existed before the fixed curves, so no fixed curves are added.
    EXPECT_FALSE(Contains(view.events, "series 1 65280 100"));
    // 0x1000 is 4096 and 0x2000 is 8192. The plot for 0x3000 names a process that was never listed
    // and gets no point at all, unlike a process that was known and has gone, which gets 0.
    EXPECT_EQ(view.points, (std::vector<std::string>{"4096@1=70", "8192@1=50"}));
    EXPECT_EQ(Commands(),
              (std::vector<std::uint32_t>{REC_SET_THREAD_PRIORITY, REC_SET_THREAD_PRIORITY}));
    EXPECT_FALSE(MONITOR_TEST_ACCESS::AgentPriorityPending(monitor));
    // A further tick sends no priority again, because the pending flag was cleared by the first
    // one.
    monitor.PollDevices();
    EXPECT_TRUE(Commands().empty());
}

TEST_F(MonitorTest, AgentPriorityOnlyForTheExactNameButClearedEitherWay) {
    HandOver();
    Commands();
    RecordWriter records;
    const MEMORY_SAMPLE memory[] = {MakeMemorySample(kStart, 40)};
    // One name differs only in case, the other only by a trailing space; neither may be taken for
    // the agent's process.
    const PROCESS_ENTRY processes[] = {MakeProcessEntry(50, 1000, u"Tarvik.exe"),
                                       MakeProcessEntry(60, 1000, u"tarvik.exe ")};
    const THREAD_ENTRY threads[] = {MakeThreadEntry(51, 50, 0, 1), MakeThreadEntry(61, 60, 0, 1)};
    records.MemorySamples(memory);
    records.ProcessSamples(processes);
    records.ThreadSamples(threads);
    Send(records);
    monitor.PollDevices();
    EXPECT_TRUE(Commands().empty());
    // The flag is cleared although no process matched, so later ticks do not search for the name
    // again.
    EXPECT_FALSE(MONITOR_TEST_ACCESS::AgentPriorityPending(monitor));
}

TEST_F(MonitorTest, VanishedProcessLeavesTheRowsAndItsPlotReadsZero) {
    HandOver();
    view.series.push_back({0x1000, 60, 0});
    SendTwoSamples();
    monitor.PollDevices();
    ASSERT_EQ(monitor.GetDisplayRowCount(), 2);
    // Drops the points of the first tick, so the comparison below sees only the one added after
    // the process vanished.
    view.points.clear();
    RecordWriter records;
    const MEMORY_SAMPLE memory[] = {MakeMemorySample(kStart + 2 * kSecond, 40)};
    // Only process 50 is listed now. Process 60, which the plot follows, was in the two samples
    // before and is missing from this one.
    const PROCESS_ENTRY processes[] = {MakeProcessEntry(50, 1000, u"tarvik.exe")};
    records.MemorySamples(memory);
    records.ProcessSamples(processes);
    Send(records);
    monitor.PollDevices();
    EXPECT_EQ(monitor.GetDisplayRowCount(), 1);
    EXPECT_TRUE(Contains(view.events, "rows 1"));
    // The process is still known (not present): its plot gets the value 0, not a gap.
    EXPECT_EQ(view.points, std::vector<std::string>{"4096@2=0"});
}

// The table must not keep blank rows after a disconnect, and must fill again when the
// next connection lists as many rows as the last one.
TEST_F(MonitorTest, DisconnectEmptiesTheTableAndTheNextConnectionFillsIt) {
    HandOver();
    SendTwoSamples();
    monitor.PollDevices();
    ASSERT_TRUE(Contains(view.events, "rows 2"));
    monitor.Disconnect();
    EXPECT_TRUE(Contains(view.events, "rows 0"));
    EXPECT_EQ(monitor.GetDisplayRowCount(), 0);

    // The first connection is over, so the fixture gets a new socket pair. Both members must be
    // replaced, since HandOver and the sending helpers work on them.
    close(agent);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SocketSetNonBlocking(fds[0]);
    client = fds[0];
    agent = fds[1];
    // Reading commands must return when none are waiting; on a blocking socket it would hang the
    // test.
    fcntl(agent, F_SETFL, O_NONBLOCK);
    HandOver();
    // The first connection also logged "rows 2". Without clearing after the hand-over, that old
    // event would satisfy the check below even if the table stayed empty.
    view.events.clear();
    SendTwoSamples();
    monitor.PollDevices();
    EXPECT_TRUE(Contains(view.events, "rows 2"));
}

TEST_F(MonitorTest, FixedCurvesAppearOnceSystemInformationArrived) {
    HandOver();
    // Connecting alone adds no curve; they come with the tick that processed the samples and the
    // system information.
    EXPECT_TRUE(view.series.empty());
    SendTwoSamples();
    monitor.PollDevices();
    EXPECT_TRUE(Contains(view.events, "series 1 65280 100"));
    EXPECT_TRUE(Contains(view.events, "series 2 " + std::to_string(GRAPH_MEMORY_COLOUR) + " 100"));
    EXPECT_EQ(view.points, (std::vector<std::string>{"1@1=100", "2@1=40"}));
    // rfind with start position 0 matches only at the beginning, so this asks whether the summary
    // starts with that line, whatever follows it.
    EXPECT_EQ(ViewText(view.last_texts.summary).rfind("Number of processors: 1\r\n", 0), 0u);
}

// Three ways to lose the agent must end in the same disconnected state and differ only in the
// message box: none for a plain close, one for a refusal or a version that does not fit. Version
// 150 is shown as 1.50. Each case has its own view and monitor, so nothing carries over from the
// one before.
TEST_F(MonitorTest, AgentEndingTheConnection) {
    struct CASE {
        const char* name;
        bool clients_full;
        std::uint32_t version;
        const char* error; // null: no message box
    };
    const CASE cases[] = {
        {"agent closes", false, 0, nullptr},
        {"clients full", true, 0, "error Maximum 3 clients already connected"},
        {"other version", false, 150, "error Server version 1.50. Client version 2.00"},
    };
    for (const CASE& c : cases) {
        FAKE_VIEW case_view;
        MONITOR case_monitor(case_view);
        case_monitor.SetRecording(false);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        SocketSetNonBlocking(fds[0]);
        MONITOR_TEST_ACCESS::HandOverSocket(case_monitor, fds[0]);
        case_monitor.PollDevices();
        RecordWriter records;
        if (c.clients_full)
            records.ClientsFull(3);
        if (c.version != 0)
            records.VersionInfo(c.version, MakeSystemInfo(1));
        if (!records.Bytes().empty()) {
            // In these cases the agent's end stays open until the end of the loop, so it is the
            // monitor that must end the connection after reading the record.
            ASSERT_GT(write(fds[1], records.Bytes().data(), records.Bytes().size()), 0);
        } else {
            std::uint8_t commands[256];
            // The requests the monitor sent must be read before closing. On Linux, closing a
            // socket with unread data reaches the peer as a connection reset instead of an end of
            // stream.
            EXPECT_GT(read(fds[1], commands, sizeof(commands)), 0); // an orderly close
            close(fds[1]);
        }
        // Leaves only the events of the tick that ends the connection, so the positions compared
        // below belong to that one sequence.
        case_view.events.clear();
        case_monitor.PollDevices();

        EXPECT_EQ(case_monitor.GetDevice(0), nullptr) << c.name;
        EXPECT_EQ(case_monitor.GetDisplayRow(0), nullptr) << c.name;
        const int disconnected = IndexOf(case_view.events, "status Disconnected");
        EXPECT_GE(disconnected, 0) << c.name;
        EXPECT_LT(IndexOf(case_view.events, "stop timer 1"), disconnected) << c.name;
        EXPECT_TRUE(Contains(case_view.events, "state 0 [Connect] [Dravix]")) << c.name;
        const auto errors =
            std::count_if(case_view.events.begin(), case_view.events.end(),
                          [](const std::string& e) { return e.rfind("error", 0) == 0; });
        if (c.error == nullptr) {
            EXPECT_EQ(errors, 0) << c.name;
        } else {
            EXPECT_EQ(errors, 1) << c.name;
            // The error comes after the disconnected status: the monitor has finished its clean-up
            // by the time the message box is shown.
            EXPECT_GT(IndexOf(case_view.events, c.error), disconnected) << c.name;
        }
        // The priority is pending again, because the next connection may lead to another agent
        // process.
        EXPECT_TRUE(MONITOR_TEST_ACCESS::AgentPriorityPending(case_monitor)) << c.name;
        if (!records.Bytes().empty())
            close(fds[1]);
    }
}

// Writes past `bytes` fail (as on a full disk) while it lives.
struct FILE_SIZE_LIMIT {
    explicit FILE_SIZE_LIMIT(rlim_t bytes) {
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, the
        // write fails with EFBIG instead, which the code under test can handle. The signal stays
        // ignored after the limit is lifted.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
        // process could not raise it again in the destructor.
        const rlimit limit{bytes, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FILE_SIZE_LIMIT() { setrlimit(RLIMIT_FSIZE, &old); }
    rlimit old{};
};

// A monitor that records, in a folder of its own made the current directory.
class RecordingMonitorTest : public MonitorTest {
protected:
    // The old directory is saved before the change. The change must come before any hand-over, as
    // the monitor creates its recording folder under the current directory when it enters the
    // connected state.
    RecordingMonitorTest() : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(folder.path);
        monitor.SetRecording(true);
    }
    // The body of a destructor runs before the members are destroyed, so the process has left the
    // temporary folder by the time TEMP_FOLDER goes.
    ~RecordingMonitorTest() override { std::filesystem::current_path(previous); }

    // The name follows from the fake view's fixed clock, so it is known in advance and the same in
    // each test.
    std::filesystem::path Recording() const {
        return folder.path / "logs" / "[2011-03-01--09-05-07-042]";
    }
    // The thread's CPU time is step times 70 percent of a second and the samples are one second
    // apart, so two consecutive steps give 70.00. Step 0 is only the base for the first
    // difference.
    void SendSample(std::uint64_t step) {
        RecordWriter records;
        const MEMORY_SAMPLE memory[] = {MakeMemorySample(kStart + step * kSecond, 40)};
        const PROCESS_ENTRY processes[] = {MakeProcessEntry(60, 2000, u"app.exe")};
        const THREAD_ENTRY threads[] = {MakeThreadEntry(61, 60, step * 70 * kPercent, 3)};
        records.MemorySamples(memory);
        records.ProcessSamples(processes);
        records.ThreadSamples(threads);
        Send(records);
    }
    // Connected, and the first sample recorded.
    void StartRecording() {
        HandOver();
        RecordWriter version;
        version.VersionInfo(PROTOCOL_VERSION, MakeSystemInfo(1));
        Send(version);
        SendSample(0);
        monitor.PollDevices();
    }
    // Rows of log.csv's process block.
    int LoggedRows() const {
        const std::string text = Utf16ToNarrow(ReadBytes(Recording() / "log.csv"));
        const std::size_t end = text.find("\r\n\r\n");
        // The search stops before the line break of the last row, so that one is not counted and
        // the heading's is. A heading and two rows have two line breaks before the end, which
        // gives 2.
        return end == std::string::npos
                   ? -1
                   : static_cast<int>(std::count(text.begin(), text.begin() + end, '\n'));
    }

    TEMP_FOLDER folder;
    std::filesystem::path previous;
};

// Two samples and the end of the connection are all waiting when the one poll runs. The monitor
// must process the data before it acts on the close, or the last row would be lost. Both samples
// together make one row, since a tick writes one.
TEST_F(RecordingMonitorTest, SamplesSentJustBeforeTheAgentClosesAreRecorded) {
    StartRecording();
    SendSample(1);
    SendSample(2);
    Commands(); // an orderly close: nothing left unread
    close(agent);
    // The descriptor is closed; keeping its number could later close an unrelated file that was
    // given the same one.
    agent = -1;
    monitor.PollDevices();
    EXPECT_EQ(monitor.GetDevice(0), nullptr);
    EXPECT_EQ(LoggedRows(), 2) << "the tick's row and the last samples' row";
    EXPECT_NE(Utf16ToNarrow(ReadBytes(Recording() / "log.csv")).find("\t70.00\r\n\r\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(Recording() / "index.html"));
}

TEST_F(RecordingMonitorTest, LostRecordingDataIsToldAtOnceAndAtTheEnd) {
    StartRecording();
    view.events.clear();
    {
        // The disk fills up: no file may grow by a whole row any more.
        FILE_SIZE_LIMIT full(std::filesystem::file_size(Recording() / "log.csv~") + 8);
        for (std::uint64_t step = 1; step <= 3; ++step) {
            SendSample(step);
            monitor.PollDevices();
        }
    }
    const std::string told = "status Recording failed: data could not be written to " +
                             Recording().string() + "/ (disk full?)";
    // Three ticks fail to write, but the user is told by the first one only.
    EXPECT_EQ(std::count(view.events.begin(), view.events.end(), told), 1) << "once, at once";
    // The disk has room again at this point. A report is still refused because rows are missing,
    // and the message names the file with the rows that were saved.
    monitor.Disconnect();
    EXPECT_TRUE(Contains(view.events, "error No report was written. The rows that were saved "
                                      "are in " +
                                          (Recording() / "log.csv").string()));
    EXPECT_EQ(LoggedRows(), 1) << "the row written before the disk was full";
    EXPECT_FALSE(std::filesystem::exists(Recording() / "index.html"));
}

// The window's settings: an unusable threshold keeps the default and says so, as does a
// file that names no setting at all.
TEST_F(RecordingMonitorTest, UnusableSettingsAreToldAndTheDefaultsKept) {
    struct CASE {
        std::u16string file;
        int red_cpu;
        const char* told; // null: nothing
    };
    const CASE cases[] = {
        {u"redcpu:abc\r\n", 90,
         "status plexa.cfg:1: the CPU alarm threshold \"abc\" is not a number from 0 to 100; "
         "using 90"},
        {u"# only a note\r\n", 90, "status plexa.cfg holds no setting; using the defaults"},
        {u"redcpu:75\n", 75, nullptr},
    };
    for (const CASE& c : cases) {
        // ReadConfig looks in the current directory, which the fixture has set to this folder.
        // Each case overwrites the file of the one before.
        WriteBytes(folder.path / "plexa.cfg", Utf16Bytes(c.file));
        FAKE_VIEW case_view;
        MONITOR case_monitor(case_view);
        // The file was read in each case, so the result is true even when its content is unusable;
        // the problem is told through the status alone.
        EXPECT_TRUE(case_monitor.ReadConfig());
        EXPECT_EQ(case_monitor.GetRedCpu(), c.red_cpu);
        if (c.told)
            EXPECT_TRUE(Contains(case_view.events, c.told))
                << testing::PrintToString(case_view.events);
        else
            EXPECT_EQ(std::count_if(case_view.events.begin(), case_view.events.end(),
                                    [](const std::string& e) { return e.rfind("status", 0) == 0; }),
                      0);
    }
}

TEST_F(RecordingMonitorTest, RefusedConnectionLeavesNoRecordingFolder) {
    HandOver();
    // The folder is made on connecting, before the agent has answered. A refusal must therefore
    // remove it again, or each refused attempt would leave an empty recording behind.
    ASSERT_TRUE(std::filesystem::exists(Recording()));
    RecordWriter records;
    records.ClientsFull(3);
    Send(records);
    monitor.PollDevices();
    EXPECT_EQ(monitor.GetDevice(0), nullptr);
    EXPECT_TRUE(Contains(view.events, "error Maximum 3 clients already connected"));
    EXPECT_FALSE(std::filesystem::exists(Recording()));
}

// Each device connected to comes first in the recent list, once.
TEST_F(MonitorTest, ConnectedDevicesAreRememberedNewestFirst) {
    HandOver();
    EXPECT_EQ(view.recent, (std::vector<std::u16string>{u"127.0.0.1 8291"}));
    monitor.CloseDevice();
    monitor.SetConnectionState(CONNECTION_DISCONNECTED);
    // The address is taken from the settings when the connected state is entered, so changing the
    // port is enough to look like another device. Going back to 8291 moves its entry to the front:
    // the list has two entries and not three.
    view.Set(MONITOR_SETTING::Port, u"9000");
    monitor.SetConnectionState(CONNECTION_CONNECTED);
    view.Set(MONITOR_SETTING::Port, u"8291");
    monitor.SetConnectionState(CONNECTION_CONNECTED);
    EXPECT_EQ(view.recent, (std::vector<std::u16string>{u"127.0.0.1 8291", u"127.0.0.1 9000"}));
}

// Each command runs twice, first declined and then confirmed. Declined, it may only log the
// question; confirmed, it sends exactly one record.
TEST_F(MonitorTest, ResetAndRestartAskFirstNamingTheDevice) {
    struct CASE {
        void (MONITOR::*command)();
        const char* question;
        std::uint32_t record;
    };
    const CASE cases[] = {
        {&MONITOR::ResetDevice, "warning Reset the device at 127.0.0.1:8291?", REC_RESET_DEVICE},
        {&MONITOR::RestartServer, "warning Restart the agent on the device at 127.0.0.1:8291?",
         REC_RESTART_AGENT},
    };
    HandOver();
    for (const CASE& c : cases) {
        Commands();
        view.events.clear();
        view.answer_yes = false;
        (monitor.*c.command)();
        EXPECT_EQ(view.events, std::vector<std::string>{c.question});
        EXPECT_TRUE(Commands().empty()) << c.question;
        view.answer_yes = true;
        (monitor.*c.command)();
        EXPECT_EQ(Commands(), std::vector<std::uint32_t>{c.record}) << c.question;
    }
}

TEST_F(MonitorTest, EchoedAgentSettingsGoToTheControlsOnce) {
    HandOver();
    RecordWriter records;
    records.AgentSettings(7, 2000, 1);
    Send(records);
    // Clears after sending but before polling, so what is logged next comes from the tick that
    // read the settings.
    view.events.clear();
    monitor.PollDevices();
    EXPECT_EQ(ViewText(view.settings[MONITOR_SETTING::Priority]), "7");
    EXPECT_EQ(ViewText(view.settings[MONITOR_SETTING::Interval]), "2000");
    EXPECT_TRUE(Contains(view.events, "capture on"));
    view.events.clear();
    // The echo is used up by one tick. Were it applied again, it would overwrite what the user has
    // since entered in the controls.
    monitor.PollDevices();
    EXPECT_FALSE(Contains(view.events, "capture on"));
    // -1 means that no echoed interval is waiting to be shown.
    EXPECT_EQ(monitor.GetDevice(0)->pending_interval, -1);
}

// RequestSnapshot writes nothing itself: it asks the agent for a sample and stays pending until a
// tick has processed one. Here the two samples are already waiting in the socket, so the next poll
// writes the file.
TEST_F(MonitorTest, SnapshotIsWrittenByTheNextProcessedTick) {
    TEMP_FOLDER folder;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path);
    HandOver();
    SendTwoSamples();
    Commands();
    monitor.RequestSnapshot();
    EXPECT_EQ(Commands(), std::vector<std::uint32_t>{REC_REQUEST_SAMPLE});
    EXPECT_TRUE(monitor.IsSnapshotPending());
    monitor.PollDevices();
    // Restored before the checks, so the process is out of the folder when the local TEMP_FOLDER
    // is destroyed. The file is then read by its full path.
    std::filesystem::current_path(previous);

    const char* name = "snapshot[2011-03-01--09-05-07-042].csv";
    EXPECT_TRUE(Contains(view.events,
                         std::string("ask Saved snapshot to file ") + name + "\n\nOpen file?"));
    EXPECT_EQ(view.offered_path, name);
    const std::string text = Utf16ToNarrow(ReadBytes(folder.path / name));
    EXPECT_EQ(text.rfind("Process\tID\tCPU 100.00\tAvg CPU\tMemory 40%\tPriority\r\n\n", 0), 0u);
    EXPECT_FALSE(monitor.IsSnapshotPending());
}

TEST_F(MonitorTest, SnapshotThatCannotBeCreatedIsAnError) {
    TEMP_FOLDER folder;
    const std::string name = "snapshot[2011-03-01--09-05-07-042].csv";
    // A directory of the same name makes creating the file fail for any user, whereas missing
    // permissions would not stop root.
    std::filesystem::create_directory(folder.path / name); // a folder blocks the file
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path);
    monitor.SaveSnapshot();
    std::filesystem::current_path(previous);
    EXPECT_EQ(view.events, std::vector<std::string>{"error Failed to create file " + name});
}

// Both bounds are inclusive. The cases share one monitor, so order matters: 86400000 leaves the
// timer running, and the rejected 86400001 after it must find it stopped, not still running at the
// old interval.
TEST_F(MonitorTest, RequestIntervalBounds) {
    struct CASE {
        const char* name;
        const char16_t* setting;
        bool runs;
    };
    const CASE cases[] = {
        {"499 rejected", u"499", false},           {"500 accepted", u"500", true},
        {"86400000 accepted", u"86400000", true},  {"86400001 rejected", u"86400001", false},
        {"not a number rejected", u"soon", false},
    };
    for (const CASE& c : cases) {
        view.events.clear();
        view.Set(MONITOR_SETTING::Interval, c.setting);
        monitor.OnStartCapture();
        EXPECT_EQ(view.timers.count(REQUEST_TIMER), c.runs ? 1u : 0u) << c.name;
        EXPECT_EQ(Contains(view.events, "invalid Interval must be between 500 and 86400000 ms"),
                  !c.runs)
            << c.name;
    }
    view.events.clear();
    // The last case left no timer running, yet stopping still tells the view both things, which
    // keeps its controls in step.
    monitor.OnStopCapture();
    EXPECT_EQ(view.events, (std::vector<std::string>{"stop timer 2", "request timer off"}));
}

// A header click re-sorts the rows shown at once: no blank frame until the next tick.
TEST_F(MonitorTest, SortClickReSortsTheShownRowsAtOnce) {
    HandOver();
    SendTwoSamples();
    monitor.PollDevices();
    ASSERT_EQ(monitor.GetDisplayRowCount(), 2);
    // The first click on a new column sorts upwards and a second one on the same column reverses
    // it. Process 50 has 50 percent and process 60 has 70, so 50 comes first and then 60. No poll
    // lies between the clicks and the checks.
    monitor.SortDisplayList(SORT_CPU);
    ASSERT_EQ(monitor.GetDisplayRowCount(), 2);
    EXPECT_EQ(static_cast<PROCESS*>(monitor.GetDisplayRow(0))->GetProcessId(), 50u);
    monitor.SortDisplayList(SORT_CPU);
    ASSERT_EQ(monitor.GetDisplayRowCount(), 2);
    EXPECT_EQ(static_cast<PROCESS*>(monitor.GetDisplayRow(0))->GetProcessId(), 60u);
    monitor.PollDevices();
    // A tick without new data keeps the chosen order.
    EXPECT_EQ(static_cast<PROCESS*>(monitor.GetDisplayRow(0))->GetProcessId(), 60u);

    monitor.OnShowThreads(true);
    monitor.PollDevices();
    // Two process rows and their three thread rows.
    EXPECT_EQ(monitor.GetDisplayRowCount(), 5);
}

// The filter matches process and thread names in either case, applies at once, counts
// what it lets through, and an empty match shows no row rather than the old ones.
TEST_F(MonitorTest, FilterShowsProcessesByTheirOwnOrTheirThreadsNames) {
    HandOver();
    SendTwoSamples();
    RecordWriter names;
    // Zero-initialised, so the six copied characters are followed by a terminator. Thread 61
    // belongs to app.exe, which is why "wORKER" finds that process below.
    THREAD_NAME_ENTRY worker = {};
    worker.thread_id = 61;
    std::copy_n(u"Worker", 6, worker.name);
    names.ThreadNames(std::span(&worker, 1));
    Send(names);
    monitor.PollDevices();
    struct CASE {
        const char16_t* filter;
        int rows;
    };
    const CASE cases[] = {{u"APP", 1},    {u"tarvik", 1},  {u".EXE", 2},
                          {u"wORKER", 1}, {u"nothing", 0}, {u"", 2}};
    for (const CASE& c : cases) {
        monitor.SetRowFilter(c.filter);
        EXPECT_EQ(monitor.GetDisplayRowCount(), c.rows) << c.rows;
        EXPECT_EQ(monitor.GetShownProcessCount(), c.rows);
        // Counts the processes the agent listed, so it stays 2 whatever the filter hides.
        EXPECT_EQ(monitor.GetPresentProcessCount(), 2);
        monitor.PollDevices(); // a tick without a new sample keeps what the filter shows
        EXPECT_EQ(monitor.GetDisplayRowCount(), c.rows);
    }
}

// No tick has filled a list yet, so neither of the two lists the ticks fill in turn may be
// touched.
TEST_F(MonitorTest, ShowThreadsWhileNothingIsShownChangesNoList) {
    monitor.OnShowThreads(true);
    EXPECT_EQ(MONITOR_TEST_ACCESS::List(monitor, 0).show_threads, 0);
    EXPECT_EQ(MONITOR_TEST_ACCESS::List(monitor, 1).show_threads, 0);
}

// The result tells whether the command was sent. Without a device it is false and no question is
// asked, as there would be nothing to restart.
TEST_F(MonitorTest, RestartWithCaptureAsksFirst) {
    EXPECT_FALSE(monitor.RestartAgentWithCapture(true)); // no device: no question
    EXPECT_TRUE(view.events.empty());
    HandOver();
    Commands();
    view.answer_yes = false;
    EXPECT_FALSE(monitor.RestartAgentWithCapture(true));
    EXPECT_TRUE(Commands().empty());
    view.answer_yes = true;
    EXPECT_TRUE(monitor.RestartAgentWithCapture(true));
    EXPECT_EQ(Commands(), std::vector<std::uint32_t>{REC_RESTART_AGENT_WITH_SETTINGS});
}

// Polls until `done` or about two seconds passed.
// Waits for the condition, not for a time: a name lookup can take seconds on a busy machine.
template <typename Done> void PollUntil(MONITOR& monitor, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        monitor.PollDevices();
    }
}

// The port is left 0, so the system picks a free one, which getsockname then reports. Nobody calls
// accept: the system completes connections into the queue by itself. The caller owns the returned
// descriptor; closing it at once yields a port where nothing listens.
int ListenOnLoopback(std::uint16_t& port) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener, 4);
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

// The status keeps the code and says the cause in words.
// What a command sets up before connecting: the order as given (a mode set twice stays
// as it is, unlike a header click; one out of range changes nothing) and thread rows.
TEST(MonitorSetUp, SortModeAndThreadRowsApplyAsGivenToTheFirstRows) {
    struct CASE {
        const char* name;
        std::vector<std::int32_t> modes;
        bool threads;
        int rows;
        std::uint32_t first_pid; // app.exe (60) has the higher CPU
    };
    const CASE cases[] = {
        {"ascending", {SORT_CPU}, false, 2, 50},
        {"the same mode twice", {SORT_CPU, SORT_CPU}, false, 2, 50},
        {"descending", {SORT_CPU_DESCENDING}, false, 2, 60},
        {"out of range", {SORT_CPU_DESCENDING, SORT_MEMORY_DESCENDING + 1, -1}, false, 2, 60},
        {"thread rows under their processes", {SORT_NAME}, true, 5, 60},
    };
    for (const CASE& c : cases) {
        MONITOR_RIG rig;
        for (std::int32_t mode : c.modes)
            rig.monitor.SetSortMode(mode);
        rig.monitor.ShowThreadRows(c.threads);
        rig.HandOver();
        rig.SendTwoSamples();
        rig.monitor.PollDevices();
        ASSERT_EQ(rig.monitor.GetDisplayRowCount(), c.rows) << c.name;
        EXPECT_EQ(static_cast<PROCESS*>(rig.monitor.GetDisplayRow(0))->GetProcessId(), c.first_pid)
            << c.name;
    }
}

TEST(MonitorConnect, FailedConnectsNameTheCause) {
    std::uint16_t closed_port = 0;
    close(ListenOnLoopback(closed_port));
    struct CASE {
        const char* name;
        const char16_t* address;
        std::string status_start;
    };
    // The .invalid domain is reserved and never resolves; no connect was tried, so the code is 0.
    // The number of ECONNREFUSED differs between systems, so that text is built from the constant.
    const CASE cases[] = {
        {"unknown host name", u"no-such-host.invalid",
         "status Failed to connect. Error: 0 (unknown host: "},
        {"nothing listens", u"127.0.0.1",
         "status Failed to connect. Error: " + std::to_string(ECONNREFUSED) +
             " (Connection refused)"},
    };
    for (const CASE& c : cases) {
        FAKE_VIEW view;
        MONITOR monitor(view);
        monitor.SetRecording(false);
        view.Set(MONITOR_SETTING::Ip, c.address);
        STRING port_text;
        port_text.Format(u"%i", static_cast<int>(closed_port));
        view.settings[MONITOR_SETTING::Port] = port_text;
        monitor.OnConnectButton();
        EXPECT_TRUE(Contains(view.events, "state 1 [Cancel] []")) << c.name;
        // The attempt runs in the worker, and its failure becomes visible only when a tick
        // collects it.
        PollUntil(monitor, [&] { return monitor.GetConnectionState() != CONNECTION_CONNECTING; });
        const auto status = std::find_if(view.events.begin(), view.events.end(),
                                         [&](auto& e) { return e.rfind("status ", 0) == 0; });
        ASSERT_NE(status, view.events.end()) << c.name;
        EXPECT_EQ(status->rfind(c.status_start, 0), 0u) << c.name << ": " << *status;
        EXPECT_TRUE(Contains(view.events, "state 3 [Connect] [Dravix]")) << c.name;
        EXPECT_EQ(MONITOR_TEST_ACCESS::Connection(monitor).state, CONNECT_IDLE);
        // The thread has been released, so the next attempt can start a new one.
        EXPECT_FALSE(MONITOR_TEST_ACCESS::Connection(monitor).thread);
    }
}

TEST(MonitorConnect, ConnectsThroughTheWorkerAndDisconnects) {
    std::uint16_t port = 0;
    const int listener = ListenOnLoopback(port);
    FAKE_VIEW view;
    view.Set(MONITOR_SETTING::Ip, u"localhost"); // a host name is resolved
    MONITOR monitor(view);
    monitor.SetRecording(false);
    STRING port_text;
    port_text.Format(u"%i", static_cast<int>(port));
    view.settings[MONITOR_SETTING::Port] = port_text;
    monitor.OnConnectButton();
    PollUntil(monitor, [&] { return monitor.GetDevice(0) != nullptr; });
    ASSERT_NE(monitor.GetDevice(0), nullptr);
    EXPECT_TRUE(Contains(view.events, "status Connection successful"));
    EXPECT_EQ(monitor.GetDevice(0)->port, port);
    // The same button connects, cancels or disconnects, depending on the state; here a connection
    // exists, so it disconnects.
    monitor.OnConnectButton();
    EXPECT_EQ(monitor.GetDevice(0), nullptr);
    EXPECT_EQ(view.events.back(), "status Disconnected");
    close(listener);
}

// A cancelled worker may still finish its connect afterwards. Twenty rounds, every second one with
// a 5 ms wait, let the cancel fall at different stages of the attempt, and the late result must
// not appear in any of them.
TEST(MonitorConnect, CancelledAttemptNeverReachesTheMonitor) {
    std::uint16_t port = 0;
    const int listener = ListenOnLoopback(port);
    for (int round = 0; round < 20; ++round) {
        FAKE_VIEW view;
        MONITOR monitor(view);
        monitor.SetRecording(false);
        STRING port_text;
        port_text.Format(u"%i", static_cast<int>(port));
        view.settings[MONITOR_SETTING::Port] = port_text;
        monitor.OnConnectButton();
        if (round % 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        monitor.OnConnectButton(); // Cancel
        EXPECT_EQ(view.events.back(), "state 0 [Connect] [Dravix]");
        EXPECT_EQ(MONITOR_TEST_ACCESS::Connection(monitor).state, CONNECT_IDLE);
        EXPECT_EQ(MONITOR_TEST_ACCESS::Connection(monitor).ip_text[0], 0);
        view.events.clear();
        // Gives a late worker time to finish before the tick that would pick up its socket.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        monitor.PollDevices();
        EXPECT_EQ(monitor.GetDevice(0), nullptr) << "round " << round;
        EXPECT_TRUE(view.events.empty()) << "round " << round;
    }
    close(listener);
}

// A window tells a loss in words, keeps the report's path there instead of a question
// that would wait for a user who may be away, and connects again with a back-off.
TEST_F(RecordingMonitorTest, LostConnectionIsSaidAndTriedAgainWithABackOff) {
    view.loss_in_words = true;
    monitor.SetAutoReconnect(true);
    StartRecording();
    view.events.clear();
    // Reads the requests still waiting, so that the close reaches the monitor as an orderly end
    // and the message names that cause.
    Commands();
    close(agent);
    agent = -1;
    monitor.PollDevices();
    EXPECT_EQ(monitor.GetDevice(0), nullptr);
    const std::string said = "lost Connection to 127.0.0.1:8291 lost: the agent closed the "
                             "connection\r\nThe recording was saved: " +
                             (Recording() / "index.html").string() + "\r\nReconnecting in 1 s...";
    EXPECT_TRUE(Contains(view.events, said)) << testing::PrintToString(view.events);
    // The report's path is already in the message, so no question to open it may follow.
    for (const std::string& event : view.events)
        EXPECT_NE(event.rfind("ask ", 0), 0u) << event;
    EXPECT_EQ(view.timers[RECONNECT_TIMER], 1000);
    EXPECT_TRUE(monitor.IsReconnectPending());

    // The next attempt fails: the wait doubles.
    std::uint16_t closed_port = 0;
    close(ListenOnLoopback(closed_port));
    const std::string digits = std::to_string(closed_port);
    const std::u16string port(digits.begin(), digits.end());
    view.Set(MONITOR_SETTING::Port, port.c_str());
    // The fake view never fires a timer, so the test does it. The attempt uses the port from the
    // settings, where by now nothing listens.
    monitor.OnTimer(RECONNECT_TIMER);
    // Not pending while the attempt runs, so the wait below can end only after the attempt has
    // failed and the next one is scheduled.
    EXPECT_FALSE(monitor.IsReconnectPending());
    PollUntil(monitor, [&] { return monitor.IsReconnectPending(); });
    EXPECT_EQ(view.timers[RECONNECT_TIMER], 2000);
    EXPECT_NE(view.events.back().find("Reconnecting in 2 s..."), std::string::npos)
        << view.events.back();
    // Switching the option off also cancels a wait in progress, so no later attempt can start.
    monitor.SetAutoReconnect(false);
    EXPECT_EQ(view.timers.count(RECONNECT_TIMER), 0u);
    EXPECT_FALSE(monitor.IsReconnectPending());
}

} // namespace

#endif // _WIN32
