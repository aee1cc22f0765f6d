/*
 * Exercises a 16-bit string class whose capacity is counted in bytes and whose text pointer is
 * null in a new or emptied object. The tests go from construction through assigning, appending,
 * narrowing and formatting to splitting, and they share no state. Much of the arithmetic rests on
 * one rule: n characters need 2 * n + 2 bytes, the last two for the terminator.
 */
#include "base/string16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A null text pointer becomes an empty string here, because std::u16string must not be built from
// null.
std::u16string Text(const STRING& s) {
    return s.GetText() ? std::u16string(s.GetText()) : std::u16string();
}

std::u16string Repeat(char16_t c, int n) {
    return std::u16string(static_cast<std::size_t>(n), c);
}

TEST(StringTest, NewStringIsEmptyWithA64ByteBuffer) {
    STRING s;
    EXPECT_EQ(s.GetText(), nullptr);
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetCapacity(), 64);
}

TEST(StringTest, AssignGrowsToMultiplesOf256AndNeverShrinks) {
    // Capacity starts at 64 bytes and grows to a multiple of 256. 31 characters need 64 bytes and
    // still fit; 32 need 66 and get 256; 128 need 258 and get 512.
    struct Row {
        int length;
        int capacity;
    } rows[] = {{1, 64}, {31, 64}, {32, 256}, {127, 256}, {128, 512}, {383, 768}};
    for (const Row& row : rows) {
        STRING s;
        const std::u16string text = Repeat(u'x', row.length);
        EXPECT_EQ(s.Assign(text.c_str()), 2 * row.length + 2) << "length " << row.length;
        EXPECT_EQ(s.GetCapacity(), row.capacity) << "length " << row.length;
        EXPECT_EQ(Text(s), text) << "length " << row.length;
    }
    STRING s;
    s.Assign(Repeat(u'y', 200).c_str());
    s.Assign(u"short");
    EXPECT_EQ(s.GetCapacity(), 512);
    s.Empty();
    EXPECT_EQ(s.GetCapacity(), 512);
    EXPECT_EQ(s.GetText(), nullptr);
}

TEST(StringTest, AssignEdgeCases) {
    STRING s;
    s.Assign(u"keep me");
    // A result of 0 does not tell whether the text is gone: here it stays, while null, an empty
    // text or a count of 0 also return 0 but clear the target.
    EXPECT_EQ(s.Assign(s.GetText()), 0) << "self-assignment is a no-op";
    EXPECT_EQ(Text(s), u"keep me");

    s.Assign(u"abcdef");
    s.Assign(s.GetText() + 2, 3); // a part of itself
    EXPECT_EQ(Text(s), u"cde");

    s.Assign(u"abc");
    EXPECT_EQ(s.Assign(nullptr), 0);
    EXPECT_EQ(s.GetLength(), 0);
    s.Assign(u"abc");
    EXPECT_EQ(s.Assign(u""), 0);
    EXPECT_EQ(s.GetLength(), 0);
    s.Assign(u"abc");
    EXPECT_EQ(s.Assign(u"abc", 0), 0);
    EXPECT_EQ(s.GetLength(), 0);
}

TEST(StringTest, ExplicitCountIsTrustedAndCopyStopsAtTheInnerTerminator) {
    const char16_t with_zero[] = {u'a', u'b', 0, u'c', u'd', 0};
    STRING s;
    // The return value counts bytes with the terminator: 2 * 5 + 2 = 12. The zero at index 2
    // counts like the other characters.
    EXPECT_EQ(s.Assign(with_zero, 5), 12);
    EXPECT_EQ(s.GetLength(), 5);
    EXPECT_EQ(s.GetText()[3], u'c');
    STRING copy;
    copy.Assign(u"old");
    // Copying goes up to the first zero, so the length drops from 5 to 2; the copy constructor
    // below behaves the same.
    copy = s;
    EXPECT_EQ(copy.GetLength(), 2);
    EXPECT_EQ(Text(copy), u"ab");
    const STRING constructed(s);
    EXPECT_EQ(constructed.GetLength(), 2);
    copy = STRING();
    EXPECT_EQ(copy.GetLength(), 0) << "copy of an empty STRING empties the target";
}

TEST(StringTest, AppendGrowsToTheExactRequestRounded) {
    STRING s;
    s.Assign(Repeat(u'a', 30).c_str());
    EXPECT_EQ(s.Append(u"b"), 1);
    EXPECT_EQ(s.GetCapacity(), 64) << "31 characters still fit";
    EXPECT_EQ(s.Append(u"cd"), 2);
    EXPECT_EQ(s.GetCapacity(), 256);
    EXPECT_EQ(Text(s), Repeat(u'a', 30) + u"bcd");
    EXPECT_EQ(s.Append(nullptr), 0);
    EXPECT_EQ(s.Append(u""), 0);
    EXPECT_EQ(s.Append(u"xyz", 0), 0);
    EXPECT_EQ(s.Append(u"xyz", 2), 2);
    EXPECT_EQ(Text(s), Repeat(u'a', 30) + u"bcdxy");
}

TEST(StringTest, AppendOfItselfSurvivesTheGrowth) {
    STRING s;
    s.Assign(Repeat(u'q', 20).c_str());
    s.Append(s.GetText()); // 40 characters: the buffer is replaced while reading from it
    EXPECT_EQ(Text(s), Repeat(u'q', 40));
}

TEST(StringTest, AppendCharGrowsWhenTheLastFreeSlotWouldBeUsed) {
    STRING s;
    int grown_at = -1;
    for (int i = 0; i < 600; ++i) {
        const int before = s.GetCapacity();
        EXPECT_EQ(s.AppendChar(static_cast<char16_t>(u'a' + i % 26)), i + 1);
        if (s.GetCapacity() != before) {
            // Growth asks for 4 bytes more than the present capacity and rounds up: 64 becomes (64
            // + 4 + 255) / 256 * 256 = 256, then 512, 768, 1024 and 1280.
            EXPECT_EQ(s.GetCapacity(), (before + 4 + 255) / 256 * 256) << "at length " << i;
            if (grown_at < 0) {
                grown_at = i;
            }
        }
        ASSERT_EQ(s.GetText()[s.GetLength()], 0);
        ASSERT_GE(s.GetCapacity(), 2 * s.GetLength() + 2);
    }
    // 31 characters and the terminator would fill the 64 bytes exactly, yet AppendChar grows
    // already then, unlike Append, which keeps 64 for the same length.
    EXPECT_EQ(grown_at, 30) << "the 31st character grows a new STRING";
    EXPECT_EQ(s.GetCapacity(), 1280);
}

TEST(StringTest, AppendCharAfterAFullBufferKeepsTheText) {
    STRING s;
    s.Assign(Repeat(u'z', 31).c_str());
    EXPECT_EQ(s.AppendChar(u'!'), 32);
    EXPECT_EQ(s.GetCapacity(), 256);
    EXPECT_EQ(Text(s), Repeat(u'z', 31) + u"!");
}

TEST(StringTest, AnsiWideningAndNarrowingWorkByteForByte) {
    STRING s;
    EXPECT_EQ(s.AssignAnsi("abcdef", 3), 8);
    EXPECT_EQ(Text(s), u"abc");
    s.AssignAnsi("\x80\xe9\xff");
    EXPECT_EQ(Text(s), u"\u0080\u00e9\u00ff") << "no code page applied";
    s.AssignAnsi("");
    EXPECT_EQ(s.GetLength(), 0);

    // Narrowing keeps the low byte of each character: 0x20AC becomes 0xAC.
    s.Assign(u"\u00e9\u20ac.");
    const char* narrow = s.GetAnsi();
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(std::string(narrow), std::string("\xe9\xac."));
    STRING empty;
    ASSERT_NE(empty.GetAnsi(), nullptr);
    EXPECT_EQ(empty.GetAnsi()[0], 0);
}

TEST(StringTest, FormatSizesTheBufferFromTheEstimate) {
    STRING s;
    const std::u16string long_text = Repeat(u'w', 1000);
    // The result is the character count. The text itself needs 2002 bytes, which would round to
    // 2048; a capacity of 2304 shows that the estimate of 2068 bytes decides.
    EXPECT_EQ(s.Format(u"%s", long_text.c_str()), 1000);
    EXPECT_EQ(s.GetCapacity(), 2304); // 2 * (2 + 1030) + 4 rounded up
    EXPECT_EQ(Text(s), long_text);
}

TEST(StringTest, FormatEdgeCases) {
    STRING s;
    s.Assign(u"previous");
    EXPECT_EQ(s.Format(u""), 0);
    EXPECT_EQ(s.Format(nullptr), 0);
    EXPECT_EQ(Text(s), u"previous") << "an empty format keeps the content";

    EXPECT_EQ(s.Format(u"[%s]", static_cast<const char16_t*>(nullptr)), 8);
    EXPECT_EQ(Text(s), u"[(null)]");
    STRING empty;
    s.Format(u"<%s>", empty);
    EXPECT_EQ(Text(s), u"<(null)>") << "an empty STRING passes its null text on";

    s.Format(u"100%");
    EXPECT_EQ(Text(s), u"100");
}

TEST(StringTest, FormatMayReadItsOwnText) {
    STRING s;
    s.Assign(u"abc");
    // Both arguments draw on the text that the result replaces, so it must not be overwritten
    // before they are read.
    s.Format(u"%s-%s", s, s.GetText() + 1);
    EXPECT_EQ(Text(s), u"abc-bc");

    s.Assign(u"%i+%s");
    s.Format(s.GetText(), 100, Repeat(u'z', 300).c_str()); // the buffer grows under the format
    EXPECT_EQ(Text(s), u"100+" + Repeat(u'z', 300));
}

TEST(StringTest, SplitFromTheEnd) {
    // Split reads from the end and fills the slots from the last one down. count goes in as the
    // number of slots and comes out as the number of delimiters met. The result is the index of
    // the last unread character, or -1 when the text is used up: in abc:d:e the second delimiter
    // met sits at index 3, so 2 is returned and abc stays unread.
    struct Row {
        const char16_t* name;
        const char16_t* text;
        const char16_t* delimiters;
        int slots;
        std::u16string part0, part1;
        int count;
        int result;
    } rows[] = {
        {u"key and value", u"port:8291", u":", 2, u"port", u"8291", 1, -1},
        {u"more parts than slots", u"a:b:c", u":", 2, u"b", u"c", 2, 0},
        {u"empty value", u"key:", u":", 2, u"key", u"", 1, -1},
        {u"empty key keeps part 0", u":value", u":", 2, u"old0", u"value", 1, -1},
        {u"no delimiter", u"plain", u":", 2, u"old0", u"plain", 0, -1},
        {u"two delimiter kinds", u"x[12]", u"[]", 2, u"12", u"", 2, 0},
        {u"stop at the first character", u":a:b", u":", 2, u"a", u"b", 2, -1},
        {u"long left part", u"abc:d:e", u":", 2, u"d", u"e", 2, 2},
    };
    for (const Row& row : rows) {
        STRING s;
        s.Assign(row.text);
        STRING parts[2];
        // Old texts in both slots show which ones Split leaves alone: with an empty key, part 0
        // keeps old0.
        parts[0].Assign(u"old0");
        parts[1].Assign(u"old1");
        std::int32_t count = row.slots;
        EXPECT_EQ(s.Split(row.delimiters, parts, count), row.result)
            << std::string(row.name, row.name + std::char_traits<char16_t>::length(row.name));
        EXPECT_EQ(count, row.count) << "count";
        EXPECT_EQ(Text(parts[0]), row.part0) << "part 0";
        EXPECT_EQ(Text(parts[1]), row.part1) << "part 1";
    }
}

TEST(StringTest, SplitRefusals) {
    STRING s;
    STRING parts[2];
    std::int32_t count = 2;
    EXPECT_EQ(s.Split(u":", parts, count), 0);
    EXPECT_EQ(count, 0) << "an empty STRING reports no delimiters";
    s.Assign(u"a:b");
    count = 2;
    EXPECT_EQ(s.Split(u":", nullptr, count), 0);
    EXPECT_EQ(count, 2);
    count = 0;
    EXPECT_EQ(s.Split(u":", parts, count), 0);
    EXPECT_EQ(count, 0);
}

} // namespace
