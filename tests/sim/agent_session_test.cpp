// One client's conversation: answer order, framing across chunks, the command log, and
// what ends a connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <unistd.h>

#include "agent_session.h"
#include "sim_device.h"
#include "wire_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 134100000000000000ull;
// Times count in steps of 100 nanoseconds, which makes ten million to the second.
constexpr std::uint64_t kSecond = 10'000'000;

class AgentSessionTest : public testing::Test {
protected:
    // The device starts with 4 processes of 2 threads each, and the session is client 1, the
    // number its log lines begin with. The session is built last because it is handed the agent
    // and the log.
    AgentSessionTest()
        : device_(SimDeviceConfig{3, 4, 2, 2, 100}), agent_(device_, {}, log_),
          session_(agent_, log_, 1) {}

    // Feeds `bytes` to the session and returns the records it answered with.
    std::vector<WireRecord> Feed(const Bytes& bytes, std::uint64_t now = kNow,
                                 bool one_sample = false) {
        // New bytes are added behind whatever the last call left unread, as on a real stream. A
        // test that needs a clean start clears input_ itself.
        input_.insert(input_.end(), bytes.begin(), bytes.end());
        RecordWriter out;
        // The writer is new for each call, so only the answers to this chunk are returned, while
        // action_ keeps the result of the latest call alone.
        action_ = session_.Receive(input_, now, out, SIZE_MAX, one_sample);
        return SplitRecords(out.Bytes());
    }

    std::ostringstream log_stream_;
    EventLog log_{&log_stream_, nullptr};
    SimDevice device_;
    Agent agent_;
    AgentSession session_;
    Bytes input_;
    SessionAction action_ = SessionAction::kContinue;
};

TEST_F(AgentSessionTest, AnswersRequestsInOrderWithMemoryFirst) {
    // All three requests arrive in one chunk. Each sample is answered with three records and the
    // names with one, so 3 + 1 + 3 = 7 records come back in request order.
    const Bytes requests =
        Concat({ClientRecord(REC_REQUEST_SAMPLE, 0), ClientRecord(REC_REQUEST_THREAD_NAMES, 1),
                ClientRecord(REC_REQUEST_SAMPLE, 0)});
    const auto records = Feed(requests);
    EXPECT_EQ(TypesOf(records),
              (std::vector<std::uint32_t>{REC_MEMORY_SAMPLES, REC_PROCESS_SAMPLES,
                                          REC_THREAD_SAMPLES, REC_THREAD_NAMES, REC_MEMORY_SAMPLES,
                                          REC_PROCESS_SAMPLES, REC_THREAD_SAMPLES}));
    EXPECT_EQ(action_, SessionAction::kContinue);
    EXPECT_TRUE(input_.empty());
}

// Requests that waited behind unread answers: one sample for all, after the rest.
TEST_F(AgentSessionTest, WaitingSampleRequestsGetOneAnswerAfterTheOtherRecords) {
    // Three sample requests around one for names: the names come first although a sample was asked
    // for earlier, and the samples shrink to a single set of three records.
    const Bytes requests =
        Concat({ClientRecord(REC_REQUEST_SAMPLE, 0), ClientRecord(REC_REQUEST_THREAD_NAMES, 1),
                ClientRecord(REC_REQUEST_SAMPLE, 0), ClientRecord(REC_REQUEST_SAMPLE, 0)});
    EXPECT_EQ(TypesOf(Feed(requests, kNow, true)),
              (std::vector<std::uint32_t>{REC_THREAD_NAMES, REC_MEMORY_SAMPLES, REC_PROCESS_SAMPLES,
                                          REC_THREAD_SAMPLES}));
    EXPECT_TRUE(input_.empty());
    // The sample owed by the previous call must not carry over into this one, so only the names
    // record is expected.
    EXPECT_TRUE(Feed(ClientRecord(REC_REQUEST_THREAD_NAMES, 1), kNow, true).size() == 1u)
        << "no sample without a sample request";
}

TEST_F(AgentSessionTest, EachAnswerIsTakenAtTheTimeOfItsRequest) {
    Feed(ClientRecord(REC_REQUEST_SAMPLE, 0), kNow);
    const auto later = Feed(ClientRecord(REC_REQUEST_SAMPLE, 0), kNow + 3 * kSecond);
    ASSERT_EQ(later.size(), 3u);
    // Offset 12 of the memory record holds the time of the sample, here 30,000,000 steps after the
    // first one.
    EXPECT_EQ(Field(later[0].bytes, 12, 8), kNow + 3 * kSecond);
    // The thread record describes the device at that same moment.
    const SimThread& t = device_.Processes()[0].threads[0];
    // The thread record is third. Its first entry follows the 12-byte header and belongs to the
    // first thread of the first process, with cpu_time 16 bytes into the entry.
    EXPECT_EQ(Field(later[2].bytes, 12 + 16, 8), t.cpu_time);
}

TEST_F(AgentSessionTest, RecordSplitAcrossChunksIsAnsweredOnceComplete) {
    const Bytes start = StartProcessRecord(u"\\Windows\\split.exe");
    const Bytes both = Concat({start, ClientRecord(REC_REQUEST_SAMPLE, 0)});
    // The start record takes 2060 bytes and the request 12, so 2072 in all. The cuts fall inside
    // the first header, right after it, one byte into the path, and one byte before, at and after
    // the border between the records. The last leaves the request one byte short.
    const std::size_t cuts[] = {1, 11, 12, 13, 2059, 2060, 2061, 2071};
    for (std::size_t cut : cuts) {
        // Each cut gets its own device, since every round starts a process and the count below
        // would otherwise keep growing.
        SimDevice device(SimDeviceConfig{3, 4, 2, 2, 100});
        Agent agent(device, {}, log_);
        AgentSession session(agent, log_, 2);
        Bytes input(both.begin(), both.begin() + cut);
        RecordWriter first;
        EXPECT_EQ(session.Receive(input, kNow, first), SessionAction::kContinue) << cut;
        // The rest is appended to what Receive left in the buffer, so an incomplete record has to
        // stay there untouched and a complete one has to be gone.
        input.insert(input.end(), both.begin() + cut, both.end());
        RecordWriter second;
        EXPECT_EQ(session.Receive(input, kNow, second), SessionAction::kContinue) << cut;
        std::vector<std::uint8_t> all = first.Bytes();
        all.insert(all.end(), second.Bytes().begin(), second.Bytes().end());
        // Starting a process sends nothing back, so the three records are the sample's, whichever
        // call produced them. Five processes then show that the command ran exactly once.
        EXPECT_EQ(SplitRecords(all).size(), 3u) << "cut at " << cut;
        EXPECT_EQ(device.Processes().size(), 5u) << "cut at " << cut;
        EXPECT_TRUE(input.empty()) << cut;
    }
}

// log_text is the part of the line after "client 5: closing: ", which is the same for all cases.
struct BadRecordCase {
    const char* name;
    Bytes record;
    const char* log_text;
};

TEST_F(AgentSessionTest, BadRecordEndsTheConnectionWithALogLine) {
    Bytes huge = ClientRecord(REC_START_PROCESS, 0);
    // The length sits 4 bytes into the header. The second value patched in below, 0xFFFFFFF4,
    // reads as -12 when taken as signed, so it covers a length that passes a check against an
    // upper limit only.
    WriteU32(huge.data() + 4, 0x7FFFFFFF);
    Bytes negative = ClientRecord(REC_REQUEST_SAMPLE, 0);
    WriteU32(negative.data() + 4, 0xFFFFFFF4);
    const BadRecordCase cases[] = {
        {"unknown type", ClientRecord(99, 0), "unknown record type 99"},
        {"agent-only type", ClientRecord(REC_KEEP_ALIVE, 0), "unknown record type 7"},
        {"reserved code", ClientRecord(19, 0), "unknown record type 19"},
        {"too long for its type", ClientRecord(REC_REQUEST_SAMPLE, 0, Bytes(4)),
         "REC_REQUEST_SAMPLE with length 16, expected 12"},
        {"too short for its type", ClientRecord(REC_SET_THREAD_PRIORITY, 5),
         "REC_SET_THREAD_PRIORITY with length 12, expected 16"},
        {"oversized", huge, "REC_START_PROCESS with length 2147483647, expected 2060"},
        {"negative length", negative, "REC_REQUEST_SAMPLE with length -12, expected 12"},
    };
    for (const BadRecordCase& c : cases) {
        std::ostringstream log_stream;
        EventLog log(&log_stream, nullptr);
        SimDevice device(SimDeviceConfig{3, 4, 2, 2, 100});
        Agent agent(device, {}, log);
        AgentSession session(agent, log, 5);
        // A good request before the bad record is answered; one after it is not.
        Bytes input = Concat(
            {ClientRecord(REC_REQUEST_SAMPLE, 0), c.record, ClientRecord(REC_REQUEST_SAMPLE, 0)});
        RecordWriter out;
        EXPECT_EQ(session.Receive(input, kNow, out), SessionAction::kClose) << c.name;
        // Three records mean that only the first request was answered; six would mean that the
        // session read on past the bad record.
        EXPECT_EQ(SplitRecords(out.Bytes()).size(), 3u) << c.name;
        EXPECT_NE(log_stream.str().find(std::string("client 5: closing: ") + c.log_text),
                  std::string::npos)
            << c.name << "\n"
            << log_stream.str();
    }
}

TEST_F(AgentSessionTest, OversizedHeaderIsRefusedBeforeItsBytesArrive) {
    Bytes header = ClientRecord(REC_START_PROCESS, 0);
    // Only the 12 header bytes are fed, but they announce 1 GiB. A session that waited for the
    // whole record would answer kContinue here and go on collecting bytes.
    WriteU32(header.data() + 4, 1u << 30);
    Feed(header);
    EXPECT_EQ(action_, SessionAction::kClose);
}

struct LogLineCase {
    const char* name;
    Bytes record;
    const char* line;
};

TEST_F(AgentSessionTest, CommandLogHasOneLinePerRecord) {
    // The ids of the kill and priority cases lie above 0x7FFFFFFF, so they would come out negative
    // if printed as signed. The path is logged as UTF-8, where the accented letter takes two
    // bytes, and a line break in it becomes a question mark, which keeps one record on one line.
    const LogLineCase cases[] = {
        {"sample", ClientRecord(REC_REQUEST_SAMPLE, 0),
         "client 1: REC_REQUEST_SAMPLE value=0 (0x00000000)"},
        {"names", ClientRecord(REC_REQUEST_THREAD_NAMES, 1),
         "client 1: REC_REQUEST_THREAD_NAMES value=1 (0x00000001)"},
        {"kill", ClientRecord(REC_KILL_PROCESS, 0x8E3C2A16),
         "client 1: REC_KILL_PROCESS value=2386307606 (0x8E3C2A16)"},
        {"priority", SetThreadPriorityRecord(0x8000001F, 255),
         "client 1: REC_SET_THREAD_PRIORITY value=2147483679 (0x8000001F) priority=255"},
        {"start", StartProcessRecord(u"\\Program Files\\caf\u00e9.exe"),
         "client 1: REC_START_PROCESS value=0 (0x00000000) path=\"\\Program "
         "Files\\caf\xc3\xa9.exe\""},
        {"start, control characters", StartProcessRecord(u"a\nb"),
         "client 1: REC_START_PROCESS value=0 (0x00000000) path=\"a?b\""},
        {"memory off", ClientRecord(REC_SET_MEMORY_REPORTING, 0),
         "client 1: REC_SET_MEMORY_REPORTING value=0 (0x00000000)"},
        {"settings", RestartWithSettingsRecord(120, 1, 2500),
         "client 1: REC_RESTART_AGENT_WITH_SETTINGS value=0 (0x00000000) priority=120 capture=1 "
         "interval=2500"},
    };
    for (const LogLineCase& c : cases) {
        log_stream_.str("");
        input_.clear();
        Feed(c.record);
        const std::string log = log_stream_.str();
        // Only the text up to the first newline is compared, so lines that follow the command's
        // own do not matter. If there is no newline, the whole log is taken.
        EXPECT_EQ(log.substr(0, log.find('\n')), c.line) << c.name;
    }
}

TEST_F(AgentSessionTest, DisconnectAndRestartsEndTheConnection) {
    // A reset ends every connection, hence kCloseAll, while a disconnect or an agent restart ends
    // only the one that asked.
    const struct {
        const char* name;
        Bytes record;
        SessionAction action;
    } cases[] = {
        {"disconnect", ClientRecord(REC_DISCONNECT, 0), SessionAction::kClose},
        {"restart agent", ClientRecord(REC_RESTART_AGENT, 0), SessionAction::kClose},
        {"restart with settings", RestartWithSettingsRecord(100, 0, 1000), SessionAction::kClose},
        {"reset device", ClientRecord(REC_RESET_DEVICE, 0), SessionAction::kCloseAll},
        {"memory reporting", ClientRecord(REC_SET_MEMORY_REPORTING, 1), SessionAction::kContinue},
    };
    for (const auto& c : cases) {
        input_.clear();
        // All cases go through the same session, even after it has asked to be closed. The result
        // belongs to each call, so the last case can still expect kContinue.
        Feed(c.record);
        EXPECT_EQ(action_, c.action) << c.name;
    }
}

TEST_F(AgentSessionTest, MemoryReportingOffReportsProcessMemoryAsZero) {
    // Takes a new sample and reads the memory of its first process: record 1 is the process
    // record, its entries start at 12, and memory is 4 bytes into an entry.
    const auto MemoryOfFirstProcess = [&] {
        const auto records = Feed(ClientRecord(REC_REQUEST_SAMPLE, 0));
        return Field(records.at(1).bytes, 12 + 4, 4);
    };
    // The value has to be above zero before reporting is switched off, or the zero that follows
    // would prove nothing.
    EXPECT_GT(MemoryOfFirstProcess(), 0u);
    Feed(ClientRecord(REC_SET_MEMORY_REPORTING, 0));
    EXPECT_EQ(MemoryOfFirstProcess(), 0u);
    Feed(ClientRecord(REC_SET_MEMORY_REPORTING, 1));
    EXPECT_GT(MemoryOfFirstProcess(), 0u);
}

} // namespace

namespace {

TEST_F(AgentSessionTest, RestartWithSettingsIsWhatTheNextClientIsTold) {
    Feed(RestartWithSettingsRecord(120, 0, 2500));
    RecordWriter greeting;
    // The settings belong to the agent and not to the session that changed them, so a greeting
    // made afterwards has to carry the new priority and interval.
    agent_.AppendGreeting(greeting);
    const Bytes& bytes = greeting.Bytes();
    EXPECT_EQ(Field(bytes, 12, 4), 120u) << "priority";
    EXPECT_EQ(Field(bytes, 16, 4), 2500u) << "interval";
    EXPECT_EQ(Field(bytes, 20, 4), 0u) << "capture flag";
    for (const SimProcess& p : device_.Processes()) {
        if (p.name != u"tarvik.exe")
            continue;
        // The priority also has to reach the device: the threads of this process are expected to
        // run at it.
        for (const SimThread& t : p.threads)
            EXPECT_EQ(t.priority, 120);
    }
    EXPECT_FALSE(agent_.Capturing());
}

} // namespace

namespace {

TEST_F(AgentSessionTest, NewThreadsAreNamedAfterTheSampleThatFirstReportsThem) {
    // Before the client has asked for names, none are sent of the agent's own accord.
    EXPECT_EQ(
        Feed(Concat({StartProcessRecord(u"\\a\\early.exe"), ClientRecord(REC_REQUEST_SAMPLE, 0)}))
            .size(),
        3u);
    const auto all = Feed(ClientRecord(REC_REQUEST_THREAD_NAMES, 1));
    ASSERT_EQ(all.size(), 1u);
    // The value counts the names: 4 processes of 2 threads, and the single thread of early.exe,
    // make 9.
    EXPECT_EQ(all[0].value, 4u * 2 + 1);

    EXPECT_EQ(Feed(ClientRecord(REC_REQUEST_SAMPLE, 0)).size(), 3u) << "nothing new";
    Feed(StartProcessRecord(u"\\Windows\\late.exe"));
    // The id is taken from the device before the sample, so the names record can be compared with
    // a value that did not come from the wire.
    const std::uint32_t new_thread = device_.Processes().back().threads[0].id;
    const auto answer = Feed(ClientRecord(REC_REQUEST_SAMPLE, 0));
    ASSERT_EQ(TypesOf(answer), (std::vector<std::uint32_t>{REC_MEMORY_SAMPLES, REC_PROCESS_SAMPLES,
                                                           REC_THREAD_SAMPLES, REC_THREAD_NAMES}));
    // Just the one new thread is named, not all ten. Its id follows the 12-byte header and its
    // name comes 4 bytes later, at 16.
    EXPECT_EQ(answer[3].value, 1u);
    EXPECT_EQ(Field(answer[3].bytes, 12, 4), new_thread);
    EXPECT_EQ(NameAt(answer[3].bytes, 16), u"main");
    EXPECT_EQ(Feed(ClientRecord(REC_REQUEST_SAMPLE, 0)).size(), 3u) << "named once";
}

} // namespace

namespace {

// The proc source without --allow-control: nothing that changes the machine or writes a
// file is carried out, and the connection goes on.
TEST(ReadOnlyAgent, RefusesEveryCommandThatChangesTheMachine) {
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // folder.
    const fs::path folder =
        fs::temp_directory_path() / ("read-only-agent-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ostringstream log_stream;
    EventLog log{&log_stream, nullptr};
    SimDevice device(SimDeviceConfig{3, 4, 2, 2, 100});
    AgentConfig config;
    // A capture folder is set on purpose, so that a capture started by mistake would leave a file
    // behind for the check at the end.
    config.capture_dir = folder.string();
    config.read_only = true;
    Agent agent(device, config, log);
    // The state is noted before any command is sent, and the last process and its first thread
    // serve as targets, so the commands name things that exist.
    const std::size_t processes = device.Processes().size();
    const std::uint32_t pid = device.Processes().back().id;
    const std::uint32_t tid = device.Processes().back().threads.front().id;
    const struct {
        const char* name;
        Bytes record;
        const char* line;
    } cases[] = {
        {"restart with capture", RestartWithSettingsRecord(100, 1, 1000),
         "REC_RESTART_AGENT_WITH_SETTINGS refused: read-only"},
        {"restart", ClientRecord(REC_RESTART_AGENT, 0), "REC_RESTART_AGENT refused: read-only"},
        {"reset", ClientRecord(REC_RESET_DEVICE, 0), "REC_RESET_DEVICE refused: read-only"},
        {"kill process", ClientRecord(REC_KILL_PROCESS, pid),
         "REC_KILL_PROCESS refused: read-only"},
        {"thread priority", SetThreadPriorityRecord(tid, 1),
         "REC_SET_THREAD_PRIORITY refused: read-only"},
        {"start process", StartProcessRecord(u"\\a\\b.exe"),
         "REC_START_PROCESS refused: read-only"},
    };
    for (const auto& c : cases) {
        // A refused command writes two lines, and a client gets ten such lines a second. Six cases
        // at the same time would make 12 in one session and lose the last ones, so each case has
        // its own.
        AgentSession session(agent, log, 1);
        log_stream.str("");
        Bytes input = c.record;
        RecordWriter out;
        // The restarts and the reset end the connection when they are carried out; when refused
        // they must leave it open.
        EXPECT_EQ(session.Receive(input, kNow, out), SessionAction::kContinue) << c.name;
        EXPECT_NE(log_stream.str().find(c.line), std::string::npos)
            << c.name << ": " << log_stream.str();
    }
    EXPECT_FALSE(agent.Capturing());
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(agent.Settings().capture, 0);
    EXPECT_NE(device.FindProcess(pid), nullptr) << "not killed";
    EXPECT_EQ(device.Processes().size(), processes) << "none started";
    fs::remove_all(folder);
}

} // namespace

namespace {

// One client sending refused commands gets 10 lines a second in the log, then one line
// with the count of those left out; the lines themselves keep their form, and other
// records are logged as before.
TEST(ReadOnlyAgent, LinesAboutRefusedCommandsAreLimitedPerClient) {
    std::ostringstream log_stream;
    EventLog log{&log_stream, nullptr};
    SimDevice device(SimDeviceConfig{3, 4, 2, 2, 100});
    AgentConfig config;
    config.read_only = true;
    Agent agent(device, config, log);
    // Counts how often the text occurs in the whole log so far. The log is not cleared in between,
    // so the numbers below add up over all earlier steps.
    const auto Lines = [&](const std::string& text) {
        std::size_t count = 0;
        for (std::size_t at = log_stream.str().find(text); at != std::string::npos;
             at = log_stream.str().find(text, at + 1))
            ++count;
        return count;
    };
    {
        AgentSession session(agent, log, 1);
        Bytes input;
        // Fifty commands at two lines each make 100 lines. The first ten are written, five of each
        // kind, and 90 are held back.
        for (int i = 0; i < 50; ++i)
            input = Concat({input, ClientRecord(REC_KILL_PROCESS, 7)});
        input = Concat({input, ClientRecord(REC_SET_MEMORY_REPORTING, 1)});
        RecordWriter out;
        EXPECT_EQ(session.Receive(input, kNow, out), SessionAction::kContinue);
        EXPECT_EQ(Lines("client 1: REC_KILL_PROCESS value=7"), 5u);
        EXPECT_EQ(Lines("client 1: REC_KILL_PROCESS refused: read-only"), 5u);
        EXPECT_EQ(Lines("REC_SET_MEMORY_REPORTING"), 1u) << "not limited";
        EXPECT_EQ(Lines("left out"), 0u);

        input = ClientRecord(REC_KILL_PROCESS, 7);
        // One step short of a full second still belongs to the first one, so both lines of this
        // command are held back too, which raises the count to 92.
        session.Receive(input, kNow + kSecond - 1, out);
        EXPECT_EQ(Lines("left out"), 0u) << "the same second";
        input = ClientRecord(REC_KILL_PROCESS, 7);
        // Exactly one second after the first line a new second begins: the count is written, and
        // then this command's own two lines, which makes the sixth refusal.
        session.Receive(input, kNow + kSecond, out);
        EXPECT_EQ(Lines("client 1: left out 92 more lines about this client's commands\n"), 1u)
            << log_stream.str();
        EXPECT_EQ(Lines("REC_KILL_PROCESS refused"), 6u);

        AgentSession other(agent, log, 2);
        input = ClientRecord(REC_KILL_PROCESS, 7);
        other.Receive(input, kNow + kSecond, out);
        EXPECT_EQ(Lines("client 2: REC_KILL_PROCESS refused"), 1u) << "each client its own";
        // Client 1 has used 2 of its 10 lines in this second. These 20 commands make 40 more, of
        // which 8 are written and 32 held back.
        for (int i = 0; i < 20; ++i) {
            input = ClientRecord(REC_KILL_PROCESS, 7);
            session.Receive(input, kNow + kSecond, out);
        }
    }
    // The session ended with the block above, and no later command came from it, so the remaining
    // count can only have been written as it was destroyed. The log and the agent are declared
    // outside the block because they have to outlive it.
    EXPECT_EQ(Lines("client 1: left out 32 more lines"), 1u) << "said when the client goes";
}

} // namespace
