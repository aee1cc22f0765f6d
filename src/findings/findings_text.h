#pragma once
// Numbers and names as findings.json and the compare output write them: JSON strings in
// UTF-8, numbers without the locale's say.
#include <cstdint>
#include <string>

// `text` as a JSON string, quotes included: ", \ and control characters escaped, a lone
// surrogate as U+FFFD.
void AppendJsonString(std::string& out, const std::u16string& text);
void AppendJsonString(std::string& out, const std::string& ascii);

// Fixed with `decimals` digits after the point ("12.50").
std::string FixedText(double value, int decimals);
// `digits` significant digits, exponent when small ("0.000123" as "0.000123", 1e-9 as
// "1e-09").
std::string SignificantText(double value, int digits);
// Bytes in the unit that reads best: "512 B", "3.4 KiB", "12.0 MiB", "1.50 GiB".
std::string BytesText(double bytes);
// A span of time: "45 s", "15 min", "2.5 h".
std::string SpanText(double seconds);
