/*
 * Writes small recordings to disk, reads them back and compares them pairwise, so the file reader
 * is exercised along with the comparison. CompareRecordings matches processes by name and gives
 * the change of each metric in percent; Regressions, ComparisonJson and ComparisonPage all work
 * from that one result. The fixture's pair is small enough to check every figure by hand, while
 * the regression test builds its own longer recordings. Folders are named relative to the current
 * directory, so a SCRATCH_DIRECTORY has to exist before the first one is written.
 */
#include "findings/compare.h"
#include "folder_fixture.h"
#include "report/compare_page.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace findings_test;

using ROWS = std::vector<std::pair<int, std::vector<std::string>>>;

// A recording of `titles` over the given seconds: CPU, memory and thread rows alike.
RECORDING_DATA Recording(const fs::path& folder, const std::vector<std::string>& titles,
                         const ROWS& cpu, const ROWS& memory, const ROWS& threads) {
    std::vector<std::u16string> wide;
    for (const std::string& title : titles)
        wide.push_back(Wide(title));
    WriteLog(folder, wide, cpu);
    WriteFigures(folder / "memory.csv", titles, memory);
    WriteFigures(folder / "threads.csv", titles, threads);
    RECORDING_DATA data;
    std::string error;
    // EXPECT and not ASSERT, since ASSERT needs a function returning void. After a failed read the
    // caller still gets "data", and the test goes on but is marked failed.
    EXPECT_TRUE(ReadRecording(FolderPath(folder), data, error)) << error;
    return data;
}

class CompareTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A: two "svc" instances and "old"; B: one "svc" that eats more, "app" and "new".
        a = Recording(
            "a", {"[1]svc", "[2]svc", "[3]app", "[4]old"},
            {{0, {"1.00", "1.00", "5.00", "1.00"}}, {1, {"2.00", "0", "5.00", "1.00"}}},
            {{0, {"1000000", "1000000", "500000", "1"}}, {1, {"3000000", "", "500000", "1"}}},
            {{0, {"2", "2", "1", "1"}}, {1, {"3", "", "1", "1"}}});
        b = Recording("b", {"[7]svc", "[8]app", "[9]new"},
                      {{0, {"4.00", "5.00", "1.00"}}, {1, {"8.00", "5.00", "1.00"}}},
                      {{0, {"2000000", "520000", "1"}}, {1, {"2000000", "520000", "1"}}},
                      {{0, {"4", "1", "1"}}, {1, {"4", "1", "1"}}});
    }

    // Declared first and built with the fixture, so it is in place when SetUp writes the folders
    // "a" and "b".
    SCRATCH_DIRECTORY scratch;
    RECORDING_DATA a;
    RECORDING_DATA b;
};

// svc's CPU in A sums to 1 + 1, then 2 + 0, average 2; in B it is (4 + 8) / 2 = 6, a rise of 200
// %. That puts it before app, whose largest change is 4 %.
TEST_F(CompareTest, NamesMatchedWithTheirInstancesTakenTogether) {
    const COMPARISON c = CompareRecordings(a, b);
    ASSERT_EQ(c.names.size(), 2u);
    const NAME_CHANGE& svc = c.names[0]; // the largest change first
    EXPECT_EQ(svc.name, u"svc");
    EXPECT_EQ(svc.a.instances, 2u);
    // Per point the sum of the instances present: 2 then 2; memory 2 MB then 3 MB.
    EXPECT_DOUBLE_EQ(svc.a.average_cpu, 2);
    EXPECT_DOUBLE_EQ(svc.b.average_cpu, 6);
    // The peak of the sums, not the sum of the peaks: memory is 1 + 1 MB, then 3 MB, so 3 and not
    // 3 + 1. Threads likewise peak at 2 + 2 = 4, not 3 + 2.
    EXPECT_DOUBLE_EQ(svc.a.peak_memory, 3000000);
    EXPECT_DOUBLE_EQ(svc.a.last_memory, 3000000);
    EXPECT_DOUBLE_EQ(svc.a.peak_threads, 4);
    EXPECT_DOUBLE_EQ(svc.change[COMPARE_AVERAGE_CPU], 200);
    EXPECT_NEAR(svc.change[COMPARE_PEAK_MEMORY], -33.33, 0.01);
    EXPECT_DOUBLE_EQ(svc.change[COMPARE_THREADS], 0);
    EXPECT_EQ(c.names[1].name, u"app");
    EXPECT_DOUBLE_EQ(c.names[1].change[COMPARE_PEAK_MEMORY], 4);
    EXPECT_EQ(c.only_a, std::vector<std::u16string>{u"old"});
    EXPECT_EQ(c.only_b, std::vector<std::u16string>{u"new"});
}

TEST_F(CompareTest, RegressionsAboveThePercentOnly) {
    const COMPARISON c = CompareRecordings(a, b);
    struct CASE {
        double percent;
        std::size_t names;
    };
    // The bound is exclusive: svc's 200 % counts at 199 but not at 200. At 5 app's 4 % stays out.
    for (const CASE& row : {CASE{199, 1}, CASE{200, 0}, CASE{5, 1}, CASE{1000, 0}}) {
        const auto worse = Regressions(c, row.percent);
        EXPECT_EQ(worse.size(), row.names) << row.percent;
    }
    // Memory growth of "app" (4 %) counts too.
    EXPECT_EQ(Regressions(c, 3.9).size(), 2u);
}

// The same CPU and memory, but 3 threads become 47, or one pid becomes 40 (a crash loop,
// one instance at a time): both fail a regression check and the page shows them.
TEST(CompareRegressions, ThreadAndInstanceRisesCount) {
    SCRATCH_DIRECTORY scratch;
    const int kPoints = 40;
    ROWS cpu, memory, threads, many_threads;
    for (int t = 0; t < kPoints; ++t) {
        cpu.push_back({t, {"1.00"}});
        memory.push_back({t, {"1000000"}});
        threads.push_back({t, {"3"}});
        many_threads.push_back({t, {"47"}});
    }
    std::vector<std::string> looping;
    ROWS loop_cpu, loop_memory, loop_threads;
    for (int t = 0; t < kPoints; ++t) {
        looping.push_back("[" + std::to_string(100 + t) + "]svc");
        ROWS* rows[] = {&loop_cpu, &loop_memory, &loop_threads};
        for (ROWS* r : rows)
            r->push_back({t, {}});
        // Row t has t + 1 cells, as a column begins when its pid first appears. Only the newest
        // pid lives: at t = 2 the CPU cells are 0, 0, 1.00. The sums therefore equal those of A at
        // every point, and only the instance count differs.
        for (int k = 0; k <= t; ++k) {
            loop_cpu.back().second.push_back(k == t ? "1.00" : "0");
            loop_memory.back().second.push_back(k == t ? "1000000" : "");
            loop_threads.back().second.push_back(k == t ? "3" : "");
        }
    }
    const RECORDING_DATA a = Recording("a", {"[1]svc"}, cpu, memory, threads);
    struct CASE {
        const char* name;
        RECORDING_DATA b;
        COMPARE_METRIC metric;
        const char* page_says;
    };
    const CASE cases[] = {
        {"threads", Recording("threads", {"[2]svc"}, cpu, memory, many_threads), COMPARE_THREADS,
         "peak threads 3 &rarr; 47"},
        {"instances", Recording("instances", looping, loop_cpu, loop_memory, loop_threads),
         COMPARE_INSTANCES, "instances 1 &rarr; 40"},
    };
    for (const CASE& c : cases) {
        const COMPARISON comparison = CompareRecordings(a, c.b);
        ASSERT_EQ(comparison.names.size(), 1u) << c.name;
        const NAME_CHANGE& svc = comparison.names[0];
        EXPECT_DOUBLE_EQ(svc.change[COMPARE_AVERAGE_CPU], 0) << c.name;
        EXPECT_DOUBLE_EQ(svc.change[COMPARE_PEAK_MEMORY], 0) << c.name;
        // 3 to 47 threads is a rise of about 1467 %, 1 to 40 instances one of 3900 %.
        EXPECT_GT(svc.change[c.metric], 1000) << c.name;
        EXPECT_EQ(Regressions(comparison, 100).size(), 1u) << c.name;
        EXPECT_NE(ComparisonPage(comparison, u"A", u"B").find(c.page_says), std::string::npos)
            << c.name;
    }
    // A recording against itself changes by 0 %, which is not above 0.
    EXPECT_TRUE(Regressions(CompareRecordings(a, a), 0).empty());
}

TEST_F(CompareTest, JsonAndPageNameEveryChangeSafely) {
    RECORDING_DATA hostile = b;
    // Quotes, a backslash, a control character, a lone surrogate (written as U+FFFD).
    hostile.processes[0].process = u"</script><b>\"x\\\x01\xD800\u00e9";
    // Both svc instances of A get the name given to B's, so they still match as one name with two
    // instances.
    a.processes[0].process = a.processes[1].process = hostile.processes[0].process;
    const COMPARISON c = CompareRecordings(a, hostile);
    // parse throws on invalid JSON, so a quote, backslash or control character left unescaped
    // fails here.
    const auto json = nlohmann::ordered_json::parse(ComparisonJson(c));
    const auto& first = json.at("names").at(0);
    EXPECT_EQ(first.at("name"), "</script><b>\"x\\\x01\uFFFD\u00e9");
    EXPECT_EQ(first.at("a").at("instances"), 2);
    EXPECT_EQ(json.at("only_in_a"), nlohmann::ordered_json::array({"old"}));
    EXPECT_EQ(json.at("only_in_b"), nlohmann::ordered_json::array({"new"}));
    const std::string page = ComparisonPage(c, u"A<1>", u"B&");
    // Inside a script element a raw closing tag would end the script early, so the unescaped name
    // may appear nowhere in the page.
    EXPECT_EQ(page.find("</script><b>"), std::string::npos);
    EXPECT_NE(page.find("&lt;/script&gt;&lt;b&gt;&quot;x\\"), std::string::npos);
    EXPECT_NE(page.find("A&lt;1&gt;"), std::string::npos);
    EXPECT_NE(page.find("drawOverlay("), std::string::npos);
    EXPECT_EQ(page.find("src=\"raphael.js\""), std::string::npos) << "the page stands alone";
}

} // namespace
