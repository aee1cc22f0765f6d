#include "terminal_text.h"

#include "base/string16.h"
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(TerminalText, ControlCharactersAndBrokenUtf8BecomeQuestionMarks) {
    struct CASE {
        const char* name;
        std::string text;
        std::string shown;
    };
    const CASE cases[] = {
        {"plain text stays", "tarvik.exe 1.2", "tarvik.exe 1.2"},
        {"non-ASCII stays", "b\u00e4r \u20ac \U0001F600", "b\u00e4r \u20ac \U0001F600"},
        {"title change", "\x1b]0;owned\x07", "?]0;owned?"},
        {"clear and colour", "\x1b[2J\x1b[31mred", "?[2J?[31mred"},
        {"tab, CR, LF, NUL", std::string("a\tb\rc\nd\0e", 9), "a?b?c?d?e"},
        {"DEL", "a\x7f", "a?"},
        {"C1 controls U+0080, U+009B (CSI), U+009F", "\u0080x\u009b2J\u009f", "?x?2J?"},
        {"U+00A0 is no control", "\u00a0", "\u00a0"},
        {"raw 8-bit CSI byte",
         "\x9b"
         "2J",
         "?2J"},
        {"cut-off sequence", "a\xe2\x82", "a??"},
        {"overlong slash", "\xc0\xaf", "??"},
        {"surrogate half", "\xed\xa0\x80", "???"},
        {"bidi embeddings and overrides U+202A..U+202E", "a\u202ab\u202ec", "a?b?c"},
        {"bidi isolates U+2066..U+2069", "\u2066x\u2069", "?x?"},
        {"marks beside them stay", "\u200f\u2029\u202f\u2065\u206a",
         "\u200f\u2029\u202f\u2065\u206a"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(TerminalText(c.text), c.shown) << c.name;
}

TEST(TerminalText, SixteenBitTextIsMadeSafeToo) {
    STRING name;
    name.Assign(u"\u001b]2;x\u0007\u009b");
    EXPECT_EQ(TerminalText(name), "?]2;x??");
}

TEST(TerminalText, ColourOnlyOnATerminalThatTakesIt) {
    struct CASE {
        bool terminal;
        const char* no_color;
        const char* term;
        bool colour;
    };
    const CASE cases[] = {
        {true, nullptr, "xterm-256color", true},
        {true, "", "xterm", true},
        {true, "1", "xterm", false},
        {false, nullptr, "xterm", false},
        {true, nullptr, "dumb", false},
        {true, nullptr, nullptr, true},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(WantsColour(c.terminal, c.no_color, c.term), c.colour)
            << c.terminal << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)")
            << " TERM=" << (c.term ? c.term : "(unset)");
}

} // namespace
