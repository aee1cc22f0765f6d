#include "recording/value_backlog.h"

void VALUE_BACKLOG::AddSeries() {
    const std::size_t series = start.size();
    if (series % kSeriesPerBlock == 0)
        blocks.emplace_back(new float[kSeriesPerBlock * kSlots]);
    start.push_back(tick);
    // 128 to 256 slots, spread so that series added together do not all reach their
    // files in the same tick.
    limit.push_back(static_cast<std::uint16_t>(kSlots / 2 + (series * 397) % (kSlots / 2 + 1)));
}

void VALUE_BACKLOG::Clear() {
    blocks.clear();
    start.clear();
    limit.clear();
    tick = 0;
}
