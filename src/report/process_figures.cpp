/*
 * Reads the memory and thread-count columns of process entries from two tab-separated files, a
 * batch of columns at a time. Take serves an entry from the current batch or has ReadBatch start a
 * new one at that entry. ReadBatch goes through both files by way of ForEachLine and keeps only
 * the batch's columns and rows. Spans must be set before the first Take, and entries are best
 * taken in order, since a step outside the batch reads both files again.
 */
#include "report/process_figures.h"

#include "base/figure_row.h"
#include "base/fileio.h"
#include "base/number_text.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>
#include <utility>

namespace {

// Index 0 is memory and 1 is threads, the same as in `paths` and `batch`.
const char16_t* const kFileNames[] = {u"memory.csv", u"threads.csv"};

constexpr std::int32_t kChunkBytes = 1 << 20;
// A row beyond this is not a row the recorder wrote: the file is read no further.
constexpr std::size_t kMaxLineBytes = std::size_t{256} << 20;

// Calls `row(line)` for each line of the file (without its CR LF) while it returns true.
// False when the file can't be opened.
template <typename ROW> bool ForEachLine(const STRING& path, ROW&& row) {
    FILEIO file;
    if (!file.Open(path.GetText(), FILEIO_READ | FILEIO_OPEN_EXISTING) || !file.IsOpen())
        return false;
    const auto chunk = std::make_unique_for_overwrite<char[]>(kChunkBytes);
    // `at` is the start of the current line and `searched` the place where the search for its end
    // goes on, so a line spanning several chunks is not scanned from its start again.
    std::string text;
    std::size_t at = 0;
    std::size_t searched = 0;
    bool ended = false;
    for (;;) {
        std::size_t end = text.find('\n', searched);
        if (end == std::string::npos) {
            // A last line without a line feed is handed over too.
            if (ended) {
                if (at < text.size())
                    row(std::string_view(text).substr(at));
                return true;
            }
            // The lines already used are dropped only when no complete one is left, once per
            // chunk. The row's view points into this buffer and is valid only during its call.
            text.erase(0, at);
            at = 0;
            searched = text.size();
            if (text.size() > kMaxLineBytes)
                return true;
            // A failed read ends the file like its real end: what was read so far still counts.
            const std::int32_t got = file.Read(chunk.get(), kChunkBytes);
            if (got <= 0)
                ended = true;
            else
                text.append(chunk.get(), static_cast<std::size_t>(got));
            continue;
        }
        std::size_t stop = end;
        if (stop > at && text[stop - 1] == '\r')
            --stop;
        if (!row(std::string_view(text.data() + at, stop - at)))
            return true;
        at = searched = end + 1;
    }
}

// The absent ticks before the first and after the last value go; `first` says where
// the rest starts.
void Trim(FIGURE_SERIES& series) {
    // With `first` 10 and the values absent, absent, 5, absent, 7, absent, the result is `first`
    // 12 and 5, absent, 7. Gaps inside stay, because a value's place is its tick.
    auto& v = series.values;
    const auto present = [](std::uint32_t x) { return x != FIGURE_SERIES::kAbsent; };
    const auto begin = std::find_if(v.begin(), v.end(), present);
    if (begin == v.end()) {
        v.clear();
        series.first = 0;
        return;
    }
    const auto last = std::find_if(v.rbegin(), v.rend(), present).base();
    series.first += begin - v.begin();
    // A new vector instead of an erase gives back the room that was reserved for the whole span.
    v = std::vector<std::uint32_t>(begin, last);
}

} // namespace

PROCESS_FIGURE_COLUMNS::PROCESS_FIGURE_COLUMNS(const STRING& folder,
                                               std::vector<std::uint32_t> pids, std::int64_t ticks,
                                               std::size_t budget)
    : pids(std::move(pids)), ticks(std::max<std::int64_t>(ticks, 0)), budget(budget),
      peak_memory(this->pids.size(), 0) {
    for (int k = 0; k < 2; ++k) {
        paths[k] = folder;
        paths[k].Append(kFileNames[k]);
    }
    // Each tick takes 4 bytes in each of the two files. The added tick keeps the divisor above 0
    // for an empty recording. With 9999 ticks a column costs 80000 bytes, and 48 MiB hold 629
    // columns.
    const std::size_t per_column = static_cast<std::size_t>(this->ticks + 1) * 2 * 4;
    batch_columns = std::max<std::size_t>(1, budget / per_column);
}

void PROCESS_FIGURE_COLUMNS::SetSpans(std::vector<std::pair<std::int64_t, std::int64_t>> given) {
    spans = std::move(given);
    // Entries without a given span get the whole recording; the clamping below takes the end back
    // to the last tick.
    spans.resize(pids.size(), {0, ticks});
    for (auto& [from, to] : spans) {
        from = std::clamp<std::int64_t>(from, 0, ticks);
        // The end may be one before the start, which makes a span of no ticks. With 100 ticks,
        // (-5, 200) becomes (0, 99) and (50, 20) becomes (50, 49).
        to = std::clamp<std::int64_t>(to, from - 1, ticks - 1);
    }
}

std::size_t PROCESS_FIGURE_COLUMNS::BatchColumns(std::size_t first) const {
    if (spans.empty())
        return std::min(batch_columns, pids.size() - first);
    std::size_t bytes = 0;
    std::size_t count = 0;
    for (std::size_t c = first; c < pids.size(); ++c, ++count) {
        const auto [from, to] = spans[c];
        bytes += static_cast<std::size_t>(std::max<std::int64_t>(to - from + 1, 0)) * 2 * 4;
        // The first column is taken even when it alone exceeds the budget; a batch of none would
        // leave its entry unread.
        if (bytes > budget && count > 0)
            break;
    }
    return count;
}

void PROCESS_FIGURE_COLUMNS::ReadBatch(std::size_t first) {
    batch_first = first;
    const std::size_t count = BatchColumns(first);
    for (int k = 0; k < 2; ++k) {
        std::vector<FIGURE_SERIES>& columns = batch[k];
        columns.assign(count, FIGURE_SERIES());
        // Columns the header names for another process are left empty.
        std::vector<bool> matched(count, false);
        // -1 stands for the header line, so the first line of figures is tick 0.
        std::int64_t row = -1;
        // Rows past the batch's last span hold nothing it needs.
        std::int64_t last_row = ticks;
        if (!spans.empty()) {
            last_row = -1;
            for (std::size_t c = 0; c < count; ++c)
                last_row = std::max(last_row, spans[first + c].second);
        }
        ForEachLine(paths[k], [&](std::string_view line) {
            if (row < 0) {
                std::size_t at = line.find('\t'); // past "TimeStamp"
                // Moves `at` to the tab in front of the batch's first column; a header with too
                // few columns leaves the batch unmatched.
                for (std::size_t c = 0; c < first && at != std::string_view::npos; ++c)
                    at = line.find('\t', at + 1);
                for (std::size_t c = 0; c < count; ++c) {
                    std::string_view title;
                    if (at != std::string_view::npos) {
                        const std::size_t end = line.find('\t', at + 1);
                        title =
                            line.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
                        at = end;
                    }
                    // The closing bracket belongs to the comparison, or pid 12 would also accept a
                    // column of pid 123.
                    std::string expected = "[";
                    AppendInteger(expected, static_cast<std::int32_t>(pids[first + c]));
                    expected.push_back(']');
                    matched[c] = title.substr(0, expected.size()) == expected;
                    // Room for its ticks at once: grown by doubling it could take twice.
                    if (matched[c] && spans.empty()) {
                        columns[c].values.reserve(static_cast<std::size_t>(ticks));
                    } else if (matched[c]) {
                        const auto [from, to] = spans[first + c];
                        // The values are counted from the span's start, so the absent ticks before
                        // it take no room.
                        columns[c].first = from;
                        columns[c].values.reserve(
                            static_cast<std::size_t>(std::max<std::int64_t>(to - from + 1, 0)));
                    }
                }
                return ++row < ticks && row <= last_row;
            }
            // A value goes to its row's place; the absent places before it are filled
            // then, so that a row costs its written cells, not the batch's columns.
            const std::size_t stamp_end = line.find('\t');
            ForEachFigureCell(
                line, stamp_end == std::string_view::npos ? line.size() + 1 : stamp_end + 1, first,
                first + count,
                [&](std::size_t column, std::uint32_t value, bool present) {
                    // `column` counts over the whole file, as `pids` and `spans` do; `c` counts
                    // within the batch.
                    const std::size_t c = column - first;
                    FIGURE_SERIES& series = columns[c];
                    if (!present || !matched[c] ||
                        (!spans.empty() &&
                         (row < spans[column].first || row > spans[column].second)))
                        return;
                    // With `first` 3 and two values held (ticks 3 and 4), a value at row 7 first
                    // brings the size to 4, adding ticks 5 and 6 as absent, and then lands at
                    // index 4. This relies on rows coming in ascending order.
                    series.values.resize(static_cast<std::size_t>(row - series.first),
                                         FIGURE_SERIES::kAbsent);
                    series.values.push_back(value);
                },
                [](std::size_t, std::size_t) {});
            return ++row < ticks && row <= last_row;
        });
        for (std::size_t c = 0; c < count; ++c) {
            Trim(columns[c]);
            // Peaks are taken from the memory file while the batch still holds its series; Take
            // moves them out, but the peaks stay for the whole recording.
            if (k == 0) {
                for (const std::uint32_t value : columns[c].values) {
                    if (value != FIGURE_SERIES::kAbsent)
                        peak_memory[first + c] = std::max(peak_memory[first + c], value);
                }
            }
        }
    }
}

void PROCESS_FIGURE_COLUMNS::Take(std::size_t index, FIGURE_SERIES& memory,
                                  FIGURE_SERIES& threads) {
    memory = FIGURE_SERIES();
    threads = FIGURE_SERIES();
    if (index >= pids.size())
        return;
    // Before the first read the batch is empty, so this also holds for the very first entry.
    if (index < batch_first || index >= batch_first + batch[0].size())
        ReadBatch(index);
    // Moved, not copied: the batch gives its series away, so an entry is meant to be taken once.
    memory = std::move(batch[0][index - batch_first]);
    threads = std::move(batch[1][index - batch_first]);
}

void AppendFigureItems(std::string& out, const FIGURE_SERIES& series) {
    // A flag is needed because `out` may already hold other text. Series from Take end with a
    // present value, so there is no trailing comma, which a script array would not count as an
    // item.
    bool lead = true;
    for (const std::uint32_t value : series.values) {
        if (!lead)
            out.push_back(',');
        lead = false;
        if (value != FIGURE_SERIES::kAbsent)
            AppendInteger(out, value);
    }
}
