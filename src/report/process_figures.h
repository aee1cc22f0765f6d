#pragma once
// The memory and thread-count series of a recording's process entries, read from its
// memory.csv and threads.csv for their pages. The files hold a column per entry and a
// row per tick; the columns are taken a batch at a time, so that a long recording of
// many processes never needs all its series in memory at once.
#include "base/string16.h"
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FIGURE_SERIES {
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
    std::int64_t first = 0;            // the tick of values[0]
    std::vector<std::uint32_t> values; // kAbsent where the process was absent
    bool Empty() const { return values.empty(); }
};

class PROCESS_FIGURE_COLUMNS {
public:
    // `folder` ends with the separator; `pids` are the process entries in order, whose
    // columns the files must name in the same order; `ticks` the recording's length.
    // Batches hold at most about `budget` bytes.
    PROCESS_FIGURE_COLUMNS(const STRING& folder, std::vector<std::uint32_t> pids,
                           std::int64_t ticks, std::size_t budget = std::size_t{48} << 20);

    // Where each entry's figures can be (its first and last tick present, in entry
    // order): columns are read and held only there, so that a recording of many
    // short-lived entries is read in few batches. Before the first Take.
    void SetSpans(std::vector<std::pair<std::int64_t, std::int64_t>> spans);

    // The series of process entry `index` (from the batch holding it, read when needed),
    // without the absent ticks before its first and after its last value; empty when the
    // files do not hold its column. Asked for in entry order, each file is read once per
    // batch.
    void Take(std::size_t index, FIGURE_SERIES& memory, FIGURE_SERIES& threads);

    // The highest memory of each entry taken so far (0 when it had none).
    const std::vector<std::uint32_t>& PeakMemory() const { return peak_memory; }

private:
    void ReadBatch(std::size_t first);

    STRING paths[2]; // memory.csv, threads.csv
    std::vector<std::uint32_t> pids;
    std::int64_t ticks;
    std::size_t budget;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans; // empty: every tick
    std::size_t batch_columns;
    // The columns of the batch starting at `first`: as many as fit the budget.
    std::size_t BatchColumns(std::size_t first) const;
    std::size_t batch_first = 0;
    std::vector<FIGURE_SERIES> batch[2];
    std::vector<std::uint32_t> peak_memory;
};

// Appends `series`' values as the items of a script array: "12,,13" (absent as a hole).
void AppendFigureItems(std::string& out, const FIGURE_SERIES& series);
