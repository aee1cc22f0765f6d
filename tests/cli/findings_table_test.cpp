/*
 * Checks the texts printed for findings and for comparisons of two recordings: tables, JSON, and
 * the lines that explain a failing exit status. Two builders make the input, one a finding with
 * control characters in its name, the other a name's change between two recordings. The tests pass
 * these to the text functions and compare exact strings or column positions, so a change of
 * spacing or rounding shows up here.
 */
#include "findings_table.h"

#include "display_width.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The name holds sequences that a terminal would obey, such as ESC [2J, which clears the screen,
// and U+009B, a one-character form of ESC [. It is also too long for its column.
FINDING Hostile(const char* kind) {
    FINDING f;
    f.kind = kind;
    f.process = u"\u001b]0;x\u0007\u001b[2J\u009bvery-long-process-name-that-is-cut.exe";
    f.pid = 42;
    f.has_thread = true;
    f.thread = u"w\u00e4rker";
    f.tid = 7;
    f.summary = "average CPU 96.0 %";
    return f;
}

// Columns line up under their titles, whatever the names hold, and no name reaches the
// terminal as a control sequence.
TEST(FindingsTable, AlignedColumnsAndHarmlessNames) {
    FINDINGS findings;
    findings.list = {Hostile("cpu_hog"), Hostile("restart")};
    findings.list[1].has_thread = false;
    const std::string table = FindingsTableText(findings);
    EXPECT_EQ(table.find_first_of("\x1b\x07"), std::string::npos) << table;
    // Searched as a string because U+009B takes two bytes in UTF-8, and the second may also occur
    // inside harmless characters.
    EXPECT_EQ(table.find("\u009b"), std::string::npos);
    std::vector<std::string> lines;
    // Expects each line, the last one too, to end in a newline.
    for (std::size_t at = 0; at < table.size();) {
        const std::size_t end = table.find('\n', at);
        lines.push_back(table.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << table;
    EXPECT_EQ(lines[0].find("WHAT"), lines[0].find("THREAD [TID]") + 26);
    // rfind with position 0 tests for a prefix. Each control character becomes one question mark,
    // and the name is cut to 24 columns, the last being the tilde.
    EXPECT_EQ(lines[1].rfind("cpu_hog        ?]0;x??[2J?very-long-pr~ [42] w\u00e4rker [7]", 0), 0u)
        << lines[1];
    // Code points, not bytes, fill a column: the umlaut takes one.
    EXPECT_EQ(lines[1].find("average CPU"), lines[0].find("WHAT") + 1);
    // A finding without a thread shows a dash under the title; the match starts at the space
    // before it, hence the - 1.
    EXPECT_EQ(lines[2].find(" -  "), lines[0].find("THREAD [TID]") - 1);
    EXPECT_EQ(FindingsTableText(FINDINGS()), "No findings (red CPU threshold 90 %).\n");
}

// Identifiers read as the process table shows them, in the table and in the JSON alike.
TEST(FindingsTable, IdentifiersAreSignedDecimal) {
    FINDINGS findings;
    findings.list = {Hostile("cpu_hog")};
    // Above 2^31, so it reads as 3334219832 - 4294967296 = -960747464.
    findings.list[0].pid = 3334219832u;
    findings.list[0].tid = 0xFFFFFFFEu;
    const std::string table = FindingsTableText(findings);
    EXPECT_NE(table.find("[-960747464]"), std::string::npos) << table;
    EXPECT_NE(table.find("[-2]"), std::string::npos) << table;
    const auto json = nlohmann::json::parse(FindingsJson(findings));
    EXPECT_EQ(json.at("version"), 2);
    EXPECT_EQ(json.at("findings").at(0).at("pid"), -960747464);
    EXPECT_EQ(json.at("findings").at(0).at("tid"), -2);
}

// findings --fail-on tells which finding made it exit with 4; other kinds are not named.
TEST(FindingsTable, FailOnNamesTheFindingsOfTheKindsGiven) {
    FINDINGS findings;
    findings.list = {Hostile("cpu_hog"), Hostile("memory_growth")};
    findings.list[1].has_thread = false;
    findings.list[1].summary = "memory grew by 3.1 MiB";
    EXPECT_EQ(FailOnLines(findings, {"restart"}), std::vector<std::string>{});
    // A kind without findings, here thread_growth, adds no line. Unlike in the table, the name is
    // not cut, but its control characters are still replaced.
    EXPECT_EQ(FailOnLines(findings, {"memory_growth", "thread_growth"}),
              std::vector<std::string>{"memory_growth (--fail-on): ?]0;x??[2J?very-long-process-"
                                       "name-that-is-cut.exe [42]: memory grew by 3.1 MiB"});
    EXPECT_EQ(FailOnLines(findings, {"cpu_hog"}),
              std::vector<std::string>{"cpu_hog (--fail-on): ?]0;x??[2J?very-long-process-name-"
                                       "that-is-cut.exe [42], thread w\u00e4rker [7]: average "
                                       "CPU 96.0 %"});
}

// Average and peak CPU get the same figure, as do peak and last memory, so one pair of numbers
// sets two metrics.
NAME_CHANGE Change(const char16_t* name, double cpu_a, double cpu_b, double memory_a,
                   double memory_b) {
    NAME_CHANGE c;
    c.name = name;
    c.a.instances = c.b.instances = 1;
    c.a.average_cpu = c.a.peak_cpu = cpu_a;
    c.b.average_cpu = c.b.peak_cpu = cpu_b;
    c.a.peak_memory = c.a.last_memory = memory_a;
    c.b.peak_memory = c.b.last_memory = memory_b;
    for (const COMPARE_METRIC m : {COMPARE_AVERAGE_CPU, COMPARE_PEAK_CPU}) {
        // The floor keeps a tiny start from giving a huge percentage: 0.2 to 12 is shown below as
        // 11.8 x 100 / 1 = 1180 %, not 5900 %.
        c.change[m] = (cpu_b - cpu_a) * 100 / std::max(cpu_a, kCompareCpuFloorPercent);
        c.valid[m] = true;
    }
    for (const COMPARE_METRIC m : {COMPARE_PEAK_MEMORY, COMPARE_LAST_MEMORY}) {
        c.change[m] = (memory_b - memory_a) * 100 / std::max(memory_a, kCompareMemoryFloorBytes);
        c.valid[m] = true;
    }
    return c;
}

// Changes read "A -> B" with an arrow the terminal can show, whole numbers without ".0".
TEST(FindingsTable, ComparisonReadsFromAToB) {
    COMPARISON comparison;
    comparison.names = {Change(u"calc.exe", 0.2, 12, 1048576, 1048576 * 3)};
    const std::string utf8 = ComparisonTableText(comparison, true);
    const std::string ascii = ComparisonTableText(comparison, false);
    EXPECT_NE(utf8.find("AVG CPU % A \u2192 B"), std::string::npos) << utf8;
    EXPECT_NE(utf8.find("0.2 \u2192 12 +1180%"), std::string::npos) << utf8;
    EXPECT_NE(ascii.find("AVG CPU % A -> B"), std::string::npos) << ascii;
    EXPECT_NE(ascii.find("0.2 -> 12 +1180%"), std::string::npos) << ascii;
    EXPECT_NE(ascii.find("1 MiB -> 3 MiB +200%"), std::string::npos) << ascii;
    EXPECT_EQ(ascii.find(" > "), std::string::npos) << ascii;
    // Columns line up under their titles by display width, whatever the arrow's bytes.
    const std::string header = utf8.substr(0, utf8.find('\n'));
    // The second 0.2 in the row starts the peak CPU cell, as the first belongs to the average.
    const std::string row = utf8.substr(header.size() + 1);
    EXPECT_EQ(DisplayWidth(header.substr(0, header.find("PEAK CPU"))),
              DisplayWidth(row.substr(0, row.find("0.2", row.find("0.2") + 1))));

    struct CASE {
        std::string text;
        std::string shown;
    };
    // Rounding comes before the fraction is dropped: 99.96 becomes 100.0 and then 100, and -0.01
    // loses its minus sign. In 1.05 the ".0" is not the whole fraction, so it stays.
    const CASE figures[] = {{FigureText(12), "12"},
                            {FigureText(0.2), "0.2"},
                            {FigureText(-0.01), "0"},
                            {FigureText(99.96), "100"},
                            {WithoutZeroFraction("12.0 MiB"), "12 MiB"},
                            {WithoutZeroFraction("1.50 GiB"), "1.50 GiB"},
                            {WithoutZeroFraction("1.05 KiB"), "1.05 KiB"},
                            {WithoutZeroFraction("512 B"), "512 B"}};
    for (const CASE& c : figures)
        EXPECT_EQ(c.text, c.shown);
}

// Each regression line says which figure grew, by how much and from what to what; a
// figure that did not grow past the limit is not named.
TEST(FindingsTable, RegressionLinesNameTheFigureThatGrew) {
    // calc.exe grows by 50 %, the second name by 200 % in memory, and calm by 0.1 x 100 / 5 = 2 %,
    // below both smaller limits.
    COMPARISON comparison;
    comparison.names = {Change(u"calc.exe", 2, 3, 1048576, 1048576),
                        Change(u"leak\u001b.exe", 5, 5, 1048576, 1048576 * 3),
                        Change(u"calm", 5, 5.1, 1048576, 1048576)};
    EXPECT_EQ(RegressionLines(comparison, 20, false),
              (std::vector<std::string>{
                  "calc.exe: average CPU grew by 50 % (2 % -> 3 %), more than 20 %",
                  "leak?.exe: peak memory grew by 200 % (1 MiB -> 3 MiB), more than 20 %"}));
    EXPECT_EQ(RegressionLines(comparison, 2.5, true).at(0),
              "calc.exe: average CPU grew by 50 % (2 % \u2192 3 %), more than 2.5 %");
    // A growth of exactly 200 % is not more than 200 %, so nothing is reported.
    EXPECT_EQ(RegressionLines(comparison, 200, false), std::vector<std::string>{});
}

} // namespace
