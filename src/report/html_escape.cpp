/*
 * Turns UTF-16 text into ASCII bytes appended to a string, with one escaper for HTML and one for
 * script strings. Both walk the text unit by unit and share no state. The HTML form joins
 * surrogate pairs into one code point, while the script form escapes each unit separately.
 */
#include "report/html_escape.h"

#include "base/number_text.h"

#include <cstdint>

namespace {

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void AppendReference(std::string& out, std::uint32_t code_point) {
    out.append("&#");
    AppendInteger(out, code_point);
    out.push_back(';');
}

void AppendUnicodeEscape(std::string& out, char16_t unit) {
    static const char kHex[] = "0123456789abcdef";
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(kHex[(unit >> shift) & 0xF]);
}

} // namespace

void AppendHtmlEscaped(std::string& out, const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        switch (unit) {
        case u'&':
            out.append("&amp;");
            break;
        case u'<':
            out.append("&lt;");
            break;
        case u'>':
            out.append("&gt;");
            break;
        case u'"':
            out.append("&quot;");
            break;
        default:
            // Line breaks as references too: the page's own line ends stay the only ones.
            if (unit < 0x20 && unit != u'\t') {
                AppendReference(out, unit);
            } else if (unit < 0x80) {
                out.push_back(static_cast<char>(unit));
            } else if (IsHighSurrogate(unit) && i + 1 < text.size() &&
                       IsLowSurrogate(text[i + 1])) {
                // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 +
                // 0x200 = 0x1F600, written as decimal 128512. The low half is used up here, hence
                // the extra step of i.
                AppendReference(out, 0x10000u + ((unit - 0xD800u) << 10) + (text[i + 1] - 0xDC00u));
                ++i;
            } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
                // Half a pair is no character by itself, so the replacement character takes its
                // place.
                AppendReference(out, 0xFFFD);
            } else {
                AppendReference(out, unit);
            }
        }
    }
}

// A surrogate pair becomes two escapes, which script strings, being UTF-16 too, read as one
// character. With the less-than sign escaped, a closing script tag in a name can't end the script
// block.
void AppendScriptEscaped(std::string& out, const std::u16string& text) {
    for (const char16_t unit : text) {
        if (unit == u'\\' || unit == u'"') {
            out.push_back('\\');
            out.push_back(static_cast<char>(unit));
        } else if (unit == u'<' || unit < 0x20 || unit > 0x7E) {
            AppendUnicodeEscape(out, unit);
        } else {
            out.push_back(static_cast<char>(unit));
        }
    }
}
