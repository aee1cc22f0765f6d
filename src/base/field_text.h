#pragma once
// Text from outside (names from the agent) made safe for one field of a tab-separated
// file: every control character (C0, DEL, C1) becomes a space, so that no name can split
// a field or a row of the files we write; so does every bidirectional embedding, override
// and isolate (U+202A to U+202E, U+2066 to U+2069), which would make a viewer show the
// fields after it reordered.
#include <string>

bool IsControlUnit(char16_t unit);

// U+202A to U+202E and U+2066 to U+2069.
bool IsBidiControl(char32_t code_point);

// A copy of `text` (null: empty) with each control character replaced by a space.
std::u16string FieldText(const char16_t* text);

// FieldText of `text` appended as UTF-8; a lone surrogate becomes U+FFFD.
void AppendFieldUtf8(std::string& out, const char16_t* text);
