#include "base/figure_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each column's cell as "value", "-" (absent by itself) or "r" (in a run), from `from`.
std::string Walk(std::string_view row, std::size_t from, std::size_t columns) {
    std::vector<std::string> cells(columns, ".");
    ForEachFigureCell(
        row, 0, from, columns,
        [&](std::size_t column, std::uint32_t value, bool present) {
            cells[column] = present ? std::to_string(value) : "-";
        },
        [&](std::size_t first, std::size_t count) {
            for (std::size_t c = first; c < first + count; ++c)
                cells[c] = "r";
        });
    std::string text;
    for (const std::string& cell : cells)
        text += cell + " ";
    return text;
}

TEST(FigureRow, AbsentColumnsWrittenAndWalked) {
    const auto absent = [](std::size_t count) {
        std::string row;
        AppendAbsentFigures(row, count);
        return row;
    };
    EXPECT_EQ(absent(0), "");
    EXPECT_EQ(absent(kFigureRunMin - 1), std::string(kFigureRunMin - 1, '\t'));
    EXPECT_EQ(absent(kFigureRunMin), "\t*" + std::to_string(kFigureRunMin));
    EXPECT_EQ(absent(123456), "\t*123456");

    struct CASE {
        const char* row; // the cells after the time stamp's tab
        std::size_t from;
        const char* expected;
    };
    const CASE cases[] = {
        {"5\t\t7", 0, "5 - 7 . . . "}, // columns past the row's end: no call
        {"5\t*3\t7", 0, "5 r r r 7 . "},
        {"5\t*3\t7", 2, ". . r r 7 . "},                     // a run reaching `from` starts there
        {"*2\t9", 3, ". . . . . . "},                        // all before `from`
        {"*9\t1", 0, "r r r r r r "},                        // a run past the last column
        {"*\t*0\t*x\t4294967296\t-1\t8", 0, "r r r - - 8 "}, // malformed: one absent column each
        {"+1\t 2\t3 \t0", 0, "- - - 0 . . "},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(Walk(c.row, c.from, 6), c.expected) << c.row << " from " << c.from;
}

} // namespace
