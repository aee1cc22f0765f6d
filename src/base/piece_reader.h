#pragma once
// Reads a file from its position in pieces of a fixed size into one buffer, up to a
// limit: for readers that take a large file apart a little at a time.
#include "base/fileio.h"

#include <cstdint>
#include <memory>
#include <span>

class PIECE_READER {
public:
    // Pieces that stay in the cache: a capture step's blocks are small and many.
    static constexpr std::int32_t kPiece = 256 << 10;

    // Reads `file` from its position, at most `limit` bytes; `file` must stay open and
    // untouched while pieces are read.
    void Start(FILEIO& file, std::int64_t limit);
    // The next piece, valid until the next call; empty at the end or after a failed read.
    std::span<const std::uint8_t> Next();
    // A read gave nothing before `limit` bytes were read: the file failed or shrank.
    bool Failed() const { return failed; }

private:
    FILEIO* file = nullptr;
    std::int64_t left = 0;
    bool failed = false;
    std::unique_ptr<std::uint8_t[]> buffer;
};
