#pragma once
// The rows of a recording's memory.csv and threads.csv: a time stamp, then a cell per
// column, a count (decimal digits) or empty while its process is absent. A run of at
// least kFigureRunMin absent columns is one cell "*N", and the absent columns after the
// last present one are left out, so that the processes that ended long ago cost a row
// nothing.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t kFigureRunMin = 16;
inline constexpr char kFigureRunMark = '*';

// Appends `absent` absent columns to a row being written.
inline void AppendAbsentFigures(std::string& row, std::size_t absent) {
    if (absent >= kFigureRunMin) {
        char digits[24];
        row.push_back('\t');
        row.push_back(kFigureRunMark);
        row.append(digits, std::to_chars(digits, digits + sizeof digits, absent).ptr);
    } else {
        row.append(absent, '\t');
    }
}

// The value of a cell: digits that fit 32 bits; anything else counts as absent.
inline bool FigureCellValue(std::string_view cell, std::uint32_t& value) {
    const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    return !cell.empty() && ec == std::errc() && end == cell.data() + cell.size() &&
           cell[0] != '-' && cell[0] != '+';
}

// Walks the cells of a row from `at`, the first cell's start (just past the time stamp's
// tab): `cell(column, value, present)` for each column from `from` on written by itself,
// `run(first, count)` for each run of absent columns reaching `from` or beyond, both
// for columns below `columns`. Columns past the row's end are absent and get no call.
template <typename CELL, typename RUN>
void ForEachFigureCell(std::string_view line, std::size_t at, std::size_t from, std::size_t columns,
                       CELL&& cell, RUN&& run) {
    std::size_t column = 0;
    while (column < columns && at <= line.size()) {
        std::size_t end = line.find('\t', at);
        if (end == std::string_view::npos)
            end = line.size();
        const std::string_view text = line.substr(at, end - at);
        at = end + 1;
        if (!text.empty() && text[0] == kFigureRunMark) {
            std::uint32_t count = 0;
            if (!FigureCellValue(text.substr(1), count) || count == 0)
                count = 1; // not a run the recorder wrote: one absent cell
            const std::size_t span = std::min<std::size_t>(count, columns - column);
            if (column + span > from)
                run(column < from ? from : column, column + span - (column < from ? from : column));
            column += span;
            continue;
        }
        if (column >= from) {
            std::uint32_t value = 0;
            const bool present = FigureCellValue(text, value);
            cell(column, present ? value : 0, present);
        }
        ++column;
    }
}
