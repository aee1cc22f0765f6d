#pragma once
#include "base/fileio.h"
#include "base/filesystem.h"
#include "base/piece_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

// Lines of a UTF-16LE (char16_t) or UTF-8 (char) file, read in pieces, without their
// CR LF. Only the line being read is held.
template <typename Unit> class LINE_READER {
public:
    using TEXT = std::basic_string<Unit>;

    bool Open(const std::u16string& path) {
        size = GetFileSizeBytes(path.c_str());
        if (file.Open(path.c_str(), FILEIO_READ | FILEIO_OPEN_EXISTING) == 0 || !file.IsOpen())
            return false;
        pieces.Start(file, size);
        return true;
    }

    // A read gave nothing before the file's size taken at Open was read: what was read
    // is not the whole file.
    bool Failed() const { return pieces.Failed(); }

    // Rows still to come when each is as long as `line`: for reserving room up front.
    std::size_t RowsLike(std::size_t line_units) const {
        const std::int64_t row_bytes = static_cast<std::int64_t>((line_units + 2) * sizeof(Unit));
        return size > 0 ? static_cast<std::size_t>(size / row_bytes) + 2 : 0;
    }

    // False at the end of the file (or when it could not be read further).
    bool Next(std::basic_string_view<Unit>& line) {
        std::size_t end = FindLineEnd(at);
        while (end == TEXT::npos && !ended) {
            // Only the unfinished line moves to the front before more is read.
            text.erase(0, at);
            at = 0;
            const std::size_t searched = text.size();
            Refill();
            end = FindLineEnd(searched);
        }
        if (end == TEXT::npos) {
            if (at >= text.size())
                return false;
            end = text.size(); // a last line without its line end
        }
        std::size_t stop = end;
        if (stop > at && text[stop - 1] == Unit('\r'))
            --stop;
        line = std::basic_string_view<Unit>(text.data() + at, stop - at);
        at = end < text.size() ? end + 1 : end;
        return true;
    }

private:
    // The next line feed from `from`. For UTF-16 the bytes are searched with memchr (a
    // long log's rows are megabytes), each hit checked to be a whole unit.
    std::size_t FindLineEnd(std::size_t from) const {
        if constexpr (sizeof(Unit) == 1 || std::endian::native != std::endian::little) {
            return text.find(Unit('\n'), from);
        } else {
            if (from >= text.size())
                return TEXT::npos;
            const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
            const std::size_t size = text.size() * sizeof(Unit);
            for (std::size_t at_byte = from * sizeof(Unit); at_byte < size;) {
                const void* hit = std::memchr(bytes + at_byte, '\n', size - at_byte);
                if (!hit)
                    return TEXT::npos;
                const auto offset =
                    static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes);
                if (offset % sizeof(Unit) == 0 && text[offset / sizeof(Unit)] == Unit('\n'))
                    return offset / sizeof(Unit);
                at_byte = offset + 1;
            }
            return TEXT::npos;
        }
    }

    void Refill() {
        const std::span<const std::uint8_t> piece = pieces.Next();
        const auto* bytes = reinterpret_cast<const char*>(piece.data());
        const auto got = piece.size();
        if (got == 0) {
            ended = true;
            return;
        }
        if constexpr (sizeof(Unit) == 1) {
            text.append(bytes, got);
        } else if (std::endian::native == std::endian::little && odd_byte < 0 && got % 2 == 0) {
            // Whole units in the machine's own order: taken as they are.
            const std::size_t had = text.size();
            text.resize(had + static_cast<std::size_t>(got) / 2);
            std::memcpy(text.data() + had, bytes, got);
        } else {
            const auto* b = piece.data();
            std::size_t i = 0;
            const std::size_t n = got;
            if (odd_byte >= 0) {
                text.push_back(static_cast<Unit>(odd_byte | (b[0] << 8)));
                odd_byte = -1;
                i = 1;
            }
            text.reserve(text.size() + n / 2 + 1);
            for (; i + 1 < n; i += 2)
                text.push_back(static_cast<Unit>(b[i] | (b[i + 1] << 8)));
            if (i < n)
                odd_byte = b[i];
        }
    }

    FILEIO file;
    std::int64_t size = 0;
    PIECE_READER pieces;
    TEXT text;
    std::size_t at = 0;
    bool ended = false;
    int odd_byte = -1;
};
