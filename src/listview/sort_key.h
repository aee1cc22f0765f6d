#pragma once
// Sort keys of the process table rows. A key is the text the row sorts by; two keys
// compare with the letters A to Z folded to lower case, then by UTF-16 code unit.
#include <cstdint>
#include <string>

class EXECOBJ;

// Sort modes of DISPLAY_LIST: even ascending, odd descending.
enum : std::int32_t {
    SORT_NAME = 0,
    SORT_NAME_DESCENDING = 1,
    SORT_CPU = 2,
    SORT_CPU_DESCENDING = 3,
    SORT_AVERAGE_CPU = 4,
    SORT_AVERAGE_CPU_DESCENDING = 5,
    SORT_MEMORY = 6,
    SORT_MEMORY_DESCENDING = 7,
};

// Replaces `out` with the key of `row` under `sort_mode` (any length; nothing is cut).
//   name:   process name, id; thread: process name, process id, thread name, thread id;
//           numbers in names and identifiers order by value (app2 before app10, -5
//           before 7) and each part ends with a unit below all text, so a name never
//           runs into the identifier after it
//   CPU:    "%06i" of the row's own percent x 100 (truncated), then the name key
//   memory: "%020u" of the owning process's memory x 100 (32-bit wrap), then the name key
// Identifiers print as signed 32-bit numbers.
void BuildSortKey(const EXECOBJ* row, std::int32_t sort_mode, std::u16string& out);
// The key of the name modes, which every other key ends with, with A to Z lower-cased
// (folded keys compare unit by unit as CompareSortKeys compares the keys), appended to
// `out`.
void AppendFoldedNameKey(const EXECOBJ* row, std::u16string& out);

// The CPU and memory keys begin with a figure printed at least this many digits wide
// (0 for the name modes). The figures never need more (a load is at most 100 %, a
// memory figure has 32 bits), so they order as their texts do.
int SortFigureWidth(std::int32_t sort_mode);
// The figure of a CPU or memory key as a number.
std::uint64_t SortFigure(const EXECOBJ* row, std::int32_t sort_mode);

// Negative, zero or positive as `a` sorts before, with or after `b`.
int CompareSortKeys(const std::u16string& a, const std::u16string& b);
