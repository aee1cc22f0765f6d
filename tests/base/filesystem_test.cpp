/*
 * Checks functions that make, empty, remove, rename and measure files and folders, and the record
 * they keep of the last failure. Standard library calls set up the entries and look at the
 * outcome, so the functions are not judged by their own answers. The working directory, the
 * file-size limit and the signal action belong to the whole process and are put back after use.
 * The failure record outlives a call too, so it is cleared before each step whose cause is
 * checked.
 */
#include "base/fileio.h"
#include "base/filesystem.h"
#include "base/string16.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>
#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

class FileSystemTest : public ::testing::Test {
protected:
    // Narrow path for the standard library; the functions under test get the UTF-16 path of the
    // same entry from dir.Path.
    std::string Native(const char* name) const { return dir.Native() + "/" + name; }
    void WriteBytes(const char* name, const std::string& bytes) const {
        std::ofstream(Native(name), std::ios::binary) << bytes;
    }
    std::string ReadBytes(const char* name) const {
        std::ifstream in(Native(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir dir;
};

// Runs the test body inside `path` and returns to the old directory afterwards.
class InDirectory {
public:
    // The old path is stored before the change. If the change throws, the destructor does not run,
    // and there is nothing to undo.
    explicit InDirectory(const std::string& path) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    // Also runs when an ASSERT leaves the test early. The object is local to the test body, so the
    // process has left the directory before the fixture and its TempDir are destroyed.
    ~InDirectory() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

TEST_F(FileSystemTest, CurrentDirectoryHasNoTrailingSeparator) {
#ifdef _WIN32
    GTEST_SKIP() << "expects a UTF-8 narrow path and '/' separators";
#endif
    const std::string sub = Native("caf\xc3\xa9");
    std::filesystem::create_directory(sub);
    InDirectory inside(sub);
    STRING path;
    ASSERT_TRUE(GetCurrentDirectoryPath(path));
    STRING expected;
    // The expected path is asked from the system instead of taken from sub, since the current
    // directory may be reported with symbolic links resolved and then differs from the path
    // entered.
    DecodeUtf8(std::filesystem::current_path().string().c_str(), expected);
    ASSERT_NE(path.GetText(), nullptr);
    EXPECT_EQ(std::u16string(path.GetText()), std::u16string(expected.GetText()));
    EXPECT_NE(path.GetText()[path.GetLength() - 1], kPathSeparator);
    // Five units: the separator and four letters. The last letter takes two bytes in UTF-8 but one
    // unit in UTF-16, so a path widened byte by byte would fail here.
    EXPECT_EQ(std::u16string(path.GetText() + path.GetLength() - 5), u"/caf\u00e9");
}

TEST_F(FileSystemTest, RootStaysASingleSeparator) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows root is a drive (C:\\)";
#endif
    // The root is the exception to the rule against a trailing separator: cutting it would leave
    // an empty path.
    InDirectory inside("/");
    STRING path;
    ASSERT_TRUE(GetCurrentDirectoryPath(path));
    EXPECT_EQ(std::u16string(path.GetText()), u"/");
}

TEST_F(FileSystemTest, MakeDirectoryCreatesOneLevelOnly) {
    EXPECT_TRUE(MakeDirectory(dir.Path("logs").GetText()));
    EXPECT_TRUE(std::filesystem::is_directory(Native("logs")));
    EXPECT_FALSE(MakeDirectory(dir.Path("logs").GetText())) << "already exists";
    EXPECT_FALSE(MakeDirectory(dir.Path("missing/child").GetText()));
    EXPECT_FALSE(MakeDirectory(nullptr));
}

TEST_F(FileSystemTest, RemoveFileDeletesFilesOnly) {
    WriteBytes("gone.txt", "x");
    EXPECT_TRUE(RemoveFile(dir.Path("gone.txt").GetText()));
    EXPECT_FALSE(std::filesystem::exists(Native("gone.txt")));
    EXPECT_FALSE(RemoveFile(dir.Path("gone.txt").GetText()));
    std::filesystem::create_directory(Native("folder"));
    // Even an empty folder is refused, whereas std::filesystem::remove would delete it.
    EXPECT_FALSE(RemoveFile(dir.Path("folder").GetText()));
}

// A recording folder used again: its files go, links as links, its subfolders and
// whatever a link points to stay.
TEST_F(FileSystemTest, RemoveFilesInLeavesFoldersAndLinkTargets) {
    WriteBytes("log.csv", "x");
    WriteBytes("1f.txt", "y");
    std::filesystem::create_directory(Native("sub"));
    WriteBytes("sub/kept.txt", "z");
    std::filesystem::create_directory(Native("outside"));
    WriteBytes("outside/target.txt", "t");
    std::filesystem::create_directory(Native("folder"));
    std::filesystem::rename(Native("log.csv"), Native("folder/log.csv"));
    std::filesystem::rename(Native("1f.txt"), Native("folder/1f.txt"));
    std::filesystem::rename(Native("sub"), Native("folder/sub"));
#ifndef _WIN32
    std::filesystem::create_symlink(Native("outside/target.txt"), Native("folder/file-link"));
    std::filesystem::create_directory_symlink(Native("outside"), Native("folder/folder-link"));
#endif
    // Both links must go as entries of the folder. Following folder-link would delete target.txt,
    // and entering sub would delete kept.txt; both are looked for below.
    EXPECT_TRUE(RemoveFilesIn(dir.Path("folder").GetText()));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(Native("folder")))
        left.push_back(entry.path().filename().string());
    // directory_iterator promises no order, which does not matter while a single name is expected.
    EXPECT_EQ(left, std::vector<std::string>{"sub"});
    EXPECT_TRUE(std::filesystem::exists(Native("folder/sub/kept.txt")));
    EXPECT_TRUE(std::filesystem::exists(Native("outside/target.txt")));
    EXPECT_FALSE(RemoveFilesIn(dir.Path("missing").GetText()));
    EXPECT_FALSE(RemoveFilesIn(nullptr));
}

TEST_F(FileSystemTest, RemoveEmptyDirectoryRemovesOnlyAnEmptyOne) {
    std::filesystem::create_directory(Native("full"));
    WriteBytes("full/x", "x");
    std::filesystem::create_directory(Native("empty"));
    WriteBytes("file", "x");
    EXPECT_FALSE(RemoveEmptyDirectory(dir.Path("full").GetText()));
    // A path to a plain file is refused, and the next check makes sure that the file survived.
    EXPECT_FALSE(RemoveEmptyDirectory(dir.Path("file").GetText()));
    EXPECT_TRUE(std::filesystem::exists(Native("file")));
    EXPECT_TRUE(RemoveEmptyDirectory(dir.Path("empty").GetText()));
    EXPECT_FALSE(std::filesystem::exists(Native("empty")));
    EXPECT_FALSE(RemoveEmptyDirectory(dir.Path("empty").GetText()));
    EXPECT_FALSE(RemoveEmptyDirectory(nullptr));
}

TEST_F(FileSystemTest, RenameReplacesTheTarget) {
    WriteBytes("~plexa.cfg", "new");
    WriteBytes("plexa.cfg", "old");
    // The target exists, and replacing it has to count as success; the C rename on Windows would
    // fail here.
    EXPECT_TRUE(RenameFile(dir.Path("~plexa.cfg").GetText(), dir.Path("plexa.cfg").GetText()));
    EXPECT_EQ(ReadBytes("plexa.cfg"), "new");
    EXPECT_FALSE(std::filesystem::exists(Native("~plexa.cfg")));
    EXPECT_FALSE(RenameFile(dir.Path("~plexa.cfg").GetText(), dir.Path("plexa.cfg").GetText()));
    EXPECT_FALSE(RenameFile(nullptr, dir.Path("plexa.cfg").GetText()));
}

TEST_F(FileSystemTest, FileSizeInBytesOrMinusOne) {
    WriteBytes("five", "12345");
    WriteBytes("empty", "");
    std::filesystem::create_directory(Native("folder"));
    // -1 means that there is no size to give, which leaves 0 for a file that is really empty. A
    // folder counts as having no size.
    struct Row {
        const char* name;
        std::int64_t size;
    } rows[] = {{"five", 5}, {"empty", 0}, {"missing", -1}, {"folder", -1}};
    for (const Row& row : rows) {
        EXPECT_EQ(GetFileSizeBytes(dir.Path(row.name).GetText()), row.size) << row.name;
    }
    EXPECT_EQ(GetFileSizeBytes(nullptr), -1);
}

#ifndef _WIN32
// Only failures the user can act on are kept to be told; those of normal work are not.
TEST_F(FileSystemTest, FileFailuresKeepOnlyCausesWorthTelling) {
    WriteBytes("file", "x");
    // 300 bytes exceed the 255 that common file systems allow for a single name.
    const std::string long_name(300, 'n');
    struct CASE {
        const char* name;
        std::string path;
        int kept;
    };
    // POSIX mkdir reports EEXIST both for a folder that is already there and for a file in its
    // place. Only the second is kept, as ENOTDIR, so the recorded cause is not always the raw
    // error. A missing parent counts as normal work and leaves 0.
    const CASE cases[] = {
        {"folder exists", ".", 0},
        {"a file in the folder's place", "file", ENOTDIR},
        {"parent missing", "missing/child", 0},
        {"name too long", long_name, ENAMETOOLONG},
        {"a file where a folder should be", "file/child", ENOTDIR},
    };
    for (const CASE& c : cases) {
        // Without this, a cause kept from the row before could pass for this row's.
        ClearFileFailure();
        EXPECT_FALSE(MakeDirectory(dir.Path(c.path.c_str()).GetText())) << c.name;
        EXPECT_EQ(LastFileFailure(), c.kept) << c.name;
    }
    ClearFileFailure();
    FILEIO file;
    EXPECT_EQ(file.Open(dir.Path(long_name.c_str()).GetText(), FILEIO_WRITE | FILEIO_CREATE_ALWAYS),
              0);
    EXPECT_EQ(SystemErrorText(LastFileFailure()), "File name too long");
}

// A write that finds no room: the file-size limit stands in for a full disk.
TEST_F(FileSystemTest, AFailedWriteIsKeptWithItsCause) {
    rlimit old_limit = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Crossing the limit raises SIGXFSZ, whose default action ends the process. While it is
    // ignored, the write fails with EFBIG instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // Only the soft limit is lowered. An ordinary process can raise it again up to the hard limit,
    // but could not undo a lower hard limit.
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ClearFileFailure();
    FILEIO file;
    const bool opened = file.Open(dir.Path("big").GetText(), FILEIO_WRITE | FILEIO_CREATE_ALWAYS);
    // Four bytes fit below the limit and are written, and the remaining six meet it. The result is
    // thus the short count 4, and the cause has to be taken from the failure record.
    const std::int32_t written = file.Write("0123456789", 10);
    file.Close();
    // Results are stored now and checked only once the limit is back, because output of the test
    // run that goes to a file would fall under the same four bytes.
    const int fileio_failure = LastFileFailure();
    // Creates the file that the append needs; an empty one stays within the limit.
    WriteBytes("scratch", "");
    // Makes sure that the EFBIG checked below comes from the append and not from the write before
    // it.
    ClearFileFailure();
    const bool appended = AppendToExistingFile(dir.Path("scratch").GetText(), "0123456789", 10);
    const int append_failure = LastFileFailure();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(opened);
    EXPECT_EQ(written, 4);
    EXPECT_EQ(fileio_failure, EFBIG);
    EXPECT_FALSE(appended);
    EXPECT_EQ(append_failure, EFBIG);
}
#endif

} // namespace
