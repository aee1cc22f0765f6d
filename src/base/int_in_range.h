#pragma once
// The one reading of a whole number that must lie in a range: option values, settings,
// identifiers read back from files.
#include <cstdint>
#include <string_view>

// True when all of `text` is a decimal number from `low` to `high`, written plainly:
// digits only (leading zeros allowed), with '-' before a negative number; no blanks, no
// '+'. `value` is set only then.
bool ParseIntInRange(std::string_view text, std::int64_t low, std::int64_t high,
                     std::int64_t& value);
bool ParseIntInRange(std::u16string_view text, std::int64_t low, std::int64_t high,
                     std::int64_t& value);
