/*
 * Filters text in one pass over its UTF-8 bytes, copying well-formed characters whole and putting
 * '?' for the rest. The overloads for other string types convert to UTF-8 first and then use the
 * same pass, so the rules for what may be printed stand in one place.
 */
#include "terminal_text.h"

#include "base/field_text.h"
#include "base/utf8.h"
#include "cli_view.h"
#include "display_width.h"

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t SequenceLength(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // Bounds of the second byte, the only one whose range depends on the lead; later bytes are
    // always 80 to BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF, so none of
    // them is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the text is refused before
    // its bytes are looked at.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

std::string TerminalText(const std::string& utf8) {
    std::string safe;
    safe.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[at]);
        if (c < 0x80) {
            safe.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
            ++at;
            continue;
        }
        const std::size_t length = SequenceLength(utf8, at);
        // U+0080 to U+009F are C2 80 to C2 9F.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(utf8[at + 1]) < 0xA0;
        std::size_t end = at;
        const bool bidi = length == 3 && IsBidiControl(NextCodePoint(utf8, end));
        if (length == 0 || c1 || bidi) {
            safe.push_back('?');
            // A malformed byte is skipped alone and the next one judged afresh, so E2 41 becomes
            // "?A"; a refused but well-formed character is skipped whole and leaves a single '?'.
            at += length == 0 ? 1 : length;
            continue;
        }
        safe.append(utf8, at, length);
        at += length;
    }
    return safe;
}

std::string TerminalText(const STRING& text) {
    return TerminalText(Utf8(text));
}

std::string TerminalText(std::u16string_view text) {
    return TerminalText(EncodeUtf8Text(text));
}

bool WantsColour(bool terminal, const char* no_color, const char* term) {
    const bool refused = no_color != nullptr && no_color[0] != '\0';
    const bool dumb = term != nullptr && std::string_view(term) == "dumb";
    return terminal && !refused && !dumb;
}
