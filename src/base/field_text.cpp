/*
 * Copies text with a space in place of each control unit, then encodes that copy as UTF-8 for
 * appending.
 */
#include "base/field_text.h"

#include "base/utf8.h"

bool IsControlUnit(char16_t unit) {
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

bool IsBidiControl(char32_t code_point) {
    return (code_point >= 0x202A && code_point <= 0x202E) ||
           (code_point >= 0x2066 && code_point <= 0x2069);
}

std::u16string FieldText(const char16_t* text) {
    std::u16string field = text ? text : u"";
    for (char16_t& unit : field) {
        // Both bidirectional ranges lie below U+10000, so testing single units misses none.
        if (IsControlUnit(unit) || IsBidiControl(unit))
            unit = u' ';
    }
    return field;
}

void AppendFieldUtf8(std::string& out, const char16_t* text) {
    out += EncodeUtf8Text(FieldText(text));
}
