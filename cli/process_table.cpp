/*
 * Builds the process table as text: a header with the device's load labels, then one line per
 * display row. Header and rows pass through the same cell routine with the same widths, which
 * keeps the columns aligned. Colour codes go round a finished line, so they take no part in the
 * width count.
 */
#include "process_table.h"

#include "cli_view.h"
#include "display_width.h"
#include "listview/row_text.h"
#include "terminal_text.h"
#include <algorithm>

namespace {

// The memory column holds "4 GB or more" and a blank.
const int kWidths[ROW_TEXT_COLUMNS] = {34, 12, 12, 9, 13, 8};

const std::string kRed = "\x1b[31m";
const std::string kPlain = "\x1b[0m";

std::string HeaderLine(const STATUS_TEXTS& texts) {
    const std::string cpu = texts.cpu_label.GetLength() ? TerminalText(texts.cpu_label) : "CPU";
    const std::string memory =
        texts.memory_label.GetLength() ? TerminalText(texts.memory_label) : "Memory";
    const std::string titles[ROW_TEXT_COLUMNS] = {"Process", "ID",   cpu,
                                                  "Avg CPU", memory, "Priority"};
    std::string line;
    for (int column = 0; column < ROW_TEXT_COLUMNS; ++column)
        AppendTableCell(line, titles[column], kWidths[column], column + 1 == ROW_TEXT_COLUMNS);
    return line + "\n";
}

} // namespace

void AppendTableCell(std::string& line, const std::string& text, int width, bool last) {
    if (last) {
        line += text;
        return;
    }
    int columns = 0;
    std::size_t cut = 0;
    // `at` runs ahead over each character while `cut` stays behind the last one that fitted, so a
    // cut never splits a UTF-8 sequence.
    for (std::size_t at = 0; at < text.size();) {
        const int wide = CodePointWidth(NextCodePoint(text, at));
        // One column is held back for the blank. At width 9, eight columns of text fit; a
        // two-column character after seven is left out and two blanks fill the cell.
        if (columns + wide > width - 1)
            break;
        columns += wide;
        cut = at;
    }
    line.append(text, 0, cut);
    line.append(static_cast<std::size_t>(width - columns), ' ');
}

std::string ProcessTableText(const MONITOR& monitor, const STATUS_TEXTS& texts, int max_lines,
                             bool colour) {
    std::string table = HeaderLine(texts);
    const int count = monitor.GetDisplayRowCount();
    int shown = count;
    // With max_lines 10, nine rows and the header fit exactly. Ten rows do not: eight are shown,
    // then "(2 more rows)".
    if (max_lines > 0 && count > max_lines - 1)
        shown = std::max(0, max_lines - 2); // one line says how many more
    STRING cell;
    for (int index = 0; index < shown; ++index) {
        const EXECOBJ* row = monitor.GetDisplayRow(index);
        if (row == nullptr)
            continue;
        std::string line;
        for (int column = 0; column < ROW_TEXT_COLUMNS; ++column) {
            FormatRowText(*row, column, cell);
            AppendTableCell(line, TerminalText(cell), kWidths[column],
                            column + 1 == ROW_TEXT_COLUMNS);
        }
        if (colour && IsRowAboveRedCpu(*row, monitor.GetRedCpu()))
            line = kRed + line + kPlain;
        table += line + "\n";
    }
    if (shown < count)
        table += "(" + std::to_string(count - shown) + " more rows)\n";
    return table;
}
