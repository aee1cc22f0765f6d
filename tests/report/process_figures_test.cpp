#include "report/process_figures.h"

#include "report_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace report_test;

constexpr std::uint32_t A = FIGURE_SERIES::kAbsent;

struct SERIES_ROW {
    std::int64_t first;
    std::vector<std::uint32_t> values;
    bool operator==(const SERIES_ROW&) const = default;
};

// GoogleTest finds this through argument-dependent lookup and prints rows with it when a
// comparison fails; a gap shows as a dash instead of the marker's number.
std::ostream& operator<<(std::ostream& out, const SERIES_ROW& row) {
    out << "first " << row.first << ":";
    for (const std::uint32_t v : row.values)
        out << " " << (v == A ? std::string("-") : std::to_string(v));
    return out;
}

// Every entry's memory and thread series, taken in order as the report does.
std::vector<std::pair<SERIES_ROW, SERIES_ROW>> TakeAll(const fs::path& folder,
                                                       const std::vector<std::uint32_t>& pids,
                                                       std::int64_t ticks, std::size_t budget) {
    PROCESS_FIGURE_COLUMNS figures(Text(folder.u16string() + u"/"), pids, ticks, budget);
    std::vector<std::pair<SERIES_ROW, SERIES_ROW>> all;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        FIGURE_SERIES memory;
        FIGURE_SERIES threads;
        figures.Take(i, memory, threads);
        all.push_back({{memory.first, memory.values}, {threads.first, threads.values}});
    }
    return all;
}

TEST(ProcessFigures, ColumnsOfEachEntryTrimmedToItsPresence) {
    struct CASE {
        const char* name;
        std::string memory; // memory.csv; threads.csv holds the same with each value / 100
        std::vector<std::uint32_t> pids;
        std::int64_t ticks;
        std::vector<SERIES_ROW> expected; // memory per entry
    };
    // Absent ticks at either end are trimmed and those between values stay as A: cells 100, empty,
    // 300, empty give first 0 and the values 100, A, 300. A column that begins at t1 has first 1,
    // and one with no values has first 0. The pid in a heading is signed, so [-7] has to match the
    // unsigned 4294967289.
    const CASE cases[] = {
        {"absent before, between and after",
         "TimeStamp\t[5]a\t[-7]b\r\nt0\t100\t\r\nt1\t\t200\r\nt2\t300\t400\r\nt3\t\t\r\n",
         {5, static_cast<std::uint32_t>(-7)},
         4,
         {{0, {100, A, 300}}, {1, {200, 400}}}},
        {"a column named for another process is left out",
         "TimeStamp\t[5]a\t[8]b\r\nt0\t100\t200\r\n",
         {5, 9},
         1,
         {{0, {100}}, {0, {}}}},
        {"malformed cells count as absent",
         "TimeStamp\t[5]a\r\nt0\t12x\r\nt1\t99999999999\r\nt2\t-1\r\nt3\t700\r\n",
         {5},
         4,
         {{3, {700}}}},
        {"rows beyond the recording's ticks and short rows",
         "TimeStamp\t[5]a\t[6]b\r\nt0\t100\r\nt1\t200\t300\r\nt2\t900\t900\r\n",
         {5, 6},
         2,
         {{0, {100, 200}}, {1, {300}}}},
        {"a last line without its line end, LF only",
         "TimeStamp\t[5]a\nt0\t100\nt1\t200",
         {5},
         2,
         {{0, {100, 200}}}},
        {"no file", "", {5}, 3, {{0, {}}}},
    };
    for (const CASE& c : cases) {
        for (const std::size_t budget : {std::size_t{1}, std::size_t{1} << 20}) {
            SCRATCH_DIRECTORY scratch;
            if (!c.memory.empty()) {
                WriteBytes(scratch.path / "memory.csv", c.memory);
                std::string threads = c.memory;
                // Each listed number shrinks to its first digit, 300 to 3, which equals the
                // division by 100 applied to the expected values below. A new case must keep its
                // valid cells to these numbers or extend the list; the 900s can stay unconverted
                // only because their row lies beyond the case's ticks.
                for (const char* from : {"100", "200", "300", "400", "700"})
                    for (std::size_t at; (at = threads.find(from)) != std::string::npos;)
                        threads.replace(at, 3, std::string(1, from[0]));
                WriteBytes(scratch.path / "threads.csv", threads);
            }
            const auto all = TakeAll(scratch.path, c.pids, c.ticks, budget);
            ASSERT_EQ(all.size(), c.expected.size()) << c.name;
            for (std::size_t i = 0; i < all.size(); ++i) {
                EXPECT_EQ(all[i].first, c.expected[i]) << c.name << ", entry " << i;
                SERIES_ROW threads = c.expected[i];
                // The gap marker must survive as it is, since dividing it would turn a gap into a
                // value.
                for (std::uint32_t& v : threads.values)
                    v = v == A ? A : v / 100;
                EXPECT_EQ(all[i].second, threads) << c.name << ", entry " << i;
            }
        }
    }
}

// Rows that give runs of absent columns one cell "*N" and leave out the absent columns at
// their end, read in batches of one column and of all.
TEST(ProcessFigures, RunsOfAbsentColumns) {
    std::vector<std::uint32_t> pids;
    std::string memory = "TimeStamp";
    for (std::uint32_t pid = 1; pid <= 40; ++pid) {
        pids.push_back(pid);
        memory += "\t[" + std::to_string(pid) + "]p";
    }
    memory += "\r\n";
    memory += "t0\t100\t*38\t200\r\n";   // columns 1-38 absent
    memory += "t1\t*20\t300\r\n";        // 0-19 absent, 21-39 left out
    memory += "t2\t*\t400\t*x\t500\r\n"; // not runs: one absent column each
    memory += "t3\t*99\t600\r\n";        // a run past the last column
    for (const std::size_t budget : {std::size_t{1}, std::size_t{1} << 20}) {
        SCRATCH_DIRECTORY scratch;
        WriteBytes(scratch.path / "memory.csv", memory);
        const auto all = TakeAll(scratch.path, pids, 4, budget);
        ASSERT_EQ(all.size(), 40u);
        for (std::size_t i = 0; i < all.size(); ++i) {
            SERIES_ROW expected{0, {}};
            if (i == 0)
                expected = {0, {100}};
            else if (i == 1)
                expected = {2, {400}};
            else if (i == 3)
                expected = {2, {500}};
            else if (i == 20)
                expected = {1, {300}};
            else if (i == 39)
                expected = {0, {200}};
            EXPECT_EQ(all[i].first, expected) << "budget " << budget << ", entry " << i;
        }
    }
}

TEST(ProcessFigures, PeakMemoryAndScriptItems) {
    SCRATCH_DIRECTORY scratch;
    WriteBytes(scratch.path / "memory.csv",
               "TimeStamp\t[1]a\t[2]b\r\nt0\t10\t\r\nt1\t\t4000000000\r\nt2\t30\t5\r\n");
    PROCESS_FIGURE_COLUMNS figures(Text(scratch.path.u16string() + u"/"), {1, 2}, 3, 1);
    FIGURE_SERIES memory;
    FIGURE_SERIES threads;
    figures.Take(0, memory, threads);
    std::string items;
    AppendFigureItems(items, memory);
    EXPECT_EQ(items, "10,,30");
    EXPECT_TRUE(threads.Empty());
    // The peaks are read after both entries have been taken: 30 from 10 and 30, and 4000000000
    // from itself and 5. The latter exceeds 2147483647, so a signed 32-bit value along the way
    // would spoil it.
    figures.Take(1, memory, threads);
    EXPECT_EQ(figures.PeakMemory(), (std::vector<std::uint32_t>{30, 4000000000u}));
}

} // namespace
