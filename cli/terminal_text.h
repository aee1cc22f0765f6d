#pragma once
// Text that came from outside (device and agent names, file and folder names, settings,
// the command line) made harmless for a terminal before it is printed: each C0 and C1
// control character and DEL (ESC, BEL, CR, LF, tab, U+0080 to U+009F), and each byte
// that is not part of well-formed UTF-8, becomes '?'. Escape sequences can then neither
// retitle, clear nor recolour the terminal of whoever reads the output.
#include <string>
#include <string_view>

class STRING;

std::string TerminalText(const std::string& utf8);
std::string TerminalText(const STRING& text);
std::string TerminalText(std::u16string_view text);
