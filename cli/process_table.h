#pragma once
// The process table as plain text, for a terminal: a header with the device's CPU and
// memory load, then one line per row of the list being shown, columns as in the GUI.
#include "controller/monitor.h"
#include <string>

// At most `max_rows` rows (all when below 1); UTF-8, lines end in '\n'.
std::string ProcessTableText(const MONITOR& monitor, const STATUS_TEXTS& texts, int max_rows);

// Appends `text` (UTF-8, terminal-safe) as a cell `width` columns wide: padded by code
// points (continuation bytes take no column) with one blank before the next cell, cut
// when too long; the last cell is neither cut nor padded.
void AppendTableCell(std::string& line, const std::string& text, int width, bool last);
