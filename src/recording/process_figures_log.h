#pragma once
// memory.csv and threads.csv of a recording: per logged tick, each process entry's memory
// in bytes and its count of present threads, in the columns of log.csv's process block
// (absent ones as base/figure_row.h writes them). UTF-8, tab-separated. Rows wait in "~" companions
// while each file holds its header line naming every column so far, so that a recording
// cut short can still be finished; Finish puts the rows after it.
#include "base/filetime.h"
#include "base/string16.h"
#include "recording/log_file.h"
#include <cstdint>
#include <string>
#include <vector>

// A present process entry's figures in a tick.
struct FIGURE_CELL {
    std::uint32_t column;
    std::uint32_t memory;  // bytes
    std::uint32_t threads; // present in the newest sample
};

class PROCESS_FIGURES_LOG {
public:
    // Starts empty logs in `folder` (ending with the separator).
    void Open(const STRING& folder);
    // A new last column; `name` from the device.
    void AddColumn(std::uint32_t pid, const char16_t* name);

    // One row per file: the present process entries' figures, in column order; the
    // other columns are absent.
    bool LogTick(const SYSTEMTIME& time, const std::vector<FIGURE_CELL>& present);
    // Keeps the row files open between ticks until Finish or Close.
    void KeepFilesOpen() { keep_open = true; }
    // Writes both files, header first; the companions, now spent, go to `spent` for
    // the caller to remove.
    bool Finish(std::vector<STRING>& spent);
    // False when rows waiting to be written were lost.
    bool Close();

private:
    static constexpr int kFiles = 2; // memory.csv, threads.csv
    // Brings both files' header line up to date when a column came since.
    bool WriteHeaders();
    std::string HeaderLine() const;
    static constexpr std::size_t kNoHeader = static_cast<std::size_t>(-1);
    std::size_t header_on_disk = kNoHeader;
    STRING path[kFiles];
    std::string header; // the column titles, each after a tab
    std::string row[kFiles];
    LOG_FILE rows[kFiles];
    bool keep_open = false;
};
