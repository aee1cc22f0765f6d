/*
 * Renders a monitor's process list as a text table and checks the result. MODEL_BUILDER turns
 * samples into a model, the model fills a DISPLAY_LIST, and MONITOR_TEST_ACCESS makes the monitor
 * show that list before ProcessTableText reads it.
 */
#include "process_table.h"

#include "../controller/monitor_access.h"
#include "../listview/model_builder.h"
#include "cli_view.h"
#include <gtest/gtest.h>

namespace {

TEST(ProcessTable, HeaderRowsAndCut) {
    CLI_VIEW view(stderr);
    MONITOR monitor(view);
    MODEL_BUILDER model;
    const std::vector<SAMPLED_PROCESS> processes = {
        {7, u"b\u00e4r.exe", 2048}, {9, u"a.exe", 0}, {5, u"big", MEMORY_SIZE_SATURATED}};
    model.Sample(1000, processes, {{70, 7, 0, 251}});
    // The thread's counter rises by 2'500'000 within one kSecond, which gives the 25.00 in both
    // the process row and its thread row.
    model.Sample(1000 + MODEL_BUILDER::kSecond, processes, {{70, 7, 2'500'000, 251}});
    DISPLAY_LIST& rows = MONITOR_TEST_ACCESS::List(monitor, 0);
    rows.SetShowThreads(true);
    rows.Fill(model.Present());
    MONITOR_TEST_ACCESS::ShowList(monitor, &rows);
    STATUS_TEXTS texts;
    texts.cpu_label.Assign(u"CPU 25.00%");
    texts.memory_label.Assign(u"Memory 40%");

    // The thread row follows its process, indented by one space, and carries the priority. Size 0
    // shows as a dash and the saturated size as 4 GB or more. The status labels become column
    // titles.
    const std::string expected_rows =
        "Process                           ID          CPU 25.00%  Avg CPU  Memory 40%   Priority\n"
        "a.exe                             9           0.00        0.00     -            \n"
        "big                               5           0.00        0.00     4 GB or more \n"
        "b\u00e4r.exe                           7           25.00       25.00    2 KB         \n"
        " b\u00e4r.exe                          70          25.00       25.00    -            "
        "251\n";
    EXPECT_EQ(ProcessTableText(monitor, texts, 0), expected_rows);
    // A limit of 1 leaves 3 of the 4 rows to be counted, while 0 above printed them all.
    const std::string cut = ProcessTableText(monitor, texts, 1);
    EXPECT_NE(cut.find("a.exe"), std::string::npos);
    EXPECT_EQ(cut.find("b\u00e4r"), std::string::npos);
    EXPECT_NE(cut.find("(3 more rows)\n"), std::string::npos);
    // The list is emptied while the model still exists; locals are destroyed in reverse order, so
    // the model goes before the monitor.
    rows.RemoveAll();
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
