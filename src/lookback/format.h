#pragma once
// The look-back file (lookback.vxl), version 2 (1 is read too), as README.md "Looking back"
// describes it: a file header, then chunks. Each chunk holds the changes of some consecutive
// moments, zstd-compressed on their own; a key chunk starts from nothing (its first moment lists
// every object), the others continue from the chunk before. A moment is the device as
// the last tick of one device time left it.
//
// What the chunks' changes work on: every process and thread of the device as one list,
// each process followed by its threads, in the device's own order (descending process
// identifiers, each process's threads by descending thread identifier).
#include "agent/records.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class DEVICE;

namespace lookback {

inline constexpr char kFileName[] = "lookback.vxl";
inline constexpr char16_t kFileName16[] = u"lookback.vxl";
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::uint32_t kOldestVersion = 1; // still read: recordings on users' disks
// Bytes per moment after a chunk's header: its time, and from version 2 on its figures
// (the overall CPU load as an f32, the memory load as a u32) after all the times.
inline constexpr std::size_t MomentBytes(std::uint32_t version) {
    return version >= 2 ? 16 : 8;
}
inline constexpr std::size_t kFileHeaderSize = 16; // "VXLOOKBK", version, 0
inline constexpr std::size_t kChunkHeaderSize = 28;
inline constexpr std::uint32_t kChunkMagic = 0x434C5856; // "VXLC"
inline constexpr std::uint32_t kChunkKey = 1;
// Bounds a reader holds every chunk to; a writer never comes near them.
inline constexpr std::uint32_t kMaxChunkMoments = 1u << 16;
inline constexpr std::uint32_t kMaxChunkBytes = 256u << 20;

// One process or thread as the model keeps it (model/process.h).
struct OBJECT_STATE {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0; // threads only
    bool thread = false;
    std::uint8_t count = 0; // sample_count
    std::uint8_t suspended = 0;
    std::uint64_t times[3] = {};
    PROCESS_ENTRY process[3] = {}; // processes only
    THREAD_ENTRY entries[3] = {};  // threads only
    char16_t name[NAME_UNITS + 1] = {};
};

// The device's own figures beside its objects.
struct DEVICE_STATE {
    MEMORY_SAMPLE memory[3] = {};
    std::uint8_t memory_count = 0;
    SYSTEM_INFO system = {};
    std::int32_t processors = 0;
    std::uint64_t now = 0;
    std::uint64_t process_record_time = 0;
    std::uint64_t thread_record_time = 0;
    std::uint8_t has_process_record = 0;
    std::uint8_t has_thread_record = 0;
};

using OBJECTS = std::vector<std::unique_ptr<OBJECT_STATE>>;

// a before b in the list's order.
bool KeyBefore(const OBJECT_STATE& a, const OBJECT_STATE& b);
bool SameKey(const OBJECT_STATE& a, const OBJECT_STATE& b);

// Change codes of a moment; every moment ends with kEnd.
enum CHANGE : std::uint8_t {
    kEnd = 0,
    kSkip = 1,           // varint n: the next n objects stay as they are
    kRotate = 2,         // the object's newest sample again, one figure changed by a
                         // zigzag varint (a thread's CPU time, a process's memory),
                         // stamped with the moment's time
    kRotatePriority = 3, // a thread's: CPU time and priority changed (two varints)
    kReplace = 4,        // a whole object in place of the one at the cursor
    kInsert = 5,         // a whole object before the cursor
    kRemove = 6,         // the object at the cursor goes
    kMarks = 7,          // a thread's suspended mark and name; the cursor stays
    kDevice = 8,         // DEVICE_STATE
    kRotateSame = 9,     // varint n: the next n objects take their newest sample again
    kTick = 10,          // a later tick of the same moment: back to the first object
};

// Byte writing and bounded reading of the chunks' contents.
void PutVarint(std::string& out, std::uint64_t value);
void PutObject(std::string& out, const OBJECT_STATE& object);
void PutDevice(std::string& out, const DEVICE_STATE& device);

class READER {
public:
    explicit READER(std::string_view bytes) : rest(bytes) {}
    bool Byte(std::uint8_t& out);
    bool Varint(std::uint64_t& out);
    bool Bytes(void* out, std::size_t count);
    bool Object(OBJECT_STATE& out);
    bool Device(DEVICE_STATE& out);
    bool AtEnd() const { return rest.empty(); }

private:
    std::string_view rest;
};

inline std::uint64_t ZigZag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
inline std::int64_t UnZigZag(std::uint64_t value) {
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// Applies one moment's changes (`changes` begins at it) to `objects` and `device`, the
// moment stamped `time`; false, with a reason, for changes that do not fit them.
bool ApplyMoment(READER& changes, std::uint64_t time, OBJECTS& objects, DEVICE_STATE& device,
                 std::string& error);

// A new socketless device holding one reference, built from `objects` (which must be in
// the list's order) and `device`; null, with a reason, when they are not.
DEVICE* BuildDevice(const OBJECTS& objects, const DEVICE_STATE& device, std::string& error);

// The chunk header's check value over its other fields and its moments' times.
std::uint32_t HeaderCheck(const std::uint8_t* header, const std::uint8_t* times,
                          std::size_t time_bytes);

} // namespace lookback
