#pragma once
// Whole-file operations of the recorder, on top of FILEIO (exclusive access).
#include "base/string16.h"
#include <cstddef>
#include <cstdint>
#include <string>

// A new empty file, replacing any old one.
bool CreateEmptyFile(const STRING& path);
// Appends all `size` bytes at the end of an existing file.
bool AppendToFile(const STRING& path, const void* data, std::size_t size);
// Appends the first `size` bytes of an existing file to `bytes`; false, with `bytes` as
// it was, when the file is shorter or unreadable.
bool ReadWholeFile(const STRING& path, std::int64_t size, std::string& bytes);
bool DeleteScratchFile(const STRING& path);

// Creates the directory; one that already exists is accepted.
bool MakeDirectoryOrKeep(const STRING& path);

// Creates (or replaces) the file with exactly these bytes.
bool WriteNewFile(const STRING& path, const void* data, std::size_t size);
