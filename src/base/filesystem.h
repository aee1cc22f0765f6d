#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class STRING;

// The few file-system operations beside FILEIO, on 16-bit paths. Removing and sizing go
// through std::filesystem (filesystem.cpp); the rest is platform code
// (filesystem_posix.cpp, filesystem_win32.cpp), as it notes failures by the platform's own
// error codes, which IsFileFailureWorthTelling sorts.

// Separator between the parts of a path on this platform (slash; backslash on Windows).
extern const char16_t kPathSeparator;

// The process's current directory, without a trailing separator (the root stays "/").
// False, with `out` empty, when it can't be read.
bool GetCurrentDirectoryPath(STRING& out);

// Creates one directory (not its parents). False when it already exists or can't be made.
bool MakeDirectory(const char16_t* path);

// Deletes a file (not a directory).
bool RemoveFile(const char16_t* path);

// Deletes every entry of `folder` that is not a directory (a link itself, never what it
// points to); subfolders and their contents stay. False when the folder can't be read
// or an entry can't be deleted.
bool RemoveFilesIn(const char16_t* folder);

// Deletes an empty directory.
bool RemoveEmptyDirectory(const char16_t* path);

// True when `folder` is a directory holding nothing at all.
bool IsEmptyDirectory(const char16_t* folder);

// The names of the regular files directly in `folder`, in UTF-8; empty when it can't be read.
std::vector<std::string> FileNamesIn(const char16_t* folder);

// Deletes a directory with everything in it (links themselves, never what they point to).
bool RemoveDirectoryTree(const char16_t* path);

// Renames a directory to a name that must not exist yet.
bool RenameDirectory(const char16_t* from, const char16_t* to);

// Appends all `size` bytes to the end of an existing regular file, in one open and
// close and without FILEIO's exclusive lock: for the recorder's scratch files, which
// nobody else writes, thousands of times per minute.
bool AppendToExistingFile(const char16_t* path, const void* data, std::size_t size);

// Creates or empties the regular file and writes all `size` bytes, in one open and close
// and without FILEIO's exclusive lock: for the report's pages and other files of our own.
bool WriteWholeFile(const char16_t* path, const void* data, std::size_t size);

// Appends the first `size` bytes of an existing regular file to `out`; false, with `out`
// as it was, when it is shorter or can't be read.
bool ReadWholeRegularFile(const char16_t* path, std::size_t size, std::string& out);

// Renames a file, replacing an existing target.
bool RenameFile(const char16_t* from, const char16_t* to);

// Size in bytes of a file, or -1 when it is missing or not a regular file.
std::int64_t GetFileSizeBytes(const char16_t* path);
