/*
 * Checks the texts made from processor and memory records: sizes with units, architecture names,
 * the system summary and the labels of the device page. Each test walks a table of inputs, calls a
 * formatting function that fills STRING objects or returns a name, and compares the narrowed
 * results with plain literals. The records are filled by hand, so no expected text depends on the
 * machine that runs the tests. A null record means that no data has come yet, and its texts must
 * then show zeros.
 */
#include "agent/system_summary.h"
#include "controller/status_texts.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Keeps the low byte of each UTF-16 unit, which is exact for the ASCII texts compared here; a unit
// such as 0x20AC would become 0xAC. With a length of 0 the text pointer is not read.
std::string Narrow(const STRING& text) {
    std::string narrow;
    for (int i = 0; i < text.GetLength(); ++i)
        narrow.push_back(static_cast<char>(text.GetText()[i]));
    return narrow;
}

TEST(SystemSummary, MemorySizeUnits) {
    struct CASE {
        std::uint32_t bytes;
        const char* expected;
    };
    // A larger unit starts only above its own size: 1024 is still "1024 B" and 1025 is "1 KB".
    // Division cuts instead of rounding, so 1536 gives 1 KB, and 4294966272, which is 1024 bytes
    // short of 4 GiB, gives 3 GB.
    const CASE cases[] = {
        {0, "0 B"},
        {1024, "1024 B"},
        {1025, "1 KB"},
        {1536, "1 KB"},
        {1048576, "1024 KB"},
        {1048577, "1 MB"},
        {67108864, "64 MB"},
        {1073741824, "1024 MB"},
        {1073741825, "1 GB"},
        {2147483648u, "2 GB"},
        // The saturated field stands for 4 GiB or more; just below it is an exact size.
        {4294966272u, "3 GB"},
        {4294967294u, "3 GB"},
        {4294967295u, "4 GB or more"},
    };
    for (const CASE& c : cases) {
        STRING text;
        FormatMemorySize(c.bytes, text);
        EXPECT_EQ(Narrow(text), c.expected) << c.bytes << " bytes";
    }
}

TEST(SystemSummary, ArchitectureNames) {
    struct CASE {
        std::uint16_t value;
        const char* expected;
    };
    // Values without a name give an empty text. That differs from 65535, which has a name of its
    // own, UNKNOWN.
    const CASE cases[] = {{0, "INTEL"}, {4, "SHX"}, {5, "ARM"},  {7, "ALPHA64"},
                          {8, ""},      {9, ""},    {65534, ""}, {65535, "UNKNOWN"}};
    for (const CASE& c : cases) {
        STRING text;
        text.Assign(ArchitectureName(c.value));
        EXPECT_EQ(Narrow(text), c.expected) << "architecture " << c.value;
    }
}

TEST(SystemSummary, SummaryWithAndWithoutRecords) {
    SYSTEM_INFO info = {};
    // An architecture without a name: its summary line must stay, ending after the colon and the
    // space.
    info.wProcessorArchitecture = 9;
    info.dwPageSize = 4096;
    // Addresses are expected in lower-case hexadecimal without a prefix, so 0x10000 appears as
    // 10000, while the page size stays decimal.
    info.lpMinimumApplicationAddress = 0x10000;
    info.lpMaximumApplicationAddress = 0x7FFFFFFF;
    info.dwNumberOfProcessors = 2;
    MEMORYSTATUS memory = {};
    memory.dwTotalPhys = 67108864;
    memory.dwAvailPhys = 2147483648u;
    MEMORYSTATUS large = {}; // a board of 4 GiB or more, more than 4 GiB of it free
    large.dwTotalPhys = MEMORY_SIZE_SATURATED;
    large.dwAvailPhys = MEMORY_SIZE_SATURATED;

    struct CASE {
        const char* name;
        const SYSTEM_INFO* info;
        const MEMORYSTATUS* memory;
        const char* summary;
        const char* total;
        const char* available;
    };
    const CASE cases[] = {
        {"nothing yet", nullptr, nullptr, "0", "0", "0"},
        {"both, unknown architecture", &info, &memory,
         "Number of processors: 2\r\nPage size: 4096\r\nProcessor architecture: \r\n"
         "Minimum application address: 10000\r\nMaximum application address: 7fffffff\r\n",
         "64 MB", "2 GB"},
        {"memory only", nullptr, &memory, "0", "64 MB", "2 GB"},
        {"saturated sizes", nullptr, &large, "0", "4 GB or more", "4 GB or more"},
    };
    for (const CASE& c : cases) {
        STRING summary;
        STRING total;
        STRING available;
        // Old content shows that the summary is replaced, not appended to: without an info record
        // the result must be exactly "0".
        summary.Assign(u"old");
        FormatSystemSummary(c.info, c.memory, summary, total, available);
        EXPECT_EQ(Narrow(summary), c.summary) << c.name;
        EXPECT_EQ(Narrow(total), c.total) << c.name;
        EXPECT_EQ(Narrow(available), c.available) << c.name;
    }
}

TEST(StatusTexts, DevicePageLabelsAndHeaders) {
    MEMORYSTATUS memory = {};
    memory.dwMemoryLoad = 37;
    struct CASE {
        const char* name;
        float cpu;
        const MEMORYSTATUS* memory;
        const char* memory_and_cpu;
        const char* cpu_label;
        const char* memory_label;
    };
    // 12.345f is stored as slightly more than 12.345, so two decimals give 12.35. A null memory
    // record gives a load of 0%.
    const CASE cases[] = {
        {"before the first samples", 0.0f, nullptr,
         "Memory total: 0\r\nMemory available: 0\r\n\r\nMemory used: 0%\r\nCPU load: 0.00%\r\n",
         "CPU 0.00%", "Memory 0%"},
        {"full load", 100.0f, &memory,
         "Memory total: 0\r\nMemory available: 0\r\n\r\nMemory used: 37%\r\nCPU load: "
         "100.00%\r\n",
         "CPU 100.00%", "Memory 37%"},
        {"rounding", 12.345f, &memory,
         "Memory total: 0\r\nMemory available: 0\r\n\r\nMemory used: 37%\r\nCPU load: 12.35%\r\n",
         "CPU 12.35%", "Memory 37%"},
    };
    for (const CASE& c : cases) {
        STRING zero;
        // The same "0" serves as summary, total and available text, which the builder only passes
        // on or inserts; the percentages come from the first two arguments.
        zero.Assign(u"0");
        STATUS_TEXTS texts;
        BuildStatusTexts(c.cpu, c.memory, zero, zero, zero, texts);
        EXPECT_EQ(Narrow(texts.summary), "0") << c.name;
        EXPECT_EQ(Narrow(texts.memory_and_cpu), c.memory_and_cpu) << c.name;
        EXPECT_EQ(Narrow(texts.cpu_label), c.cpu_label) << c.name;
        EXPECT_EQ(Narrow(texts.memory_label), c.memory_label) << c.name;
    }
}

} // namespace
