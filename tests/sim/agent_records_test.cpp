// The bytes the agent sends, field by field, at the offsets of the record layouts.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "agent.h"
#include "sim_device.h"
#include "wire_test_support.h"

namespace {

// The value needs more than 32 bits, so the check of the 8-byte "now" field covers both of its
// halves.
constexpr std::uint64_t kNow = 134100000000000000ull;

// One expected field. The offset counts bytes from the start of the whole buffer, not of the
// record that holds the field, and expected is 64 bits wide so that one table can mix 2-, 4- and
// 8-byte fields.
struct FieldCase {
    const char* name;
    std::size_t offset;
    int size;
    std::uint64_t expected;
};

class AgentRecordsTest : public testing::Test {
protected:
    // Members are built in the order they are declared, not in the order of this list, so the log
    // and the device must stay declared above agent_, which is handed both. The tests count on 3
    // processes of 2 threads each from this configuration.
    AgentRecordsTest() : device_(SimDeviceConfig{7, 3, 2, 2, 100}), agent_(device_, {}, log_) {}

    std::ostringstream log_stream_;
    EventLog log_{&log_stream_, nullptr};
    SimDevice device_;
    Agent agent_;
    CpuLedger ledger_;
};

// A mismatch does not stop the loop, so one run reports every wrong field. The name and offset go
// into the message because all cases fail at the same source line.
void ExpectFields(const Bytes& bytes, const std::vector<FieldCase>& cases) {
    for (const FieldCase& c : cases)
        EXPECT_EQ(Field(bytes, c.offset, c.size), c.expected) << c.name << " at " << c.offset;
}

TEST_F(AgentRecordsTest, GreetingIsSettingsThenVersionInfo) {
    RecordWriter out;
    agent_.AppendGreeting(out);
    const Bytes& bytes = out.Bytes();
    // This stops the test before the table reads past the end: its last field starts at 70 and
    // takes 2 bytes, which ends exactly at 72.
    ASSERT_EQ(bytes.size(), 24u + 48u);
    // The second record starts at 24, so its own offsets are the ones here less 24. Its system
    // fields begin at 36 and fill 36 bytes, which with the 12 bytes before them makes the length
    // of 48.
    ExpectFields(bytes, {
                            {"settings type", 0, 4, REC_AGENT_SETTINGS},
                            {"settings length", 4, 4, 24},
                            {"settings value", 8, 4, 0},
                            {"agent priority", 12, 4, 100},
                            {"polling interval", 16, 4, 1000},
                            {"capture flag", 20, 4, 0},
                            {"version type", 24, 4, REC_VERSION_INFO},
                            {"version length", 28, 4, 48},
                            {"protocol version", 32, 4, 200},
                            {"wProcessorArchitecture (ARM)", 36, 2, 5},
                            {"wReserved", 38, 2, 0},
                            {"dwPageSize", 40, 4, 4096},
                            {"lpMinimumApplicationAddress", 44, 4, 0x10000},
                            {"lpMaximumApplicationAddress", 48, 4, 0x7FFFFFFF},
                            {"dwActiveProcessorMask", 52, 4, 3},
                            {"dwNumberOfProcessors", 56, 4, 2},
                            {"dwProcessorType", 60, 4, 2577},
                            {"dwAllocationGranularity", 64, 4, 65536},
                            {"wProcessorLevel", 68, 2, 4},
                            {"wProcessorRevision", 70, 2, 0},
                        });
}

TEST_F(AgentRecordsTest, SampleAnswerCarriesTheDeviceAsLaidOut) {
    RecordWriter out;
    agent_.AppendSampleAnswer(kNow, true, ledger_, out);
    const Bytes& bytes = out.Bytes();
    const auto& processes = device_.Processes();
    ASSERT_EQ(processes.size(), 3u);

    // The memory record is 12 bytes of header, 8 of time and 32 of status, so the process record
    // starts at 52 and its first entry at 64. Its length comes to 12 + 3 * 136 = 420.
    ExpectFields(bytes, {
                            {"memory type", 0, 4, REC_MEMORY_SAMPLES},
                            {"memory length", 4, 4, 52},
                            {"memory count", 8, 4, 1},
                            {"now", 12, 8, kNow},
                            {"dwLength", 20, 4, 32},
                            {"dwTotalPhys", 28, 4, device_.TotalPhys()},
                            {"dwTotalPageFile", 36, 4, 0},
                            {"dwTotalVirtual", 44, 4, 32u << 20},
                            {"process type", 52, 4, REC_PROCESS_SAMPLES},
                            {"process length", 56, 4, 12 + 3 * 136},
                            {"process count", 60, 4, 3},
                        });
    // The load is worked out again from the two values sent. Both are held in 64 bits, since a
    // 32-bit product with 100 would wrap once more than about 42.9 million bytes are in use. The
    // division drops the fraction.
    const std::uint64_t total = Field(bytes, 28, 4);
    const std::uint64_t avail = Field(bytes, 32, 4);
    EXPECT_LE(avail, total);
    EXPECT_EQ(Field(bytes, 24, 4), (total - avail) * 100 / total) << "dwMemoryLoad";

    std::size_t at = 64;
    std::size_t thread_count = 0;
    for (const SimProcess& p : processes) {
        EXPECT_EQ(Field(bytes, at, 4), p.id) << "process_id";
        EXPECT_EQ(Field(bytes, at + 4, 4), p.memory) << "memory";
        EXPECT_EQ(NameAt(bytes, at + 8), p.name) << "name";
        // Names take two bytes per character, so the terminator of a 10-character name sits at 8 +
        // 20 = 28 within its entry.
        EXPECT_EQ(Field(bytes, at + 8 + 2 * p.name.size(), 2), 0u) << "name terminator";
        at += 136;
        thread_count += p.threads.size();
    }
    // After three entries the position is 64 + 3 * 136 = 472, which is also 52 + 420, so a wrong
    // process length would show up here as a wrong type.
    ExpectFields(bytes, {
                            {"thread type", at, 4, REC_THREAD_SAMPLES},
                            {"thread length", at + 4, 4, 12 + 32 * thread_count},
                            {"thread count", at + 8, 4, thread_count},
                        });
    at += 12;
    for (const SimProcess& p : processes) {
        for (const SimThread& t : p.threads) {
            ExpectFields(bytes, {
                                    {"thread_id", at, 4, t.id},
                                    {"process_id", at + 4, 4, p.id},
                                    {"unused 8..15", at + 8, 8, 0},
                                    {"cpu_time", at + 16, 8, t.cpu_time},
                                    {"priority", at + 24, 4, std::uint32_t(t.priority)},
                                    {"unused 28..31", at + 28, 4, 0},
                                });
            at += 32;
        }
    }
    // With 6 threads the answer ends at 472 + 12 + 6 * 32 = 676. Anything after that, such as a
    // record of names, would fail here.
    EXPECT_EQ(at, bytes.size());
}

TEST_F(AgentRecordsTest, ThreadNamesNameEveryThread) {
    RecordWriter out;
    agent_.AppendThreadNames(out, ledger_);
    const Bytes& bytes = out.Bytes();
    ASSERT_EQ(bytes.size(), 12u + 6 * 132);
    ExpectFields(
        bytes,
        {{"type", 0, 4, REC_THREAD_NAMES}, {"length", 4, 4, 12 + 6 * 132}, {"count", 8, 4, 6}});
    std::size_t at = 12;
    for (const SimProcess& p : device_.Processes()) {
        for (const SimThread& t : p.threads) {
            EXPECT_EQ(Field(bytes, at, 4), t.id);
            EXPECT_EQ(NameAt(bytes, at + 4), t.name);
            // Without this, an empty name in the device would match an empty name in the record
            // and pass.
            EXPECT_FALSE(t.name.empty());
            at += 132;
        }
    }
}

// 5,000 processes of 10 threads: one names record would be 6.6 MB, past what a client
// accepts. Every record stays within the limit and together they carry every entry.
TEST(AgentRecordLimit, LargeDevicesAreSentInRecordsTheClientAccepts) {
    std::ostringstream log_stream;
    EventLog log{&log_stream, nullptr};
    SimDevice device(SimDeviceConfig{7, 5000, 10, 2, 100});
    Agent agent(device, {}, log);
    RecordWriter out;
    CpuLedger ledger;
    // Both calls append to the same writer and share one ledger, so the split below sees the
    // records of both.
    const std::vector<std::uint32_t> sampled = agent.AppendSampleAnswer(kNow, true, ledger, out);
    const std::vector<std::uint32_t> named = agent.AppendThreadNames(out, ledger);
    // A fixed count, 5,000 * 10, anchors the comparisons further down, which would otherwise also
    // hold if both lists were empty.
    ASSERT_EQ(sampled.size(), 50'000u);
    std::map<std::uint32_t, std::uint64_t> entries; // by record type
    for (const WireRecord& record : SplitRecords(out.Bytes())) {
        EXPECT_LE(record.length, MAX_RECORD_LENGTH) << "type " << record.type;
        // The value of these records is their entry count, so adding it up by type gives the same
        // total however many records the entries were divided into.
        entries[record.type] += record.value;
    }
    EXPECT_EQ(entries[REC_PROCESS_SAMPLES], 5000u);
    EXPECT_EQ(entries[REC_THREAD_SAMPLES], sampled.size());
    EXPECT_EQ(entries[REC_THREAD_NAMES], named.size());
    EXPECT_EQ(named.size(), sampled.size());
}

} // namespace
