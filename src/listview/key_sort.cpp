#include "listview/key_sort.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The unit at `depth`, shifted up by one so that the end of a key (0) sorts first.
inline std::uint32_t UnitAt(const SORT_ENTRY& entry, std::size_t depth) {
    return depth < entry.length ? std::uint32_t(entry.key[depth]) + 1 : 0;
}

// Compares from `depth` on; the units before it are known to be equal. Keys side by
// side share long beginnings: they are passed four units at a time.
int CompareFrom(const SORT_ENTRY& a, const SORT_ENTRY& b, std::size_t depth) {
    const std::size_t common = std::min(a.length, b.length);
    std::size_t i = depth;
    while (i + 4 <= common && std::memcmp(a.key + i, b.key + i, 4 * sizeof(char16_t)) == 0)
        i += 4;
    for (; i < common; ++i) {
        if (a.key[i] != b.key[i])
            return a.key[i] < b.key[i] ? -1 : 1;
    }
    return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
}

bool Before(const SORT_ENTRY& a, const SORT_ENTRY& b, std::size_t depth) {
    const int result = CompareFrom(a, b, depth);
    return result != 0 ? result < 0 : a.index < b.index;
}

void InsertionSort(SORT_ENTRY* entries, std::size_t count, std::size_t depth) {
    for (std::size_t i = 1; i < count; ++i) {
        for (std::size_t j = i; j > 0 && Before(entries[j], entries[j - 1], depth); --j)
            std::swap(entries[j], entries[j - 1]);
    }
    for (std::size_t i = 1; i < count; ++i)
        entries[i].duplicate = CompareFrom(entries[i - 1], entries[i], depth) == 0;
}

std::uint32_t MedianUnit(const SORT_ENTRY* entries, std::size_t count, std::size_t depth) {
    std::uint32_t a = UnitAt(entries[0], depth);
    std::uint32_t b = UnitAt(entries[count / 2], depth);
    std::uint32_t c = UnitAt(entries[count - 1], depth);
    if (a > b)
        std::swap(a, b);
    if (b > c)
        std::swap(b, c);
    return a > b ? a : b;
}

// Work space of one sort: room to distribute any group of entries by one unit, at the
// group's own offset from `base`.
struct SCRATCH {
    SORT_ENTRY* base;
    std::vector<SORT_ENTRY> entries;
    std::vector<std::uint32_t> units;
};

void RadixQuicksort(SORT_ENTRY* entries, std::size_t count, std::size_t depth, SCRATCH& scratch);

// Units every key shares from `depth` on (none when a key ends before it). One pass
// over the keys instead of one partition pass per shared unit.
std::size_t CommonRun(const SORT_ENTRY* entries, std::size_t count, std::size_t depth) {
    const SORT_ENTRY& first = entries[0];
    std::size_t run = first.length > depth ? first.length - depth : 0;
    for (std::size_t i = 1; i < count && run > 0; ++i) {
        const SORT_ENTRY& other = entries[i];
        const std::size_t limit =
            std::min(run, other.length > depth ? other.length - depth : std::size_t{0});
        std::size_t same = 0;
        while (same < limit && other.key[depth + same] == first.key[depth + same])
            ++same;
        run = same;
    }
    return run;
}

// Equal keys (all ended at this depth) go by index; all but the first are duplicates.
void SortEqualKeys(SORT_ENTRY* entries, std::size_t count) {
    std::sort(entries, entries + count,
              [](const SORT_ENTRY& a, const SORT_ENTRY& b) { return a.index < b.index; });
    for (std::size_t i = 1; i < count; ++i)
        entries[i].duplicate = true;
}

// One part of a three-way partition: where it starts, its size, the depth it sorts at.
struct PART {
    SORT_ENTRY* entries;
    std::size_t count;
    std::size_t depth;
    bool ended; // the keys of this part all ended: they are equal
};

void SortPart(const PART& part, SCRATCH& scratch) {
    if (part.ended)
        SortEqualKeys(part.entries, part.count);
    else
        RadixQuicksort(part.entries, part.count, part.depth, scratch);
}

// Groups this large whose units at the depth span few values are distributed into one
// bucket per value in two passes, instead of partitioned again and again.
constexpr std::size_t kBucketGroup = 64;
constexpr std::uint32_t kBuckets = 256;

// Distributes the entries by their unit at `depth` (all in [low, low + kBuckets),
// cached in the scratch), keeping their order within a bucket; sorts every bucket but
// the largest, which it returns.
PART Distribute(SORT_ENTRY* entries, std::size_t count, std::size_t depth, std::uint32_t low,
                std::uint32_t high, SCRATCH& scratch) {
    const std::size_t offset = static_cast<std::size_t>(entries - scratch.base);
    const std::uint32_t* units = scratch.units.data() + offset;
    SORT_ENTRY* moved = scratch.entries.data() + offset;
    std::size_t start[kBuckets + 1] = {};
    const std::uint32_t buckets = high - low + 1;
    for (std::size_t i = 0; i < count; ++i)
        ++start[units[i] - low + 1];
    for (std::uint32_t b = 1; b <= buckets; ++b)
        start[b] += start[b - 1];
    std::size_t next[kBuckets];
    std::copy(start, start + buckets, next);
    for (std::size_t i = 0; i < count; ++i)
        moved[next[units[i] - low]++] = entries[i];
    std::copy(moved, moved + count, entries);
    PART largest = {entries, 0, depth + 1, false};
    for (std::uint32_t b = 0; b < buckets; ++b) {
        PART part = {entries + start[b], start[b + 1] - start[b], depth + 1, low + b == 0};
        if (part.count > largest.count)
            std::swap(largest, part);
        if (part.count > 1)
            SortPart(part, scratch);
    }
    return largest;
}

// Recurses into the two smaller parts and goes on with the largest, so the recursion
// depth stays logarithmic in the number of entries.
void RadixQuicksort(SORT_ENTRY* entries, std::size_t count, std::size_t depth, SCRATCH& scratch) {
    while (count > 1) {
        if (count < 16) {
            InsertionSort(entries, count, depth);
            return;
        }
        if (count >= kBucketGroup) {
            std::uint32_t* units = scratch.units.data() + (entries - scratch.base);
            std::uint32_t low = UnitAt(entries[0], depth);
            std::uint32_t high = low;
            for (std::size_t i = 0; i < count; ++i) {
                units[i] = UnitAt(entries[i], depth);
                low = std::min(low, units[i]);
                high = std::max(high, units[i]);
            }
            if (low == high && low == 0) {
                SortEqualKeys(entries, count);
                return;
            }
            if (low == high) {
                depth += 1 + CommonRun(entries, count, depth + 1);
                continue;
            }
            if (high - low < kBuckets) {
                const PART largest = Distribute(entries, count, depth, low, high, scratch);
                if (largest.count < 2)
                    return;
                if (largest.ended) {
                    SortEqualKeys(largest.entries, largest.count);
                    return;
                }
                entries = largest.entries;
                count = largest.count;
                depth = largest.depth;
                continue;
            }
        }
        const std::uint32_t pivot = MedianUnit(entries, count, depth);
        // [0, less) < pivot, [less, greater) == pivot, [greater, count) > pivot
        std::size_t less = 0;
        std::size_t i = 0;
        std::size_t greater = count;
        while (i < greater) {
            const std::uint32_t unit = UnitAt(entries[i], depth);
            if (unit < pivot)
                std::swap(entries[less++], entries[i++]);
            else if (unit > pivot)
                std::swap(entries[i], entries[--greater]);
            else
                ++i;
        }
        if (less == 0 && greater == count && pivot != 0) {
            // All share this unit, as keys with a long common beginning do at many
            // depths in a row: go past the whole shared run at once.
            depth += 1 + CommonRun(entries, count, depth + 1);
            continue;
        }
        PART parts[3] = {{entries, less, depth, false},
                         {entries + less, greater - less, depth + 1, pivot == 0},
                         {entries + greater, count - greater, depth, false}};
        std::sort(parts, parts + 3, [](const PART& a, const PART& b) { return a.count < b.count; });
        SortPart(parts[0], scratch);
        SortPart(parts[1], scratch);
        if (parts[2].ended) {
            SortEqualKeys(parts[2].entries, parts[2].count);
            return;
        }
        entries = parts[2].entries;
        count = parts[2].count;
        depth = parts[2].depth;
    }
}

} // namespace

void SortKeys(std::vector<SORT_ENTRY>& entries) {
    for (SORT_ENTRY& entry : entries)
        entry.duplicate = false;
    SCRATCH scratch{entries.data(), std::vector<SORT_ENTRY>(entries.size()),
                    std::vector<std::uint32_t>(entries.size())};
    RadixQuicksort(entries.data(), entries.size(), 0, scratch);
}

int CompareKeys(const SORT_ENTRY& a, const SORT_ENTRY& b) {
    return CompareFrom(a, b, 0);
}
