#pragma once
// Wire records exchanged with the agent. All integers little-endian; records follow
// each other with no padding. In-memory structs have the wire sizes (checked below),
// but are always filled and read field by field through the Decode/Encode functions,
// never by casting buffer bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

// Record types sent by the agent.
inline constexpr std::uint32_t REC_AGENT_SETTINGS = 0;
inline constexpr std::uint32_t REC_VERSION_INFO = 1;
inline constexpr std::uint32_t REC_PROCESS_SAMPLES = 2;
inline constexpr std::uint32_t REC_THREAD_SAMPLES = 3;
inline constexpr std::uint32_t REC_THREAD_NAMES = 4;
inline constexpr std::uint32_t REC_MEMORY_SAMPLES = 5;
inline constexpr std::uint32_t REC_KEEP_ALIVE = 7;
inline constexpr std::uint32_t REC_CLIENTS_FULL = 8;

// Record types sent by the client (code 4 means something else in this direction).
inline constexpr std::uint32_t REC_REQUEST_THREAD_NAMES = 4;
inline constexpr std::uint32_t REC_DISCONNECT = 6;
inline constexpr std::uint32_t REC_REQUEST_SAMPLE = 9;
inline constexpr std::uint32_t REC_SET_MEMORY_REPORTING = 10;
inline constexpr std::uint32_t REC_KILL_PROCESS = 11;
inline constexpr std::uint32_t REC_START_PROCESS = 12;
inline constexpr std::uint32_t REC_CLONE_PROCESS = 13;
inline constexpr std::uint32_t REC_RESTART_PROCESS = 14;
inline constexpr std::uint32_t REC_KILL_THREAD = 15;
inline constexpr std::uint32_t REC_SUSPEND_THREAD = 16;
inline constexpr std::uint32_t REC_RESUME_THREAD = 17;
inline constexpr std::uint32_t REC_SET_THREAD_PRIORITY = 18;
inline constexpr std::uint32_t REC_RESET_DEVICE = 21;
inline constexpr std::uint32_t REC_RESTART_AGENT = 22;
inline constexpr std::uint32_t REC_RESTART_AGENT_WITH_SETTINGS = 23;

inline constexpr std::uint32_t PROTOCOL_VERSION = 200; // shown as 2.00
inline constexpr int NAME_UNITS = 64;
inline constexpr int START_PATH_UNITS = 1024;

struct RECORD_HEADER {
    std::uint32_t type;
    std::int32_t length; // whole record, header included
    std::uint32_t value;
};

struct PROCESS_ENTRY {
    std::uint32_t process_id;
    std::uint32_t memory;
    char16_t name[NAME_UNITS];
};

struct THREAD_ENTRY {
    std::uint32_t thread_id;
    std::uint32_t process_id;
    std::uint8_t unused1[8]; // carried, never interpreted
    std::uint64_t cpu_time;  // 100 ns units
    std::int32_t priority;
    std::uint8_t unused2[4];
};

struct THREAD_NAME_ENTRY {
    std::uint32_t thread_id;
    char16_t name[NAME_UNITS];
};

// Memory sizes travel in 32 bits. A size the field cannot hold (4 GiB or more) is sent as
// its largest value, never wrapped, and shown as "4 GB or more".
inline constexpr std::uint32_t MEMORY_SIZE_SATURATED = 0xFFFFFFFFu;

constexpr std::uint32_t SaturatedMemorySize(std::uint64_t bytes) {
    return bytes < MEMORY_SIZE_SATURATED ? static_cast<std::uint32_t>(bytes)
                                         : MEMORY_SIZE_SATURATED;
}

struct MEMORYSTATUS {
    std::uint32_t dwLength;
    std::uint32_t dwMemoryLoad;
    std::uint32_t dwTotalPhys;
    std::uint32_t dwAvailPhys;
    std::uint32_t dwTotalPageFile;
    std::uint32_t dwAvailPageFile;
    std::uint32_t dwTotalVirtual;
    std::uint32_t dwAvailVirtual;
};

struct MEMORY_SAMPLE {
    std::uint64_t now; // FILETIME of the sample
    MEMORYSTATUS status;
};

struct SYSTEM_INFO {
    std::uint16_t wProcessorArchitecture;
    std::uint16_t wReserved;
    std::uint32_t dwPageSize;
    std::uint32_t lpMinimumApplicationAddress;
    std::uint32_t lpMaximumApplicationAddress;
    std::uint32_t dwActiveProcessorMask;
    std::uint32_t dwNumberOfProcessors;
    std::uint32_t dwProcessorType;
    std::uint32_t dwAllocationGranularity;
    std::uint16_t wProcessorLevel;
    std::uint16_t wProcessorRevision;
};

struct AGENT_SETTINGS {
    std::int32_t priority;
    std::int32_t interval_ms;
    std::int32_t capture;
};

inline constexpr std::size_t RECORD_HEADER_SIZE = 12;
// The longest record a client accepts, header included.
inline constexpr std::int32_t MAX_RECORD_LENGTH = 5 * 1024 * 1024;
// Entries of `entry_size` bytes that fit one record.
constexpr std::size_t MaxEntriesPerRecord(std::size_t entry_size) {
    return (MAX_RECORD_LENGTH - RECORD_HEADER_SIZE) / entry_size;
}
inline constexpr std::size_t PROCESS_ENTRY_SIZE = 136;
inline constexpr std::size_t THREAD_ENTRY_SIZE = 32;
inline constexpr std::size_t THREAD_NAME_ENTRY_SIZE = 132;
inline constexpr std::size_t MEMORY_SAMPLE_SIZE = 40;
inline constexpr std::size_t SYSTEM_INFO_SIZE = 36;
inline constexpr std::size_t AGENT_SETTINGS_RECORD_SIZE = 24;
inline constexpr std::size_t START_PROCESS_RECORD_SIZE = 12 + 2 * START_PATH_UNITS;
inline constexpr std::size_t SET_THREAD_PRIORITY_RECORD_SIZE = 16;
inline constexpr std::size_t RESTART_WITH_SETTINGS_RECORD_SIZE = 24;

static_assert(sizeof(RECORD_HEADER) == RECORD_HEADER_SIZE);
static_assert(sizeof(PROCESS_ENTRY) == PROCESS_ENTRY_SIZE);
static_assert(sizeof(THREAD_ENTRY) == THREAD_ENTRY_SIZE);
static_assert(sizeof(THREAD_NAME_ENTRY) == THREAD_NAME_ENTRY_SIZE);
static_assert(sizeof(MEMORY_SAMPLE) == MEMORY_SAMPLE_SIZE);
static_assert(sizeof(SYSTEM_INFO) == SYSTEM_INFO_SIZE);
static_assert(sizeof(MEMORYSTATUS) == 32);
static_assert(START_PROCESS_RECORD_SIZE == 2060);
static_assert(RESTART_WITH_SETTINGS_RECORD_SIZE == 24);

// Entry size of a counted agent record type; 0 for types without entries.
std::size_t EntrySize(std::uint32_t agent_record_type);

// Little-endian field access on raw bytes; `p` must have room for the field.
inline std::uint16_t ReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ReadU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t ReadU64(const std::uint8_t* p) {
    return std::uint64_t(ReadU32(p)) | (std::uint64_t(ReadU32(p + 4)) << 32);
}
inline void WriteU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void WriteU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void WriteU64(std::uint8_t* p, std::uint64_t v) {
    WriteU32(p, static_cast<std::uint32_t>(v));
    WriteU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Decoders read exactly the wire size of their struct from `p`. Name fields are copied
// up to 64 units; a name with no terminator in its 64 units keeps 63 and ends in NUL,
// so what the client holds is always terminated.
void DecodeHeader(const std::uint8_t* p, RECORD_HEADER& out);
void DecodeProcessEntry(const std::uint8_t* p, PROCESS_ENTRY& out);
// Inline: a sample holds one per thread.
inline void DecodeThreadEntry(const std::uint8_t* p, THREAD_ENTRY& out) {
    out.thread_id = ReadU32(p);
    out.process_id = ReadU32(p + 4);
    std::memcpy(out.unused1, p + 8, 8);
    out.cpu_time = ReadU64(p + 16);
    out.priority = static_cast<std::int32_t>(ReadU32(p + 24));
    std::memcpy(out.unused2, p + 28, 4);
}
void DecodeThreadNameEntry(const std::uint8_t* p, THREAD_NAME_ENTRY& out);
void DecodeMemorySample(const std::uint8_t* p, MEMORY_SAMPLE& out);
void DecodeSystemInfo(const std::uint8_t* p, SYSTEM_INFO& out);
void DecodeAgentSettings(const std::uint8_t* payload, AGENT_SETTINGS& out);

// Encoders write exactly the wire size of their struct to `p`.
void EncodeHeader(std::uint8_t* p, const RECORD_HEADER& in);
void EncodeProcessEntry(std::uint8_t* p, const PROCESS_ENTRY& in);
void EncodeThreadEntry(std::uint8_t* p, const THREAD_ENTRY& in);
void EncodeThreadNameEntry(std::uint8_t* p, const THREAD_NAME_ENTRY& in);
void EncodeMemorySample(std::uint8_t* p, const MEMORY_SAMPLE& in);
void EncodeSystemInfo(std::uint8_t* p, const SYSTEM_INFO& in);
void EncodeAgentSettings(std::uint8_t* payload, const AGENT_SETTINGS& in);
