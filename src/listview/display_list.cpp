#include "listview/display_list.h"

#include "listview/key_sort.h"
#include "model/process.h"
#include <algorithm>
#include <string>
#include <vector>

int DISPLAY_LIST::Compare(const OBJECT* stored, const OBJECT* key) const {
    std::u16string stored_key;
    std::u16string new_key;
    BuildSortKey(static_cast<const EXECOBJ*>(stored), sort_mode, stored_key);
    BuildSortKey(static_cast<const EXECOBJ*>(key), sort_mode, new_key);
    return IsDescending() ? CompareSortKeys(stored_key, new_key)
                          : CompareSortKeys(new_key, stored_key);
}

int DISPLAY_LIST::AddProcess(PROCESS* process) {
    if (process == nullptr)
        return 0;
    const int result = Insert(process);
    if (show_threads) {
        for (int i = 0; i < process->threads.GetCount(); ++i)
            Insert(process->threads.GetAt(i));
    }
    return result;
}

void DISPLAY_LIST::SetSortOrder(std::int32_t mode) {
    if (mode < SORT_NAME || mode > SORT_MEMORY_DESCENDING)
        return;
    sort_mode = (mode == sort_mode) ? (mode | 1) : mode;
}

void DISPLAY_LIST::CopySettings(const DISPLAY_LIST& other) {
    sort_mode = other.sort_mode;
    show_threads = other.show_threads;
}

EXECOBJ* DISPLAY_LIST::GetRow(int index) const {
    return static_cast<EXECOBJ*>(GetAt(index));
}

namespace {
// The lines a key is made from: the kind and samples, the process and sample times, the
// beginning of a thread's name.
void PrefetchRow(const OBJECT* row) {
    const char* bytes = reinterpret_cast<const char*>(row);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + 64);
    __builtin_prefetch(bytes + 128);
    __builtin_prefetch(bytes + 192);
}
} // namespace

void DISPLAY_LIST::AddKeyedRow(OBJECT* row) {
    const auto* execobj = static_cast<const EXECOBJ*>(row);
    fill_offsets.push_back(fill_units.size());
    AppendFoldedNameKey(execobj, fill_units);
    if (fill_figure_width > 0)
        fill_figures.push_back(SortFigure(execobj, sort_mode));
    fill_rows.push_back(row);
}

namespace {
SORT_ENTRY KeyedEntry(const std::u16string& units, const std::vector<std::size_t>& offsets,
                      std::size_t i) {
    const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : units.size();
    return {units.data() + offsets[i], static_cast<std::uint32_t>(end - offsets[i]),
            static_cast<std::uint32_t>(i), false};
}
} // namespace

// Most ticks show the rows of the last in the same order: when as many rows come
// again, their keys are laid out in the last order and only checked.
bool DISPLAY_LIST::InLastOrder() {
    const std::size_t count = fill_rows.size();
    if (fill_last_order.size() != count)
        return false;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t i = fill_last_order[k] & ~kDuplicate;
        fill_entries[k] = KeyedEntry(fill_units, fill_offsets, i);
        if (k == 0)
            continue;
        const SORT_ENTRY& before = fill_entries[k - 1];
        const int order = CompareKeys(before, fill_entries[k]);
        if (order > 0 || (order == 0 && before.index > i))
            return false;
        fill_entries[k].duplicate = order == 0;
    }
    return true;
}

// fill_last_order: the rows by name key.
void DISPLAY_LIST::SortByName() {
    const std::size_t count = fill_rows.size();
    // Names rarely change: with every key as last time, the order is last time's.
    if (fill_last_order.size() == count && fill_units == fill_last_units &&
        fill_offsets == fill_last_offsets)
        return;
    fill_entries.resize(count);
    if (!InLastOrder()) {
        for (std::size_t i = 0; i < count; ++i)
            fill_entries[i] = KeyedEntry(fill_units, fill_offsets, i);
        SortKeys(fill_entries);
    }
    fill_last_order.resize(count);
    for (std::size_t k = 0; k < count; ++k)
        fill_last_order[k] = fill_entries[k].index | (fill_entries[k].duplicate ? kDuplicate : 0);
}

// A key of a figure mode is the figure, at its fixed width, then the name key: the
// rows in name order sorted stably by figure are in key order. Two keys are equal when
// figure and name key are.
void DISPLAY_LIST::SortByFigure() {
    std::uint64_t largest = 0;
    for (std::uint64_t figure : fill_figures)
        largest = std::max(largest, figure);
    const std::size_t count = fill_rows.size();
    // Rows of equal name keys share a rank.
    fill_ranks.resize(count);
    fill_ids.resize(count);
    std::uint32_t rank = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t row = fill_last_order[k] & ~kDuplicate;
        if (k > 0 && (fill_last_order[k] & kDuplicate) == 0)
            ++rank;
        fill_ranks[row] = rank;
        fill_ids[k] = row;
    }
    // Least significant digit first, 11 bits at a time; each pass keeps the order of
    // equal digits.
    constexpr int kBits = 11;
    fill_moved.resize(count);
    for (int shift = 0; shift < 64 && (largest >> shift) != 0; shift += kBits) {
        std::size_t start[(1u << kBits) + 1] = {};
        for (std::uint32_t row : fill_ids)
            ++start[((fill_figures[row] >> shift) & ((1u << kBits) - 1)) + 1];
        for (std::size_t d = 1; d <= (1u << kBits); ++d)
            start[d] += start[d - 1];
        for (std::uint32_t row : fill_ids)
            fill_moved[start[(fill_figures[row] >> shift) & ((1u << kBits) - 1)]++] = row;
        fill_ids.swap(fill_moved);
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t row = fill_ids[k];
        const std::uint32_t before = k > 0 ? fill_ids[k - 1] : row;
        if (k == 0 || fill_figures[row] != fill_figures[before] ||
            fill_ranks[row] != fill_ranks[before])
            fill_sorted.push_back(row);
    }
}

// fill_sorted: row indices in sort order; of each run of equal keys only the row
// added first.
void DISPLAY_LIST::SortKeyedRows() {
    SortByName();
    fill_sorted.clear();
    if (fill_figure_width == 0) {
        for (std::uint32_t entry : fill_last_order) {
            if ((entry & kDuplicate) == 0)
                fill_sorted.push_back(entry);
        }
    } else {
        SortByFigure();
    }
    if (IsDescending())
        std::reverse(fill_sorted.begin(), fill_sorted.end());
    fill_units.swap(fill_last_units);
    fill_offsets.swap(fill_last_offsets);
}

void DISPLAY_LIST::Fill(std::span<PROCESS* const> processes) {
    fill_rows.clear();
    fill_offsets.clear();
    fill_units.clear();
    fill_figures.clear();
    fill_figure_width = SortFigureWidth(sort_mode);
    for (PROCESS* process : processes) {
        if (process == nullptr)
            continue;
        AddKeyedRow(process);
        if (!show_threads)
            continue;
        // The threads lie scattered in memory: ask for all of a process's at once
        // rather than wait for each in turn.
        const int count = process->threads.GetCount();
        for (int i = 0; i < count; ++i)
            PrefetchRow(process->threads.GetAt(i));
        for (int i = 0; i < count; ++i)
            AddKeyedRow(process->threads.GetAt(i));
    }
    SortKeyedRows();
    Assign(fill_rows, fill_sorted);
}
