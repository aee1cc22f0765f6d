#pragma once
// Numbers as findings.json, the compare output and the tables write them, without the
// locale's say.
#include <nlohmann/json_fwd.hpp>
#include <string>

// Fixed with `decimals` digits after the point ("12.50").
std::string FixedText(double value, int decimals);
// `digits` significant digits, exponent when small ("0.000123" as "0.000123", 1e-9 as
// "1e-09").
std::string SignificantText(double value, int digits);
// The JSON numbers of FixedText and SignificantText: the value their text reads as, whole
// when the text is.
nlohmann::ordered_json FixedNumber(double value, int decimals);
nlohmann::ordered_json SignificantNumber(double value, int digits);
// `json` as findings.json and the compare output are written: indented, UTF-8 (a byte that
// is not, as U+FFFD), ending with a line feed.
std::string DumpJson(const nlohmann::ordered_json& json);
// Bytes in the unit that reads best: "512 B", "3.4 KiB", "12.0 MiB", "1.50 GiB".
std::string BytesText(double bytes);
// A span of time: "45 s", "15 min", "2.5 h".
std::string SpanText(double seconds);
