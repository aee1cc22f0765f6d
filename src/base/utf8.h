#pragma once
#include <string>
#include <string_view>

class STRING;

// Conversion of file names between the system's 16-bit text and the platform's UTF-8
// bytes. Bytes that are not valid UTF-8 travel as the lone surrogates U+DC80..U+DCFF and
// come back as the same bytes, so every name read from the platform can be opened again.

// False, with `out` not to be used, for null text or a lone surrogate outside U+DC80..U+DCFF.
bool EncodeUtf8(const char16_t* text, std::string& out);
void DecodeUtf8(const char* bytes, STRING& out);
// A STRING as UTF-8 by the rule above; "?" for text that rule cannot carry.
std::string Utf8(const STRING& text);
// UTF-8 bytes as a STRING by the rule above.
STRING FromUtf8(const std::string& bytes);
// UTF-8 for text meant to be read, not opened: unpaired surrogates become U+FFFD.
std::string EncodeUtf8Text(std::u16string_view text);
