// Records whose headers contradict themselves or the buffer: each either ends the
// connection with a clear text or is skipped, and nothing is read outside it.
#include "agent/device.h"
#include "agent/record_writer.h"
#include "base/string16.h"
#include "scripted_agent.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kMarker = 77; // `now` of a memory sample placed after the record

struct MalformedCase {
    const char* name;
    std::uint32_t type;
    std::int32_t length;
    std::uint32_t value;
    std::size_t payload; // bytes sent after the header
    std::int32_t result; // -1: connection ends; 1: the record is skipped
    std::u16string text;
};

const MalformedCase kCases[] = {
    {"length 0", REC_PROCESS_SAMPLES, 0, 0, 0, -1,
     u"Invalid record from agent: type 2, length 0, value 0"},
    {"length 11", REC_KEEP_ALIVE, 11, 0, 0, -1,
     u"Invalid record from agent: type 7, length 11, value 0"},
    {"negative length", REC_MEMORY_SAMPLES, -40, 1, 40, -1,
     u"Invalid record from agent: type 5, length -40, value 1"},
    {"one process entry short", REC_PROCESS_SAMPLES, 12 + 136, 2, 136, -1,
     u"Invalid record from agent: type 2, length 148, value 2"},
    {"thread count overflowing 32 bits", REC_THREAD_SAMPLES, 12, 0x7FFFFFFF, 0, -1,
     u"Invalid record from agent: type 3, length 12, value 2147483647"},
    {"name entry cut", REC_THREAD_NAMES, 12 + 131, 1, 131, -1,
     u"Invalid record from agent: type 4, length 143, value 1"},
    {"settings without payload", REC_AGENT_SETTINGS, 12, 0, 0, -1,
     u"Invalid record from agent: type 0, length 12, value 0"},
    {"matching version without system information", REC_VERSION_INFO, 12, 200, 0, -1,
     u"Invalid record from agent: type 1, length 12, value 200"},
    {"longer than the buffer", REC_MEMORY_SAMPLES, 5 * 1024 * 1024 + 1, 0, 0, -1,
     u"Record too large for the receive buffer: type 5, length 5242881"},
    {"largest length", REC_KEEP_ALIVE, INT_MAX, 0, 0, -1,
     u"Record too large for the receive buffer: type 7, length 2147483647"},
    {"client-side type", 6, 12, 0, 0, -1, u"Unknown record type 6 from agent"},
    {"unknown type", 0xDEADBEEF, 12, 0, 0, -1, u"Unknown record type 3735928559 from agent"},
    {"negative count", REC_PROCESS_SAMPLES, 12 + 136, 0xFFFFFFFF, 136, 1, u""},
    {"zero count with stray bytes", REC_THREAD_SAMPLES, 12 + 32, 0, 32, 1, u""},
    {"bytes beyond the last entry", REC_MEMORY_SAMPLES, 12 + 40 + 3, 1, 40 + 3, 1, u""},
    {"keep-alive with payload", REC_KEEP_ALIVE, 20, 5, 8, 1, u""},
};

void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.name;
}

class MalformedRecords : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedRecords, EndOrSkip) {
    const MalformedCase& c = GetParam();
    RecordWriter out;
    out.Header(c.type, c.length, c.value);
    // Payload bytes that would decode as a memory sample of `now` 1, if misread.
    std::vector<std::uint8_t> payload(c.payload);
    for (std::size_t at = 0; at + 40 <= payload.size(); at += 40)
        EncodeMemorySample(payload.data() + at, MakeMemorySample(1, 1));
    out.Append(payload);
    const MEMORY_SAMPLE marker[] = {MakeMemorySample(kMarker, 1)};
    out.MemorySamples(marker);

    DEVICE* device = DEVICE::Create(u"", 0, 0);
    ScriptedAgent agent(out.Bytes());
    agent.Attach(device);
    STRING error;
    EXPECT_EQ(device->Receive(error), c.result) << c.name;
    EXPECT_EQ(std::u16string(error.GetText() ? error.GetText() : u""), c.text) << c.name;
    if (c.result == 1) {
        EXPECT_EQ(device->GetNow(), kMarker) << c.name; // decoding went on after it
    } else {
        EXPECT_EQ(device->consumed, 0) << c.name;
    }
    if (c.type == REC_MEMORY_SAMPLES && c.value == 1 && c.result == 1) {
        EXPECT_EQ(device->memory_samples[1].now, 1u) << c.name;
    }
    EXPECT_LE(device->consumed, device->filled) << c.name;
    device->Release();
}

INSTANTIATE_TEST_SUITE_P(Headers, MalformedRecords, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// A bad header ends the connection as soon as the header is in, without waiting for a
// body that may never come.
TEST(MalformedRecordsPartial, BadHeaderEndsBeforeItsBodyArrives) {
    RecordWriter out;
    out.Header(REC_MEMORY_SAMPLES, 5 * 1024 * 1024 + 100, 131000);
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    ScriptedAgent agent(out.Bytes());
    agent.Attach(device);
    STRING error;
    EXPECT_EQ(device->Receive(error), -1);
    device->Release();
}

} // namespace
