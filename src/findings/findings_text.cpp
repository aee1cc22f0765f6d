#include "findings/findings_text.h"

#include "base/utf8.h"

#include <charconv>
#include <cmath>

void AppendJsonString(std::string& out, const std::string& utf8) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20 || byte == 0x7F) {
            out.append("\\u00");
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

void AppendJsonString(std::string& out, const std::u16string& text) {
    AppendJsonString(out, EncodeUtf8Text(text));
}

namespace {

// A non-finite value (never meant to happen) is written as 0, which JSON can hold.
std::string Chars(double value, std::chars_format format, int precision) {
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, std::isfinite(value) ? value : 0,
                                      format, precision);
    return std::string(text, result.ptr);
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

std::string BytesText(double bytes) {
    const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    const bool negative = bytes < 0;
    double size = std::fabs(bytes);
    int unit = 0;
    while (size >= 1024 && unit < 4) {
        size /= 1024;
        ++unit;
    }
    std::string text = negative ? "-" : "";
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
