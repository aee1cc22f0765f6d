#pragma once
#include <cstdint>

// One user-added plot. Its address is the plot's curve key in the graph window; the
// legend item that shows it owns it.
struct PLOT_KEY {
    std::uint32_t process_id = 0;
    std::uint32_t thread_id = 0; // 0: the whole process
    std::int32_t image = -1;     // index of its colour square in the legend images
};
