#pragma once
// Columns that text takes on a terminal. A table of our own rather than wcwidth, whose
// answer depends on the locale (0 or -1 for every non-ASCII character under "C"), so that
// the table lines up the same wherever the tool runs: two columns for East Asian Wide and
// Fullwidth characters and for emoji shown as pictures, none for combining marks,
// variation selectors and zero-width characters, one for everything else.
#include <string>
#include <string_view>

int CodePointWidth(char32_t code_point);

// Decodes the UTF-8 sequence at `at` (a byte not starting one counts as itself) and
// moves `at` past it.
char32_t NextCodePoint(std::string_view utf8, std::size_t& at);

// The columns of well-formed UTF-8 text.
int DisplayWidth(std::string_view utf8);
