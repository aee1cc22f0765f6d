// The recorder builds its rows without the formatter; the bytes must be the formatter's.
#include "base/number_text.h"
#include "base/string16.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Gives the expected text by way of the general formatter, so the tests compare two
// implementations and need no table of literals.
std::u16string Formatted(const char16_t* format, double value) {
    STRING s;
    s.Format(format, value);
    return std::u16string(s.GetText(), static_cast<std::size_t>(s.GetLength()));
}

TEST(NumberText, FixedTwoDecimalsMatchTheFormatter) {
    // 0.125, 0.375 and 12.5 are exact in binary, while 0.005 or 2.675 lie slightly beside the
    // decimal they are written as, which decides the rounding. 99.999 carries into a new digit and
    // gives 100.00; 1e-7 and -0.004 round to zero.
    const double values[] = {0,         0.005,  0.015,  0.125, 0.375, 1.005,  2.675,      12.5,
                             33.33333f, 99.995, 99.999, 100,   1e-7,  -0.004, 1234567.891};
    for (double value : values) {
        std::u16string fast;
        AppendFixed2(fast, value);
        EXPECT_EQ(fast, Formatted(u"%.02f", value)) << "value " << value;
    }
}

// Every float a CPU column can hold, at its ties and around them, plus random bit
// patterns (the fast path covers floats; everything else takes the general one).
TEST(NumberText, FixedTwoDecimalsMatchTheFormatterOverFloats) {
    std::vector<float> values;
    for (int eighths = 0; eighths <= 8 * 100; ++eighths) {
        // Eighths are exact in a float, and the odd ones end in a 5 at the third decimal: 0.125
        // lies halfway between 0.12 and 0.13. The neighbouring floats on both sides must round
        // away from the tie.
        const float tie = static_cast<float>(eighths) / 8;
        values.insert(values.end(), {tie, std::nextafter(tie, 0.0f), std::nextafter(tie, 1e9f)});
    }
    // A fixed seed, so that a failing value comes up again on the next run.
    std::mt19937 random(7);
    // Raw bit patterns also give NaN, infinities, denormals and huge values, not just numbers that
    // suit a column.
    for (int i = 0; i < 20000; ++i)
        values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
    for (int i = 0; i < 20000; ++i)
        values.push_back(std::uniform_real_distribution<float>(0, 100)(random));
    values.insert(values.end(), {-0.0f, 999999999.0f, 1e9f, 4e9f, -1.5f});
    for (float value : values) {
        std::u16string fast;
        AppendFixed2(fast, static_cast<double>(value));
        ASSERT_EQ(fast, Formatted(u"%.02f", static_cast<double>(value))) << "value " << value;
    }
}

// Both paths print these alike on every platform, whatever a NaN's sign bit.
TEST(NumberText, NonFiniteValuesHaveOneTextEverywhere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char16_t* text;
    } rows[] = {{nan, u"nan"},
                {-nan, u"nan"},
                {std::copysign(nan, -1.0), u"nan"},
                {inf, u"inf"},
                {-inf, u"-inf"}};
    for (const auto& row : rows) {
        std::u16string fast;
        AppendFixed2(fast, row.value);
        // The sign bit is printed because the NaN rows share one text and could not be told apart
        // otherwise.
        EXPECT_EQ(fast, row.text) << "sign bit " << std::signbit(row.value);
        EXPECT_EQ(Formatted(u"%.02f", row.value), row.text)
            << "sign bit " << std::signbit(row.value);
    }
}

TEST(NumberText, PaddedIntegersMatchTheFormatter) {
    struct ROW {
        std::int64_t value;
        // A minimum that never cuts: 12345 at width 4 keeps its five digits. The sign counts
        // towards it, so -5 at width 3 gives -05.
        int width;
        const char16_t* format;
    };
    const ROW rows[] = {
        {7, 2, u"%02i"}, {42, 3, u"%03i"}, {2011, 4, u"%04i"},          {12345, 4, u"%04i"},
        {0, 2, u"%02i"}, {-5, 3, u"%03i"}, {-2147483647 - 1, 0, u"%i"}, {4294967295, 0, u"%u"}};
    for (const ROW& row : rows) {
        std::u16string fast;
        AppendPadded(fast, row.value, row.width);
        STRING expected;
        // The argument must have the type its conversion names. 4294967295 does not fit an int and
        // goes with %u as unsigned.
        if (row.value > 2147483647)
            expected.Format(row.format, static_cast<unsigned>(row.value));
        else
            expected.Format(row.format, static_cast<int>(row.value));
        EXPECT_EQ(fast, std::u16string(expected.GetText())) << "value " << row.value;
    }
}

} // namespace
