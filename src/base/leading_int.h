#pragma once
// The one reading of a leading decimal integer, as the C runtime's strtol reads base 10.
#include <cstdint>

// Leading blanks, one optional sign, digits up to the first other character; saturates
// at the 32-bit range. 0 for null text or without digits, with `end` (when given) left at
// `text`; else `end` just past the digits.
std::int32_t ParseLeadingInt(const char16_t* text, const char16_t** end = nullptr);
