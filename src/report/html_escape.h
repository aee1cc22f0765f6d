#pragma once
// Device-supplied text (process and thread names) made safe for its place in a page.
// Pages are single-byte text: every unit outside ASCII is written as a reference, so
// nothing is lost to the byte reduction and no unit turns into markup on the way.
#include <string>

// HTML text and attribute values: &, <, > and " as entities; control characters but
// the tab and units above 0x7F as numeric character references (a surrogate pair as one).
void AppendHtmlEscaped(std::string& out, const std::u16string& text);

// Inside a double-quoted script string: a backslash before \ and ", < as \u003c,
// control characters and units above 0x7F as \uXXXX.
void AppendScriptEscaped(std::string& out, const std::u16string& text);
