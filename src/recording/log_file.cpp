#include "recording/log_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

// Pieces that stay in the cache: fresh megabytes cost a page fault per 4 KiB.
constexpr std::int32_t kCopyChunk = 256 << 10;
constexpr std::size_t kWriteChunk = std::size_t{1} << 24;

// `text` as UTF-16LE bytes: its own storage on a little-endian machine, else `scratch`.
std::string_view LittleEndianBytes(const std::u16string& text, std::string& scratch) {
    if constexpr (std::endian::native == std::endian::little) {
        return {reinterpret_cast<const char*>(text.data()), text.size() * 2};
    } else {
        scratch.clear();
        for (char16_t unit : text) {
            scratch.push_back(static_cast<char>(unit));
            scratch.push_back(static_cast<char>(unit >> 8));
        }
        return scratch;
    }
}

} // namespace

bool LOG_FILE::OpenForWriting(const STRING& path) {
    if (path.GetLength() == 0)
        return false;
    // An existing file is opened with its content kept, since a merge appends behind the header
    // already there; creating comes second because it would empty the file.
    return file.Open(path.GetText(), FILEIO_WRITE | FILEIO_OPEN_EXISTING) ||
           file.Open(path.GetText(), FILEIO_WRITE | FILEIO_CREATE_ALWAYS);
}

bool LOG_FILE::OpenForAppend(const STRING& path) {
    return OpenForWriting(path) && file.Seek(0, 2) == 1;
}

bool LOG_FILE::OpenForReading(const STRING& path) {
    return path.GetLength() > 0 && file.Open(path.GetText(), FILEIO_READ | FILEIO_OPEN_EXISTING);
}

bool LOG_FILE::WriteBytes(const void* bytes, std::size_t size) {
    const char* next = static_cast<const char*>(bytes);
    last_written = 0;
    while (size > 0) {
        const auto part = static_cast<std::int32_t>(std::min(size, kWriteChunk));
        const std::int32_t put = file.Write(next, part);
        // Counts a short write too, across all parts, so that TakeBackPartialWrite knows how far
        // to go back.
        last_written += static_cast<std::size_t>(put > 0 ? put : 0);
        if (put != part)
            return false;
        next += part;
        size -= static_cast<std::size_t>(part);
    }
    return true;
}

bool LOG_FILE::WriteText(const std::u16string& text) {
    std::string scratch;
    const std::string_view bytes = LittleEndianBytes(text, scratch);
    return WriteBytes(bytes.data(), bytes.size());
}

void LOG_FILE::BufferRows(std::size_t bytes) {
    buffer_limit = bytes;
    // Room for the limit and the row that crosses it, made once: growing by doubling
    // would touch fresh pages at every flush's first rows.
    waiting.reserve(bytes + bytes / 4);
}

// On a file already open both arguments are ignored, so a caller can ask before each row.
bool LOG_FILE::KeepAppending(const STRING& path, bool buffer_rows) {
    if (IsOpen())
        return true;
    if (!OpenForAppend(path))
        return false;
    if (buffer_rows)
        BufferRows(kRowBuffer);
    return true;
}

bool LOG_FILE::Close() {
    const bool flushed = Flush();
    file.Close();
    buffer_limit = 0;
    return flushed;
}

bool LOG_FILE::Flush() {
    if (waiting.empty())
        return true;
    const bool written = WriteBytes(waiting.data(), waiting.size()) || TakeBackPartialWrite();
    // Rows that failed to write are dropped, not retried; the false result is their only trace.
    waiting.clear();
    return written;
}

bool LOG_FILE::WriteRowOrWait(const char* bytes, std::size_t size) {
    if (buffer_limit == 0)
        return WriteBytes(bytes, size) || TakeBackPartialWrite();
    waiting.append(bytes, size);
    // True may mean only that the row is waiting; a failure to write it then shows in a later
    // row's result or in Close.
    return waiting.size() < buffer_limit || Flush();
}

bool LOG_FILE::WriteRow(const std::u16string& row) {
    std::string scratch;
    const std::string_view bytes = LittleEndianBytes(row, scratch);
    return WriteRowOrWait(bytes.data(), bytes.size());
}

bool LOG_FILE::WriteRowBytes(const std::string& row) {
    return WriteRowOrWait(row.data(), row.size());
}

bool LOG_FILE::RewriteBytes(const std::string& bytes) {
    // The cut comes last: 80 new bytes over 100 old ones would otherwise leave 20 stale bytes at
    // the end.
    return file.Seek(0, 0) == 1 && WriteBytes(bytes.data(), bytes.size()) && file.SetEnd() != 0;
}

// Always false, so callers can chain it after a failed write. If 60 bytes of a 100-byte row got
// out, it steps back 60 and ends the file there, leaving whole rows only. The size check keeps the
// negated offset within 32 bits.
bool LOG_FILE::TakeBackPartialWrite() {
    if (last_written > 0 && last_written <= kWriteChunk &&
        file.Seek(-static_cast<std::int32_t>(last_written), 1) == 1)
        file.SetEnd();
    return false;
}

bool LOG_FILE::AppendText(const char16_t* text) {
    return file.Seek(0, 2) == 1 && WriteText(std::u16string(text));
}

bool LOG_FILE::Rewrite(const std::u16string& text) {
    return file.Seek(0, 0) == 1 && WriteText(text) && file.SetEnd() != 0;
}

bool LOG_FILE::ReplaceTail(std::size_t kept, const std::u16string& text) {
    std::string scratch;
    return ReplaceTailBytes(kept, LittleEndianBytes(text, scratch));
}

bool LOG_FILE::ReplaceTailBytes(std::size_t kept, std::string_view bytes) {
    if (kept > static_cast<std::size_t>(INT32_MAX))
        return false;
    return file.Seek(static_cast<std::int32_t>(kept), 0) == 1 &&
           WriteBytes(bytes.data(), bytes.size()) && file.SetEnd() != 0;
}

bool LOG_FILE::AppendAllOf(LOG_FILE& source) {
    if (file.Seek(0, 2) != 1)
        return false;
    // Inside the system where it can: the bytes are not copied into the process and out.
    for (;;) {
        const std::int64_t copied = file.CopyFrom(source.file, kWriteChunk);
        if (copied == 0)
            return true;
        if (copied == -2)
            return false;
        // The system can't do the copy; the loop below goes on without repositioning either file.
        if (copied == -1)
            break;
    }
    const auto chunk = std::make_unique_for_overwrite<char[]>(kCopyChunk);
    for (;;) {
        const std::int32_t read = source.file.Read(chunk.get(), kCopyChunk);
        if (read <= 0)
            return true;
        if (!WriteBytes(chunk.get(), static_cast<std::size_t>(read)))
            return false;
    }
}

STRING CompanionPath(const STRING& log_path) {
    STRING path = log_path;
    path.Append(u"~");
    return path;
}
