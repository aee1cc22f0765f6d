/*
 * Turns a whole text into a 64-bit number in a single pass shared by both character widths, and
 * writes the result only after the sign, overflow and range checks have passed.
 */
#include "base/int_in_range.h"

#include <limits>

namespace {

template <typename Char>
bool Parse(std::basic_string_view<Char> text, std::int64_t low, std::int64_t high,
           std::int64_t& value) {
    const bool negative = !text.empty() && text[0] == Char('-');
    if (negative)
        text.remove_prefix(1);
    if (text.empty())
        return false;
    // Gathered as a magnitude up to one past the int64 maximum, so that its minimum fits.
    constexpr std::uint64_t kLimit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    std::uint64_t magnitude = 0;
    for (const Char c : text) {
        if (c < Char('0') || c > Char('9'))
            return false;
        const auto digit = static_cast<std::uint64_t>(c - Char('0'));
        // Tested before multiplying, so magnitude never passes kLimit. With magnitude
        // 922337203685477580, digit 8 gives exactly kLimit and is taken, while for 9 the quotient
        // is one lower and the text is refused.
        if (magnitude > (kLimit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    if (negative && magnitude == 0)
        return false; // "-0" is not written plainly
    if (!negative && magnitude == kLimit)
        return false;
    // Negated while still unsigned, because the magnitude of the int64 minimum has no positive
    // int64 to negate.
    const std::int64_t number =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    if (number < low || number > high)
        return false;
    value = number;
    return true;
}

} // namespace

bool ParseIntInRange(std::string_view text, std::int64_t low, std::int64_t high,
                     std::int64_t& value) {
    return Parse(text, low, high, value);
}

bool ParseIntInRange(std::u16string_view text, std::int64_t low, std::int64_t high,
                     std::int64_t& value) {
    return Parse(text, low, high, value);
}
