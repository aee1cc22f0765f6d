/*
 * Works on whole files by path, keeping no handle between calls and reporting failure as false.
 * Data moves in pieces of at most 1 MiB; a write that comes up short fails, while a short read
 * just continues with the rest.
 */
#include "recording/scratch_file.h"

#include "base/fileio.h"
#include "base/filesystem.h"
#include "base/utf8.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>

namespace {

// FILEIO counts in 32 bits, so larger sizes must be split: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
constexpr std::int32_t kChunk = 1 << 20;

bool WriteAll(FILEIO& file, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const auto part = static_cast<std::int32_t>(std::min<std::size_t>(size, kChunk));
        if (file.Write(bytes, part) != part)
            return false;
        bytes += part;
        size -= static_cast<std::size_t>(part);
    }
    return true;
}

} // namespace

bool CreateEmptyFile(const STRING& path) {
    FILEIO file;
    return file.Open(path.GetText(), FILEIO_WRITE | FILEIO_CREATE_ALWAYS) != 0;
}

bool AppendToFile(const STRING& path, const void* data, std::size_t size) {
    return path.GetLength() > 0 && AppendToExistingFile(path.GetText(), data, size);
}

bool WriteNewFile(const STRING& path, const void* data, std::size_t size) {
    FILEIO file;
    if (!file.Open(path.GetText(), FILEIO_WRITE | FILEIO_CREATE_ALWAYS))
        return false;
    if (WriteAll(file, data, size))
        return true;
    // A cut-short file must not pass for a whole one.
    file.Close();
    RemoveFile(path.GetText());
    return false;
}

bool ReadWholeFile(const STRING& path, std::int64_t size, std::string& bytes) {
    // The text of a STRING holds at most this many units.
    constexpr std::int64_t kLargest = (std::numeric_limits<std::int32_t>::max() - 2) / 2;
    // The limit comes to 1073741822 bytes; a size of 0 only needs the file to open.
    if (size < 0 || size > kLargest)
        return false;
    FILEIO file;
    if (!file.Open(path.GetText(), FILEIO_READ | FILEIO_OPEN_EXISTING))
        return false;
    // New bytes go behind what is already there, and this is the length to return to on failure.
    const std::size_t start = bytes.size();
    bytes.resize(start + static_cast<std::size_t>(size));
    std::int64_t done = 0;
    while (done < size) {
        const auto part = static_cast<std::int32_t>(std::min<std::int64_t>(size - done, kChunk));
        const std::int32_t read = file.Read(bytes.data() + start + done, part);
        if (read <= 0) {
            bytes.resize(start);
            return false;
        }
        done += read;
    }
    return true;
}

bool DeleteScratchFile(const STRING& path) {
    return path.GetLength() > 0 && RemoveFile(path.GetText());
}

bool MakeDirectoryOrKeep(const STRING& path) {
    if (path.GetLength() == 0)
        return false;
    if (MakeDirectory(path.GetText()))
        return true;
    // The failure may just mean that the name is taken: a directory there is accepted, a plain
    // file is not. With the error_code, is_directory answers false instead of throwing.
    std::string bytes;
    std::error_code error;
    return EncodeUtf8(path.GetText(), bytes) &&
           std::filesystem::is_directory(std::filesystem::path(bytes), error);
}
