#pragma once
// Cell texts of the process table, without any widget: the GUI's table model and the
// command-line process table show the same texts.
#include "base/string16.h"
#include <cstdint>

class EXECOBJ;

// Columns 0 "Process", 1 "ID", 2 "CPU", 3 "Avg CPU", 4 "Memory", 5 "Priority".
inline constexpr int ROW_TEXT_COLUMNS = 6;

// Replaces `out` with the cell: process rows "%s" name, "%i" id, "%.02f" current and
// average CPU, the memory text, empty priority; thread rows " %s:%s" (process and
// thread name; " %s" while the thread has no name), "%i" thread id, "%.02f" CPU figures,
// "-" memory, "%i" priority. Other columns are empty.
void FormatRowText(const EXECOBJ& row, int column, STRING& out);

// 0 is "-"; any other size as FormatMemorySize writes it ("4 GB or more" when saturated).
void FormatMemoryCell(std::uint32_t bytes, STRING& out);

// Painted red: the row's current CPU percent is above `red_cpu`.
bool IsRowAboveRedCpu(const EXECOBJ& row, std::int32_t red_cpu);
