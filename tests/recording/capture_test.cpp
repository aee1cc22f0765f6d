#include "agent/device.h"
#include "base/piece_reader.h"
#include "controller/replay.h"

#include "recording/history.h"
#include "recording_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

namespace {

using namespace recording_test;

// Sizes of the capture's blocks with their length prefixes, in file order.
std::vector<std::size_t> BlockEnds(const std::string& bytes) {
    // Entries are offsets from the start of the file, so ends[i] is where block i stops and also
    // where the prefix of block i + 1 starts. A length does not count its own four bytes: a length
    // of 10 at offset 0 gives an end of 14.
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    while (at + 4 <= bytes.size()) {
        // The prefix is little-endian. Going through unsigned char keeps bytes of 0x80 and above
        // from being sign-extended and spoiling the sum.
        const std::uint32_t length = static_cast<unsigned char>(bytes[at]) |
                                     static_cast<unsigned char>(bytes[at + 1]) << 8 |
                                     static_cast<unsigned char>(bytes[at + 2]) << 16 |
                                     static_cast<unsigned char>(bytes[at + 3]) << 24;
        at += 4 + length;
        ends.push_back(at);
    }
    return ends;
}

// Rows of the process block of log.csv (lines between the header and the empty line).
int ProcessRows(const fs::path& log) {
    const std::u16string text = ReadUtf16(log);
    const std::size_t end = text.find(u"\r\n\r\n");
    // Without an empty line there is no finished process block, which counts as no rows.
    if (end == std::u16string::npos)
        return 0;
    int rows = 0;
    // The header's line feed is counted in place of the last row's, which lies just behind `end`.
    // With a header alone even that one lies behind `end`, and the result is 0.
    for (std::size_t at = text.find(u'\n'); at < end; at = text.find(u'\n', at + 1))
        ++rows;
    return rows;
}

struct REPLAY_RESULT {
    int result;
    std::string folder;
    std::vector<std::string> errors;
    std::vector<int> positions;
    bool still_open;
    REPLAY_END end;
};

REPLAY_RESULT Replay(const std::string& bytes, int cancel_at_pump = 0,
                     const char* file_name = "data[cap].vxr", TEST_OWNER* seen = nullptr) {
    WriteBytes(file_name, bytes);
    TEST_OWNER local_owner;
    TEST_OWNER& owner = seen ? *seen : local_owner;
    owner.cancel_at = {cancel_at_pump};
    HISTORY history(&owner);
    DEVICE_PTR device = MakeDevice(0);
    STRING folder;
    STRING path = Text((fs::current_path() / file_name).u16string());
    REPLAY_END end;
    const int result = LoadCapture(owner, *device, path, history, folder, &end);
    std::vector<int> positions;
    if (!owner.traces.empty())
        positions = owner.traces[0]->positions;
    return {result, Narrow(folder), owner.errors, positions, history.IsOpen(), end};
}

// Where a replay of data[cap].vxr puts its output. The path is relative and resolved at each use,
// so it follows the current scratch directory.
const fs::path kFolder = fs::path("logs") / "[cap]";

// The items of a page's data series, each in quotes as the queue writes it.
std::vector<std::string> DataItems(const fs::path& page) {
    const std::string text = ReadBytes(page);
    const std::string from = "plot.data = \"";
    const std::size_t start = text.find(from);
    std::vector<std::string> items;
    if (start == std::string::npos)
        return {"<no data array>"};
    const std::size_t end = text.find("\";", start);
    std::string list = text.substr(start + from.size(), end - start - from.size());
    for (std::size_t at = 0; !list.empty();) {
        const std::size_t comma = list.find(',', at);
        // For the last item there is no comma, and the huge length that results is clipped by
        // substr to the rest of the list.
        items.push_back("\"" + list.substr(at, comma - at) + "\"");
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return items;
}

TEST(Capture, ReplaysEveryStepIntoLogAndReport) {
    SCRATCH_DIRECTORY scratch;
    const std::vector<THREAD_NAME_ENTRY> names = {MakeThreadNameEntry(100, u"named")};
    TEST_OWNER owner;
    const REPLAY_RESULT replay =
        Replay(CaptureBytes(ScriptedTicks(), 200, names), 0, "data[cap].vxr", &owner);
    ASSERT_EQ(replay.result, 1);
    ASSERT_EQ(owner.traces.size(), 2u) << "one display for the load, one for the report";
    EXPECT_EQ(Narrow(owner.traces[0]->texts.at(0)),
              "Loading \"" + (scratch.path / "data[cap].vxr").string() + "\". Please wait...");
    EXPECT_EQ(Narrow(owner.traces[1]->texts.at(0)), "Generating report. Please wait...");
    EXPECT_EQ(replay.folder, (scratch.path / kFolder).string() + Separator());
    EXPECT_TRUE(replay.errors.empty());
    EXPECT_EQ(ProcessRows(kFolder / "log.csv"), 4);
    const std::string memory = ReadBytes(kFolder / "memory.csv");
    EXPECT_EQ(std::count(memory.begin(), memory.end(), '\n'), 5) << memory;
    EXPECT_TRUE(fs::exists(kFolder / "threads.csv"));
    EXPECT_TRUE(fs::exists(kFolder / "index.html"));
    EXPECT_TRUE(fs::exists(kFolder / "pid30-tid300.html"));
    // Names arrive before any process exists, so replayed threads stay unnamed.
    EXPECT_NE(ReadUtf16(kFolder / "log.csv").find(u"[pid:10]alpha[tid:100][priority:251]"),
              std::u16string::npos);
    ASSERT_FALSE(replay.positions.empty());
    EXPECT_TRUE(std::is_sorted(replay.positions.begin(), replay.positions.end()));
    EXPECT_EQ(replay.positions.back(), 100);
    EXPECT_FALSE(replay.still_open);
    EXPECT_EQ(replay.end.steps, 4);
    EXPECT_FALSE(replay.end.early);
    EXPECT_EQ(Narrow(replay.end.damage), "");
}

// Each program under a reused pid is an entry of its own: columns, pages and series that
// end with its last presence. The pid's first program keeps the plain page names.
TEST(Capture, EachProgramUnderAReusedPidHasItsOwnColumnsAndPages) {
    SCRATCH_DIRECTORY scratch;
    ASSERT_EQ(Replay(CaptureBytes(ReusedPidTicks())).result, 1);
    const std::u16string log = ReadUtf16(kFolder / "log.csv");
    const std::u16string header = log.substr(0, log.find(u'\n'));
    EXPECT_EQ(header, u"TimeStamp\tMemory%\tCPU%\t[7]idle\t[4]alpha\t[4]beta\t[4]alpha");
    const std::size_t thread_block = log.find(u"\r\n\r\n") + 4;
    EXPECT_EQ(log.substr(thread_block, log.find(u'\n', thread_block) - thread_block),
              u"TimeStamp\tMemory%\tCPU%\t[pid:7]idle[tid:71][priority:3]"
              u"\t[pid:4]alpha[tid:41][priority:3]\t[pid:4]beta[tid:42][priority:3]"
              u"\t[pid:4]beta[tid:41][priority:3]\t[pid:4]alpha[tid:41][priority:3]");
    // Tick 4: the first alpha is gone, beta is in its second tick, the second alpha to come.
    EXPECT_NE(log.find(u"09:05:11:042\t40\t30.00\t10.00\t0\t20.00\r\n"), std::u16string::npos)
        << Narrow(Text(log));
    for (const char* page : {"pid4.html", "pid4-2.html", "pid4-3.html", "pid4-tid41.html",
                             "pid4-2-tid41.html", "pid4-2-tid42.html", "pid4-3-tid41.html"})
        EXPECT_TRUE(fs::exists(kFolder / page)) << page;
    EXPECT_FALSE(fs::exists(kFolder / "pid4-1.html"));
    // Values start with the tick after an entry's first and end with its last presence.
    EXPECT_EQ(DataItems(kFolder / "pid4.html").size(), 2u);
    EXPECT_EQ(DataItems(kFolder / "pid4-2.html").size(), 2u);
    EXPECT_EQ(DataItems(kFolder / "pid4-2-tid41.html"), DataItems(kFolder / "pid4-2-tid42.html"));
    EXPECT_EQ(DataItems(kFolder / "pid4-3.html").size(), 1u);
    EXPECT_NE(ReadBytes(kFolder / "pid4-3.html").find("alpha [pid:4] (instance 3)"),
              std::string::npos);
    EXPECT_NE(ReadBytes(kFolder / "pid4-2-tid41.html").find("beta [pid:4] (instance 2)  [tid:41]"),
              std::string::npos);
    const std::string boxes = ReadBytes(kFolder / "recording.js");
    for (const char* value : {"pid4\\\"", "pid4-2\\\"", "pid4-3\\\"", "pid4-3-tid41\\\""})
        EXPECT_NE(boxes.find(std::string("value=\\\"") + value), std::string::npos) << value;
}

TEST(Capture, FilesWithoutStepsGiveNoReport) {
    const std::string whole = CaptureBytes(ScriptedTicks());
    const std::string header_only = whole.substr(0, BlockEnds(whole)[2]);
    struct ROW {
        const char* name;
        std::string bytes;
        std::vector<std::string> errors;
    };
    const ROW rows[] = {
        {"empty file", "", {}},
        {"ends after block 2", header_only, {}},
        {"version 150",
         CaptureBytes(ScriptedTicks(), 150),
         {"Server version 1.50. Client version 2.00"}},
    };
    for (const ROW& row : rows) {
        SCRATCH_DIRECTORY scratch;
        const REPLAY_RESULT replay = Replay(row.bytes);
        EXPECT_EQ(replay.result, 0) << row.name;
        EXPECT_EQ(replay.errors, row.errors) << row.name;
        EXPECT_FALSE(replay.still_open) << row.name;
        // Nothing was recorded: no folder is left to be mistaken for a recording.
        EXPECT_FALSE(fs::exists(kFolder)) << row.name;
    }
}

// A replay into a folder holding an earlier report replaces it only once the new report
// is whole; a corrupt capture or a cancel leaves the earlier one as it was.
TEST(Capture, EarlierReportIsReplacedOnlyByAFinishedOne) {
    SCRATCH_DIRECTORY scratch;
    const std::string whole = CaptureBytes(ScriptedTicks());
    ASSERT_EQ(Replay(whole).result, 1);
    WriteBytes(kFolder / "earlier.txt", "from the first replay");
    const std::string index = ReadBytes(kFolder / "index.html");
    struct ROW {
        const char* name;
        std::string bytes;
        int cancel_at_pump;
    };
    const ROW failures[] = {
        {"garbage", "\x05\x00\x00\x00garbage", 0},
        {"no step", whole.substr(0, BlockEnds(whole)[2]), 0},
        {"cancelled", whole, 2},
    };
    for (const ROW& row : failures) {
        EXPECT_EQ(Replay(row.bytes, row.cancel_at_pump).result, 0) << row.name;
        EXPECT_EQ(ReadBytes(kFolder / "earlier.txt"), "from the first replay") << row.name;
        EXPECT_EQ(ReadBytes(kFolder / "index.html"), index) << row.name;
        EXPECT_EQ(FileNames("logs"), std::vector<std::string>{"[cap]"}) << row.name;
    }
    const REPLAY_RESULT again = Replay(whole);
    EXPECT_EQ(again.result, 1);
    EXPECT_EQ(again.folder, (scratch.path / kFolder).string() + Separator());
    EXPECT_FALSE(fs::exists(kFolder / "earlier.txt"));
    EXPECT_EQ(ReadBytes(kFolder / "index.html"), index);
    EXPECT_EQ(FileNames("logs"), std::vector<std::string>{"[cap]"});
}

TEST(Capture, MissingFileIsClosedWithoutReport) {
    SCRATCH_DIRECTORY scratch;
    TEST_OWNER owner;
    HISTORY history(&owner);
    DEVICE_PTR device = MakeDevice(0);
    STRING folder;
    EXPECT_EQ(LoadCapture(owner, *device, Text(u"absent[x].vxr"), history, folder), 0);
    // The history has to be closed on this path as well, although nothing was read.
    EXPECT_FALSE(history.IsOpen());
}

TEST(Capture, NoProgressDisplayMeansNoLoad) {
    SCRATCH_DIRECTORY scratch;
    // The capture is present and valid, so the missing display alone can be what stops the load.
    WriteBytes("data[cap].vxr", CaptureBytes(ScriptedTicks()));
    TEST_OWNER owner;
    owner.can_show_progress = false;
    HISTORY history(&owner);
    DEVICE_PTR device = MakeDevice(0);
    STRING folder;
    EXPECT_EQ(LoadCapture(owner, *device, Text(u"data[cap].vxr"), history, folder), 0);
    // The display is asked for before anything is created on disk, so refusing it leaves not even
    // the parent folder.
    EXPECT_FALSE(fs::exists("logs"));
}

// Cut at every byte: the report holds exactly the steps that were read whole, and a cut
// anywhere but between two steps is told as damage with the steps replayed.
TEST(Capture, TruncatedAnywhereReportsItsCompleteSteps) {
    std::vector<TICK> ticks;
    for (int t = 0; t < 3; ++t)
        ticks.push_back({Stamp(t), 50, {{10, u"p"}}, {{10, 100, t * 1000u, 1}}});
    const std::string whole = CaptureBytes(ticks);
    const std::vector<std::size_t> ends = BlockEnds(whole);
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        SCRATCH_DIRECTORY scratch;
        int complete_steps = 0;
        bool between_steps = size == ends[2];
        for (std::size_t block = 5; block < ends.size(); block += 3) {
            complete_steps += ends[block] <= size ? 1 : 0;
            between_steps = between_steps || size == ends[block];
        }
        const REPLAY_RESULT replay = Replay(whole.substr(0, size));
        ASSERT_EQ(replay.result, complete_steps > 0 ? 1 : 0) << "cut at " << size;
        ASSERT_EQ(ProcessRows(kFolder / "log.csv"), complete_steps) << "cut at " << size;
        ASSERT_FALSE(replay.still_open) << "cut at " << size;
        ASSERT_EQ(replay.end.steps, complete_steps) << "cut at " << size;
        const bool damaged = size > ends[2] && !between_steps;
        ASSERT_EQ(replay.end.early, damaged) << "cut at " << size;
        const std::string damage = Narrow(replay.end.damage);
        ASSERT_EQ(damage.rfind("The capture file is cut off ", 0), damaged ? 0 : std::string::npos)
            << "cut at " << size << ": " << damage;
        if (damaged) {
            const std::string steps = ". Steps replayed: " + std::to_string(complete_steps) + ".";
            ASSERT_EQ(damage.substr(damage.size() - steps.size()), steps) << damage;
        }
    }
    // Where: the offset of the block cut off, or the file's end inside a length or a step.
    struct CASE {
        std::size_t size;
        std::string damage;
    };
    const CASE cases[] = {
        {ends[5] + 2, "cut off at byte " + std::to_string(ends[5] + 2) +
                          ": the file ends inside the length of a block"},
        {ends[5] + 5, "cut off or damaged at byte " + std::to_string(ends[5]) +
                          ": the block there counts " + std::to_string(ends[6] - ends[5] - 4) +
                          " bytes, but the file ends 1 bytes later"},
        {ends[6], "cut off at byte " + std::to_string(ends[6]) + ": the file ends inside a step"},
    };
    for (const CASE& c : cases) {
        SCRATCH_DIRECTORY scratch;
        const REPLAY_RESULT replay = Replay(whole.substr(0, c.size));
        EXPECT_EQ(Narrow(replay.end.damage),
                  "The capture file is " + c.damage + ". Steps replayed: 1.");
    }
}

// Overwrites four bytes in little-endian order, the order BlockEnds reads. The file keeps its
// length, so damage to one field leaves the blocks around it where they were.
void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A corrupt block in the third step ends the replay; the first two steps are reported.
TEST(Capture, CorruptBlockEndsTheReplay) {
    const std::string whole = CaptureBytes(ScriptedTicks());
    const std::vector<std::size_t> ends = BlockEnds(whole);
    const std::size_t memory_block = ends[8];  // prefix of the third step's memory block
    const std::size_t process_block = ends[9]; // prefix of its process block
    const std::string left = std::to_string(whole.size() - process_block - 4);
    const auto at = [](std::size_t offset) { return "damaged at byte " + std::to_string(offset); };
    struct ROW {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        std::string damage;
    };
    const ROW rows[] = {
        {"length 0", memory_block, 0, at(memory_block) + ": a block length of 0"},
        {"negative length", memory_block, 0xFFFFFFF0u,
         at(memory_block) + ": a block length of -16"},
        {"length beyond the file", process_block, 0x7FFFFFFFu,
         "cut off or " + at(process_block) + ": the block there counts 2147483647 bytes, but the " +
             "file ends " + left + " bytes later"},
        {"memory count beyond its block", memory_block + 4 + 8, 2,
         at(memory_block) + ": the record there counts 2 entries, more than its block holds"},
        {"process count beyond its block", process_block + 4 + 8, 1000000,
         at(process_block) +
             ": the record there counts 1000000 entries, more than its block holds"},
        {"thread count beyond its block", ends[10] + 4 + 8, 0x40000000u,
         at(ends[10]) + ": the record there counts 1073741824 entries, more than its block holds"},
    };
    for (const ROW& row : rows) {
        SCRATCH_DIRECTORY scratch;
        std::string bytes = whole;
        PutU32(bytes, row.at, row.value);
        const REPLAY_RESULT replay = Replay(bytes);
        EXPECT_EQ(replay.result, 1) << row.name;
        EXPECT_EQ(ProcessRows(kFolder / "log.csv"), 2) << row.name;
        EXPECT_TRUE(replay.end.early) << row.name;
        EXPECT_EQ(Narrow(replay.end.damage),
                  "The capture file is " + row.damage + ". Steps replayed: 2.")
            << row.name;
        EXPECT_TRUE(replay.errors.empty()) << row.name;
    }
}

// A capture is held to the limits of a connection: the step past them ends the replay
// with the reason, and the report holds the steps before it.
TEST(Capture, StepPastTheDeviceLimitsEndsTheReplay) {
    struct ROW {
        const char* name;
        int processes;
        int threads;
        const char* error;
    };
    const ROW rows[] = {
        {"processes", DEVICE::kMaxProcesses + 1, 0,
         "The agent reports more than 65536 processes, the most one connection keeps"},
        {"threads", 1, DEVICE::kMaxThreads + 1,
         "The agent reports more than 262144 threads, the most one connection keeps"},
    };
    for (const ROW& row : rows) {
        SCRATCH_DIRECTORY scratch;
        std::vector<TICK> ticks = ScriptedTicks();
        TICK& huge = ticks[2];
        for (int i = 0; i < row.processes; ++i)
            huge.processes.push_back({std::uint32_t(1000 + i), u"many"});
        for (int i = 0; i < row.threads; ++i)
            huge.threads.push_back({1000, std::uint32_t(1000 + i), 0, 1});
        const REPLAY_RESULT replay = Replay(CaptureBytes(ticks));
        EXPECT_EQ(replay.result, 1) << row.name;
        EXPECT_EQ(replay.errors, std::vector<std::string>{row.error}) << row.name;
        EXPECT_EQ(ProcessRows(kFolder / "log.csv"), 2) << row.name;
        EXPECT_TRUE(replay.end.early) << row.name;
        EXPECT_EQ(Narrow(replay.end.damage), "") << "told as the error only";
    }
}

// Shrinks a file at the first pump of the first progress display it opens: a capture
// that loses its end while it is replayed.
class SHRINKING_OWNER : public TEST_OWNER {
public:
    SHRINKING_OWNER(fs::path file, std::uintmax_t size) : file(std::move(file)), size(size) {}
    // Only the first display, the one for the load, shortens the file. Later ones, such as the
    // report's, come from the base class.
    std::unique_ptr<PROGRESS> OpenProgress() override {
        if (opened++ > 0)
            return TEST_OWNER::OpenProgress();
        return std::make_unique<SHRINK>(*this);
    }
    bool shrunk = false;

private:
    // Holds a reference to its owner and reports back through `shrunk`, so the owner has to
    // outlive the display.
    class SHRINK : public QUIET_PROGRESS {
    public:
        explicit SHRINK(SHRINKING_OWNER& owner) : owner(owner) {}
        void PumpOneEvent() override {
            // The overload with an error code does not throw, so a system that refuses to shorten
            // an open file just leaves `shrunk` false and the next pump tries again. After a
            // success the code stays clear and the flag stays true.
            std::error_code failed;
            if (!owner.shrunk)
                fs::resize_file(owner.file, owner.size, failed);
            owner.shrunk = !failed;
        }

    private:
        SHRINKING_OWNER& owner;
    };
    fs::path file;
    std::uintmax_t size;
    int opened = 0;
};

// Unlike a file that ends inside a block, a read that fails is told; the report holds
// the steps read before it.
TEST(Capture, ReadFailureMidwayIsTold) {
    SCRATCH_DIRECTORY scratch;
    std::vector<TICK> ticks;
    // Two hundred steps with twenty processes and threads each make the capture longer than two of
    // the reader's pieces, which the check below confirms. A shorter file could be in memory
    // completely before it is cut.
    for (int t = 0; t < 200; ++t) {
        TICK tick{Stamp(t), 50, {}, {}};
        for (std::uint32_t pid = 1; pid <= 20; ++pid) {
            tick.processes.push_back({pid, u"p"});
            tick.threads.push_back({pid, pid + 1000, static_cast<std::uint64_t>(t) * 1000, 1});
        }
        ticks.push_back(tick);
    }
    const std::string bytes = CaptureBytes(ticks);
    const std::size_t first_piece = PIECE_READER::kPiece;
    ASSERT_GT(bytes.size(), 2 * first_piece);
    const fs::path file = scratch.path / "data[cap].vxr";
    WriteBytes(file, bytes);
    // Cut where the reader's second piece begins: the first is read by then.
    SHRINKING_OWNER owner(file, first_piece);
    HISTORY history(&owner);
    DEVICE_PTR device = MakeDevice(0);
    STRING folder;
    const int result = LoadCapture(owner, *device, Text(file.u16string()), history, folder);
    // Without the cut there is no read failure to observe, so the test is skipped instead of
    // reporting a false result.
    if (!owner.shrunk)
        GTEST_SKIP() << "the open capture could not be shortened here";
    const std::vector<std::size_t> ends = BlockEnds(bytes);
    // Steps that end within the first piece are the ones the reader can have whole. A step that
    // straddles the cut is lost, although its beginning was read.
    int whole_steps = 0;
    for (std::size_t block = 5; block < ends.size(); block += 3)
        whole_steps += ends[block] <= first_piece ? 1 : 0;
    // With no whole step the load would return 0, and the checks below would describe a different
    // case.
    ASSERT_GT(whole_steps, 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(owner.errors, std::vector<std::string>{"Failed to read file " + file.string()});
    EXPECT_EQ(ProcessRows(kFolder / "log.csv"), whole_steps);
}

TEST(Capture, CancelStopsWithoutReport) {
    SCRATCH_DIRECTORY scratch;
    const REPLAY_RESULT replay = Replay(CaptureBytes(ScriptedTicks()), 2);
    EXPECT_EQ(replay.result, 0);
    EXPECT_EQ(replay.positions.size(), 2u) << "no step after the cancelling one";
    EXPECT_FALSE(fs::exists(kFolder / "index.html"));
    EXPECT_FALSE(fs::exists(kFolder / "log.csv~") && ProcessRows(kFolder / "log.csv") > 0);
    EXPECT_FALSE(replay.still_open) << "the recorder is free for the next recording";
    EXPECT_FALSE(fs::exists(kFolder)) << "a cancelled replay is discarded whole";
}

// An object missing from some samples keeps one value per logged tick, 0 while absent,
// from the tick after it was made to its last presence: "blinker" misses steps 3 to 5 and
// comes back, "ender" is gone after step 4, "late" appears at step 5. A page's series
// starts at its entry's first tick (plot.first) and ends with its last presence.
TEST(Capture, CurvesKeepOneValuePerTickWhileObjectsAreAbsent) {
    SCRATCH_DIRECTORY scratch;
    const int kSteps = 10;
    std::vector<TICK> ticks;
    for (int t = 0; t < kSteps; ++t) {
        const auto busy = static_cast<std::uint64_t>(t) * 1'000'000u; // 10 % of each second
        TICK tick{Stamp(t), 50, {{10, u"steady"}}, {{10, 100, busy, 1}}};
        if (t < 3 || t > 5) {
            tick.processes.push_back({20, u"blinker"});
            tick.threads.push_back({20, 200, busy, 1});
        }
        if (t <= 4) {
            tick.processes.push_back({30, u"ender"});
            tick.threads.push_back({30, 300, busy, 1});
        }
        if (t >= 5) {
            tick.processes.push_back({40, u"late"});
            tick.threads.push_back({40, 400, busy, 1});
        }
        ticks.push_back(tick);
    }
    ASSERT_EQ(Replay(CaptureBytes(ticks)).result, 1);
    struct ROW {
        const char* page;
        int first_sample;
        int last_step; // its last presence
        std::vector<int> absent_steps;
    };
    const ROW rows[] = {
        {"pid10", 0, 9, {}},        {"pid10-tid100", 0, 9, {}},
        {"pid20", 0, 9, {3, 4, 5}}, {"pid20-tid200", 0, 9, {3, 4, 5}},
        {"pid30", 0, 4, {}},        {"pid30-tid300", 0, 4, {}},
        {"pid40", 5, 9, {}},        {"pid40-tid400", 5, 9, {}},
    };
    for (const ROW& row : rows) {
        const fs::path page = kFolder / (std::string(row.page) + ".html");
        EXPECT_NE(ReadBytes(page).find("plot.first = " + std::to_string(row.first_sample) + ";"),
                  std::string::npos)
            << row.page;
        const std::vector<std::string> items = DataItems(page);
        ASSERT_EQ(items.size(), static_cast<std::size_t>(row.last_step - row.first_sample))
            << row.page;
        // The value of step k is item k - 1 - first: the step that made the entry is only
        // in the log.
        for (int step = row.first_sample + 1; step <= row.last_step; ++step) {
            const bool absent = std::find(row.absent_steps.begin(), row.absent_steps.end(), step) !=
                                row.absent_steps.end();
            const std::string& item = items[static_cast<std::size_t>(step - 1 - row.first_sample)];
            const bool returned = step == 6 && std::string(row.page).rfind("pid20", 0) == 0;
            if (absent) {
                EXPECT_EQ(item, "\"0.00\"") << row.page << " step " << step;
            } else if (!returned) {
                EXPECT_EQ(item, "\"10.00\"") << row.page << " step " << step;
            }
        }
    }
}

// A replay into a folder used before (here: one cancelled half-way, plus files that a
// report and newer features leave) holds only the new recording afterwards; nothing
// outside the folder is touched.
TEST(Capture, ReplayIntoAUsedFolderStartsAfresh) {
    SCRATCH_DIRECTORY scratch;
    std::vector<TICK> longer = ScriptedTicks();
    for (int t = 4; t < 40; ++t)
        longer.push_back({Stamp(t), 44, {{10, u"alpha"}}, {{10, 100, 4'000'000u, 251}}});
    ASSERT_EQ(Replay(CaptureBytes(longer), 20).result, 0) << "cancelled";
    // What an older program's cancelled replay left.
    fs::create_directories(kFolder);
    for (const char* stale : {"actions.csv", "memory.csv", "findings.json", "pid999.html",
                              "recording.js", "index.html", "log.csv~", "logth.csv~"})
        WriteBytes(kFolder / stale, "stale");
    fs::create_directory(kFolder / "notes");
    WriteBytes(kFolder / "notes" / "mine.txt", "kept");
    WriteBytes("outside.txt", "kept");
#ifndef _WIN32
    fs::create_symlink(fs::absolute("outside.txt"), kFolder / "link.txt");
#endif

    ASSERT_EQ(Replay(CaptureBytes(ScriptedTicks())).result, 1);
    EXPECT_EQ(ProcessRows(kFolder / "log.csv"), 4) << "no rows of the cancelled replay";
    for (const char* gone : {"actions.csv", "pid999.html", "link.txt", "log.csv~", "logth.csv~"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(kFolder / gone))) << gone;
    EXPECT_EQ(ReadBytes(kFolder / "notes" / "mine.txt"), "kept");
    EXPECT_EQ(ReadBytes("outside.txt"), "kept");
    for (const char* remade : {"recording.js", "memory.csv", "findings.json", "index.html"})
        EXPECT_NE(ReadBytes(kFolder / remade), "stale") << remade;
}

} // namespace
