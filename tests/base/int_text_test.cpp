// The two readings of integers in text: a leading one as the runtime's strtol reads it
// (settings, format widths, the thread priority field), and a whole text that must lie in
// a range (option values, settings, identifiers read back from files).
#include "base/id_text.h"
#include "base/int_in_range.h"
#include "base/leading_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// The widest limits a caller can pass: with them a row is refused because its number overflows 64
// bits, not because it misses a bound.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Widens one char to one unit, which is right for ASCII only; the tables here hold nothing else.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

TEST(LeadingInt, ReadsAsStrtolAndSaysWhereItStopped) {
    const struct {
        const char* text;
        std::int32_t value;
        // Counted from the start of the text, skipped blanks and sign included: two spaces, a tab
        // and "42" give 5. Without a digit it falls back to 0, even after a blank and a sign as in
        // " - 5". An overflowing number is clamped, yet its digits are read to the end.
        std::size_t end; // units read
    } cases[] = {
        {"1000", 1000, 4},
        {"  \t42x", 42, 5},
        {"+7", 7, 2},
        {"-15 ms", -15, 3},
        {"abc", 0, 0},
        {"", 0, 0},
        {" - 5", 0, 0},
        {"99999999999", INT32_MAX, 11},
        {"-99999999999", INT32_MIN, 12},
    };
    for (const auto& c : cases) {
        // Kept in a local because `end` points into this buffer and is subtracted from its start
        // below.
        const std::u16string text = Wide(c.text);
        const char16_t* end = nullptr;
        EXPECT_EQ(ParseLeadingInt(text.c_str(), &end), c.value) << c.text;
        EXPECT_EQ(static_cast<std::size_t>(end - text.c_str()), c.end) << c.text;
    }
    EXPECT_EQ(ParseLeadingInt(nullptr), 0);
}

TEST(IntInRange, OnlyPlainNumbersInsideTheRange) {
    const struct {
        const char* text;
        std::int64_t low, high;
        bool ok;
        std::int64_t value;
    } cases[] = {
        {"0", 0, 100, true, 0},
        {"100", 0, 100, true, 100},
        {"090", 0, 100, true, 90},
        {"101", 0, 100, false, 0},
        {"-5", 0, 100, false, 0},
        {"-5", -10, 10, true, -5},
        {"-0", -10, 10, false, 0},
        {"", 0, 100, false, 0},
        {"-", -10, 10, false, 0},
        {"+5", 0, 100, false, 0},
        {" 5", 0, 100, false, 0},
        {"5 ", 0, 100, false, 0},
        {"9x", 0, 100, false, 0},
        {"1.5", 0, 100, false, 0},
        {"0000000000000000000000007", 0, 100, true, 7},
        {"9223372036854775807", kMin, kMax, true, kMax},
        {"9223372036854775808", kMin, kMax, false, 0},
        {"-9223372036854775808", kMin, kMax, true, kMin},
        {"-9223372036854775809", kMin, kMax, false, 0},
        {"99999999999999999999", kMin, kMax, false, 0},
    };
    for (const auto& c : cases) {
        // 42 is the value of no row, so a refused text that still wrote its result would show up.
        std::int64_t narrow = 42;
        std::int64_t wide = 42;
        EXPECT_EQ(ParseIntInRange(c.text, c.low, c.high, narrow), c.ok) << c.text;
        EXPECT_EQ(ParseIntInRange(Wide(c.text), c.low, c.high, wide), c.ok) << c.text;
        EXPECT_EQ(narrow, c.ok ? c.value : 42) << c.text << ": changed only when read";
        EXPECT_EQ(wide, narrow) << c.text;
    }
}

// Older files wrote identifiers unsigned: both forms name one identifier.
TEST(IntInRange, IdentifiersSignedOrUnsigned) {
    // A negative text stands for its value plus 2^32: -960747464 + 4294967296 = 3334219832.
    // Accepted texts thus run from -2147483648 to 4294967295, and the rows one step outside either
    // end are refused.
    const struct {
        const char* text;
        bool ok;
        std::uint32_t id;
    } cases[] = {
        {"-960747464", true, 3334219832u},
        {"3334219832", true, 3334219832u},
        {"4294967295", true, 4294967295u},
        {"-2147483648", true, 2147483648u},
        {"4294967296", false, 0},
        {"-2147483649", false, 0},
        {"12]", false, 0},
    };
    for (const auto& c : cases) {
        // Reset for each row, since the refused rows expect to find 0 here afterwards.
        std::uint32_t id = 0;
        EXPECT_EQ(ParseIdText(std::string(c.text), id), c.ok) << c.text;
        EXPECT_EQ(id, c.id) << c.text;
    }
}

} // namespace
