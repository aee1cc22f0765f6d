#pragma once
// Text from outside (names from the agent) made safe for one field of a tab-separated
// file: every control character (C0, DEL, C1) becomes a space, so that no name can split
// a field or a row of the files we write.
#include <string>

bool IsControlUnit(char16_t unit);

// A copy of `text` (null: empty) with each control character replaced by a space.
std::u16string FieldText(const char16_t* text);
