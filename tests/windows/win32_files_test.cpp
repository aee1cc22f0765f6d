// FILEIO, the file-system helpers and the clock over the Win32 API.
#include "base/fileio.h"
#include "base/filesystem.h"
#include "base/string16.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

// base/filetime.h would clash with <windows.h> (SYSTEMTIME); the one call used here:
std::uint64_t GetSystemTimeAsFileTime();

namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so each one works in a folder of its own and
// fixed names such as plexa.cfg cannot collide.
class Win32FilesTest : public ::testing::Test {
protected:
    Win32FilesTest() {
        std::random_device seed;
        do {
            // create_directory returns false when the folder already exists; another number is
            // then drawn, so the fixture never takes over, and later deletes, a folder that was
            // there before.
            dir = fs::temp_directory_path() / ("vexaro-win-" + std::to_string(seed()));
        } while (!fs::create_directory(dir));
    }
    ~Win32FilesTest() override {
        std::error_code ignored;
        // The overload with an error code is used because an exception must not leave a
        // destructor.
        fs::remove_all(dir, ignored);
    }
    std::u16string Path(const std::u16string& name) const { return (dir / name).u16string(); }

    fs::path dir;
};

TEST_F(Win32FilesTest, OtherOpenersAreShutOutWhileTheFileIsOpen) {
    const std::u16string path = Path(u"plexa.cfg");
    FILEIO file;
    ASSERT_EQ(file.Open(path.c_str(), FILEIO_WRITE | FILEIO_CREATE_ALWAYS), 1);
    struct Case {
        const char* name;
        DWORD access;
    } cases[] = {{"reader", GENERIC_READ}, {"writer", GENERIC_WRITE}};
    for (const Case& c : cases) {
        // This opener permits all kinds of sharing, so a refusal can only be due to what the
        // FILEIO handle denies. Reading and writing are tried separately, as sharing is granted
        // for each on its own.
        const HANDLE other = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), c.access,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(other, INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << c.name;
        if (other != INVALID_HANDLE_VALUE)
            CloseHandle(other);
    }
    EXPECT_FALSE(RenameFile(path.c_str(), Path(u"moved.cfg").c_str())) << "open files stay put";
    file.Close();
    // The same rename succeeds once the file is closed, which shows that the open handle was what
    // blocked it.
    EXPECT_TRUE(RenameFile(path.c_str(), Path(u"moved.cfg").c_str()));
}

// Device names open as devices; a file is refused rather than written to a console or
// a printer port.
TEST_F(Win32FilesTest, DeviceNamesAreNoFiles) {
    for (const char16_t* name : {u"NUL", u"CON", u"CONIN$", u"\\\\.\\NUL"}) {
        FILEIO file;
        // FILEIO_OPEN_EXISTING makes sure that a name taken for an ordinary file would not be
        // created by the test.
        EXPECT_EQ(file.Open(name, FILEIO_READ | FILEIO_OPEN_EXISTING), 0)
            << fs::path(name).string();
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST_F(Win32FilesTest, NamesReachTheDiskAsUtf16) {
    // The last character before the extension lies beyond U+FFFF and takes two UTF-16 units, so
    // the name also shows whether surrogate pairs get through intact.
    const std::u16string name = u"d\u00e4t\u00e4\u20ac\U0001F600.cfg";
    FILEIO file;
    ASSERT_EQ(file.Open(Path(name).c_str(), FILEIO_WRITE | FILEIO_CREATE_NEW), 1);
    file.Printf(u"port:%s\r\n", u"8291");
    file.Close();
    EXPECT_TRUE(fs::exists(dir / name));
    // "port:8291" and the line end are 11 characters of two bytes each, which makes 22; a byte
    // order mark or one-byte text would give another size. The file is closed first so that
    // everything written is counted.
    EXPECT_EQ(GetFileSizeBytes(Path(name).c_str()), 22);
}

TEST_F(Win32FilesTest, CurrentDirectoryUsesBackslashesAndKeepsADriveRoot) {
    EXPECT_EQ(kPathSeparator, u'\\');
    const fs::path old = fs::current_path();
    const fs::path sub = dir / u"caf\u00e9";
    fs::create_directory(sub);
    struct Case {
        const char* name;
        fs::path directory;
        std::u16string expected;
    } cases[] = {
        {"subdirectory", sub, sub.u16string()},
        {"drive root", sub.root_path(), sub.root_name().u16string() + u"\\"},
    };
    for (const Case& c : cases) {
        fs::current_path(c.directory);
        STRING path;
        const bool read = GetCurrentDirectoryPath(path);
        // Switched back before the assertion, which would leave the function at once. The process
        // would otherwise stay in a folder that the fixture could then not delete.
        fs::current_path(old);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(std::u16string(path.GetText()), c.expected) << c.name;
    }
}

TEST_F(Win32FilesTest, RenameReplacesAndMakeDirectoryRefusesAnExistingOne) {
    fs::create_directory(dir / "logs");
    EXPECT_FALSE(MakeDirectory(Path(u"logs").c_str()));
    EXPECT_TRUE(MakeDirectory(Path(u"logs\\[2026-12-16]").c_str()));
    FILEIO file;
    ASSERT_EQ(file.Open(Path(u"~plexa.cfg").c_str(), FILEIO_WRITE | FILEIO_CREATE_ALWAYS), 1);
    // The two files differ in length, 3 bytes against 5, so the size of 3 after the rename proves
    // that the source replaced the target.
    file.Write("new", 3);
    file.Close();
    ASSERT_EQ(file.Open(Path(u"plexa.cfg").c_str(), FILEIO_WRITE | FILEIO_CREATE_ALWAYS), 1);
    file.Write("older", 5);
    file.Close();
    EXPECT_TRUE(RenameFile(Path(u"~plexa.cfg").c_str(), Path(u"plexa.cfg").c_str()));
    EXPECT_EQ(GetFileSizeBytes(Path(u"plexa.cfg").c_str()), 3);
    EXPECT_EQ(GetFileSizeBytes(Path(u"logs").c_str()), -1) << "a directory has no file size";
    EXPECT_TRUE(RemoveFile(Path(u"plexa.cfg").c_str()));
    // The second removal finds nothing and must report that as a failure.
    EXPECT_FALSE(RemoveFile(Path(u"plexa.cfg").c_str()));
}

// The Windows clock counts from 1601; a slip of the epoch shows as centuries.
TEST(Win32Clock, NowAgreesWithTheStandardClock) {
    constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
    const auto since_1970 = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // File time counts in units of 100 ns, so a microsecond is ten of them. The constant is the
    // 134,774 days between the two epochs times 864,000,000,000 units a day. The limit of
    // 50,000,000 units leaves room for the time between the two clock readings.
    const std::int64_t expected = kTicksFrom1601To1970 + since_1970.count() * 10;
    const auto now = static_cast<std::int64_t>(GetSystemTimeAsFileTime());
    EXPECT_LT(std::llabs(now - expected), 50'000'000) << "more than five seconds apart";
}

} // namespace
