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

namespace {

// All keys of one fill, folded, in one buffer.
struct KEYED_ROWS {
    void Add(OBJECT* row, std::int32_t sort_mode) {
        offsets.push_back(units.size());
        AppendSortKey(static_cast<const EXECOBJ*>(row), sort_mode, units);
        FoldSortKey(units, offsets.back());
        rows.push_back(row);
    }

    std::vector<SORT_ENTRY> Entries() const {
        std::vector<SORT_ENTRY> entries(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::size_t end = i + 1 < rows.size() ? offsets[i + 1] : units.size();
            entries[i] = {units.data() + offsets[i], static_cast<std::uint32_t>(end - offsets[i]),
                          static_cast<std::uint32_t>(i), false};
        }
        return entries;
    }

    std::vector<OBJECT*> rows;
    std::vector<std::size_t> offsets;
    std::u16string units;
};

void CollectRows(std::span<PROCESS* const> processes, bool with_threads, std::int32_t sort_mode,
                 KEYED_ROWS& keyed) {
    for (PROCESS* process : processes) {
        if (process == nullptr)
            continue;
        keyed.Add(process, sort_mode);
        for (int i = 0; with_threads && i < process->threads.GetCount(); ++i)
            keyed.Add(process->threads.GetAt(i), sort_mode);
    }
}

// Row indices in sort order; of each run of equal keys only the row added first.
std::vector<std::uint32_t> SortUnique(const KEYED_ROWS& keyed, bool descending) {
    std::vector<SORT_ENTRY> entries = keyed.Entries();
    SortKeys(entries);
    std::vector<std::uint32_t> sorted;
    sorted.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].duplicate)
            sorted.push_back(entries[i].index);
    }
    if (descending)
        std::reverse(sorted.begin(), sorted.end());
    return sorted;
}

} // namespace

void DISPLAY_LIST::Fill(std::span<PROCESS* const> processes) {
    RemoveAll();
    KEYED_ROWS keyed;
    CollectRows(processes, show_threads != 0, sort_mode, keyed);
    const std::vector<std::uint32_t> sorted = SortUnique(keyed, IsDescending());
    if (sorted.empty())
        return;
    // `nodes` keeps insertion order, `order` the same nodes sorted.
    std::vector<DS_NODE*> node_of(keyed.rows.size(), nullptr);
    std::vector<char> kept(keyed.rows.size(), 0);
    for (std::uint32_t index : sorted)
        kept[index] = 1;
    for (std::size_t i = 0; i < keyed.rows.size(); ++i) {
        if (!kept[i])
            continue;
        if (nodes.Append(keyed.rows[i]) == 0)
            throw 0;
        node_of[i] = nodes.last_node;
    }
    ReplaceOrder(static_cast<int>(sorted.size()));
    for (std::size_t i = 0; i < sorted.size(); ++i)
        order[i] = node_of[sorted[i]];
}
