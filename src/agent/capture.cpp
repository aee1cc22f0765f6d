#include "agent/capture.h"

#include "agent/device.h"
#include "base/fileio.h"
#include "base/filesystem.h"
#include "model/execobj.h"
#include "recording/history.h"
#include "recording/history_owner.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kClientVersion = PROTOCOL_VERSION;

// Reads a file's pieces ahead on a thread of its own: reading the next piece overlaps
// decoding and recording the one before.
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
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }
    file = nullptr;
}

// Reads the blocks of one capture file; never past the file's size taken at the start.
class CAPTURE_READER {
public:
    bool Open(const STRING& path);

    // The next block as `block`, valid until the next ReadBlock; false at the end of the
    // file or for a block that is not whole (a length of 0 or below, or beyond the rest of
    // the file).
    bool ReadBlock();
    bool AtEnd() const { return bytes_read >= file_size; }

    std::int64_t BytesRead() const { return bytes_read; }
    std::int64_t FileSize() const { return file_size; }

    // Entries of the block's record: false when the block has no record header or the
    // counted entries do not fit the block. A count of 0 or below means none.
    bool Entries(std::size_t entry_size, const std::uint8_t*& first, std::int32_t& count) const;

    // Bytes of the current block: in place in the piece read, or copied together when
    // the block spans two pieces.
    struct BLOCK {
        const std::uint8_t* bytes = nullptr;
        std::size_t length = 0;
        const std::uint8_t* data() const { return bytes; }
        std::size_t size() const { return length; }
    };
    BLOCK block;

private:
    // Copies the next `count` bytes of the file; false when the file ends first.
    bool Take(void* to, std::int32_t count);

    FILEIO file;
    std::int64_t file_size = 0;
    std::int64_t bytes_read = 0;
    READ_AHEAD ahead; // stops before `file` closes
    const std::uint8_t* piece = nullptr;
    std::vector<std::uint8_t> spanning; // a block that spans two pieces
    std::int32_t piece_at = 0;
    std::int32_t piece_end = 0;
};

bool CAPTURE_READER::Open(const STRING& path) {
    ahead.Stop();
    file_size = GetFileSizeBytes(path.GetText());
    bytes_read = 0;
    piece_at = piece_end = 0;
    if (file_size < 0 || !file.Open(path.GetText(), FILEIO_READ | FILEIO_OPEN_EXISTING))
        return false;
    ahead.Start(file, file_size);
    return true;
}

bool CAPTURE_READER::Take(void* to, std::int32_t count) {
    auto* out = static_cast<std::uint8_t*>(to);
    while (count > 0) {
        if (piece_at == piece_end) {
            const std::span<const std::uint8_t> next = ahead.Next();
            piece = next.data();
            piece_at = 0;
            piece_end = static_cast<std::int32_t>(next.size());
            if (piece_end == 0)
                return false;
        }
        const std::int32_t part = std::min(count, piece_end - piece_at);
        std::memcpy(out, piece + piece_at, static_cast<std::size_t>(part));
        piece_at += part;
        out += part;
        count -= part;
        bytes_read += part;
    }
    return true;
}

bool CAPTURE_READER::ReadBlock() {
    std::uint8_t prefix[4];
    if (file_size - bytes_read < 4 || !Take(prefix, 4))
        return false;
    const auto length = static_cast<std::int32_t>(ReadU32(prefix));
    if (length <= 0 || length > file_size - bytes_read)
        return false;
    const auto size = static_cast<std::size_t>(length);
    if (piece_end - piece_at >= length) {
        block = {piece + piece_at, size};
        piece_at += length;
        bytes_read += length;
        return true;
    }
    spanning.resize(size);
    block = {spanning.data(), size};
    return Take(spanning.data(), length);
}

bool CAPTURE_READER::Entries(std::size_t entry_size, const std::uint8_t*& first,
                             std::int32_t& count) const {
    if (block.size() < RECORD_HEADER_SIZE)
        return false;
    RECORD_HEADER header;
    DecodeHeader(block.data(), header);
    const auto value = static_cast<std::int32_t>(header.value);
    count = value > 0 ? value : 0;
    first = block.data() + RECORD_HEADER_SIZE;
    const std::size_t room = block.size() - RECORD_HEADER_SIZE;
    return static_cast<std::uint64_t>(count) * entry_size <= room;
}

class REPLAY {
public:
    REPLAY(HISTORY_OWNER& owner, DEVICE& device, HISTORY& history)
        : owner(owner), device(device), history(history) {}

    bool Open(const STRING& path);
    // 1 for a step replayed (or nothing left to read), 0 when a block could not be read.
    int Step();
    int Position() const;

    CAPTURE_READER reader;

private:
    bool ReadVersion();
    bool ReadThreadNames();
    bool ReadMemorySamples();
    bool ReadProcessSamples(std::uint64_t now);
    bool ReadThreadSamples(std::uint64_t now);
    bool Merged(int result);

    HISTORY_OWNER& owner;
    DEVICE& device;
    HISTORY& history;
    bool is_open = false;
    STRING error;
};

bool REPLAY::Open(const STRING& path) {
    history.Open(path.GetText());
    history.KeepRowFilesOpen();
    is_open = reader.Open(path) && reader.ReadBlock() && ReadVersion() && ReadThreadNames();
    return is_open;
}

bool REPLAY::ReadVersion() {
    if (!reader.ReadBlock() || reader.block.size() < RECORD_HEADER_SIZE)
        return false;
    RECORD_HEADER header;
    DecodeHeader(reader.block.data(), header);
    if (header.value != kClientVersion) {
        STRING text;
        text.Format(u"Server version %.02f. Client version %.02f",
                    static_cast<float>(header.value) * 0.01f, kClientVersion * 0.01);
        owner.ShowError(text);
        return false;
    }
    if (reader.block.size() < RECORD_HEADER_SIZE + SYSTEM_INFO_SIZE)
        return false;
    DecodeSystemInfo(reader.block.data() + RECORD_HEADER_SIZE, device.system_info);
    return true;
}

bool REPLAY::ReadThreadNames() {
    const std::uint8_t* entry = nullptr;
    std::int32_t count = 0;
    if (!reader.ReadBlock() || !reader.Entries(THREAD_NAME_ENTRY_SIZE, entry, count))
        return false;
    for (std::int32_t i = 0; i < count; ++i, entry += THREAD_NAME_ENTRY_SIZE) {
        THREAD_NAME_ENTRY name;
        DecodeThreadNameEntry(entry, name);
        device.SetThreadName(name.thread_id, name.name);
    }
    return true;
}

bool REPLAY::ReadMemorySamples() {
    const std::uint8_t* entry = nullptr;
    std::int32_t count = 0;
    if (!reader.ReadBlock() || !reader.Entries(MEMORY_SAMPLE_SIZE, entry, count))
        return false;
    for (std::int32_t i = 0; i < count; ++i, entry += MEMORY_SAMPLE_SIZE) {
        MEMORY_SAMPLE sample;
        DecodeMemorySample(entry, sample);
        device.AddMemorySample(sample);
    }
    return true;
}

bool REPLAY::ReadProcessSamples(std::uint64_t now) {
    const std::uint8_t* entry = nullptr;
    std::int32_t count = 0;
    if (!reader.ReadBlock() || !reader.Entries(PROCESS_ENTRY_SIZE, entry, count))
        return false;
    return Merged(device.MergeProcessEntries(entry, count, now, error));
}

bool REPLAY::ReadThreadSamples(std::uint64_t now) {
    const std::uint8_t* entry = nullptr;
    std::int32_t count = 0;
    if (!reader.ReadBlock() || !reader.Entries(THREAD_ENTRY_SIZE, entry, count))
        return false;
    return Merged(device.MergeThreadEntries(entry, count, now, error));
}

// A capture past the device's limits ends like a cut-off one, with the reason shown.
bool REPLAY::Merged(int result) {
    if (result < 0)
        owner.ShowError(error);
    return result >= 0;
}

int REPLAY::Step() {
    if (!is_open || reader.AtEnd())
        return 1;
    if (!ReadMemorySamples())
        return 0;
    const std::uint64_t now = device.GetNow();
    if (!ReadProcessSamples(now) || !ReadThreadSamples(now))
        return 0;
    history.LogSample(&device, &owner);
    return 1;
}

int REPLAY::Position() const {
    const std::int64_t size = reader.FileSize();
    if (size <= 0)
        return 100;
    return static_cast<int>(reader.BytesRead() * 100 / size);
}

} // namespace

int LoadCapture(HISTORY_OWNER& owner, DEVICE& device, const STRING& path, HISTORY& history,
                STRING& out_folder) {
    std::unique_ptr<PROGRESS> progress = owner.OpenProgress();
    if (!progress)
        return 0;
    STRING text;
    text.Format(u"Loading \"%s\". Please wait...", path);
    progress->SetText(text);

    REPLAY replay(owner, device, history);
    if (replay.Open(path)) {
        for (;;) {
            const int result = replay.Step();
            progress->SetPosition(replay.Position());
            progress->PumpOneEvent();
            if (progress->IsCancelled()) {
                // No report; the recording is dropped so the recorder is free again.
                STRING unused;
                history.Close(nullptr, unused, &owner);
                return 0;
            }
            if (replay.reader.AtEnd() || result == 0)
                break;
        }
    }
    progress.reset();
    return history.Close(&device, out_folder, &owner) ? 1 : 0;
}
