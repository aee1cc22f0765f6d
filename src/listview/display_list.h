#pragma once
// The rows of the process table in on-screen order: processes and, when shown, their
// threads, sorted by the text key of the sort mode (sort_key.h). Holds plain pointers;
// the objects belong to the device and must outlive the rows (empty the list first).
#include "base/sorted_list.h"
#include "listview/key_sort.h"
#include "listview/sort_key.h"
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class EXECOBJ;
class PROCESS;

class DISPLAY_LIST : public SORTED_LIST {
public:
    // Builds both keys afresh on every call: ascending modes compare the new row's key
    // with the stored one's, descending modes the other way round.
    int Compare(const OBJECT* stored, const OBJECT* key) const override;

    // Inserts the process, then (with show_threads) each of its threads in list order.
    // Returns the insertion result of the process (0 when refused).
    int AddProcess(PROCESS* process);

    // Empties the list and adds `processes` as AddProcess would, one after another,
    // giving the same rows in the same order (a row whose key equals an earlier row's
    // is left out), but builds every key once and sorts once.
    void Fill(std::span<PROCESS* const> processes);

    // The same mode again turns it descending (mode + 1); another mode starts ascending.
    void SetSortOrder(std::int32_t mode);
    void SetShowThreads(bool show) { show_threads = show ? 1 : 0; }
    void CopySettings(const DISPLAY_LIST& other);

    EXECOBJ* GetRow(int index) const;
    bool IsDescending() const { return (sort_mode & 1) != 0; }

    std::int32_t sort_mode = SORT_NAME;
    std::uint8_t show_threads = 0;

private:
    void AddKeyedRow(OBJECT* row);
    void SortKeyedRows();
    void SortByName();
    bool InLastOrder();
    void SortByFigure();

    // Fill's work space, kept between fills for its capacity: the rows in the order
    // they are added, their folded name keys in one buffer, the figures the keys of
    // the CPU and memory modes begin with, and the sort.
    std::vector<OBJECT*> fill_rows;
    std::vector<std::size_t> fill_offsets;
    std::u16string fill_units;
    int fill_figure_width = 0;
    std::vector<std::uint64_t> fill_figures;
    std::vector<SORT_ENTRY> fill_entries;
    std::vector<std::uint32_t> fill_ranks;
    std::vector<std::uint32_t> fill_ids;
    std::vector<std::uint32_t> fill_moved;
    std::vector<std::uint32_t> fill_sorted;
    // Every row of the last fill by name key, kDuplicate set on a row whose name key
    // an earlier row has; the name keys it was sorted by.
    static constexpr std::uint32_t kDuplicate = 0x80000000u;
    std::vector<std::uint32_t> fill_last_order;
    std::vector<std::size_t> fill_last_offsets;
    std::u16string fill_last_units;
};
