#pragma once
// Reads a file's pieces ahead on a thread of its own, so that reading the next piece
// overlaps the caller's work on the one before.
#include "base/fileio.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

class READ_AHEAD {
public:
    READ_AHEAD() = default;
    READ_AHEAD(const READ_AHEAD&) = delete;
    READ_AHEAD& operator=(const READ_AHEAD&) = delete;
    ~READ_AHEAD() { Stop(); }

    // Starts reading `file` from its position, at most `limit` bytes; `file` must stay
    // open and untouched until Stop. Without a thread to be had, Next reads each piece.
    void Start(FILEIO& file, std::int64_t limit);
    // The next piece, valid until the next call; empty once nothing more could be read.
    std::span<const std::uint8_t> Next();
    void Stop();

private:
    void Run();
    // Reads the next piece of at most kPiece bytes, short of `limit`, into `slot`; its
    // length, 0 at the end or on an error.
    std::int32_t ReadPiece(std::uint64_t slot);

    // Pieces that stay in the cache: a step's blocks are small and many.
    static constexpr std::int32_t kPiece = 256 << 10;
    static constexpr std::uint64_t kSlots = 3;
    FILEIO* file = nullptr;
    std::int64_t left = 0;
    std::unique_ptr<std::uint8_t[]> slots;
    std::int32_t length[kSlots] = {};
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t filled = 0;   // pieces read
    std::uint64_t released = 0; // pieces the reader may read over
    bool holding = false;       // the piece after `released` is handed out
    bool ended = false;
    bool stopping = false;
    std::thread thread;
};
