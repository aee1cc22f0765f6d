/*
 * Turns doubles into text through std::to_chars, which ignores the locale, and builds JSON numbers
 * by reading that same text back, so a figure has the same rounding in both forms. The byte and
 * time texts first scale the value to a unit, then use the fixed form. Nothing here keeps state
 * between calls.
 */
#include "findings/findings_text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace {

// A non-finite value (never meant to happen) is written as 0, which JSON can hold.
std::string Chars(double value, std::chars_format format, int precision) {
    // The largest double has 309 digits before the point in fixed form, which leaves room for a
    // sign, the point and 89 decimals.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, std::isfinite(value) ? value : 0,
                                      format, precision);
    return std::string(text, result.ptr);
}

// As a JSON reader takes the number `text`: an integer when it has only digits and fits.
nlohmann::ordered_json NumberOf(const std::string& text) {
    const char* const end = text.data() + text.size();
    std::int64_t whole = 0;
    const auto integer = std::from_chars(text.data(), end, whole);
    // "12.50" parses as 12 but stops at the point, and a whole number beyond 64 bits gives an
    // error; both are then read as doubles.
    if (integer.ec == std::errc() && integer.ptr == end)
        return whole;
    double value = 0;
    std::from_chars(text.data(), end, value);
    return value;
}

} // namespace

std::string FixedText(double value, int decimals) {
    std::string text = Chars(value, std::chars_format::fixed, decimals);
    // No "-0.00" for a value that rounds to zero.
    if (text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos)
        text.erase(0, 1);
    return text;
}

std::string SignificantText(double value, int digits) {
    return Chars(value, std::chars_format::general, digits);
}

nlohmann::ordered_json FixedNumber(double value, int decimals) {
    return NumberOf(FixedText(value, decimals));
}

nlohmann::ordered_json SignificantNumber(double value, int digits) {
    return NumberOf(SignificantText(value, digits));
}

std::string DumpJson(const nlohmann::ordered_json& json) {
    return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string BytesText(double bytes) {
    const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    const bool negative = bytes < 0;
    double size = std::fabs(bytes);
    int unit = 0;
    // Stops at TiB, the last unit, however large the size.
    while (size >= 1024 && unit < 4) {
        size /= 1024;
        ++unit;
    }
    std::string text = negative ? "-" : "";
    // Three digits or so: 1536 bytes give "1.50 KiB", 12582912 give "12.0 MiB".
    text += unit == 0 ? FixedText(size, 0) : FixedText(size, size < 10 ? 2 : 1);
    return text + " " + units[unit];
}

std::string SpanText(double seconds) {
    if (seconds < 120)
        return FixedText(seconds, 0) + " s";
    if (seconds < 2 * 3600)
        return FixedText(seconds / 60, 0) + " min";
    return FixedText(seconds / 3600, 1) + " h";
}
