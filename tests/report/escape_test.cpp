/*
 * Checks that a process or thread name reaches HTML text and script string literals in the
 * escaping each place needs. The first test calls the two append functions directly on a table of
 * names; the others generate a report in a scratch directory and search the written files for the
 * exact bytes, CR LF line ends included.
 */
#include "report/html_escape.h"

#include "report_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace report_test;

TEST(Escape, NamesForEachPlace) {
    struct ROW {
        const char* name;
        std::u16string text;
        std::string html;
        std::string script;
    };
    // HTML output goes by code point and script output by UTF-16 unit: U+1F600 becomes the single
    // number 128512 in HTML but the pair d83d, de00 in script. A lone surrogate has no character
    // to name, so HTML gets 65533 (U+FFFD) while script keeps the unit as it is. A tab stays raw
    // in HTML and is escaped in script.
    const ROW rows[] = {
        {"plain", u"explorer.exe", "explorer.exe", "explorer.exe"},
        {"markup", u"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c'", "a\\u003cb>&\\\"c'"},
        {"backslash", u"\\Windows\\x", "\\Windows\\x", "\\\\Windows\\\\x"},
        {"script end", u"</script>", "&lt;/script&gt;", "\\u003c/script>"},
        {"latin and euro", u"caf\u00e9 \u20ac", "caf&#233; &#8364;", "caf\\u00e9 \\u20ac"},
        // Units whose low byte is markup must not turn into it.
        {"low byte is <", u"\u013c\u0122", "&#316;&#290;", "\\u013c\\u0122"},
        {"surrogate pair", u"\U0001F600", "&#128512;", "\\ud83d\\ude00"},
        {"lone surrogate", std::u16string(1, char16_t(0xD800)), "&#65533;", "\\ud800"},
        {"line breaks", u"a\r\nb\t", "a&#13;&#10;b\t", "a\\u000d\\u000ab\\u0009"},
    };
    for (const ROW& row : rows) {
        std::string html;
        AppendHtmlEscaped(html, row.text);
        EXPECT_EQ(html, row.html) << row.name;
        std::string script;
        AppendScriptEscaped(script, row.text);
        EXPECT_EQ(script, row.script) << row.name;
    }
}

TEST(Escape, ThreadPageCarriesTheNameEscapedInEveryPlace) {
    SCRATCH_DIRECTORY scratch;
    REPORT_INPUT input(scratch.path);
    input.Add({5, 0, u"x>y", u"", 0, 0, {}});
    input.Add({5, 6, u"x>y", u"a<b&\"c\\d", 2, 0, {}});
    ASSERT_TRUE(input.Generate(nullptr, nullptr));
    const std::string page = ReadBytes(scratch.path / "pid5-tid6.html");
    EXPECT_NE(WrittenBoxes(scratch.path)
                  .find(">x&gt;y [pid:5] a&lt;b&amp;&quot;c\\d [tid:6] [priority:2]</option>"),
              std::string::npos);
    // In the script the closing angle bracket stays raw, while the opening one, the quote and the
    // backslash are escaped; the four backslashes here are two in the page.
    EXPECT_NE(page.find("plot.title = \"x>y [pid:5] a\\u003cb&\\\"c\\\\d [tid:6] [priority:2]\";"),
              std::string::npos);
    EXPECT_NE(page.find("<br/><b>\r\nx&gt;y [pid:5] a&lt;b&amp;&quot;c\\d [tid:6] "
                        "[priority:2]</b><br/>"),
              std::string::npos);
}

} // namespace

namespace {

using namespace report_test;

// A name's own line breaks must not add line ends to the page, nor break its script.
TEST(Escape, LineBreaksInNamesLeaveThePageLinesAlone) {
    SCRATCH_DIRECTORY scratch;
    REPORT_INPUT input(scratch.path);
    input.Add({5, 0, u"two\nlines\r", u"", 0, 0, {}});
    ASSERT_TRUE(input.Generate(nullptr, nullptr));
    const std::string page = ReadBytes(scratch.path / "pid5.html");
    EXPECT_NE(page.find("plot.title = \"two\\u000alines\\u000d [pid:5]\";"), std::string::npos);
    EXPECT_NE(page.find("<br/><b>\r\ntwo&#10;lines&#13; [pid:5]</b><br/>"), std::string::npos);
    for (std::size_t at = page.find('\n'); at != std::string::npos; at = page.find('\n', at + 1))
        ASSERT_EQ(page[at - 1], '\r') << "at " << at;
    // A line end translated twice would give CR CR LF, which the loop above accepts because its LF
    // still follows a CR.
    EXPECT_EQ(page.find("\r\r"), std::string::npos);
}

} // namespace
