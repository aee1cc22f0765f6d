#include "process_table.h"

#include "../controller/monitor_access.h"
#include "../listview/model_builder.h"
#include "cli_view.h"
#include "display_width.h"
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(ProcessTable, HeaderRowsAndCut) {
    CLI_VIEW view(stderr);
    MONITOR monitor(view);
    MODEL_BUILDER model;
    const std::vector<SAMPLED_PROCESS> processes = {
        {7, u"b\u00e4r.exe", 2048}, {9, u"a.exe", 0}, {5, u"big", MEMORY_SIZE_SATURATED}};
    model.Sample(1000, processes, {{70, 7, 0, 251}});
    model.Sample(1000 + MODEL_BUILDER::kSecond, processes, {{70, 7, 2'500'000, 251}});
    DISPLAY_LIST& rows = MONITOR_TEST_ACCESS::List(monitor, 0);
    rows.SetShowThreads(true);
    rows.Fill(model.Present());
    MONITOR_TEST_ACCESS::ShowList(monitor, &rows);
    STATUS_TEXTS texts;
    texts.cpu_label.Assign(u"CPU 25.00%");
    texts.memory_label.Assign(u"Memory 40%");

    const std::string expected_rows =
        "Process                           ID          CPU 25.00%  Avg CPU  Memory 40%   Priority\n"
        "a.exe                             9           0.00        0.00     -            \n"
        "big                               5           0.00        0.00     4 GB or more \n"
        "b\u00e4r.exe                           7           25.00       25.00    2 KB         \n"
        " b\u00e4r.exe                          70          25.00       25.00    -            "
        "251\n";
    EXPECT_EQ(ProcessTableText(monitor, texts, 0), expected_rows);
    const std::string cut = ProcessTableText(monitor, texts, 3);
    EXPECT_NE(cut.find("a.exe"), std::string::npos);
    EXPECT_EQ(cut.find("b\u00e4r"), std::string::npos);
    EXPECT_NE(cut.find("(3 more rows)\n"), std::string::npos);
    EXPECT_EQ(ProcessTableText(monitor, texts, 0, false).find('\x1b'), std::string::npos);
    // Only the rows above 20 % are red, each line wrapped whole.
    monitor.SetRedCpu(20);
    const std::string red = ProcessTableText(monitor, texts, 0, true);
    EXPECT_NE(red.find("\na.exe "), std::string::npos) << red;
    EXPECT_NE(red.find("\n\x1b[31mb\u00e4r.exe "), std::string::npos) << red;
    EXPECT_NE(red.find("\n\x1b[31m b\u00e4r.exe "), std::string::npos) << red;
    EXPECT_NE(red.find("251\x1b[0m\n"), std::string::npos) << red;
    EXPECT_EQ(std::count(red.begin(), red.end(), '\x1b'), 4) << red;
    rows.RemoveAll();
}

// The whole frame, header and the "more rows" line included, fits the lines given, so
// a list longer than the screen cannot scroll the header away.
TEST(ProcessTable, FrameFitsTheLinesGiven) {
    CLI_VIEW view(stderr);
    MONITOR monitor(view);
    MODEL_BUILDER model;
    std::vector<SAMPLED_PROCESS> processes;
    for (std::uint32_t pid = 1; pid <= 10; ++pid)
        processes.push_back({pid, u"p", 0});
    model.Sample(1000, processes, {});
    DISPLAY_LIST& rows = MONITOR_TEST_ACCESS::List(monitor, 0);
    rows.Fill(model.Present());
    MONITOR_TEST_ACCESS::ShowList(monitor, &rows);
    struct CASE {
        int max_lines;
        int lines;
        const char* last;
    };
    const CASE cases[] = {
        {0, 11, "p "},           {12, 11, "p "}, {11, 11, "p "}, {10, 10, "(2 more rows)"},
        {3, 3, "(9 more rows)"},
    };
    for (const CASE& c : cases) {
        const std::string table = ProcessTableText(monitor, STATUS_TEXTS(), c.max_lines);
        EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), c.lines) << c.max_lines;
        EXPECT_EQ(table.rfind("Process ", 0), 0u) << c.max_lines;
        const std::size_t last = table.rfind('\n', table.size() - 2) + 1;
        EXPECT_EQ(table.compare(last, std::strlen(c.last), c.last), 0) << c.max_lines << table;
    }
    rows.RemoveAll();
}

// Wide characters take two columns and combining marks none: cells are cut and padded
// by the columns they take, never inside a character.
TEST(ProcessTable, CellsAreCutAndPaddedByDisplayWidth) {
    struct CASE {
        const char* name;
        std::string text;
        int width;
        bool last;
        std::string cell;
    };
    const CASE cases[] = {
        {"ASCII", "abc", 6, false, "abc   "},
        {"ASCII cut", "abcdefgh", 6, false, "abcde "},
        {"CJK", "\u6f22\u5b57", 6, false, "\u6f22\u5b57  "},
        {"CJK cut before a character that would not fit", "ab\u6f22\u5b57", 6, false, "ab\u6f22  "},
        {"emoji", "\U0001F600x", 5, false, "\U0001F600x  "},
        {"combining accent", "e\u0301t\u00e9", 4, false, "e\u0301t\u00e9 "},
        {"fullwidth digits", "\uff11\uff12\uff13", 5, false, "\uff11\uff12 "},
        {"last cell neither cut nor padded", "\u6f22\u5b57\u6f22", 2, true, "\u6f22\u5b57\u6f22"},
    };
    for (const CASE& c : cases) {
        std::string line;
        AppendTableCell(line, c.text, c.width, c.last);
        EXPECT_EQ(line, c.cell) << c.name;
        if (!c.last) {
            EXPECT_EQ(DisplayWidth(line), c.width) << c.name;
        }
    }
}

// A process can name itself with escape sequences; they reach the terminal as '?'.
TEST(ProcessTable, NamesCannotControlTheTerminal) {
    CLI_VIEW view(stderr);
    MONITOR monitor(view);
    MODEL_BUILDER model;
    const std::vector<SAMPLED_PROCESS> processes = {{7, u"\u001b]0;x\u0007\u001b[2J\u009b", 0}};
    model.Sample(1000, processes, {{70, 7, 0, 251}});
    DISPLAY_LIST& rows = MONITOR_TEST_ACCESS::List(monitor, 0);
    rows.SetShowThreads(true);
    rows.Fill(model.Present());
    MONITOR_TEST_ACCESS::ShowList(monitor, &rows);
    const std::string table = ProcessTableText(monitor, STATUS_TEXTS(), 0);
    EXPECT_NE(table.find("?]0;x??[2J?"), std::string::npos) << table;
    EXPECT_EQ(table.find_first_of("\x1b\x07"), std::string::npos);
    EXPECT_EQ(table.find("\u009b"), std::string::npos);
    rows.RemoveAll();
}

} // namespace
