// Capture files read back block by block, their names, and capturing after a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "agent.h"
#include "base/filetime.h"
#include "capture_writer.h"
#include "sim_device.h"
#include "wire_test_support.h"

namespace {

// Runs the capture code against a simulated device and reads the files back as length-prefixed
// blocks. Some tests call WriteCaptureFile with an explicit start and interval; others drive an
// Agent through Restart and CaptureTick at chosen times, so nothing waits on a real clock.
// ReadBlocks strips the prefixes, then ExpectRecord and Field check the bodies by byte offset.
// Times passed in count 100 ns units, while the interval setting and the CaptureTick results are
// in milliseconds.
constexpr std::uint64_t kSecond = 10'000'000;
constexpr std::uint64_t kMs = 10'000;

std::uint64_t At(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                 std::uint16_t minute, std::uint16_t second, std::uint16_t ms) {
    // The 0 fills the day of the week, which SYSTEMTIME places between month and day; leaving it
    // out would shift every later field by one.
    const SYSTEMTIME t{year, month, 0, day, hour, minute, second, ms};
    std::uint64_t filetime = 0;
    EXPECT_TRUE(SystemTimeToFileTime(t, &filetime));
    return filetime;
}

// Splits a capture file into its block bodies, checking every length prefix.
std::vector<Bytes> ReadBlocks(const std::filesystem::path& path) {
    // A file that cannot be opened reads as empty and gives no blocks, so callers notice it
    // through their block counts.
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> blocks;
    std::size_t at = 0;
    while (at < file.size()) {
        if (file.size() - at < 4) {
            ADD_FAILURE() << "file ends inside a length prefix at " << at;
            break;
        }
        const std::size_t length = ReadU32(file.data() + at);
        at += 4;
        // Comparing with the bytes that remain avoids adding an unchecked length to the position.
        // The failure is not fatal: the blocks read so far are still returned.
        if (length > file.size() - at) {
            ADD_FAILURE() << "block at " << at << " runs past the end";
            break;
        }
        // The four prefix bytes are left out, so offset 0 of a block is the record's type.
        blocks.emplace_back(file.begin() + at, file.begin() + at + length);
        at += length;
    }
    return blocks;
}

// Gives each test an empty folder of its own. The process id and test name keep parallel runs
// apart, and SetUp clears whatever an earlier run with the same id left behind.
class CaptureTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("sim_capture_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

// Checks one block as a whole record: the header's length is the block's, the count
// matches the entries.
void ExpectRecord(const Bytes& block, std::uint32_t type, std::size_t entry_size,
                  const std::string& where) {
    // The checks below read three 4-byte header fields, so a shorter block must stop here. ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_GE(block.size(), 12u) << where;
    EXPECT_EQ(Field(block, 0, 4), type) << where;
    EXPECT_EQ(Field(block, 4, 4), block.size()) << where;
    // An entry size of 0 marks a record whose third header field is not checked as a count; in the
    // version record that field holds the version itself.
    if (entry_size) {
        EXPECT_EQ(12 + Field(block, 8, 4) * entry_size, block.size()) << where;
    }
}

TEST_F(CaptureTest, FileHoldsHeaderBlocksThenThreeBlocksPerStep) {
    SimDevice device{SimDeviceConfig{4, 5, 2}};
    CaptureHeader header;
    header.settings = {120, 2000, 1};
    header.version = 200;
    header.system_info = device.SystemInfo();
    header.thread_names = device.ThreadNames();
    const std::uint64_t start = At(2026, 12, 16, 10, 0, 0, 0);
    std::string error;
    const auto path = dir_ / "steps.vxr";
    ASSERT_TRUE(WriteCaptureFile(path.string(), device, header, 4, start, 2 * kSecond, error))
        << error;

    const std::vector<Bytes> blocks = ReadBlocks(path);
    // Three header blocks, then memory, processes and threads for each of 4 steps: 15 in all. The
    // indexing below relies on this order; step 2, for example, owns blocks 9, 10 and 11.
    ASSERT_EQ(blocks.size(), 3u + 4 * 3);
    ExpectRecord(blocks[0], REC_AGENT_SETTINGS, 0, "block 0");
    EXPECT_EQ(blocks[0].size(), 24u);
    EXPECT_EQ(Field(blocks[0], 12, 4), 120u);
    EXPECT_EQ(Field(blocks[0], 16, 4), 2000u);
    EXPECT_EQ(Field(blocks[0], 20, 4), 1u);
    ExpectRecord(blocks[1], REC_VERSION_INFO, 0, "block 1");
    EXPECT_EQ(Field(blocks[1], 8, 4), 200u);
    EXPECT_EQ(Field(blocks[1], 12, 2), 5u) << "SYSTEM_INFO at offset 12";
    // Offset 20 assumes the 32-bit SYSTEM_INFO layout, where five 4-byte fields come before the
    // processor count. With 8-byte addresses the count would move to 32.
    EXPECT_EQ(Field(blocks[1], 12 + 20, 4), 2u) << "processor count";
    ExpectRecord(blocks[2], REC_THREAD_NAMES, 132, "block 2");
    EXPECT_EQ(Field(blocks[2], 8, 4), 10u);
    for (int step = 0; step < 4; ++step) {
        const std::string where = "step " + std::to_string(step);
        const Bytes& memory = blocks[3 + 3 * step];
        ExpectRecord(memory, REC_MEMORY_SAMPLES, 40, where + " memory");
        EXPECT_EQ(Field(memory, 8, 4), 1u) << where;
        // The sample time is the first field of the memory entry and advances by exactly the
        // interval: step 3 is 6 seconds after the start.
        EXPECT_EQ(Field(memory, 12, 8), start + step * 2 * kSecond) << where;
        ExpectRecord(blocks[4 + 3 * step], REC_PROCESS_SAMPLES, 136, where + " processes");
        EXPECT_EQ(Field(blocks[4 + 3 * step], 8, 4), 5u) << where;
        ExpectRecord(blocks[5 + 3 * step], REC_THREAD_SAMPLES, 32, where + " threads");
        EXPECT_EQ(Field(blocks[5 + 3 * step], 8, 4), 10u) << where;
    }
}

// All three header blocks are expected even from a default header and no steps.
TEST_F(CaptureTest, ZeroStepsLeavesOnlyTheHeader) {
    SimDevice device{SimDeviceConfig{}};
    std::string error;
    ASSERT_TRUE(WriteCaptureFile((dir_ / "empty.vxr").string(), device, CaptureHeader{}, 0, 0,
                                 kSecond, error));
    EXPECT_EQ(ReadBlocks(dir_ / "empty.vxr").size(), 3u);
}

// The parent folder does not exist, and the writer is expected to report that rather than create
// it.
TEST_F(CaptureTest, UnwritablePathIsAnError) {
    SimDevice device{SimDeviceConfig{}};
    std::string error;
    EXPECT_FALSE(WriteCaptureFile((dir_ / "missing" / "x.vxr").string(), device, CaptureHeader{}, 1,
                                  0, kSecond, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

// Digits are padded to a fixed width, and time below a millisecond is cut off, not rounded. The
// last case adds 9999 units, one short of a millisecond; rounding up would carry it into the next
// year.
TEST(CaptureFileNameTest, NameCarriesTheTimeInBrackets) {
    const struct {
        std::uint64_t now;
        const char* name;
    } cases[] = {
        {At(2026, 12, 16, 10, 0, 0, 0), "capture[2026-12-16--10-00-00-000].vxr"},
        {At(2027, 1, 2, 3, 4, 5, 67), "capture[2027-01-02--03-04-05-067].vxr"},
        {At(2026, 12, 31, 23, 59, 59, 999) + 9999, "capture[2026-12-31--23-59-59-999].vxr"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureFileName(c.now), c.name);
}

TEST_F(CaptureTest, RestartWithCaptureFlagCapturesAtTheIntervalUntilTheNextRestart) {
    SimDevice device{SimDeviceConfig{4, 3, 1}};
    std::ostringstream log_stream;
    EventLog log(&log_stream, nullptr);
    AgentConfig config;
    config.capture_dir = dir_.string();
    Agent agent(device, config, log);
    const std::uint64_t start = At(2026, 12, 16, 10, 0, 0, 0);

    const AGENT_SETTINGS settings{110, 500, 1};
    agent.Restart(1, start, &settings);
    ASSERT_TRUE(agent.Capturing()) << log_stream.str();
    EXPECT_EQ(std::filesystem::path(agent.CapturePath()),
              dir_ / "capture[2026-12-16--10-00-00-000].vxr");
    // CaptureTick returns the milliseconds until the next step is due. Steps keep to the grid set
    // by the start: the third is due at 1000 and taken at 1100, so 400 remain until 1500, not a
    // full 500.
    EXPECT_EQ(agent.CaptureTick(start), 500);              // step 1
    EXPECT_EQ(agent.CaptureTick(start + 200 * kMs), 300);  // not due
    EXPECT_EQ(agent.CaptureTick(start + 500 * kMs), 500);  // step 2
    EXPECT_EQ(agent.CaptureTick(start + 1100 * kMs), 400); // step 3, late
    // The path is kept before the restart, which moves the agent on to another file.
    const std::string path = agent.CapturePath();
    agent.Restart(1, start + 1200 * kMs, nullptr); // same settings: a new capture file
    const std::vector<Bytes> blocks = ReadBlocks(path);
    ASSERT_EQ(blocks.size(), 3u + 3 * 3);
    EXPECT_EQ(Field(blocks[0], 12, 4), 110u) << "the new settings";
    // Block 9 is the memory record of the third step. It carries the time the sample was taken,
    // 1100 ms, not the 1000 ms at which it was due.
    EXPECT_EQ(Field(blocks[9], 12, 8), start + 1100 * kMs);

    const AGENT_SETTINGS off{110, 500, 0};
    agent.Restart(1, start + 1300 * kMs, &off);
    EXPECT_FALSE(agent.Capturing());
    // With capture off there is no next step, which -1 reports however much time has passed.
    EXPECT_EQ(agent.CaptureTick(start + 5000 * kMs), -1);
}

// Restart returns normally when the file cannot be created; the failure shows only in Capturing
// and in the log.
TEST_F(CaptureTest, CaptureFolderThatCannotBeWrittenIsLogged) {
    SimDevice device{SimDeviceConfig{4, 3, 1}};
    std::ostringstream log_stream;
    EventLog log(&log_stream, nullptr);
    AgentConfig config;
    config.capture_dir = (dir_ / "missing").string();
    Agent agent(device, config, log);
    const AGENT_SETTINGS settings{110, 1000, 1};
    agent.Restart(1, At(2026, 12, 16, 10, 0, 0, 0), &settings);
    EXPECT_FALSE(agent.Capturing());
    EXPECT_NE(log_stream.str().find("capture off: cannot create"), std::string::npos)
        << log_stream.str();
}

// A capture a client started stops before the step that would pass the limit, says why,
// and leaves a whole file.
TEST_F(CaptureTest, CaptureStopsAtItsLimit) {
    SimDevice device{SimDeviceConfig{4, 3, 1}};
    std::ostringstream log_stream;
    EventLog log(&log_stream, nullptr);
    AgentConfig config;
    config.capture_dir = dir_.string();
    // Three 4-byte prefixes, the 24-byte settings record, the version record with its 36-byte
    // SYSTEM_INFO, and names for three threads: 492 bytes.
    const std::uint64_t header = 3 * 4 + 24 + 12 + 36 + 12 + 3 * 132;
    // Three records, each with a prefix and a 12-byte header, holding one memory entry, three
    // processes and three threads: 592 bytes.
    const std::uint64_t step = 3 * (4 + 12) + 40 + 3 * 136 + 3 * 32;
    // Half a step of slack puts the limit at 1972 bytes, clearly between two steps (1676) and
    // three (2268), so the test does not depend on how an exact fit is treated.
    config.capture_limit = header + 2 * step + step / 2;
    Agent agent(device, config, log);
    const std::uint64_t start = At(2026, 12, 16, 10, 0, 0, 0);
    const AGENT_SETTINGS settings{100, 1000, 1};
    agent.Restart(1, start, &settings);
    const std::string path = agent.CapturePath();
    EXPECT_EQ(agent.CaptureTick(start), 1000);
    EXPECT_EQ(agent.CaptureTick(start + 1000 * kMs), 1000);
    // The tick that finds no room closes the capture without writing part of a step, hence the
    // exact file size below.
    EXPECT_EQ(agent.CaptureTick(start + 2000 * kMs), -1);
    EXPECT_FALSE(agent.Capturing());
    EXPECT_EQ(std::filesystem::file_size(path), header + 2 * step);
    EXPECT_EQ(ReadBlocks(path).size(), 3u + 2 * 3);
    EXPECT_NE(log_stream.str().find("capture closed: " + path +
                                    " (the next step would pass the limit of " +
                                    std::to_string(config.capture_limit) + " bytes"),
              std::string::npos)
        << log_stream.str();
}

} // namespace
