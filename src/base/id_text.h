#pragma once
// Process and thread identifiers as text: signed decimal, as the process table and log.csv
// show them, so that one process reads the same number everywhere. Readers of older files
// accept the unsigned form too (ParseIdText).
#include "base/int_in_range.h"

#include <cstdint>
#include <string>

inline std::string IdText(std::uint32_t id) {
    return std::to_string(static_cast<std::int32_t>(id));
}

inline std::u16string IdText16(std::uint32_t id) {
    const std::string digits = IdText(id);
    return std::u16string(digits.begin(), digits.end());
}

// "-960747464" and "3334219832" name the same identifier; false for anything else.
template <typename Text> bool ParseIdText(const Text& text, std::uint32_t& id) {
    std::int64_t value = 0;
    if (!ParseIntInRange(text, INT32_MIN, UINT32_MAX, value))
        return false;
    id = static_cast<std::uint32_t>(value);
    return true;
}
