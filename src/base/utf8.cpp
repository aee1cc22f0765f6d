/*
 * Converts between 16-bit text and UTF-8 in two ways. EncodeUtf8 and DecodeUtf8 mirror each other,
 * with Utf8 and FromUtf8 wrapping them for whole values, and carry an undecodable byte as a lone
 * low surrogate so that it can be turned back. EncodeUtf8Text goes one way, never fails on bad
 * text and replaces what it cannot pair.
 */
#include "base/utf8.h"

#include "base/string16.h"

#include <cstdint>

namespace {

bool IsHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The first byte tells the length and each later one carries six bits: U+20AC becomes E2 82 AC.
// The caller must have joined surrogate pairs already.
void PutCodePoint(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at `p` and its code point; 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF are not valid).
int ReadSequence(const unsigned char* p, char32_t& c) {
    const unsigned char lead = p[0];
    int length = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0; // also stops at the terminator
        }
        c = (c << 6) | (p[i] & 0x3F);
    }
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800, and is refused.
    return (c < minimum || c > 0x10FFFF || surrogate) ? 0 : length;
}

} // namespace

bool EncodeUtf8(const char16_t* text, std::string& out) {
    out.clear();
    if (!text) {
        return false;
    }
    for (const char16_t* p = text; *p; ++p) {
        const char32_t c = *p;
        // Reading p[1] stays in bounds at the last character, where it is the terminator. D83D
        // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (IsHighSurrogate(c) && IsLowSurrogate(p[1])) {
            PutCodePoint(0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00), out);
            ++p;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            out += static_cast<char>(c - 0xDC00); // an undecodable byte coming back
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            return false;
        } else {
            PutCodePoint(c, out);
        }
    }
    return true;
}

std::string EncodeUtf8Text(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A view has no terminator to stop at, so the index is checked before the next unit is
        // read.
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            c = 0xFFFD;
        }
        PutCodePoint(c, out);
    }
    return out;
}

void DecodeUtf8(const char* bytes, STRING& out) {
    out.Empty();
    if (!bytes) {
        return;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    while (*p) {
        char32_t c = 0;
        // ASCII is taken here because ReadSequence refuses lead bytes below 0xC2.
        const int length = *p < 0x80 ? (c = *p, 1) : ReadSequence(p, c);
        if (length == 0) {
            // Only one byte is consumed, so decoding resumes at the next one; 0xFF becomes U+DCFF.
            out.AppendChar(static_cast<char16_t>(0xDC00 + *p++));
        } else if (c < 0x10000) {
            out.AppendChar(static_cast<char16_t>(c));
            p += length;
        } else {
            out.AppendChar(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.AppendChar(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            p += length;
        }
    }
}

std::string Utf8(const STRING& text) {
    std::string narrow;
    // An empty STRING has null text, which EncodeUtf8 refuses, so the length is tested first and
    // gives "" instead of "?".
    if (text.GetLength() > 0 && !EncodeUtf8(text.GetText(), narrow))
        narrow = "?";
    return narrow;
}

STRING FromUtf8(const std::string& bytes) {
    STRING wide;
    DecodeUtf8(bytes.c_str(), wide);
    return wide;
}
