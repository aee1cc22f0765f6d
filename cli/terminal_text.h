#pragma once
// Text that came from outside (device and agent names, file and folder names, settings,
// the command line) made harmless for a terminal before it is printed: each C0 and C1
// control character and DEL (ESC, BEL, CR, LF, tab, U+0080 to U+009F), and each byte
// that is not part of well-formed UTF-8, becomes '?'. Escape sequences can then neither
// retitle, clear nor recolour the terminal of whoever reads the output. So does each
// bidirectional embedding, override and isolate (U+202A to U+202E, U+2066 to U+2069),
// which would make the terminal show the rest of the line reversed.
#include <string>
#include <string_view>

class STRING;

std::string TerminalText(const std::string& utf8);
std::string TerminalText(const STRING& text);
std::string TerminalText(std::u16string_view text);

// Whether output to a stream may be coloured: only a terminal, not one whose TERM is
// "dumb", and not when NO_COLOR is set to anything but the empty text (no-color.org).
bool WantsColour(bool terminal, const char* no_color, const char* term);
