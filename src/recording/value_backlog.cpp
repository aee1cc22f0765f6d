#include "recording/value_backlog.h"

void VALUE_BACKLOG::AddSeries() {
    const std::size_t series = count.size();
    if (series % kSeriesPerBlock == 0)
        blocks.emplace_back(new float[kSeriesPerBlock * kSlots]);
    count.push_back(0);
    // Rows fill after 512 to 1,024 values, spread so that series added together do not
    // all reach their files in the same tick.
    limit.push_back(static_cast<std::uint16_t>(kSlots / 2 + (series * 397) % (kSlots / 2 + 1)));
}

void VALUE_BACKLOG::Clear() {
    blocks.clear();
    count.clear();
    limit.clear();
}
