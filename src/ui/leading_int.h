#pragma once
#include <QString>

// The text read as a signed decimal number the way the C runtime does: leading blanks
// skipped, an optional sign, digits up to the first other character; 0 without digits.
// Values beyond the 32-bit range are clamped.
int ReadLeadingInt(const QString& text);
