#pragma once
// Sorting many text keys that share long beginnings (a thread's key starts with its
// process's key): a radix sort on code units, which looks at each shared unit about
// once instead of once per comparison. Large groups whose units span few values (digits,
// letters) go into buckets; others are partitioned three ways.
#include <cstdint>
#include <vector>

struct SORT_ENTRY {
    const char16_t* key; // not terminated; compared unit by unit as unsigned values
    std::uint32_t length;
    std::uint32_t index; // orders equal keys
    bool duplicate;      // set by SortKeys: an entry of lower index has the same key
};

// Ascending by key (a key that is the beginning of another sorts first); equal keys by
// ascending index, all but the first of them marked duplicate.
void SortKeys(std::vector<SORT_ENTRY>& entries);

// Negative, zero or positive as key a sorts before, with or after key b.
int CompareKeys(const SORT_ENTRY& a, const SORT_ENTRY& b);
