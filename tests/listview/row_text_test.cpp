/*
 * Checks the text of the list's cells and the rule that marks a row as above the red CPU limit.
 * Memory cells are formatted from plain numbers, the others from a sampled model.
 */
#include "listview/row_text.h"

#include "model_builder.h"
#include <gtest/gtest.h>
#include <string>

namespace {

std::string Narrow(const STRING& text) {
    std::string narrow;
    // The cast keeps only the low byte of each unit, which is enough for the ASCII texts expected
    // here.
    for (int i = 0; i < text.GetLength(); ++i)
        narrow.push_back(static_cast<char>(text.GetText()[i]));
    return narrow;
}

constexpr std::uint64_t kStart = 130'000'000'000'000'000ull;

TEST(RowText, MemoryCells) {
    struct CASE {
        std::uint32_t bytes;
        const char* expected;
    };
    // The unit changes only above the limit: 1048576 is still 1024 KB, one byte more is 1 MB.
    // Fractions are cut off, so 4294967294 shows 3 GB; the largest 32-bit value has its own text.
    const CASE cases[] = {{0, "-"},
                          {1, "1 B"},
                          {1024, "1024 B"},
                          {1048576, "1024 KB"},
                          {1048577, "1 MB"},
                          {3221225473u, "3 GB"},
                          {4294967294u, "3 GB"},
                          {4294967295u, "4 GB or more"}};
    for (const CASE& c : cases) {
        STRING text;
        FormatMemoryCell(c.bytes, text);
        EXPECT_EQ(Narrow(text), c.expected) << c.bytes;
    }
}

TEST(RowText, ProcessAndThreadCellsAndRedThreshold) {
    MODEL_BUILDER model;
    const std::vector<SAMPLED_PROCESS> processes = {{0x80000000u, u"app.exe", 1048577}};
    model.Sample(kStart, processes, {{7, 0x80000000u, 0, 251}, {8, 0x80000000u, 0, 3}});
    // Of 10,000,000 units in the interval, 9,000,000 make 90.00 % and 1,000 make 0.01 %, so the
    // process shows 90.01.
    model.Sample(kStart + MODEL_BUILDER::kSecond, processes,
                 {{7, 0x80000000u, 9'000'000, 251}, {8, 0x80000000u, 1'000, 3}});
    model.device->SetThreadName(7, u"main");
    const PROCESS* process = model.device->GetProcess(0);
    const THREAD* named = process->threads.Find(7);
    const THREAD* unnamed = process->threads.Find(8);

    struct CASE {
        const char* name;
        const EXECOBJ* row;
        const char* cells[ROW_TEXT_COLUMNS];
    };
    const CASE cases[] = {
        {"process", process, {"app.exe", "-2147483648", "90.01", "90.01", "1 MB", ""}},
        {"named thread", named, {" app.exe:main", "7", "90.00", "90.00", "-", "251"}},
        {"unnamed thread", unnamed, {" app.exe", "8", "0.01", "0.01", "-", "3"}},
    };
    for (const CASE& c : cases) {
        for (int column = 0; column < ROW_TEXT_COLUMNS; ++column) {
            STRING text;
            // Old text shows whether the empty priority cell of a process is really cleared.
            text.Assign(u"stale");
            FormatRowText(*c.row, column, text);
            EXPECT_EQ(Narrow(text), c.cells[column]) << c.name << " column " << column;
        }
    }
    EXPECT_TRUE(IsRowAboveRedCpu(*process, 90)); // 90.01
    EXPECT_FALSE(IsRowAboveRedCpu(*named, 90));  // exactly 90
    EXPECT_TRUE(IsRowAboveRedCpu(*named, 89));
}

} // namespace
