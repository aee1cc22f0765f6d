#pragma once
// Process and thread identifiers as text: signed decimal, as the process table and log.csv
// show them, so that one process reads the same number everywhere. Readers of older files
// accept the unsigned form too (ParseIdText).
#include <cstdint>
#include <cstdlib>
#include <string>

inline std::string IdText(std::uint32_t id) {
    return std::to_string(static_cast<std::int32_t>(id));
}

inline std::u16string IdText16(std::uint32_t id) {
    const std::string digits = IdText(id);
    return std::u16string(digits.begin(), digits.end());
}

// "-960747464" and "3334219832" name the same identifier; false for anything else.
inline bool ParseIdText(const std::string& text, std::uint32_t& id) {
    if (text.empty())
        return false;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || value < INT32_MIN || value > UINT32_MAX)
        return false;
    id = static_cast<std::uint32_t>(value);
    return true;
}
