#include "listview/display_list.h"

#include "listview/key_sort.h"
#include "model/execobj.h"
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

void DISPLAY_LIST::ReplaceOrder(int count) {
    delete[] order;
    order_capacity = count + kGrowth;
    order = new DS_NODE*[static_cast<std::size_t>(order_capacity)]();
}

EXECOBJ* DISPLAY_LIST::GetRow(int index) const {
    return static_cast<EXECOBJ*>(GetAt(index));
}

void DISPLAY_LIST::AddKeyedRow(OBJECT* row) {
    fill_offsets.push_back(fill_units.size());
    AppendSortKey(static_cast<const EXECOBJ*>(row), sort_mode, fill_units);
    FoldSortKey(fill_units, fill_offsets.back());
    fill_rows.push_back(row);
}

// fill_sorted: row indices in sort order; of each run of equal keys only the row
// added first.
void DISPLAY_LIST::SortKeyedRows() {
    const std::size_t count = fill_rows.size();
    fill_entries.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t end = i + 1 < count ? fill_offsets[i + 1] : fill_units.size();
        fill_entries[i] = {fill_units.data() + fill_offsets[i],
                           static_cast<std::uint32_t>(end - fill_offsets[i]),
                           static_cast<std::uint32_t>(i), false};
    }
    SortKeys(fill_entries);
    fill_sorted.clear();
    for (const SORT_ENTRY& entry : fill_entries) {
        if (!entry.duplicate)
            fill_sorted.push_back(entry.index);
    }
    if (IsDescending())
        std::reverse(fill_sorted.begin(), fill_sorted.end());
}

void DISPLAY_LIST::Fill(std::span<PROCESS* const> processes) {
    RemoveAll();
    fill_rows.clear();
    fill_offsets.clear();
    fill_units.clear();
    for (PROCESS* process : processes) {
        if (process == nullptr)
            continue;
        AddKeyedRow(process);
        for (int i = 0; show_threads && i < process->threads.GetCount(); ++i)
            AddKeyedRow(process->threads.GetAt(i));
    }
    SortKeyedRows();
    if (fill_sorted.empty())
        return;
    // `nodes` keeps insertion order, `order` the same nodes sorted. A row left out (a
    // duplicate key) has no node.
    fill_nodes.assign(fill_rows.size(), nullptr);
    for (std::uint32_t index : fill_sorted)
        fill_nodes[index] = reinterpret_cast<DS_NODE*>(1);
    for (std::size_t i = 0; i < fill_rows.size(); ++i) {
        if (!fill_nodes[i])
            continue;
        if (nodes.Append(fill_rows[i]) == 0)
            throw 0;
        fill_nodes[i] = nodes.last_node;
    }
    ReplaceOrder(static_cast<int>(fill_sorted.size()));
    for (std::size_t i = 0; i < fill_sorted.size(); ++i)
        order[i] = fill_nodes[fill_sorted[i]];
}
