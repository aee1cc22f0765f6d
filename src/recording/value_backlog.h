#pragma once
// The values of a recording's series that have not reached their queues yet, in blocks
// of plain floats. Every series takes one slot per tick, at the tick's own position, and
// a block holds 64 series in tiles of 16 slots (one cache line): a tick writes the
// series of a block into neighbouring lines of one page, instead of reaching into
// thousands of scattered queues (or pages). A tick without a value leaves a hole. Each
// series hands its values over in one piece after 128 to 256 ticks, the series doing
// so at different ticks so that only a few files are written per tick.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class VALUE_BACKLOG {
public:
    // Adds a series with no values between ticks; series are numbered from 0 in the
    // order added.
    void AddSeries();
    std::size_t SeriesCount() const { return start.size(); }

    // This tick's value of `series`, or none; true when the series should now hand its
    // values over. Each series is given one or the other every tick.
    bool Push(std::size_t series, float value) {
        *Slot(series, tick) = value;
        return tick + 1 - start[series] >= limit[series];
    }
    bool Skip(std::size_t series) { return Push(series, std::bit_cast<float>(kHole)); }
    // Starts fetching the line a value of `series` goes to this tick.
    void Prefetch(std::size_t series) const {
        if (series < start.size())
            __builtin_prefetch(Slot(series, tick), 1);
    }
    // Calls `use(value)` for each value of `series` since it was last emptied, oldest
    // first, including this tick's when it has been pushed (`pushed`).
    template <typename Use> void ForEachValue(std::size_t series, bool pushed, Use use) const {
        const std::uint64_t end = tick + (pushed ? 1 : 0);
        for (std::uint64_t t = start[series]; t < end; ++t) {
            const float value = *Slot(series, t);
            if (std::bit_cast<std::uint32_t>(value) != kHole)
                use(value);
        }
    }
    // Forgets the values of `series`, including this tick's when it has been pushed.
    void Empty(std::size_t series, bool pushed) { start[series] = tick + (pushed ? 1 : 0); }
    // Every series has been given this tick's value or none.
    void EndTick() { ++tick; }
    // Forgets every series.
    void Clear();

    static constexpr std::size_t kSlots = 256;

private:
    static constexpr std::size_t kSeriesPerBlock = 64;
    static constexpr std::size_t kTile = 16;
    // A NaN that arithmetic never makes (it makes the default quiet NaN).
    static constexpr std::uint32_t kHole = 0x7fa5a5a5u;
    float* Slot(std::size_t series, std::uint64_t at) const {
        const std::size_t slot = static_cast<std::size_t>(at % kSlots);
        const std::size_t tile = slot / kTile * kSeriesPerBlock + series % kSeriesPerBlock;
        return blocks[series / kSeriesPerBlock].get() + tile * kTile + slot % kTile;
    }

    // Left uninitialised: a slot is read only after its tick wrote it.
    std::vector<std::unique_ptr<float[]>> blocks;
    std::uint64_t tick = 0;
    std::vector<std::uint64_t> start; // the tick of each series' oldest slot
    std::vector<std::uint16_t> limit; // hand over when this many slots are taken
};
