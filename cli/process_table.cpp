/*
 * Renders the monitor's displayed rows as a text table. The heading and the rows go through the
 * same widths and the same AppendTableCell, which keeps their columns aligned; other tables use
 * that function too.
 */
#include "process_table.h"

#include "cli_view.h"
#include "listview/row_text.h"
#include "terminal_text.h"

namespace {

// The memory column holds "4 GB or more" and a blank.
const int kWidths[ROW_TEXT_COLUMNS] = {34, 12, 12, 9, 13, 8};

std::string HeaderLine(const STATUS_TEXTS& texts) {
    const std::string cpu = texts.cpu_label.GetLength() ? TerminalText(texts.cpu_label) : "CPU";
    const std::string memory =
        texts.memory_label.GetLength() ? TerminalText(texts.memory_label) : "Memory";
    // The order must match the column numbers given to FormatRowText and the entries of kWidths.
    const std::string titles[ROW_TEXT_COLUMNS] = {"Process", "ID",   cpu,
                                                  "Avg CPU", memory, "Priority"};
    std::string line;
    for (int column = 0; column < ROW_TEXT_COLUMNS; ++column)
        AppendTableCell(line, titles[column], kWidths[column], column + 1 == ROW_TEXT_COLUMNS);
    return line + "\n";
}

} // namespace

void AppendTableCell(std::string& line, const std::string& text, int width, bool last) {
    int columns = 0;
    std::size_t cut = 0;
    while (cut < text.size() && (last || columns < width - 1)) {
        ++cut;
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            ++cut;
        ++columns;
    }
    line.append(text, 0, cut);
    // At least one blank follows, as the loop stops at width - 1: with width 9, a text of 7 code
    // points gets 2 blanks, and one of 12 is cut to 8 and gets 1.
    if (!last)
        line.append(static_cast<std::size_t>(width - columns), ' ');
}

std::string ProcessTableText(const MONITOR& monitor, const STATUS_TEXTS& texts, int max_rows) {
    std::string table = HeaderLine(texts);
    const int count = monitor.GetDisplayRowCount();
    const int shown = (max_rows > 0 && max_rows < count) ? max_rows : count;
    STRING cell;
    for (int index = 0; index < shown; ++index) {
        const EXECOBJ* row = monitor.GetDisplayRow(index);
        // A null row prints nothing but still counts as shown.
        if (row == nullptr)
            continue;
        std::string line;
        for (int column = 0; column < ROW_TEXT_COLUMNS; ++column) {
            FormatRowText(*row, column, cell);
            AppendTableCell(line, TerminalText(cell), kWidths[column],
                            column + 1 == ROW_TEXT_COLUMNS);
        }
        table += line + "\n";
    }
    // With 50 rows and a max_rows of 20, the last line reads "(30 more rows)".
    if (shown < count)
        table += "(" + std::to_string(count - shown) + " more rows)\n";
    return table;
}
