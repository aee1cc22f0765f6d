#pragma once
// Appends numbers to text exactly as the formatter's "%u", "%i", "%0Ni" and "%.02f"
// write them, without going through a format string. Used where rows of thousands of
// values are built every tick.
#include "base/filetime.h"
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>

// One growth of `out` for the whole run: rows of thousands of numbers are built with it.
template <typename Text> void AppendAscii(Text& out, const char* begin, const char* end) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(end - begin));
    for (auto* to = out.data() + at; begin != end; ++begin, ++to)
        *to = static_cast<typename Text::value_type>(*begin);
}

template <typename Text> void AppendAscii(Text& out, const char* text) {
    for (; *text; ++text)
        out.push_back(static_cast<typename Text::value_type>(*text));
}

// "%0<width>i": at least `width` characters, the sign included, zero-padded after it.
template <typename Text> void AppendPadded(Text& out, std::int64_t value, int width) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    const char* first = digits;
    if (value < 0) {
        out.push_back('-');
        ++first;
        --width;
    }
    for (int n = static_cast<int>(end - first); n < width; ++n)
        out.push_back('0');
    AppendAscii(out, first, end);
}

template <typename Text> void AppendInteger(Text& out, std::int64_t value) {
    AppendPadded(out, value, 0);
}

// "00" to "99".
inline constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324"
                                      "25262728293031323334353637383940414243444546474849"
                                      "50515253545556575859606162636465666768697071727374"
                                      "75767778798081828384858687888990919293949596979899";

// Room for any "%.02f" of a double.
inline constexpr std::size_t kFixed2Units = 400;

// "%.02f"'s rounding of `value` to hundredths, for the values it can be had for without
// printf's general algorithm: a float times 100 is exact in a double (24 + 7 significant
// bits), so rounding that product half to even is printf's rounding. False for any other
// value (negative, a sign bit, 1e9 and above, not a float).
inline bool Fixed2Hundredths(double value, std::uint64_t& hundredths) {
    if (!(value >= 0 && value < 1e9 && static_cast<double>(static_cast<float>(value)) == value &&
          !std::signbit(value)))
        return false;
    // Adding and taking away 2^52 rounds a smaller non-negative double to an integer in
    // the current rounding mode, as nearbyint does, without a library call.
    const double scaled = value * 100;
    hundredths = static_cast<std::uint64_t>((scaled + 0x1p52) - 0x1p52);
    return true;
}

// Writes "%.02f" of `value` into `digits` and returns the end: rounded to two
// decimals from the exact binary value, as printf does.
inline char* Fixed2Digits(char (&digits)[kFixed2Units], double value) {
    std::uint64_t hundredths = 0;
    if (Fixed2Hundredths(value, hundredths)) {
        char* end = std::to_chars(digits, digits + 24, hundredths / 100).ptr;
        const auto cents = static_cast<unsigned>(hundredths % 100);
        end[0] = '.';
        end[1] = kDigitPairs[2 * cents];
        end[2] = kDigitPairs[2 * cents + 1];
        return end + 3;
    }
    if (std::isnan(value)) // whatever its sign bit, as the formatter prints it
        value = std::fabs(value);
    return std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 2).ptr;
}

// Fixed2Units beyond the short way: out of line, so that the short way inlines.
template <typename Unit> [[gnu::noinline]] Unit* Fixed2UnitsInFull(Unit* out, double value) {
    char digits[kFixed2Units];
    const char* end = Fixed2Digits(digits, value);
    for (const char* digit = digits; digit != end; ++digit)
        *out++ = static_cast<Unit>(*digit);
    return out;
}

// Fixed2Digits written as units of any width straight to `out`, which has room for
// kFixed2Units; values below 100 (percentages, most of what a recording holds) take a
// short way through the table.
template <typename Unit> [[gnu::always_inline]] inline Unit* Fixed2Units(Unit* out, double value) {
    std::uint64_t hundredths = 0;
    if (Fixed2Hundredths(value, hundredths) && hundredths < 10000) {
        const auto whole = static_cast<unsigned>(hundredths) / 100;
        const auto cents = static_cast<unsigned>(hundredths) % 100;
        if (whole >= 10)
            *out++ = static_cast<Unit>(kDigitPairs[2 * whole]);
        out[0] = static_cast<Unit>(kDigitPairs[2 * whole + 1]);
        out[1] = static_cast<Unit>('.');
        out[2] = static_cast<Unit>(kDigitPairs[2 * cents]);
        out[3] = static_cast<Unit>(kDigitPairs[2 * cents + 1]);
        return out + 4;
    }
    return Fixed2UnitsInFull(out, value);
}

template <typename Text> void AppendFixed2(Text& out, double value) {
    char digits[kFixed2Units];
    AppendAscii(out, digits, Fixed2Units(digits, value));
}

// "%04i<a>%02i<a>%02i<b>%02i<c>%02i<c>%02i<c>%03i" over year, month, day, hour,
// minute, second, millisecond.
template <typename Text>
void AppendCalendar(Text& out, const SYSTEMTIME& t, const char* date_separator, const char* middle,
                    const char* time_separator) {
    AppendPadded(out, t.wYear, 4);
    AppendAscii(out, date_separator);
    AppendPadded(out, t.wMonth, 2);
    AppendAscii(out, date_separator);
    AppendPadded(out, t.wDay, 2);
    AppendAscii(out, middle);
    AppendPadded(out, t.wHour, 2);
    AppendAscii(out, time_separator);
    AppendPadded(out, t.wMinute, 2);
    AppendAscii(out, time_separator);
    AppendPadded(out, t.wSecond, 2);
    AppendAscii(out, time_separator);
    AppendPadded(out, t.wMilliseconds, 3);
}

// The time stamp of a log row: "2011/03/02-09:05:07:042".
template <typename Text> void AppendLogTimeStamp(Text& out, const SYSTEMTIME& t) {
    AppendCalendar(out, t, "/", "-", ":");
}
