#include "listview/display_list.h"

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

struct KEYED_ROW {
    std::u16string key; // folded
    OBJECT* row;
};

std::vector<KEYED_ROW> CollectRows(std::span<PROCESS* const> processes, bool with_threads,
                                   std::int32_t sort_mode) {
    std::vector<KEYED_ROW> rows;
    auto add = [&](OBJECT* row) {
        rows.push_back({std::u16string(), row});
        BuildSortKey(static_cast<const EXECOBJ*>(row), sort_mode, rows.back().key);
        FoldSortKey(rows.back().key);
    };
    for (PROCESS* process : processes) {
        if (process == nullptr)
            continue;
        add(process);
        for (int i = 0; with_threads && i < process->threads.GetCount(); ++i)
            add(process->threads.GetAt(i));
    }
    return rows;
}

// Sorted, and of each run of equal keys only the row added first.
std::vector<KEYED_ROW*> SortUnique(std::vector<KEYED_ROW>& rows, bool descending) {
    std::vector<KEYED_ROW*> sorted;
    sorted.reserve(rows.size());
    for (KEYED_ROW& row : rows)
        sorted.push_back(&row);
    std::stable_sort(sorted.begin(), sorted.end(), [descending](const auto* a, const auto* b) {
        return descending ? b->key < a->key : a->key < b->key;
    });
    auto same = [](const auto* a, const auto* b) { return a->key == b->key; };
    sorted.erase(std::unique(sorted.begin(), sorted.end(), same), sorted.end());
    return sorted;
}

} // namespace

void DISPLAY_LIST::Fill(std::span<PROCESS* const> processes) {
    RemoveAll();
    std::vector<KEYED_ROW> rows = CollectRows(processes, show_threads != 0, sort_mode);
    const std::vector<KEYED_ROW*> sorted = SortUnique(rows, IsDescending());
    if (sorted.empty())
        return;
    // `nodes` keeps insertion order, `order` the same nodes sorted.
    std::vector<DS_NODE*> node_of(rows.size(), nullptr);
    std::vector<char> kept(rows.size(), 0);
    for (const KEYED_ROW* row : sorted)
        kept[static_cast<std::size_t>(row - rows.data())] = 1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!kept[i])
            continue;
        if (nodes.Append(rows[i].row) == 0)
            throw 0;
        node_of[i] = nodes.last_node;
    }
    ReplaceOrder(static_cast<int>(sorted.size()));
    for (std::size_t i = 0; i < sorted.size(); ++i)
        order[i] = node_of[static_cast<std::size_t>(sorted[i] - rows.data())];
}
