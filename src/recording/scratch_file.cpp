#include "recording/scratch_file.h"

#include "base/fileio.h"
#include "base/filesystem.h"
#include "base/utf8.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>

bool CreateEmptyFile(const STRING& path) {
    return path.GetLength() > 0 && WriteWholeFile(path.GetText(), "", 0);
}

bool AppendToFile(const STRING& path, const void* data, std::size_t size) {
    return path.GetLength() > 0 && AppendToExistingFile(path.GetText(), data, size);
}

bool WriteNewFile(const STRING& path, const void* data, std::size_t size) {
    if (path.GetLength() == 0)
        return false;
    if (WriteWholeFile(path.GetText(), data, size))
        return true;
    // A cut-short file must not pass for a whole one.
    RemoveFile(path.GetText());
    return false;
}

bool ReadWholeFile(const STRING& path, std::int64_t size, std::string& bytes) {
    // The text of a STRING holds at most this many units.
    constexpr std::int64_t kLargest = (std::numeric_limits<std::int32_t>::max() - 2) / 2;
    if (size < 0 || size > kLargest || path.GetLength() == 0)
        return false;
    return ReadWholeRegularFile(path.GetText(), static_cast<std::size_t>(size), bytes);
}

bool DeleteScratchFile(const STRING& path) {
    return path.GetLength() > 0 && RemoveFile(path.GetText());
}

bool MakeDirectoryOrKeep(const STRING& path) {
    if (path.GetLength() == 0)
        return false;
    if (MakeDirectory(path.GetText()))
        return true;
    std::string bytes;
    std::error_code error;
    return EncodeUtf8(path.GetText(), bytes) &&
           std::filesystem::is_directory(std::filesystem::path(bytes), error);
}
