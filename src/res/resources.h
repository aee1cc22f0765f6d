#pragma once
#include <cstddef>
#include <cstdint>

// One file of the program's resources, embedded at build time. `data` holds `size`
// bytes (followed by one 0 that is not part of them).
struct RESOURCE {
    int id;
    const std::uint8_t* data;
    std::size_t size;
};

// Report resources by id.
inline constexpr int RES_PAGE_HEADER = 161;
inline constexpr int RES_PAGE_MIDDLE = 162;
inline constexpr int RES_PAGE_FOOTER = 163;
inline constexpr int RES_STYLE_CSS = 164;
inline constexpr int RES_PLOT_JS = 165;
inline constexpr int RES_RAPHAEL_JS = 166;
inline constexpr int RES_HEADER_BACKGROUND = 167;
inline constexpr int RES_PAGE_BACKGROUND = 168;
inline constexpr int RES_LOGO = 169;

// The embedded resource with this id, or null when the program has none.
const RESOURCE* GetResource(int id);

// The generated table (resources_data.cpp).
extern const RESOURCE kEmbeddedResources[];
extern const int kEmbeddedResourceCount;
