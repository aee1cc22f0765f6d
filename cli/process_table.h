#pragma once
// The process table as plain text, for a terminal: a header with the device's CPU and
// memory load, then one line per row of the list being shown, columns as in the GUI.
#include "controller/monitor.h"
#include <string>

// At most `max_lines` lines in all (every row when below 1): the header, the rows and,
// when rows are left out, a line that counts them. UTF-8, lines end in '\n'. With
// `colour`, rows above the monitor's red CPU threshold are wrapped in the terminal's red.
std::string ProcessTableText(const MONITOR& monitor, const STATUS_TEXTS& texts, int max_lines,
                             bool colour = false);

// Appends `text` (UTF-8, terminal-safe) as a cell `width` columns wide: padded by display
// width (DisplayWidth) with one blank before the next cell, cut before the character that
// would not fit; the last cell is neither cut nor padded.
void AppendTableCell(std::string& line, const std::string& text, int width, bool last);
