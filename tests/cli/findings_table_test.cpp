#include "findings_table.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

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
    EXPECT_EQ(table.find("\u009b"), std::string::npos);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < table.size();) {
        const std::size_t end = table.find('\n', at);
        lines.push_back(table.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << table;
    EXPECT_EQ(lines[0].find("WHAT"), lines[0].find("THREAD [TID]") + 26);
    EXPECT_EQ(lines[1].rfind("cpu_hog        ?]0;x??[2J?very-long-pr~ [42] w\u00e4rker [7]", 0), 0u)
        << lines[1];
    // Code points, not bytes, fill a column: the umlaut takes one.
    EXPECT_EQ(lines[1].find("average CPU"), lines[0].find("WHAT") + 1);
    EXPECT_EQ(lines[2].find(" -  "), lines[0].find("THREAD [TID]") - 1);
    EXPECT_EQ(FindingsTableText(FINDINGS()), "No findings (red CPU threshold 90 %).\n");
}

// Identifiers read as the process table shows them, in the table and in the JSON alike.
TEST(FindingsTable, IdentifiersAreSignedDecimal) {
    FINDINGS findings;
    findings.list = {Hostile("cpu_hog")};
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

} // namespace
