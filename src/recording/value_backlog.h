#pragma once
// The values of a recording's series that have not reached their queues yet, in blocks
// of plain floats. A block holds 64 series in tiles of 16 values (one cache line): a
// tick writes its values for neighbouring series into neighbouring lines instead of
// reaching into thousands of scattered queues, and a series' values lie in one line
// per 16. Each series hands its values over in one piece when it has gathered enough,
// the series doing so at different ticks so that only a few files are written per tick.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class VALUE_BACKLOG {
public:
    // Adds a series with no values; series are numbered from 0 in the order added.
    void AddSeries();
    std::size_t SeriesCount() const { return count.size(); }

    // Stores the next value of `series`; true when it now has enough to hand over.
    bool Push(std::size_t series, float value) {
        *Slot(series, count[series]) = value;
        return ++count[series] >= limit[series];
    }
    // Starts fetching the line the next value of `series` goes to: a tick's stores go
    // to as many lines as there are series, each line touched again only 16 ticks on.
    void Prefetch(std::size_t series) const {
        if (series < count.size())
            __builtin_prefetch(Slot(series, count[series]), 1);
    }
    // How many values `series` holds since it was last emptied; Value(series, 0) is
    // the oldest.
    std::size_t Count(std::size_t series) const { return count[series]; }
    float Value(std::size_t series, std::size_t index) const { return *Slot(series, index); }
    void Empty(std::size_t series) { count[series] = 0; }
    // Forgets every series.
    void Clear();

    static constexpr std::size_t kSlots = 1024;

private:
    static constexpr std::size_t kSeriesPerBlock = 64;
    static constexpr std::size_t kTile = 16;
    float* Slot(std::size_t series, std::size_t index) const {
        const std::size_t tile = index / kTile * kSeriesPerBlock + series % kSeriesPerBlock;
        return blocks[series / kSeriesPerBlock].get() + tile * kTile + index % kTile;
    }

    // Left uninitialised: only the slots the series reach are ever touched.
    std::vector<std::unique_ptr<float[]>> blocks;
    std::vector<std::uint16_t> count;
    std::vector<std::uint16_t> limit;
};
