/*
 * Checks the row order of DISPLAY_LIST by turning the rows into short labels such as "P20 T21" and
 * comparing whole strings. A model is sampled at least twice, because CPU load comes from the
 * growth between samples, and its present processes then go into a list. Most order tests build
 * the rows by two routes, AddProcess for one process at a time and Fill for all at once, and both
 * must give the same result. The rows point into the model, so the model has to outlive the lists'
 * use of them.
 */
#include "listview/display_list.h"

#include "base/string16.h"
#include "model_builder.h"
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// The kind field decides which cast is valid. The prefix keeps a process and a thread with the
// same number apart.
std::string Label(const EXECOBJ* row) {
    if (row->kind == EXECOBJ_PROCESS)
        return "P" + std::to_string(static_cast<const PROCESS*>(row)->GetProcessId());
    return "T" + std::to_string(static_cast<const THREAD*>(row)->GetThreadId());
}

std::string Labels(const DISPLAY_LIST& list) {
    std::string text;
    for (int i = 0; i < list.GetCount(); ++i)
        text += (i ? " " : "") + Label(list.GetRow(i));
    return text;
}

// The rows in the order they were added.
std::string AddedLabels(const DISPLAY_LIST& list) {
    std::string text;
    // GetFirst sets this cursor and GetNext moves it on. The walk ends at the first null object.
    DS_NODE* node = nullptr;
    for (OBJECT* row = list.nodes.GetFirst(node); row; row = list.nodes.GetNext(node))
        text += (text.empty() ? "" : " ") + Label(static_cast<const EXECOBJ*>(row));
    return text;
}

// An arbitrary start time in the 100 ns units of MODEL_BUILDER::kSecond; the loads depend on the
// distance between samples.
constexpr std::uint64_t kStart = 130'000'000'000'000'000ull;
constexpr std::uint64_t kPercent = MODEL_BUILDER::kSecond / 100; // 1 % of one second

// Alpha/alpha differ only in case; gamma appears in the second sample only (memory 0,
// CPU 0); beta's thread 22 runs at 1 % while its process runs at 51 %.
struct SORT_FIXTURE {
    // The first sample gives every thread a CPU time of 0, so the second one, a second later,
    // turns the times directly into loads: beta 50 + 1 = 51 %, Alpha 10 %, alpha 30 %. Process 30
    // is new in the second sample and has no earlier value to compare with.
    SORT_FIXTURE() {
        model.Sample(kStart, {{20, u"beta", 3000}, {10, u"Alpha", 5000}, {5, u"alpha", 1000}},
                     {{21, 20, 0, 1}, {22, 20, 0, 2}, {11, 10, 0, 3}, {6, 5, 0, 4}});
        model.Sample(
            kStart + MODEL_BUILDER::kSecond,
            {{20, u"beta", 3000}, {10, u"Alpha", 5000}, {5, u"alpha", 1000}, {30, u"gamma", 9000}},
            {{21, 20, 50 * kPercent, 1},
             {22, 20, 1 * kPercent, 2},
             {11, 10, 10 * kPercent, 3},
             {6, 5, 30 * kPercent, 4},
             {31, 30, 0, 5}});
    }
    MODEL_BUILDER model;
};

struct ORDER_CASE {
    const char* name;
    std::int32_t mode;
    bool threads;
    const char* expected;
};

// In the name and memory modes a thread stays next to its process, while in the CPU modes it is
// placed by its own load: T22 at 1 % lies far from P20 at 51 %. On equal keys a process comes
// before its thread when ascending. Descending is the exact mirror, so there the thread comes
// first. alpha and Alpha are equal once case is folded, which leaves ids 5 and 10 to decide.
const ORDER_CASE kOrderCases[] = {
    {"name ascending, case folded, id decides by value", SORT_NAME, false, "P5 P10 P20 P30"},
    {"threads follow their process", SORT_NAME, true, "P5 T6 P10 T11 P20 T21 T22 P30 T31"},
    {"threads precede their process", SORT_NAME_DESCENDING, true,
     "T31 P30 T22 T21 P20 T11 P10 T6 P5"},
    {"cpu ascending, thread by own load", SORT_CPU, true, "P30 T31 T22 P10 T11 P5 T6 T21 P20"},
    {"cpu descending", SORT_CPU_DESCENDING, false, "P20 P5 P10 P30"},
    {"average cpu ascending", SORT_AVERAGE_CPU, false, "P30 P10 P5 P20"},
    {"memory ascending, first sample only is 0", SORT_MEMORY, false, "P30 P5 P20 P10"},
    {"memory descending with threads", SORT_MEMORY_DESCENDING, true,
     "T11 P10 T22 T21 P20 T6 P5 T31 P30"},
};

TEST(DisplayListOrder, OneByOneAndOneSortGiveTheExpectedRows) {
    SORT_FIXTURE fixture;
    const std::vector<PROCESS*> present = fixture.model.Present();
    for (const ORDER_CASE& c : kOrderCases) {
        // Both lists get their mode and thread flag while still empty, so every row is placed
        // under the settings of the case.
        DISPLAY_LIST one_by_one;
        one_by_one.sort_mode = c.mode;
        one_by_one.SetShowThreads(c.threads);
        for (PROCESS* process : present)
            one_by_one.AddProcess(process);
        EXPECT_EQ(Labels(one_by_one), c.expected) << c.name << " (AddProcess)";

        DISPLAY_LIST sorted_once;
        sorted_once.sort_mode = c.mode;
        sorted_once.SetShowThreads(c.threads);
        sorted_once.Fill(present);
        EXPECT_EQ(Labels(sorted_once), c.expected) << c.name << " (Fill)";
    }
}

// A click on the current column flips its direction, and a click on another column starts it
// ascending, even when the old column was descending. The values 8 and -1 name no column and leave
// the mode as it was.
TEST(DisplayListOrder, SortOrderToggles) {
    struct CASE {
        const char* name;
        std::int32_t start;
        std::vector<std::int32_t> clicks;
        std::int32_t expected;
    };
    const CASE cases[] = {
        {"one click ascending", SORT_NAME, {SORT_CPU}, SORT_CPU},
        {"two clicks descending", SORT_NAME, {SORT_CPU, SORT_CPU}, SORT_CPU_DESCENDING},
        {"three clicks ascending again", SORT_NAME, {SORT_CPU, SORT_CPU, SORT_CPU}, SORT_CPU},
        {"other column from descending", SORT_CPU_DESCENDING, {SORT_MEMORY}, SORT_MEMORY},
        {"name toggles from start", SORT_NAME, {SORT_NAME}, SORT_NAME_DESCENDING},
        {"out of range ignored", SORT_AVERAGE_CPU, {8, -1}, SORT_AVERAGE_CPU},
    };
    for (const CASE& c : cases) {
        DISPLAY_LIST list;
        list.sort_mode = c.start;
        // The clicks are applied in turn to one list, since each outcome depends on the mode the
        // click before it left.
        for (std::int32_t click : c.clicks)
            list.SetSortOrder(click);
        EXPECT_EQ(list.sort_mode, c.expected) << c.name;
    }
}

TEST(DisplayListOrder, CopySettingsTakesModeAndThreadsFlag) {
    DISPLAY_LIST shown;
    shown.SetSortOrder(SORT_MEMORY);
    // The second click makes the mode descending. A copy that took over only the column, or went
    // through one click, would end up ascending and fail.
    shown.SetSortOrder(SORT_MEMORY);
    shown.SetShowThreads(true);
    DISPLAY_LIST hidden;
    hidden.CopySettings(shown);
    EXPECT_EQ(hidden.sort_mode, SORT_MEMORY_DESCENDING);
    EXPECT_EQ(hidden.show_threads, 1);
}

// Numbers in names and identifiers order by value, and a name never runs into the id
// after it ("a1" with id 23 and "a12" with id 3 once shared one key and hid a row).
TEST(DisplayListOrder, NamesAndIdsSortNaturally) {
    struct CASE {
        const char* name;
        std::vector<SAMPLED_PROCESS> processes;
        const char* expected;
    };
    // Digit runs compare as numbers: app2 comes before app10, v010 counts as 10 and follows v9,
    // and the 11-digit number, too large for 32 bits, follows the 10-digit one. Ids compare as
    // signed values, so 0x80000001 is negative and comes first although its label prints it
    // unsigned. In the last case 1 < 12 decides before the ids 23 and 3 are looked at.
    const CASE cases[] = {
        {"numbers by value, shorter name first",
         {{1, u"app10", 1}, {2, u"app2", 1}, {3, u"App1", 1}, {4, u"app", 1}, {5, u"app2b", 1}},
         "P4 P3 P2 P5 P1"},
        {"leading zeros do not count", {{1, u"v010", 1}, {2, u"v9", 1}}, "P2 P1"},
        {"long numbers", {{1, u"n12345678901", 1}, {2, u"n9999999999", 1}}, "P2 P1"},
        {"ids by value, negative first",
         {{10, u"svc", 1}, {9, u"svc", 1}, {0x80000001u, u"svc", 1}},
         "P2147483649 P9 P10"},
        {"a name never runs into its id", {{23, u"a1", 1}, {3, u"a12", 1}}, "P23 P3"},
    };
    for (const CASE& c : cases) {
        MODEL_BUILDER model;
        model.Sample(kStart, c.processes, {});
        model.Sample(kStart + MODEL_BUILDER::kSecond, c.processes, {});
        DISPLAY_LIST one_by_one;
        for (PROCESS* process : model.Present())
            one_by_one.AddProcess(process);
        DISPLAY_LIST sorted_once;
        sorted_once.Fill(model.Present());
        EXPECT_EQ(Labels(one_by_one), c.expected) << c.name << " (AddProcess)";
        EXPECT_EQ(Labels(sorted_once), c.expected) << c.name << " (Fill)";
        sorted_once.Fill(model.Present()); // the same keys again, in the last order
        EXPECT_EQ(Labels(sorted_once), c.expected) << c.name << " (Fill again)";
    }
}

// Random names with case variants and digit tails, random loads and memory (some
// products pass 32 bits): Fill must give exactly what one-by-one insertion gives, in every mode.
// One list is filled again and again: with more rows and with fewer than before, with
// the same keys as last time and after the loads changed.
TEST(DisplayListOrder, FillMatchesOneByOneInsertionOnRandomModels) {
    // The fixed seed gives the same models on every run, so a failure can be repeated.
    std::mt19937 random(7);
    const std::u16string stems[] = {u"svc", u"SVC", u"a1", u"a", u"x.exe", u"X.EXE", u""};
    MODEL_BUILDER model(2);
    std::vector<SAMPLED_PROCESS> processes;
    std::vector<SAMPLED_THREAD> threads;
    for (std::uint32_t pid = 1; pid <= 300; ++pid) {
        std::u16string name = stems[random() % 7];
        if (random() % 3 == 0)
            name += static_cast<char16_t>(u'0' + random() % 10);
        // The ids stay unique, since pid * 7 is at most 2100 and the top bit cannot make two of
        // them equal. The top bit makes about half of them negative as signed numbers.
        processes.push_back({pid * 7 + (random() % 2 ? 0x80000000u : 0u), name,
                             static_cast<std::uint32_t>(random() % 200'000'000)});
        // The bound is drawn again on each pass, so a process gets between 0 and 3 threads. Thread
        // ids stay unique because t stays below 100.
        for (std::uint32_t t = 0; t < random() % 4; ++t)
            threads.push_back({pid * 100 + t, processes.back().process_id, 0, 1});
    }
    std::uint64_t now = kStart;
    model.Sample(now, processes, threads);
    auto new_loads = [&] {
        // CPU times only grow, as in real samples. One step adds less than two seconds of CPU time
        // per one-second interval, which is what the model's two processors can deliver.
        for (SAMPLED_THREAD& thread : threads)
            thread.cpu_time += random() % (2 * MODEL_BUILDER::kSecond);
        now += MODEL_BUILDER::kSecond;
        model.Sample(now, processes, threads);
    };
    new_loads();
    DISPLAY_LIST sorted_once;
    for (std::int32_t mode = SORT_NAME; mode <= SORT_MEMORY_DESCENDING; ++mode) {
        for (bool with_threads : {false, true, false}) {
            for (const char* fill : {"first", "same keys", "new loads"}) {
                // The std::string makes this a comparison of text; two plain pointers would be
                // compared by address.
                if (fill == std::string("new loads"))
                    new_loads();
                const std::vector<PROCESS*> present = model.Present();
                // The reference list is new on each pass, while sorted_once carries its state
                // over, so anything left from an earlier Fill shows up as a difference.
                DISPLAY_LIST one_by_one;
                one_by_one.sort_mode = sorted_once.sort_mode = mode;
                one_by_one.SetShowThreads(with_threads);
                sorted_once.SetShowThreads(with_threads);
                for (PROCESS* process : present)
                    one_by_one.AddProcess(process);
                sorted_once.Fill(present);
                const std::string context = "mode " + std::to_string(mode) +
                                            (with_threads ? " with threads, " : ", ") + fill;
                EXPECT_EQ(Labels(sorted_once), Labels(one_by_one)) << context;
                EXPECT_EQ(AddedLabels(sorted_once), AddedLabels(one_by_one)) << context;
                // Each added row must also be visible. Two rows with the same key would make the
                // counts differ.
                EXPECT_EQ(sorted_once.nodes.GetCount(), sorted_once.GetCount()) << context;
            }
        }
    }
}

// Fill orders the CPU modes by the figure as a number, which is the text order only
// while no figure is wider than six digits: an agent reporting more CPU time than the
// interval had must still give the rows one-by-one insertion gives.
TEST(DisplayListOrder, LoadsAboveTheIntervalKeepTheTextOrder) {
    MODEL_BUILDER model;
    const std::vector<SAMPLED_PROCESS> processes = {{1, u"a", 10}, {2, u"b", 20}};
    model.Sample(kStart, processes, {{11, 1, 0, 1}, {12, 1, 0, 1}, {21, 2, 0, 1}});
    // Within one second thread 11 gains 100 seconds of CPU time and thread 12 gains 20, which is
    // 10000 % and 2000 %. Counted in hundredths these are 1000000 and 200000: as text the
    // seven-digit figure comes first, as a number it comes last.
    model.Sample(kStart + MODEL_BUILDER::kSecond, processes,
                 {{11, 1, 10'000 * kPercent, 1}, {12, 1, 2'000 * kPercent, 1}, {21, 2, 0, 1}});
    for (std::int32_t mode : {SORT_CPU, SORT_CPU_DESCENDING, SORT_AVERAGE_CPU}) {
        DISPLAY_LIST one_by_one;
        DISPLAY_LIST sorted_once;
        one_by_one.sort_mode = sorted_once.sort_mode = mode;
        one_by_one.SetShowThreads(true);
        sorted_once.SetShowThreads(true);
        for (PROCESS* process : model.Present())
            one_by_one.AddProcess(process);
        sorted_once.Fill(model.Present());
        EXPECT_EQ(Labels(sorted_once), Labels(one_by_one)) << "mode " << mode;
    }
}

// Filling with no processes must remove the earlier rows, not keep them. GetRow answers null for
// any index outside 0 to GetCount() - 1, which on an empty list includes 0.
TEST(DisplayListOrder, FillEmptiesTheOldRowsAndGetRowIsBounded) {
    SORT_FIXTURE fixture;
    DISPLAY_LIST list;
    list.Fill(fixture.model.Present());
    list.Fill({});
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetRow(0), nullptr);
    list.Fill(fixture.model.Present());
    EXPECT_EQ(list.GetRow(-1), nullptr);
    EXPECT_EQ(list.GetRow(list.GetCount()), nullptr);
}

} // namespace
