/*
 * Runs a worker thread that fills a ring of three slots while the caller uses them in the same
 * order. The difference between filled and released is the number of slots in use, and the worker
 * waits while it is three. Both sides change these counters under mutex and wake each other
 * through changed.
 */
#include "base/read_ahead.h"

#include <algorithm>
#include <system_error>

void READ_AHEAD::Start(FILEIO& source, std::int64_t limit) {
    Stop();
    file = &source;
    left = limit;
    if (!slots)
        slots = std::make_unique_for_overwrite<std::uint8_t[]>(kSlots * kPiece);
    filled = released = 0;
    holding = ended = stopping = false;
    try {
        thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread to be had: Next reads each piece itself.
    }
}

void READ_AHEAD::Run() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || filled - released < kSlots; });
        if (stopping)
            return;
        const std::uint64_t slot = filled % kSlots;
        // The file is read unlocked so that Next can hand out finished pieces meanwhile; this slot
        // stays unseen until filled is raised.
        lock.unlock();
        const std::int32_t got = ReadPiece(slot);
        lock.lock();
        if (got == 0) {
            ended = true;
            changed.notify_all();
            return;
        }
        ++filled;
        changed.notify_all();
    }
}

std::int32_t READ_AHEAD::ReadPiece(std::uint64_t slot) {
    const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(left, kPiece));
    const std::int32_t got = file && want > 0 ? file->Read(slots.get() + slot * kPiece, want) : 0;
    if (got <= 0)
        return 0;
    left -= got;
    length[slot] = got;
    return got;
}

std::span<const std::uint8_t> READ_AHEAD::Next() {
    if (!thread.joinable()) {
        const std::int32_t got = ReadPiece(0);
        return {slots.get(), static_cast<std::size_t>(got)};
    }
    std::unique_lock lock(mutex);
    // Asking for another piece gives back the one handed out before, which the worker may then
    // overwrite.
    if (holding) {
        ++released;
        holding = false;
        changed.notify_all();
    }
    changed.wait(lock, [this] { return filled > released || ended; });
    if (filled == released)
        return {};
    holding = true;
    const std::uint64_t slot = released % kSlots;
    return {slots.get() + slot * kPiece, static_cast<std::size_t>(length[slot])};
}

void READ_AHEAD::Stop() {
    if (thread.joinable()) {
        {
            // Set under the mutex, or the worker could miss the wake-up between its test and its
            // wait.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }
    file = nullptr;
}
