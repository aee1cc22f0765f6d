#include "agent/capture.h"

#include "agent/device.h"
#include "base/filesystem.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {

constexpr std::uint32_t kClientVersion = PROTOCOL_VERSION;

} // namespace

bool CAPTURE_READER::Open(const STRING& path) {
    file_size = GetFileSizeBytes(path.GetText());
    bytes_read = 0;
    // An empty range makes the first Take fetch a piece.
    piece_at = piece_end = 0;
    if (file_size < 0 || !file.Open(path.GetText(), FILEIO_READ | FILEIO_OPEN_EXISTING))
        return false;
    pieces.Start(file, file_size);
    return true;
}

// Copies across piece borders: a request for 10 bytes with 4 left in the piece takes those 4,
// fetches the next piece and takes 6. On failure, part of the output may already be written and
// counted in bytes_read.
bool CAPTURE_READER::Take(void* to, std::int32_t count) {
    auto* out = static_cast<std::uint8_t*>(to);
    while (count > 0) {
        if (piece_at == piece_end) {
            const std::span<const std::uint8_t> next = pieces.Next();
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
    block_at = bytes_read;
    const std::int64_t left = file_size - bytes_read;
    if (left > 0 && left < 4) {
        damage.Format(u"cut off at byte %lli: the file ends inside the length of a block",
                      file_size);
        return false;
    }
    std::uint8_t prefix[4];
    if (left == 0 || !Take(prefix, 4))
        return false;
    const auto length = static_cast<std::int32_t>(ReadU32(prefix));
    if (length <= 0) {
        damage.Format(u"damaged at byte %lli: a block length of %i", block_at, length);
        return false;
    }
    if (length > file_size - bytes_read) {
        damage.Format(u"cut off or damaged at byte %lli: the block there counts %i bytes, but "
                      u"the file ends %lli bytes later",
                      block_at, length, file_size - bytes_read);
        return false;
    }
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
                             std::int32_t& count) {
    if (block.size() < RECORD_HEADER_SIZE) {
        damage.Format(u"damaged at byte %lli: a block of %i bytes holds no record", block_at,
                      static_cast<std::int32_t>(block.size()));
        return false;
    }
    RECORD_HEADER header;
    DecodeHeader(block.data(), header);
    const auto value = static_cast<std::int32_t>(header.value);
    count = value > 0 ? value : 0;
    first = block.data() + RECORD_HEADER_SIZE;
    const std::size_t room = block.size() - RECORD_HEADER_SIZE;
    if (static_cast<std::uint64_t>(count) * entry_size <= room)
        return true;
    damage.Format(u"damaged at byte %lli: the record there counts %i entries, more than its "
                  u"block holds",
                  block_at, count);
    return false;
}

bool CAPTURE::Open(const STRING& capture_path, DEVICE& device, STRING& error) {
    error.Empty();
    path = capture_path;
    // The chain follows the file's block order and stops at the first failure. The block read here
    // is passed over without looking at its contents.
    is_open = reader.Open(path) && reader.ReadBlock() && ReadVersion(device, error) &&
              ReadThreadNames(device);
    if (!is_open && error.GetLength() == 0)
        TellReadFailure(error);
    return is_open;
}

void CAPTURE::TellReadFailure(STRING& error) const {
    // Only a failed read gets a message; a cut-off or malformed file leaves the error empty,
    // though the caller still reports failure.
    if (reader.ReadFailed())
        error.Format(u"Failed to read file %s", path);
}

bool CAPTURE::ReadVersion(DEVICE& device, STRING& error) {
    if (!reader.ReadBlock() || reader.block.size() < RECORD_HEADER_SIZE)
        return false;
    RECORD_HEADER header;
    DecodeHeader(reader.block.data(), header);
    if (header.value != kClientVersion) {
        // Versions are held in hundredths, so 123 is shown as 1.23.
        error.Format(u"Server version %.02f. Client version %.02f",
                     static_cast<float>(header.value) * 0.01f, kClientVersion * 0.01);
        return false;
    }
    if (reader.block.size() < RECORD_HEADER_SIZE + SYSTEM_INFO_SIZE)
        return false;
    // Starting from the device's current info keeps any field that DecodeSystemInfo does not set.
    SYSTEM_INFO info = device.system_info;
    DecodeSystemInfo(reader.block.data() + RECORD_HEADER_SIZE, info);
    device.SetSystemInfo(info);
    return true;
}

bool CAPTURE::ReadThreadNames(DEVICE& device) {
    const std::uint8_t* entry = nullptr;
    std::int32_t count = 0;
    if (!reader.ReadBlock() || !reader.Entries(THREAD_NAME_ENTRY_SIZE, entry, count))
        return false;
    device.SetThreadNames(entry, count);
    return true;
}

bool CAPTURE::ReadMemorySamples(DEVICE& device) {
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

// A capture past the device's limits ends like a cut-off one, with the reason set.
bool CAPTURE::ReadProcessSamples(DEVICE& device, std::uint64_t now, STRING& error) {
    const std::uint8_t* entry = nullptr;
    std::int32_t count = 0;
    if (!reader.ReadBlock() || !reader.Entries(PROCESS_ENTRY_SIZE, entry, count))
        return false;
    // A negative result means the merge was refused; zero is a success.
    return device.MergeProcessEntries(entry, count, now, error) >= 0;
}

bool CAPTURE::ReadThreadSamples(DEVICE& device, std::uint64_t now, STRING& error) {
    const std::uint8_t* entry = nullptr;
    std::int32_t count = 0;
    if (!reader.ReadBlock() || !reader.Entries(THREAD_ENTRY_SIZE, entry, count))
        return false;
    return device.MergeThreadEntries(entry, count, now, error) >= 0;
}

int CAPTURE::Step(DEVICE& device, STRING& error) {
    error.Empty();
    if (!is_open || reader.AtEnd())
        return 0;
    if (ReadMemorySamples(device)) {
        const std::uint64_t now = device.GetNow();
        if (ReadProcessSamples(device, now, error) && ReadThreadSamples(device, now, error))
            return 1;
    }
    if (error.GetLength() == 0)
        TellReadFailure(error);
    if (error.GetLength() == 0) {
        damage = reader.Damage();
        if (damage.GetLength() == 0)
            damage.Format(u"cut off at byte %lli: the file ends inside a step", reader.FileSize());
    }
    return -1;
}

int CAPTURE::Position() const {
    const std::int64_t size = reader.FileSize();
    // Avoids dividing by zero and reports an empty file as finished. Otherwise 500 bytes read of
    // 2000 give 25.
    if (size <= 0)
        return 100;
    return static_cast<int>(reader.BytesRead() * 100 / size);
}
