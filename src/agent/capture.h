#pragma once
// Reads a capture file (*.vxr) made by the agent on the device and decodes it, one step
// at a time, into a socketless DEVICE.
//
// Layout: blocks, each an i32 little-endian length followed by that many bytes; block 0
// is skipped, block 1 is REC_VERSION_INFO, block 2 REC_THREAD_NAMES, then steps of
// three blocks: REC_MEMORY_SAMPLES, REC_PROCESS_SAMPLES, REC_THREAD_SAMPLES. Blocks are
// known by position; a block's entry count is its record's value (offset 8), its entries
// start at offset 12.
#include "base/fileio.h"
#include "base/piece_reader.h"
#include "base/string16.h"
#include <cstddef>
#include <cstdint>
#include <vector>

class DEVICE;

// Reads the blocks of one capture file; never past the file's size taken at the start.
class CAPTURE_READER {
public:
    bool Open(const STRING& path);

    // The next block as `block`, valid until the next ReadBlock; false at the end of the
    // file or for a block that is not whole (a length of 0 or below, or beyond the rest of
    // the file).
    bool ReadBlock();
    bool AtEnd() const { return bytes_read >= file_size; }

    // A read failed before the size taken at Open was read (the file shrank or could not
    // be read), as against a file that ends inside a block.
    bool ReadFailed() const { return pieces.Failed(); }

    std::int64_t BytesRead() const { return bytes_read; }
    std::int64_t FileSize() const { return file_size; }

    // Entries of the block's record: false when the block has no record header or the
    // counted entries do not fit the block. A count of 0 or below means none.
    bool Entries(std::size_t entry_size, const std::uint8_t*& first, std::int32_t& count);

    // Where and how the file is damaged or cut off ("cut off at byte 96: ..."), when a
    // block could not be taken for that; empty while none was refused so, also when the
    // file ended between two blocks or a read failed.
    const STRING& Damage() const { return damage; }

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
    std::int64_t block_at = 0; // the offset of the current block's length
    STRING damage;
    PIECE_READER pieces;
    const std::uint8_t* piece = nullptr;
    std::vector<std::uint8_t> spanning; // a block that spans two pieces
    std::int32_t piece_at = 0;
    std::int32_t piece_end = 0;
};

// Decodes a capture's head and then its steps into a device.
class CAPTURE {
public:
    // Opens `path` and decodes its head: the system information and the thread names.
    // False when it cannot be read; `error` is set when the user must be told why (the
    // capture's protocol version is not ours, a read failed).
    bool Open(const STRING& path, DEVICE& device, STRING& error);
    // Decodes the next step. 1: a step went into the device; 0: nothing is left to read;
    // -1: a block is cut off or corrupt (Damage says where), a read failed or the step
    // passes the device's limits (these two set `error`). A bad step ends the capture.
    int Step(DEVICE& device, STRING& error);
    // Where and how the file is damaged or cut off, once Step returned -1 for that: "cut
    // off at byte 96: the file ends inside a step"; else empty.
    const STRING& Damage() const { return damage; }
    bool AtEnd() const { return reader.AtEnd(); }
    // Percent of the file read, 0..100.
    int Position() const;

private:
    bool ReadVersion(DEVICE& device, STRING& error);
    bool ReadThreadNames(DEVICE& device);
    bool ReadMemorySamples(DEVICE& device);
    bool ReadProcessSamples(DEVICE& device, std::uint64_t now, STRING& error);
    bool ReadThreadSamples(DEVICE& device, std::uint64_t now, STRING& error);
    // Says in `error` that a read failed, when one did.
    void TellReadFailure(STRING& error) const;

    CAPTURE_READER reader;
    STRING path;
    STRING damage;
    bool is_open = false;
};
