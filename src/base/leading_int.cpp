/*
 * Reads a signed decimal prefix of 16-bit text in one forward scan, clamping instead of
 * overflowing.
 */
#include "base/leading_int.h"

#include <algorithm>
#include <limits>

namespace {

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

} // namespace

std::int32_t ParseLeadingInt(const char16_t* text, const char16_t** end) {
    if (end)
        *end = text;
    if (!text)
        return 0;
    const char16_t* p = text;
    while (*p == u' ' || (*p >= u'\t' && *p <= u'\r'))
        ++p;
    const bool negative = *p == u'-';
    if (*p == u'+' || *p == u'-')
        ++p;
    if (!IsDigit(*p))
        return 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    // Held at 2147483648, one past kMax, so that -2147483648 still comes out whole and further
    // digits cannot overflow; the scan goes on so that end passes them too.
    for (; IsDigit(*p); ++p)
        value = std::min(value * 10 + (*p - u'0'), kMax + 1);
    if (end)
        *end = p;
    if (negative)
        return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(std::min(value, kMax));
}
