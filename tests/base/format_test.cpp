/*
 * Checks a printf-like formatter for UTF-16 text and the estimate of its output length. One set of
 * tests formats through STRING and compares tables of results, including formats whose arguments
 * are missing or of the wrong kind. Another calls FormatInto directly with small buffers to see
 * where the output is cut. The last tests fix the numbers of EstimateFormatLength and then compare
 * it with real output, because a STRING gets its buffer from that estimate before any text is
 * produced.
 */
#include "base/format.h"
#include "base/string16.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

namespace {

// Only for failure messages. Units from 0x80 up turn into question marks, so two different texts
// can look alike here; the comparison itself uses the full units.
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

// Uses a new STRING for each call and turns a null text into an empty one, so a format without
// output can be compared like the others.
template <typename... Args> std::u16string Format(const char16_t* format, const Args&... args) {
    STRING s;
    s.Format(format, args...);
    return s.GetText() ? s.GetText() : u"";
}

// Holds the finished result, not the call, so all the formatting of a table is done before its
// first row is compared.
struct Case {
    const char* name;
    std::u16string got;
    std::u16string expected;
};

// N is deduced from the array, so added rows are covered without a count to keep up.
template <std::size_t N> void CheckAll(const Case (&cases)[N]) {
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.name << ": got \"" << Narrow(c.got) << "\"";
    }
}

// Length prefixes follow Windows: l means 32 bits and I64 means 64. Zero padding gives way to left
// alignment and to a precision: for %06.3i the value 5 first becomes 005 and is then padded with
// spaces to six. A negative width from an argument means left alignment.
TEST(FormatTest, Integers) {
    // The directive, not the type of the argument, decides how many bits count. %i of 2^32 + 5
    // gives 5, and %hi of 70000 gives 70000 - 65536 = 4464. 0x8E3C2A16 is 2386307606 for %u, and
    // less 4294967296 it is -1908659690 for %i.
    const Case cases[] = {
        {"%i", Format(u"%i", 42), u"42"},
        {"%i negative", Format(u"%i", -42), u"-42"},
        {"%d zero", Format(u"%d", 0), u"0"},
        {"%i int min", Format(u"%i", INT_MIN), u"-2147483648"},
        {"%u max", Format(u"%u", 4294967295u), u"4294967295"},
        {"%u of -1", Format(u"%u", -1), u"4294967295"},
        {"%i of a u32 with the top bit", Format(u"%i", 0x8E3C2A16u), u"-1908659690"},
        {"%u of a u32 with the top bit", Format(u"%u", 0x8E3C2A16u), u"2386307606"},
        {"%i takes 32 bits of a 64-bit value", Format(u"%i", (1LL << 32) | 5), u"5"},
        {"%x", Format(u"%x", 0x8E3C2A16u), u"8e3c2a16"},
        {"%X", Format(u"%X", 255), u"FF"},
        {"%x of -1", Format(u"%x", -1), u"ffffffff"},
        {"%1x", Format(u"%1x", 0xABCu), u"abc"},
        {"%o", Format(u"%o", 8), u"10"},
        {"%llu", Format(u"%llu", 18446744073709551615ull), u"18446744073709551615"},
        {"%lli", Format(u"%lli", -9000000000LL), u"-9000000000"},
        {"%I64u", Format(u"%I64u", 1ull << 40), u"1099511627776"},
        {"%I64x", Format(u"%I64x", 0x123456789ull), u"123456789"},
        {"%lu is 32-bit", Format(u"%lu", (1ull << 32) + 7), u"7"},
        {"%hi", Format(u"%hi", 70000), u"4464"},
        {"%hu of -1", Format(u"%hu", -1), u"65535"},
        {"%04i", Format(u"%04i", 7), u"0007"},
        {"%04i negative", Format(u"%04i", -7), u"-007"},
        {"%020u", Format(u"%020u", 123u), u"00000000000000000123"},
        {"%5i", Format(u"%5i", 42), u"   42"},
        {"%-5i", Format(u"%-5i|", 42), u"42   |"},
        {"%-05i ignores 0", Format(u"%-05i|", 42), u"42   |"},
        {"%+i", Format(u"%+i", 5), u"+5"},
        {"% i", Format(u"% i", 5), u" 5"},
        {"%+i negative", Format(u"%+i", -5), u"-5"},
        {"%#x", Format(u"%#x", 255), u"0xff"},
        {"%#X", Format(u"%#X", 255), u"0XFF"},
        {"%#x of 0", Format(u"%#x", 0), u"0"},
        {"%#o", Format(u"%#o", 8), u"010"},
        {"%#010x", Format(u"%#010x", 255), u"0x000000ff"},
        {"%.3i", Format(u"%.3i", 5), u"005"},
        {"%.0i of 0", Format(u"%.0i", 0), u""},
        {"%06.3i ignores 0", Format(u"%06.3i", 5), u"   005"},
        {"%*i", Format(u"%*i", 5, 42), u"   42"},
        {"%*i negative width", Format(u"%*i|", -5, 42), u"42   |"},
        {"%.*i", Format(u"%.*i", 4, 42), u"0042"},
        {"%i%%", Format(u"%i%%", 50), u"50%"},
        {"%020u%s%i", Format(u"%020u%s%i", 5u, u"x", 3), u"00000000000000000005x3"},
        {"date", Format(u"[%04i-%02i-%02i--%02i-%02i-%02i-%03i]", 2026, 12, 16, 10, 5, 9, 7),
         u"[2026-12-16--10-05-09-007]"},
        {"bool and char16_t as numbers", Format(u"%i %u", true, char16_t{65}), u"1 65"},
    };
    CheckAll(cases);
}

TEST(FormatTest, TextsCharactersAndPointers) {
    // A typed null, so the argument arrives as a text pointer; the literal nullptr has a row of
    // its own.
    const char16_t* null_text = nullptr;
    // A null text prints as (null) and is cut by a precision like any other text, hence "(nu". %hc
    // keeps the low byte, so 0x1E9 gives 0xE9. %p always has 16 digits and no prefix here. In C,
    // %n stores a count through its argument; here it has no effect on the output, and the
    // argument is a plain 0.
    const Case cases[] = {
        {"%s", Format(u"<%s>", u"abc"), u"<abc>"},
        {"%5s", Format(u"%5s", u"abc"), u"  abc"},
        {"%-5s", Format(u"%-5s|", u"abc"), u"abc  |"},
        {"%.2s", Format(u"%.2s", u"abc"), u"ab"},
        {"%05s pads with zeros", Format(u"%05s", u"abc"), u"00abc"},
        {"%s null", Format(u"%s", null_text), u"(null)"},
        {"%s nullptr", Format(u"%s", nullptr), u"(null)"},
        {"%.3s null", Format(u"%.3s", null_text), u"(nu"},
        {"%s non-ASCII", Format(u"%s", u"\u00e9\u20ac"), u"\u00e9\u20ac"},
        {"%ls", Format(u"%ls", u"wide"), u"wide"},
        {"%c", Format(u"%c", u'A'), u"A"},
        {"%c wide", Format(u"%c", char16_t{0x20AC}), u"\u20ac"},
        {"%c int", Format(u"%c", 0x41), u"A"},
        {"%3c", Format(u"%3c", u'x'), u"  x"},
        {"%hc narrow", Format(u"%hc", 0x1E9), u"\u00e9"},
        {"%p", Format(u"%p", reinterpret_cast<const void*>(0x1234)), u"0000000000001234"},
        {"%%", Format(u"%%"), u"%"},
        {"unknown letter prints itself", Format(u"%y"), u"y"},
        {"%n writes nothing", Format(u"a%nb", 0), u"ab"},
    };
    CheckAll(cases);
}

TEST(FormatTest, FloatingPoint) {
    // Rounding works on the stored binary value: 2.675 lies just below its decimal form and gives
    // 2.67, while 2.5 is an exact tie and goes to the even 2. A value that rounds to zero keeps
    // its minus sign. Infinity and NaN are padded with spaces even under the 0 flag, and a NaN
    // shows no sign. Integers given to %f and doubles given to %i are converted, which C would
    // leave undefined.
    const Case cases[] = {
        {"%.02f", Format(u"%.02f", 3.14159), u"3.14"},
        {"%.02f float", Format(u"%.02f", 12.5f), u"12.50"},
        {"%.02f binary rounding", Format(u"%.02f", 2.675), u"2.67"},
        {"%.02f negative zero", Format(u"%.02f", -0.004), u"-0.00"},
        {"%0.02f", Format(u"%0.02f", 12.5), u"12.50"},
        {"%f", Format(u"%f", 1.5), u"1.500000"},
        {"%.0f", Format(u"%.0f", 2.5), u"2"},
        {"%#.0f", Format(u"%#.0f", 3.0), u"3."},
        {"%8.2f", Format(u"%8.2f", 3.14159), u"    3.14"},
        {"%08.2f negative", Format(u"%08.2f", -3.14159), u"-0003.14"},
        {"%-8.2f", Format(u"%-8.2f|", 3.14159), u"3.14    |"},
        {"%+.1f", Format(u"%+.1f", 2.26), u"+2.3"},
        {"% .1f", Format(u"% .1f", 2.26), u" 2.3"},
        {"%*.*f", Format(u"%*.*f", 7, 3, 1.0), u"  1.000"},
        {"%e", Format(u"%e", 12345.678), u"1.234568e+04"},
        {"%E", Format(u"%E", 12345.678), u"1.234568E+04"},
        {"%g small", Format(u"%g", 0.0001), u"0.0001"},
        {"%g", Format(u"%g", 100000.0), u"100000"},
        {"%g large", Format(u"%g", 1e6), u"1e+06"},
        {"%G", Format(u"%G", 1e-10), u"1E-10"},
        {"%f of an integer", Format(u"%.1f", 3), u"3.0"},
        {"%i of a double", Format(u"%i", 3.9), u"3"},
        {"%f infinity", Format(u"%05f", std::numeric_limits<double>::infinity()), u"  inf"},
        {"%f negative infinity", Format(u"%f", -std::numeric_limits<double>::infinity()), u"-inf"},
        {"%+f infinity", Format(u"%+f", std::numeric_limits<double>::infinity()), u"+inf"},
        {"%f NaN with its sign bit set",
         Format(u"%5f", std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0)), u"  nan"},
        {"%E NaN", Format(u"%E", -std::numeric_limits<double>::quiet_NaN()), u"NAN"},
        {"%G negative infinity", Format(u"%G", -std::numeric_limits<double>::infinity()), u"-INF"},
        {"version", Format(u"Version %.02f", 200 / 100.0), u"Version 2.00"},
    };
    CheckAll(cases);
    EXPECT_EQ(Format(u"%.02f", 1e308).size(), 312u) << "309 digits, point, two decimals";
    // 512 decimals with the leading 0 and the point make 514; without the cap it would be 602.
    EXPECT_EQ(Format(u"%.600f", 0.5).size(), 514u) << "precision is capped at 512";
}

TEST(FormatTest, MissingOrMismatchedArgumentsPrintNothing) {
    // C leaves these calls undefined. Here a directive that finds no usable argument prints
    // nothing and the text after it goes on, so "%i-%i" with one argument gives "1-".
    const Case cases[] = {
        {"missing", Format(u"a%ib%sc"), u"abc"},
        {"number for %s", Format(u"[%s]", 42), u"[]"},
        {"text for %i", Format(u"[%i]", u"text"), u"[]"},
        {"text for %f", Format(u"[%f]", u"text"), u"[]"},
        {"one too few", Format(u"%i-%i", 1), u"1-"},
        {"surplus ignored", Format(u"%i", 1, 2, 3), u"1"},
        {"trailing %", Format(u"50%"), u"50"},
        {"format ends inside a directive", Format(u"x%-5"), u"x"},
    };
    CheckAll(cases);
}

TEST(FormatTest, OutputBeyondTheBufferIsCut) {
    char16_t out[8];
    // The filler shows any unit written beyond the capacity that a call was given.
    for (char16_t& c : out) {
        c = u'#';
    }
    const FormatArg args[] = {FormatArg(1000000), FormatArg(7)};
    // The capacity includes the terminator, the result does not: 4 leaves room for abc and a zero.
    EXPECT_EQ(FormatInto(out, 4, u"abcdef", {}), 3);
    EXPECT_EQ(std::u16string(out), u"abc");
    EXPECT_EQ(out[4], u'#');
    // The first argument is the width, so the 7 would stand behind 999999 spaces. Only five of
    // them fit before the terminator.
    EXPECT_EQ(FormatInto(out, 6, u"%*i", args), 5);
    EXPECT_EQ(std::u16string(out), u"     ");
    EXPECT_EQ(out[6], u'#');
    // With a capacity of 0 not even a terminator may be written, so the space from the call before
    // must still be there.
    EXPECT_EQ(FormatInto(out, 0, u"abc", {}), 0);
    EXPECT_EQ(out[0], u' ') << "no room: nothing written";
}

TEST(EstimateFormatLengthTest, KeepsItsNumbers) {
    const char16_t* null_text = nullptr;
    // The extra empty argument keeps the array from having no elements when no values are passed.
    // The count leaves it out, so the estimate does not see it.
    auto estimate = [](const char16_t* format, auto... values) {
        const FormatArg list[] = {FormatArg(values)..., FormatArg()};
        return EstimateFormatLength(format, FormatArgs(list, sizeof...(values)));
    };
    // Literal text counts 0; the caller adds it. A directive counts 30, or 337 for floating point,
    // plus its width, its precision and the length of its text: "%5.3s" with abcdef gives 30 + 5 +
    // 3 + 6 = 44. The sum is not meant to be exact, as a precision adds to it even where it
    // shortens the text. In the last row two widths of 2147483647 would overflow, so the result
    // stops at INT32_MAX.
    struct Row {
        const char* name;
        std::int32_t got;
        std::int32_t expected;
    } rows[] = {
        {"null format", estimate(nullptr), 0},
        {"plain text", estimate(u"plain text"), 0},
        {"%i", estimate(u"%i", 5), 30},
        {"%c %p %x", estimate(u"%c%p%x", 1, 2, 3), 90},
        {"%f", estimate(u"%f", 1.0), 337},
        {"%e %E %g %G", estimate(u"%e%E%g%G", 1.0, 1.0, 1.0, 1.0), 4 * 337},
        {"%.02f", estimate(u"%.02f", 1.0), 339},
        {"%s", estimate(u"%s", u"abcd"), 34},
        {"%s null", estimate(u"%s", null_text), 30},
        {"%s number", estimate(u"%s", 5), 30},
        {"%020u", estimate(u"%020u", 1u), 50},
        {"%-08i flags skipped", estimate(u"%-08i", 1), 38},
        {"%*i", estimate(u"%*i", 12, 1), 42},
        {"%*i negative", estimate(u"%*i", -12, 1), 42},
        {"%.*f", estimate(u"%.*f", 3, 1.0), 340},
        {"%5.3s", estimate(u"%5.3s", u"abcdef"), 44},
        {"%%", estimate(u"%%"), 30},
        {"lone % at the end", estimate(u"100%"), 0},
        {"%i then lone %", estimate(u"%i%", 1), 30},
        {"format ends inside a directive", estimate(u"%5"), 35},
        {"%llu keeps later texts aligned", estimate(u"%llu%s", 1ull, u"ab"), 62},
        {"%I64u keeps later texts aligned", estimate(u"%I64u%s", 1ull, u"ab"), 62},
        {"%S takes no argument", estimate(u"%S%s", u"abc"), 63},
        {"%ls", estimate(u"%ls", u"abc"), 33},
        {"two directives", estimate(u"port:%s\r\n", u"8291"), 34},
        {"clamped", estimate(u"%2147483647i%2147483647i", 1, 2), INT32_MAX},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.got, row.expected) << row.name;
    }
}

} // namespace

namespace {

// STRING::Format sizes its buffer from the estimate, so the estimate must never fall short
// of what the formatter produces, even for the widest values.
TEST(EstimateFormatLengthTest, IsAnUpperBoundOfTheOutput) {
    // Much longer than the 30 units of a directive, so these rows hold only if the length of the
    // text itself is counted.
    const std::u16string long_text(700, u'q');
    // Each row pushes one kind of directive towards its longest output. ULLONG_MAX in octal has 22
    // digits and a leading 0, still below 30. -1e308 with %f takes a sign, 309 digits, the point
    // and six decimals, 317 in all, below 337.
    struct Row {
        const char16_t* format;
        FormatArg arg;
    } rows[] = {
        {u"%i", FormatArg(INT_MIN)},
        {u"%u", FormatArg(UINT_MAX)},
        {u"%lli", FormatArg(LLONG_MIN)},
        {u"%llu", FormatArg(ULLONG_MAX)},
        {u"%#llo", FormatArg(ULLONG_MAX)},
        {u"%#I64x", FormatArg(ULLONG_MAX)},
        {u"%+020i", FormatArg(INT_MIN)},
        {u"%p", FormatArg(static_cast<const void*>(&long_text))},
        {u"%f", FormatArg(-1e308)},
        {u"%+#.0f", FormatArg(-1e308)},
        {u"%.02f", FormatArg(1e308)},
        {u"%.512f", FormatArg(-1e308)},
        {u"%e", FormatArg(-1e-308)},
        {u"%.50E", FormatArg(-1e300)},
        {u"%G", FormatArg(-1e-300)},
        {u"%#.40g", FormatArg(-1e-300)},
        {u"%s", FormatArg(long_text.c_str())},
        {u"%720s", FormatArg(long_text.c_str())},
        {u"%s", FormatArg(nullptr)},
        {u"%c", FormatArg(u'x')},
        {u"%%", FormatArg()},
    };
    for (const Row& row : rows) {
        const FormatArg args[] = {row.arg};
        // The longest row, "%.512f", needs 1 + 309 + 1 + 512 = 823 units, so nothing is cut.
        char16_t out[4096];
        const std::int32_t written = FormatInto(out, 4096, row.format, args);
        // 4095 is the most that FormatInto can report for this buffer. Such a result could be cut
        // output, whose length would prove nothing about the bound.
        ASSERT_LT(written, 4095) << "buffer large enough for the check";
        // The length of the format is added because the estimate leaves out literal text. For %i,
        // INT_MIN writes 11 units against a bound of 2 + 30 = 32.
        EXPECT_LE(written, TextLength(row.format) + EstimateFormatLength(row.format, args))
            << Narrow(row.format);
    }
}

} // namespace
