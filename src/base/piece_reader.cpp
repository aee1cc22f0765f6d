/*
 * Hands out a file piece by piece from one reused buffer, counting down the bytes still allowed.
 */
#include "base/piece_reader.h"

#include <algorithm>

void PIECE_READER::Start(FILEIO& source, std::int64_t limit) {
    file = &source;
    left = limit;
    failed = false;
    if (!buffer)
        buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
}

std::span<const std::uint8_t> PIECE_READER::Next() {
    const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(left, kPiece));
    const std::int32_t got = file && want > 0 ? file->Read(buffer.get(), want) : 0;
    if (got <= 0) {
        // Only a read that was still due counts as a failure; reaching the limit does not.
        failed = failed || want > 0;
        left = 0;
        return {};
    }
    left -= got;
    return {buffer.get(), static_cast<std::size_t>(got)};
}
