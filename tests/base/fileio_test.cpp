/*
 * Pins the behaviour of FILEIO on real files: how flag bits decide what Open does, exclusive use,
 * positioning, UTF-16 printing and line reading. The fixture prepares and inspects files through
 * standard streams, so what FILEIO writes is judged by other code. A typical test writes bytes,
 * opens the file through FILEIO, acts on it, closes it and reads the bytes back. The close has to
 * come before the reading, because an open file is not shared.
 */
#include "base/fileio.h"
#include "base/string16.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Every file has two spellings here: Native gives the narrow path for the standard library,
// dir.Path the UTF-16 path for FILEIO. Both must lead to the same file for the checks to mean
// anything.
class FileIoTest : public ::testing::Test {
protected:
    std::string Native(const char* name) const { return dir.Native() + "/" + name; }
    void WriteBytes(const char* name, const std::string& bytes) const {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before FILEIO opens it. Binary mode keeps carriage returns and line feeds as
        // given on Windows.
        std::ofstream(Native(name), std::ios::binary) << bytes;
    }
    // A file that cannot be opened also reads as empty text; absence is checked with Exists.
    std::string ReadBytes(const char* name) const {
        std::ifstream in(Native(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const char* name) const { return std::filesystem::exists(Native(name)); }

    TempDir dir;
};

TEST(FileIoDispositionTest, ModeBitsMapToOredDispositionNumbers) {
    // The low two bits select read and write access and add nothing, so 0x03 gives 0. The other
    // bits each have a number: 0x04 is 2, 0x08 is 1, 0x10 is 4, 0x20 is 3 and 0x40 is 5. Several
    // bits are combined with OR, so 0x0C gives 2 | 1 = 3, the same as 0x20 alone, and 0x14 gives 2
    // | 4 = 6.
    struct Row {
        std::int32_t flags;
        int disposition;
    } rows[] = {
        {0x21, 3}, {0x06, 2}, {0x22, 3}, {0x0A, 1}, {0x12, 4},
        {0x42, 5}, {0x03, 0}, {0x0C, 3}, {0x14, 6}, {0x7C, 7},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FILEIO::Disposition(row.flags), row.disposition) << std::hex << row.flags;
    }
}

TEST_F(FileIoTest, OpenFollowsTheDispositionOfItsFlags) {
    // Dispositions 1 to 5 act like the Win32 values CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING,
    // OPEN_ALWAYS and TRUNCATE_EXISTING. The combined rows follow from the OR: 0x0E gives 2 | 1 =
    // 3 and so opens only an existing file, while 0x16 gives 2 | 4 = 6, which names no way to
    // open. A refused open must leave the old content alone.
    struct Row {
        const char* name;
        std::int32_t flags;
        bool existed;
        int opened;
        const char* content_after; // nullptr: the file must not exist afterwards
    } rows[] = {
        {"read existing, missing", 0x21, false, 0, nullptr},
        {"read existing", 0x21, true, 1, "old"},
        {"write new or replaced, existing", 0x06, true, 1, ""},
        {"write new or replaced, missing", 0x06, false, 1, ""},
        {"write into existing, missing", 0x22, false, 0, nullptr},
        {"write into existing", 0x22, true, 1, "old"},
        {"must not exist, existing", 0x0A, true, 0, "old"},
        {"must not exist, missing", 0x0A, false, 1, ""},
        {"open always, missing", 0x12, false, 1, ""},
        {"open always, existing", 0x12, true, 1, "old"},
        {"truncate existing", 0x42, true, 1, ""},
        {"truncate existing, missing", 0x42, false, 0, nullptr},
        {"truncate without write access", 0x41, true, 0, "old"},
        {"no mode bit", 0x03, true, 0, "old"},
        {"create new | create always is open existing", 0x0E, true, 1, "old"},
        {"create new | create always, missing", 0x0E, false, 0, nullptr},
        {"disposition 6 is refused", 0x16, true, 0, "old"},
    };
    for (const Row& row : rows) {
        const char* name = "target.bin";
        // The rows share one name, so what an earlier row left behind has to go before this row
        // sets up its own state.
        std::filesystem::remove(Native(name));
        if (row.existed) {
            WriteBytes(name, "old");
        }
        FILEIO file;
        EXPECT_EQ(file.Open(dir.Path(name).GetText(), row.flags), row.opened) << row.name;
        EXPECT_EQ(file.IsOpen(), row.opened == 1) << row.name;
        // Runs after refused opens too. The file must be free before it is read below and before
        // the next row removes it.
        file.Close();
        if (row.content_after) {
            EXPECT_EQ(ReadBytes(name), row.content_after) << row.name;
        } else {
            EXPECT_FALSE(Exists(name)) << row.name;
        }
    }
}

TEST_F(FileIoTest, NoSharingWhileOpenAndTheLockedFileKeepsItsContent) {
    WriteBytes("shared.cfg", "content");
    const STRING path = dir.Path("shared.cfg");
    FILEIO first;
    ASSERT_EQ(first.Open(path.GetText(), FILEIO_READ | FILEIO_OPEN_EXISTING), 1);
    FILEIO second;
    EXPECT_EQ(second.Open(path.GetText(), FILEIO_READ | FILEIO_OPEN_EXISTING), 0);
    // These flags empty an existing file, so the refusal has to come before any truncation. Code
    // that truncated while opening and tested for other users afterwards would lose the content
    // checked below.
    EXPECT_EQ(second.Open(path.GetText(), FILEIO_WRITE | FILEIO_CREATE_ALWAYS), 0);
    EXPECT_FALSE(second.IsOpen());
    first.Close(); // Windows lets no reader in before this
    EXPECT_EQ(ReadBytes("shared.cfg"), "content") << "a refused open truncates nothing";
    EXPECT_EQ(second.Open(path.GetText(), FILEIO_READ | FILEIO_OPEN_EXISTING), 1)
        << "a failed open leaves the object reusable";
}

TEST_F(FileIoTest, SecondOpenOnAnOpenObjectFailsAndKeepsTheFirstFile) {
    WriteBytes("a.txt", "AAAA");
    WriteBytes("b.txt", "BBBB");
    FILEIO file;
    ASSERT_EQ(file.Open(dir.Path("a.txt").GetText(), 0x21), 1);
    EXPECT_EQ(file.Open(dir.Path("b.txt").GetText(), 0x21), 0);
    char bytes[4];
    // The four bytes also show that the refused open left the read position at the start of a.txt.
    ASSERT_EQ(file.Read(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "AAAA");
}

TEST_F(FileIoTest, RefusesNullPathsDirectoriesAndUnencodableNames) {
    FILEIO file;
    EXPECT_EQ(file.Open(nullptr, 0x21), 0);
    EXPECT_EQ(file.Open(dir.Path("").GetText(), 0x21), 0) << "a directory is not a file";
    // 0xD800 is half of a surrogate pair and has no UTF-8 form. The flags would create a missing
    // file, so it is the name alone that makes this open fail.
    const char16_t lone_surrogate[] = {u'x', 0xD800, 0};
    EXPECT_EQ(file.Open(lone_surrogate, 0x06), 0);
}

TEST_F(FileIoTest, NonAsciiNamesReachTheDiskAsUtf8) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16; narrow names there are in the ANSI code page";
#endif
    FILEIO file;
    // The escapes are the UTF-8 bytes of an a with diaeresis (c3 a4) and of the euro sign (e2 82
    // ac). Open receives the name in UTF-16 and must encode it to these same bytes, or the lookup
    // below finds nothing.
    ASSERT_EQ(file.Open(dir.Path("d\xc3\xa4t\xc3\xa4\xe2\x82\xac.cfg").GetText(), 0x06), 1);
    EXPECT_TRUE(Exists("d\xc3\xa4t\xc3\xa4\xe2\x82\xac.cfg"));
}

TEST_F(FileIoTest, ReadAndWriteRefuseEmptyRequestsAndClosedFiles) {
    WriteBytes("data", "0123456789");
    FILEIO file;
    char bytes[4] = {};
    EXPECT_EQ(file.Read(bytes, 4), 0) << "closed";
    EXPECT_EQ(file.Write("x", 1), 0) << "closed";
    EXPECT_EQ(file.Seek(0, 0), -1) << "closed";
    EXPECT_EQ(file.SetEnd(), 0) << "closed";
    ASSERT_EQ(file.Open(dir.Path("data").GetText(), 0x21), 1);
    EXPECT_EQ(file.Read(bytes, 0), 0);
    EXPECT_EQ(file.Read(nullptr, 4), 0);
    EXPECT_EQ(file.Read(bytes, -1), 0);
    EXPECT_EQ(file.Write("x", 1), 0) << "opened for reading only";
    EXPECT_EQ(file.SetEnd(), 0) << "opened for reading only";
    EXPECT_EQ(file.Seek(0, 3), -1) << "unknown origin";
    EXPECT_EQ(file.Seek(-1, 0), -1) << "before the start";
    ASSERT_EQ(file.Read(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "0123") << "refused calls did not move the position";
    // Origin 0 is the start and 2 the end. With 10 bytes in the file, -2 from the end is offset 8,
    // so the request for four bytes gets the two that remain. The result 1 means success; it is
    // not the new offset.
    EXPECT_EQ(file.Seek(-2, 2), 1);
    EXPECT_EQ(file.Read(bytes, 4), 2);
    EXPECT_EQ(std::string(bytes, 2), "89");
}

TEST_F(FileIoTest, SeekToTheEndAppendsAndSetEndCuts) {
    WriteBytes("log", "abc");
    FILEIO file;
    // Opening an existing file keeps abc and starts at offset 0, so it is the seek to the end that
    // turns the write into an append.
    ASSERT_EQ(file.Open(dir.Path("log").GetText(), FILEIO_WRITE | FILEIO_OPEN_EXISTING), 1);
    EXPECT_EQ(file.Seek(0, 2), 1);
    EXPECT_EQ(file.Write("def", 3), 3);
    // SetEnd takes no length and cuts at the current position: abcdef with the position at 2
    // becomes ab.
    EXPECT_EQ(file.Seek(2, 0), 1);
    EXPECT_EQ(file.SetEnd(), 1);
    file.Close();
    EXPECT_EQ(ReadBytes("log"), "ab");
}

TEST_F(FileIoTest, PrintfWritesUtf16LittleEndianWithoutTerminatorOrMark) {
    FILEIO file;
    ASSERT_EQ(file.Open(dir.Path("plexa.cfg").GetText(), FILEIO_WRITE | FILEIO_CREATE_ALWAYS), 1);
    file.Printf(u"port:%s\r\n", u"8291");
    file.Printf(u"%s=%i", u"\u20ac", -5);
    // An empty format must add no bytes, not even a terminator.
    file.Printf(u"");
    file.Close();
    // Fifteen UTF-16 units, low byte first: eleven for the first line and four for the second, 30
    // bytes in all. The length is passed because the first zero byte would otherwise end the
    // string. The literal is split before digits, since \0 followed by 2 would be read as one
    // octal escape.
    const std::string expected("p\0o\0r\0t\0:\0"
                               "8\0"
                               "2\0"
                               "9\0"
                               "1\0\r\0\n\0"
                               "\xac\x20=\0-\0"
                               "5\0",
                               30);
    EXPECT_EQ(ReadBytes("plexa.cfg"), expected);
}

TEST_F(FileIoTest, PrintfOnAClosedFileDoesNothing) {
    FILEIO file;
    file.Printf(u"%i", 1); // must not crash
    EXPECT_FALSE(file.IsOpen());
}

// Writes the low byte first whatever the byte order of the host, so U+20AC becomes AC 20. It adds
// neither a byte-order mark nor a terminator.
std::string Utf16(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

TEST_F(FileIoTest, ReadLineEndsLinesAtCarriageReturnsAndSkipsLineFeeds) {
    // Result 1 means that the carriage return was found, 0 that the file ended first. Text before
    // the end is still handed over with 0, as the xyz row shows, so a reader must look at the text
    // before it stops.
    struct Step {
        int result;
        std::u16string line;
    };
    // Sizes in the long rows are in units of two bytes. 2047 letters and the carriage return fill
    // 2048 * 2 = 4096 bytes exactly, so the line feed is the first unit after that border. The row
    // with a lone last byte holds three bytes: one whole unit and half of another.
    struct Row {
        const char* name;
        std::string bytes;
        std::vector<Step> steps;
    } rows[] = {
        {"CR LF lines", Utf16(u"ab\r\ncd\r\n"), {{1, u"ab"}, {1, u"cd"}, {0, u""}}},
        {"CR only", Utf16(u"a\rb\r"), {{1, u"a"}, {1, u"b"}, {0, u""}}},
        {"unterminated last line", Utf16(u"xyz"), {{0, u"xyz"}}},
        {"line feeds anywhere are dropped", Utf16(u"\n\na\n b\r"), {{1, u"a b"}, {0, u""}}},
        {"empty lines", Utf16(u"\r\n\r\n"), {{1, u""}, {1, u""}, {0, u""}}},
        {"byte-order mark stays a character", Utf16(u"\ufeffx\r"), {{1, u"\ufeffx"}}},
        {"non-ASCII", Utf16(u"\u20ac\u00e9\r"), {{1, u"\u20ac\u00e9"}}},
        {"lone last byte is dropped", Utf16(u"a") + "b", {{0, u"a"}}},
        {"empty file", "", {{0, u""}}},
        {"lines longer than a read block",
         Utf16(std::u16string(5000, u'a') + u"\r\n" + std::u16string(9000, u'b') + u"\r"),
         {{1, std::u16string(5000, u'a')}, {1, std::u16string(9000, u'b')}, {0, u""}}},
        {"CR and LF on both sides of a block's end",
         Utf16(std::u16string(2047, u'a') + u"\r\nb\r"),
         {{1, std::u16string(2047, u'a')}, {1, u"b"}, {0, u""}}},
        {"unterminated line longer than a block",
         Utf16(std::u16string(6000, u'z')),
         {{0, std::u16string(6000, u'z')}}},
    };
    for (const Row& row : rows) {
        WriteBytes("lines.txt", row.bytes);
        FILEIO file;
        ASSERT_EQ(file.Open(dir.Path("lines.txt").GetText(), 0x21), 1) << row.name;
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            // Fresh for each step, because ReadLine adds to the text it is given.
            STRING out;
            EXPECT_EQ(file.ReadLine(out, 1), row.steps[i].result) << row.name << " step " << i;
            // A STRING without characters may hold a null pointer, from which a u16string must not
            // be built.
            const std::u16string got = out.GetText() ? out.GetText() : u"";
            EXPECT_EQ(got, row.steps[i].line) << row.name << " step " << i;
        }
    }
}

TEST_F(FileIoTest, ReadLineLeavesThePositionRightAfterTheLine) {
    WriteBytes("lines.txt", Utf16(u"abcdef\r\ngh\rtail"));
    FILEIO file;
    ASSERT_EQ(file.Open(dir.Path("lines.txt").GetText(), 0x21), 1);
    STRING out;
    // The limit of 3 applies to what is stored, not to what is read. The call still runs to the
    // carriage return, so the position ends at 14 bytes: six letters and the return at two bytes
    // each.
    EXPECT_EQ(file.ReadLine(out, 1, 3), 1);
    EXPECT_EQ(std::u16string(out.GetText()), u"abc") << "units past `keep` are not stored";
    char16_t next[2] = {};
    ASSERT_EQ(file.Read(next, 2), 2);
    EXPECT_EQ(next[0], u'\n') << "the byte after the carriage return comes next";
    // Without this, gh would be added behind abc.
    out.Empty();
    EXPECT_EQ(file.ReadLine(out, 1), 1);
    EXPECT_EQ(std::u16string(out.GetText()), u"gh");
}

TEST_F(FileIoTest, ReadLineAppendsAndCountsLines) {
    WriteBytes("lines.txt", Utf16(u"a\rb\rc\r"));
    FILEIO file;
    ASSERT_EQ(file.Open(dir.Path("lines.txt").GetText(), 0x21), 1);
    STRING out;
    out.Assign(u">");
    // With a count of 2 the first carriage return is passed over and not stored, so the two lines
    // join as ab; c stays unread.
    EXPECT_EQ(file.ReadLine(out, 2), 1) << "returns at the second carriage return";
    EXPECT_EQ(std::u16string(out.GetText()), u">ab") << "out is not emptied first";
}

} // namespace
