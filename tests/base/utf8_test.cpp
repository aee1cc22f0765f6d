/*
 * Checks the conversion between UTF-8 bytes and 16-bit text in both directions, including bytes
 * that are not valid UTF-8.
 */
#include "base/string16.h"
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Test, ConvertsBothWays) {
    // A byte that cannot be decoded becomes 0xDC00 plus its value, so 0xFF is kept as 0xDCFF and
    // encoding gives the same byte back. The bytes of a broken sequence are kept one by one: E2 82
    // becomes DCE2 DC82.
    struct Row {
        const char* name;
        std::u16string text;
        std::string bytes;
    } rows[] = {
        {"ASCII", u"logs/a.txt", "logs/a.txt"},
        {"two bytes", u"caf\u00e9", "caf\xc3\xa9"},
        {"three bytes", u"\u20ac", "\xe2\x82\xac"},
        {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"undecodable byte",
         u"a\xdcff"
         u"b",
         "a\xff"
         "b"},
        {"truncated sequence", u"\xdce2\xdc82", "\xe2\x82"},
        {"overlong form", u"\xdcc0\xdcaf", "\xc0\xaf"},
    };
    for (const Row& row : rows) {
        std::string bytes;
        ASSERT_TRUE(EncodeUtf8(row.text.c_str(), bytes)) << row.name;
        EXPECT_EQ(bytes, row.bytes) << row.name;
        STRING text;
        DecodeUtf8(row.bytes.c_str(), text);
        EXPECT_EQ(std::u16string(text.GetText() ? text.GetText() : u""), row.text) << row.name;
    }
}

TEST(Utf8Test, RefusesTextThatNamesNoBytes) {
    const char16_t lone_high[] = {u'a', 0xD83D, u'b', 0};
    // 0xDC10 would stand for byte 0x10, which is ASCII and decodes as itself, so it is refused.
    const char16_t lone_low[] = {0xDC10, 0};
    std::string bytes;
    EXPECT_FALSE(EncodeUtf8(lone_high, bytes));
    EXPECT_FALSE(EncodeUtf8(lone_low, bytes));
    EXPECT_FALSE(EncodeUtf8(nullptr, bytes));
    EXPECT_TRUE(EncodeUtf8(u"", bytes));
    EXPECT_EQ(bytes, "");
}

} // namespace
