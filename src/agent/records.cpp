/*
 * Converts records between wire bytes and structs, one field at a time at fixed offsets, so the
 * result depends on neither the host's byte order nor its alignment. Each Encode function mirrors
 * the Decode function of the same struct, and an offset changed in one must change in the other;
 * the decoder for thread entries is inline in the header. No function here is told a buffer size,
 * so the caller must have checked that the whole struct fits at the pointer. Names are fixed
 * 64-unit fields with their own pair of helpers.
 */
#include "agent/records.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// A name that fills the field keeps all its units and has no terminator.
void DecodeName(const std::uint8_t* p, char16_t* name) {
    // Chosen at compile time; both branches leave the same 64 units in the name.
    if constexpr (std::endian::native == std::endian::little) {
        // The wire's own layout: one copy, then everything after the first 0 cleared.
        std::memcpy(name, p, NAME_UNITS * sizeof(char16_t));
        // With no 0 in the field, find returns the end and fill has nothing to clear, so all 64
        // units stay. Readers must therefore stop at NAME_UNITS and not count on a terminator.
        char16_t* end = name + NAME_UNITS;
        std::fill(std::find(name, end, u'\0'), end, u'\0');
        return;
    }
    // The index outlives the first loop: it stops on the first 0, and the second loop clears from
    // there. If no 0 turns up it is already 64 and the second loop does nothing.
    int i = 0;
    for (; i < NAME_UNITS; ++i) {
        name[i] = static_cast<char16_t>(ReadU16(p + 2 * i));
        if (name[i] == 0)
            break;
    }
    for (; i < NAME_UNITS; ++i)
        name[i] = 0;
}

void EncodeName(std::uint8_t* p, const char16_t* name) {
    // All 64 units go out, including those after a terminator, so whatever the struct holds there
    // reaches the wire.
    for (int i = 0; i < NAME_UNITS; ++i)
        WriteU16(p + 2 * i, name[i]);
}

} // namespace

std::size_t EntrySize(std::uint32_t type) {
    // Expects a type sent by the agent: code 4 is a request without entries when the client sends
    // it. Check for 0 before dividing a payload length by the result.
    switch (type) {
    case REC_PROCESS_SAMPLES:
        return PROCESS_ENTRY_SIZE;
    case REC_THREAD_SAMPLES:
        return THREAD_ENTRY_SIZE;
    case REC_THREAD_NAMES:
        return THREAD_NAME_ENTRY_SIZE;
    case REC_MEMORY_SAMPLES:
        return MEMORY_SAMPLE_SIZE;
    default:
        return 0;
    }
}

void DecodeHeader(const std::uint8_t* p, RECORD_HEADER& out) {
    out.type = ReadU32(p);
    // Keeps the bit pattern, so four FF bytes become -1. The range is not checked here; that is
    // left to the caller.
    out.length = static_cast<std::int32_t>(ReadU32(p + 4));
    out.value = ReadU32(p + 8);
}

void DecodeProcessEntry(const std::uint8_t* p, PROCESS_ENTRY& out) {
    out.process_id = ReadU32(p);
    out.memory = ReadU32(p + 4);
    // Two 4-byte fields put the name at 8, and its 128 bytes end the entry at 136.
    DecodeName(p + 8, out.name);
}

void DecodeThreadNameEntry(const std::uint8_t* p, THREAD_NAME_ENTRY& out) {
    out.thread_id = ReadU32(p);
    DecodeName(p + 4, out.name);
}

void DecodeMemorySample(const std::uint8_t* p, MEMORY_SAMPLE& out) {
    out.now = ReadU64(p);
    // The order of this table is the wire order, and the one in EncodeMemorySample must match it.
    // Index 3, dwAvailPhys, is read at 8 + 4 * 3 = 20; the last field ends at 40.
    std::uint32_t* fields[] = {&out.status.dwLength,        &out.status.dwMemoryLoad,
                               &out.status.dwTotalPhys,     &out.status.dwAvailPhys,
                               &out.status.dwTotalPageFile, &out.status.dwAvailPageFile,
                               &out.status.dwTotalVirtual,  &out.status.dwAvailVirtual};
    for (int i = 0; i < 8; ++i)
        *fields[i] = ReadU32(p + 8 + 4 * i);
}

void DecodeSystemInfo(const std::uint8_t* p, SYSTEM_INFO& out) {
    // Two 16-bit fields, seven 32-bit ones and two more 16-bit ones: 4 + 28 + 4 = 36 bytes.
    out.wProcessorArchitecture = ReadU16(p);
    out.wReserved = ReadU16(p + 2);
    out.dwPageSize = ReadU32(p + 4);
    out.lpMinimumApplicationAddress = ReadU32(p + 8);
    out.lpMaximumApplicationAddress = ReadU32(p + 12);
    out.dwActiveProcessorMask = ReadU32(p + 16);
    out.dwNumberOfProcessors = ReadU32(p + 20);
    out.dwProcessorType = ReadU32(p + 24);
    out.dwAllocationGranularity = ReadU32(p + 28);
    out.wProcessorLevel = ReadU16(p + 32);
    out.wProcessorRevision = ReadU16(p + 34);
}

void DecodeAgentSettings(const std::uint8_t* payload, AGENT_SETTINGS& out) {
    // The pointer is to the bytes after the header, not to the start of the record.
    out.priority = static_cast<std::int32_t>(ReadU32(payload));
    out.interval_ms = static_cast<std::int32_t>(ReadU32(payload + 4));
    out.capture = static_cast<std::int32_t>(ReadU32(payload + 8));
}

void EncodeHeader(std::uint8_t* p, const RECORD_HEADER& in) {
    WriteU32(p, in.type);
    // The conversion to unsigned wraps, so a negative length comes back unchanged from
    // DecodeHeader.
    WriteU32(p + 4, static_cast<std::uint32_t>(in.length));
    WriteU32(p + 8, in.value);
}

void EncodeProcessEntry(std::uint8_t* p, const PROCESS_ENTRY& in) {
    WriteU32(p, in.process_id);
    WriteU32(p + 4, in.memory);
    EncodeName(p + 8, in.name);
}

void EncodeThreadEntry(std::uint8_t* p, const THREAD_ENTRY& in) {
    WriteU32(p, in.thread_id);
    WriteU32(p + 4, in.process_id);
    // Copied untouched, so an entry that is decoded and encoded again yields the same 32 bytes.
    std::memcpy(p + 8, in.unused1, 8);
    WriteU64(p + 16, in.cpu_time);
    WriteU32(p + 24, static_cast<std::uint32_t>(in.priority));
    std::memcpy(p + 28, in.unused2, 4);
}

void EncodeThreadNameEntry(std::uint8_t* p, const THREAD_NAME_ENTRY& in) {
    WriteU32(p, in.thread_id);
    EncodeName(p + 4, in.name);
}

void EncodeMemorySample(std::uint8_t* p, const MEMORY_SAMPLE& in) {
    WriteU64(p, in.now);
    const std::uint32_t fields[] = {in.status.dwLength,        in.status.dwMemoryLoad,
                                    in.status.dwTotalPhys,     in.status.dwAvailPhys,
                                    in.status.dwTotalPageFile, in.status.dwAvailPageFile,
                                    in.status.dwTotalVirtual,  in.status.dwAvailVirtual};
    for (int i = 0; i < 8; ++i)
        WriteU32(p + 8 + 4 * i, fields[i]);
}

void EncodeSystemInfo(std::uint8_t* p, const SYSTEM_INFO& in) {
    WriteU16(p, in.wProcessorArchitecture);
    WriteU16(p + 2, in.wReserved);
    WriteU32(p + 4, in.dwPageSize);
    WriteU32(p + 8, in.lpMinimumApplicationAddress);
    WriteU32(p + 12, in.lpMaximumApplicationAddress);
    WriteU32(p + 16, in.dwActiveProcessorMask);
    WriteU32(p + 20, in.dwNumberOfProcessors);
    WriteU32(p + 24, in.dwProcessorType);
    WriteU32(p + 28, in.dwAllocationGranularity);
    WriteU16(p + 32, in.wProcessorLevel);
    WriteU16(p + 34, in.wProcessorRevision);
}

void EncodeAgentSettings(std::uint8_t* payload, const AGENT_SETTINGS& in) {
    WriteU32(payload, static_cast<std::uint32_t>(in.priority));
    WriteU32(payload + 4, static_cast<std::uint32_t>(in.interval_ms));
    WriteU32(payload + 8, static_cast<std::uint32_t>(in.capture));
}
