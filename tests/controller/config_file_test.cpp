/*
 * Writes small files into a temporary folder, runs ReadConfig and WriteConfig on them, and
 * compares the settings read and the bytes written back. A MONITOR_SETTINGS starts with default
 * values, and a key not found in the file leaves its value alone. WriteConfig works from the file
 * already there: it puts current values into the lines of known keys, appends the missing keys in
 * a fixed order, and keeps the file's encoding and line ends. It goes through a temporary file,
 * whose path the caller gives. The last tests check the two number parsers on their own.
 */
#include "controller/config_file.h"

#include "base/utf8.h"

#include "temp_folder.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Cuts each 16-bit unit down to one char, so only ASCII survives; the UTF-8 test encodes its
// address properly instead.
std::string Narrow(const STRING& text) {
    std::string narrow;
    for (int i = 0; i < text.GetLength(); ++i)
        narrow.push_back(static_cast<char>(text.GetText()[i]));
    return narrow;
}

// Only red_cpu is turned into a number on reading. The others stay text, which is why
// "snap_interval:abc" reads as "abc" and is written back so.
struct SETTINGS_TEXT {
    std::string port, ip, interval;
    int red_cpu;
    std::string priority;
};

SETTINGS_TEXT Read(const MONITOR_SETTINGS& s) {
    return {Narrow(s.port), Narrow(s.ip), Narrow(s.snap_interval), s.red_cpu,
            Narrow(s.tarvik_priority)};
}

// The whole tail for a CR LF file in which no known key was recognised.
const char* const kDefaultsAppended =
    "port:8291\r\nip:127.0.0.1\r\nsnap_interval:1000\r\nredcpu:90\r\ntarvik_priority:100\r\n";

struct CONFIG_CASE {
    const char* name;
    // Written to disk as UTF-16. In the two length cases the key counts too: "ip:" takes three
    // units, so a value of CONFIG_MAX_LINE_LENGTH - 3 just fills the cap and one of - 2 is one
    // unit over it.
    std::u16string file;
    SETTINGS_TEXT read;
    // One char stands for each 16-bit unit of the new file; a byte-order mark shows as "?".
    std::string rewritten;
};

const CONFIG_CASE kCases[] = {
    {"only port",
     u"port:1234\r\n",
     {"1234", "127.0.0.1", "1000", 90, "100"},
     "port:1234\r\nip:127.0.0.1\r\nsnap_interval:1000\r\nredcpu:90\r\ntarvik_priority:100\r\n"},
    {"unterminated last line is read",
     u"ip:10.0.0.2\r\nport:1",
     {"1", "10.0.0.2", "1000", 90, "100"},
     "ip:10.0.0.2\r\nport:1\r\nsnap_interval:1000\r\nredcpu:90\r\ntarvik_priority:100\r\n"},
    {"other case and blank before colon",
     u"Port:1\r\nport :1\r\n",
     {"8291", "127.0.0.1", "1000", 90, "100"},
     kDefaultsAppended},
    {"two colons copied",
     u"ip:10.0.0.1:80\r\n",
     {"8291", "127.0.0.1", "1000", 90, "100"},
     std::string("ip:10.0.0.1:80\r\n") + kDefaultsAppended},
    {"empty key dropped",
     u":8291\r\n",
     {"8291", "127.0.0.1", "1000", 90, "100"},
     kDefaultsAppended},
    {"empty values",
     u"redcpu:\r\nport:\r\n",
     {"", "127.0.0.1", "1000", 0, "100"},
     "redcpu:0\r\nport:\r\nip:127.0.0.1\r\nsnap_interval:1000\r\ntarvik_priority:100\r\n"},
    {"LF ends a line as CR LF does",
     u"port:1\nip:2\r\nredcpu:5\r",
     {"1", "2", "1000", 5, "100"},
     "port:1\r\nip:2\r\nredcpu:5\r\nsnap_interval:1000\r\ntarvik_priority:100\r\n"},
    {"LF alone throughout is written back so",
     u"port:1\nip:2\n",
     {"1", "2", "1000", 90, "100"},
     "port:1\nip:2\nsnap_interval:1000\nredcpu:90\ntarvik_priority:100\n"},
    {"duplicate keys: last wins, each rewritten",
     u"port:1\r\nport:2\r\n",
     {"2", "127.0.0.1", "1000", 90, "100"},
     "port:2\r\nport:2\r\nip:127.0.0.1\r\nsnap_interval:1000\r\nredcpu:90\r\ntarvik_priority:"
     "100\r\n"},
    {"byte-order mark skipped, and kept",
     u"\uFEFFport:1\r\nip:3\r\n",
     {"1", "3", "1000", 90, "100"},
     "?port:1\r\nip:3\r\nsnap_interval:1000\r\nredcpu:90\r\ntarvik_priority:100\r\n"},
    {"a line over the length cap is skipped like an unknown key",
     u"ip:" + std::u16string(CONFIG_MAX_LINE_LENGTH - 2, u'1') + u"\r\nport:7\r\n",
     {"7", "127.0.0.1", "1000", 90, "100"},
     "port:7\r\nip:127.0.0.1\r\nsnap_interval:1000\r\nredcpu:90\r\ntarvik_priority:100\r\n"},
    {"a line of the cap's length is read",
     u"ip:" + std::u16string(CONFIG_MAX_LINE_LENGTH - 3, u'1') + u"\r\n",
     {"8291", std::string(CONFIG_MAX_LINE_LENGTH - 3, '1'), "1000", 90, "100"},
     "ip:" + std::string(CONFIG_MAX_LINE_LENGTH - 3, '1') +
         "\r\nport:8291\r\nsnap_interval:1000\r\nredcpu:90\r\ntarvik_priority:100\r\n"},
    {"foreign lines kept, number read up to a letter",
     u"# note\r\n\r\nhello\r\nredcpu: -75x\r\nsnap_interval:abc\r\nother:1\r\n",
     {"8291", "127.0.0.1", "abc", -75, "100"},
     "# note\r\n\r\nhello\r\nredcpu:-75\r\nsnap_interval:abc\r\nport:8291\r\nip:127.0.0.1\r\n"
     "tarvik_priority:100\r\n"},
};

TEST(ConfigFile, ReadAndRewrite) {
    for (const CONFIG_CASE& c : kCases) {
        TEMP_FOLDER folder;
        const std::u16string path = folder.File("plexa.cfg");
        const std::u16string temporary = folder.File("~plexa.cfg");
        WriteBytes(folder.path / "plexa.cfg", Utf16Bytes(c.file));

        MONITOR_SETTINGS settings;
        ASSERT_TRUE(ReadConfig(settings, path.c_str())) << c.name;
        const SETTINGS_TEXT read = Read(settings);
        EXPECT_EQ(read.port, c.read.port) << c.name;
        EXPECT_EQ(read.ip, c.read.ip) << c.name;
        EXPECT_EQ(read.interval, c.read.interval) << c.name;
        EXPECT_EQ(read.red_cpu, c.read.red_cpu) << c.name;
        EXPECT_EQ(read.priority, c.read.priority) << c.name;

        // The settings go back unchanged into the file they came from, so every difference comes
        // from the rewriting itself.
        ASSERT_TRUE(WriteConfig(settings, path.c_str(), temporary.c_str())) << c.name;
        const std::string bytes = ReadBytes(folder.path / "plexa.cfg");
        EXPECT_EQ(Utf16ToNarrow(bytes), c.rewritten) << c.name;
        // Two bytes for each expected char: the file is still UTF-16.
        EXPECT_EQ(bytes.size(), 2 * c.rewritten.size()) << c.name;
        // The temporary file must be gone after a successful write.
        EXPECT_FALSE(std::filesystem::exists(folder.path / "~plexa.cfg")) << c.name;
    }
}

TEST(ConfigFile, EachValueKnowsTheLineItWasReadFrom) {
    TEMP_FOLDER folder;
    WriteBytes(folder.path / "plexa.cfg",
               Utf16Bytes(u"# note\r\nport:1\r\nip:x\r\nPort:3\r\nport:2\r\n"));
    MONITOR_SETTINGS settings;
    ASSERT_TRUE(ReadConfig(settings, folder.File("plexa.cfg").c_str()));
    EXPECT_EQ(settings.source_line[CONFIG_PORT], 5) << "the last line wins";
    EXPECT_EQ(settings.source_line[CONFIG_IP], 3);
    EXPECT_EQ(settings.source_line[CONFIG_INTERVAL], 0) << "not in the file";
}

TEST(ConfigFile, MissingFileKeepsValuesAndIsWrittenWhole) {
    TEMP_FOLDER folder;
    const std::u16string path = folder.File("plexa.cfg");
    MONITOR_SETTINGS settings;
    // Differs from the default, so a failed read that reset the settings would show.
    settings.ip.Assign(u"10.1.1.1");
    EXPECT_FALSE(ReadConfig(settings, path.c_str()));
    EXPECT_EQ(Narrow(settings.ip), "10.1.1.1");
    ASSERT_TRUE(WriteConfig(settings, path.c_str(), folder.File("~plexa.cfg").c_str()));
    EXPECT_EQ(Utf16ToNarrow(ReadBytes(folder.path / "plexa.cfg")),
              "port:8291\r\nip:10.1.1.1\r\nsnap_interval:1000\r\nredcpu:90\r\n"
              "tarvik_priority:100\r\n");
}

TEST(ConfigFile, UncreatableTemporaryLeavesTheOldFile) {
    TEMP_FOLDER folder;
    const std::string old_bytes = Utf16Bytes(u"port:1\r\n");
    WriteBytes(folder.path / "plexa.cfg", old_bytes);
    // The folder "missing" is never made, so the temporary file cannot be created there.
    const std::u16string temporary = (folder.path / "missing" / "~plexa.cfg").u16string();
    // Holds the default port 8291 and not the file's 1, so any write to the old file would change
    // its bytes.
    MONITOR_SETTINGS settings;
    EXPECT_FALSE(WriteConfig(settings, folder.File("plexa.cfg").c_str(), temporary.c_str()));
    EXPECT_EQ(ReadBytes(folder.path / "plexa.cfg"), old_bytes);
}

// UTF-8 files, as editors write them, read as well and are written back as UTF-8.
TEST(ConfigFile, Utf8FilesReadAndKeptUtf8) {
    struct CASE {
        const char* name;
        std::string file;
        const char* ip;
        std::string rewritten;
    };
    const std::string rest = "snap_interval:1000\nredcpu:90\ntarvik_priority:100\n";
    // The first file has no byte-order mark and must be known as UTF-8 without one; its last line
    // also gets the line end it lacked before anything is appended.
    const CASE cases[] = {
        {"plain, LF, no final end", "ip:b\xC3\xA4r\nport:9", "b\xC3\xA4r",
         "ip:b\xC3\xA4r\nport:9\n" + rest},
        {"with byte-order mark, CR LF", "\xEF\xBB\xBFport:9\r\nip:h\r\n", "h",
         "\xEF\xBB\xBFport:9\r\nip:h\r\nsnap_interval:1000\r\nredcpu:90\r\ntarvik_priority:"
         "100\r\n"},
    };
    for (const CASE& c : cases) {
        TEMP_FOLDER folder;
        const std::u16string path = folder.File("plexa.cfg");
        WriteBytes(folder.path / "plexa.cfg", c.file);
        MONITOR_SETTINGS settings;
        ASSERT_TRUE(ReadConfig(settings, path.c_str())) << c.name;
        EXPECT_EQ(Narrow(settings.port), "9") << c.name;
        std::string ip;
        ASSERT_TRUE(EncodeUtf8(settings.ip.GetText(), ip));
        EXPECT_EQ(ip, c.ip) << c.name;
        // Counts the settings found in the file, here port and ip, and not those left at their
        // defaults.
        EXPECT_EQ(settings.settings_read, 2) << c.name;
        ASSERT_TRUE(WriteConfig(settings, path.c_str(), folder.File("~plexa.cfg").c_str()));
        EXPECT_EQ(ReadBytes(folder.path / "plexa.cfg"), c.rewritten) << c.name;
    }
}

// Recent devices keep their slots' order past gaps and repeats, are written anew after
// the settings (never twice), and the newest connection comes first, once.
TEST(ConfigFile, RecentDevicesReadRememberedAndWrittenBack) {
    TEMP_FOLDER folder;
    const std::u16string path = folder.File("plexa.cfg");
    WriteBytes(folder.path / "plexa.cfg",
               Utf16Bytes(u"recent3:c 3\r\nport:1\r\nrecent1:a 1\r\n# keep\r\nrecent2:a 1\r\n"
                          u"recent9:z 9\r\nrecent5:e 5\r\n"));
    MONITOR_SETTINGS settings;
    ASSERT_TRUE(ReadConfig(settings, path.c_str()));
    // Slot order and not file order: recent1, recent3, recent5. The repeat in recent2 is left out,
    // and recent9 is not taken.
    EXPECT_EQ(settings.recent, (std::vector<std::u16string>{u"a 1", u"c 3", u"e 5"}));

    // Already in the list, so it moves to the front and the length stays three.
    RememberRecentDevice(settings.recent, u"e 5");
    EXPECT_EQ(settings.recent, (std::vector<std::u16string>{u"e 5", u"a 1", u"c 3"}));
    // Ten new devices, h0 to h9, are more than the list holds; the oldest fall off the end.
    for (int i = 0; i < 10; ++i)
        RememberRecentDevice(settings.recent, u"h" + std::u16string(1, char16_t(u'0' + i)) + u" 1");
    ASSERT_EQ(settings.recent.size(), CONFIG_MAX_RECENT);
    EXPECT_EQ(settings.recent.front(), u"h9 1");

    // "x:y 1" would give its line a second colon, and such a line is not read as a setting, so it
    // is not written at all.
    settings.recent = {u"e 5", u"a 1", u"x:y 1"};
    ASSERT_TRUE(WriteConfig(settings, path.c_str(), folder.File("~plexa.cfg").c_str()));
    // The old recent lines are gone from between the others, and the list is numbered anew from 1
    // at the end.
    EXPECT_EQ(Utf16ToNarrow(ReadBytes(folder.path / "plexa.cfg")),
              "port:1\r\n# keep\r\nip:127.0.0.1\r\nsnap_interval:1000\r\nredcpu:90\r\n"
              "tarvik_priority:100\r\nrecent1:e 5\r\nrecent2:a 1\r\n");
}

// Stricter than ParseSettingInteger: digits only, with a value from 0 to 100. "090" passes as 90,
// while " 90" and "9x", which the parser would read as 90 and 9, are turned down.
TEST(ConfigFile, CpuAlarmThresholdIsAWholePercent) {
    const struct {
        const char16_t* text;
        bool usable;
    } cases[] = {{u"0", true},    {u"90", true},   {u"100", true},  {u"090", true},
                 {u"101", false}, {u"abc", false}, {u"", false},    {u"-5", false},
                 {u" 90", false}, {u"9x", false},  {u"1000", false}};
    for (const auto& c : cases) {
        STRING text;
        text.Assign(c.text);
        EXPECT_EQ(IsUsableRedCpu(text), c.usable) << Narrow(text);
    }
}

TEST(ConfigFile, SettingIntegers) {
    struct CASE {
        const char* name;
        const char16_t* text;
        std::int32_t expected;
    };
    // Text without digits gives 0, the same as a written 0. The lowest value is spelled
    // -2147483647 - 1 because 2147483648 does not fit a 32-bit int before the minus is applied.
    const CASE cases[] = {
        {"plain", u"1000", 1000},
        {"leading blanks", u"  \t42", 42},
        {"plus sign", u"+7", 7},
        {"negative", u"-15", -15},
        {"stops at letter", u"12ab", 12},
        {"no digits", u"abc", 0},
        {"empty", u"", 0},
        {"saturates high", u"99999999999", 2147483647},
        {"saturates low", u"-99999999999", -2147483647 - 1},
    };
    for (const CASE& c : cases) {
        STRING text;
        text.Assign(c.text);
        EXPECT_EQ(ParseSettingInteger(text), c.expected) << c.name;
    }
}

} // namespace
