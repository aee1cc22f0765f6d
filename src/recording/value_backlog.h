#pragma once
// The values of a recording's series that have not reached their queues yet: one row
// of slots per series in blocks of plain floats. A tick stores each series' value at
// a fixed place instead of reaching into thousands of scattered queues, and each
// series hands its values over in one piece when its row fills, the rows filling at
// different ticks so that only a few files are written per tick.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class VALUE_BACKLOG {
public:
    // Adds a series with an empty row; series are numbered from 0 in the order added.
    void AddSeries();
    std::size_t SeriesCount() const { return count.size(); }

    // Stores the next value of `series`; true when its row is now full.
    bool Push(std::size_t series, float value) {
        Row(series)[count[series]] = value;
        return ++count[series] >= limit[series];
    }
    // The values stored for `series` since it was last emptied, oldest first.
    std::span<const float> Values(std::size_t series) const { return {Row(series), count[series]}; }
    void Empty(std::size_t series) { count[series] = 0; }
    // Hints the processor to fetch the slot the next Push of `series` writes.
    void PrefetchSlot(std::size_t series) const {
        __builtin_prefetch(Row(series) + count[series], 1);
    }
    // Forgets every series.
    void Clear();

    static constexpr std::size_t kSlots = 512;

private:
    static constexpr std::size_t kSeriesPerBlock = 64;
    float* Row(std::size_t series) const {
        return blocks[series / kSeriesPerBlock].get() + (series % kSeriesPerBlock) * kSlots;
    }

    // Left uninitialised: only the slots a series reaches are ever touched.
    std::vector<std::unique_ptr<float[]>> blocks;
    std::vector<std::uint16_t> count;
    std::vector<std::uint16_t> limit;
};
