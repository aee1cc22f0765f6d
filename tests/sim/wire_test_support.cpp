/*
 * Builds client records as raw bytes and takes agent streams apart for the tests. The typed
 * builders lay out a payload and pass it to ClientRecord, which puts the 12-byte header of type,
 * length and value before it; Concat joins records into one stream. Going the other way,
 * SplitRecords steps from header to header by length, and Field and NameAt read single values out
 * of a record's bytes. Malformed input is reported as a test failure and the reader returns what
 * it has, so the calling test goes on.
 */
#include "wire_test_support.h"

#include <gtest/gtest.h>

#include "agent/records.h"

#include <algorithm>

Bytes ClientRecord(std::uint32_t type, std::uint32_t value, const Bytes& payload) {
    // Sized once: GCC 12 at -O3 takes an insert after the header for an overflow.
    Bytes record(12 + payload.size());
    WriteU32(record.data(), type);
    // The length counts the header too: 12 for an empty payload, 2060 for the 2048 bytes of a
    // start record.
    WriteU32(record.data() + 4, static_cast<std::uint32_t>(12 + payload.size()));
    WriteU32(record.data() + 8, value);
    std::copy(payload.begin(), payload.end(), record.begin() + 12);
    return record;
}

Bytes StartProcessRecord(const std::u16string& path) {
    Bytes payload(2048, 0);
    // The field holds 1024 units and at most 1023 are filled, so the last stays zero and ends the
    // path.
    for (std::size_t i = 0; i < path.size() && i < 1023; ++i)
        WriteU16(payload.data() + 2 * i, path[i]);
    return ClientRecord(REC_START_PROCESS, 0, payload);
}

Bytes SetThreadPriorityRecord(std::uint32_t thread_id, std::int32_t priority) {
    Bytes payload(4);
    // A negative priority travels as its two's complement: -1 becomes 0xFFFFFFFF.
    WriteU32(payload.data(), static_cast<std::uint32_t>(priority));
    return ClientRecord(REC_SET_THREAD_PRIORITY, thread_id, payload);
}

Bytes RestartWithSettingsRecord(std::int32_t priority, std::int32_t capture,
                                std::int32_t interval) {
    Bytes payload(12);
    WriteU32(payload.data(), static_cast<std::uint32_t>(priority));
    WriteU32(payload.data() + 4, static_cast<std::uint32_t>(capture));
    WriteU32(payload.data() + 8, static_cast<std::uint32_t>(interval));
    return ClientRecord(REC_RESTART_AGENT_WITH_SETTINGS, 0, payload);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<WireRecord> SplitRecords(const Bytes& stream) {
    std::vector<WireRecord> records;
    std::size_t at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 12) {
            ADD_FAILURE() << "stream ends inside a header at " << at;
            break;
        }
        WireRecord r;
        r.type = ReadU32(stream.data() + at);
        r.length = static_cast<std::int32_t>(ReadU32(stream.data() + at + 4));
        r.value = ReadU32(stream.data() + at + 8);
        // The length is signed, so a negative one is caught before the cast could make it huge.
        // One of zero would otherwise keep the loop in place for ever.
        if (r.length < 12 || std::size_t(r.length) > stream.size() - at) {
            ADD_FAILURE() << "record at " << at << " has length " << r.length;
            break;
        }
        r.bytes.assign(stream.begin() + at, stream.begin() + at + r.length);
        at += r.length;
        records.push_back(std::move(r));
    }
    return records;
}

std::vector<std::uint32_t> TypesOf(const std::vector<WireRecord>& records) {
    std::vector<std::uint32_t> types;
    for (const WireRecord& r : records)
        types.push_back(r.type);
    return types;
}

std::uint64_t Field(const Bytes& bytes, std::size_t offset, int size) {
    if (offset + size > bytes.size()) {
        ADD_FAILURE() << "field at " << offset << " outside " << bytes.size() << " bytes";
        return 0;
    }
    std::uint64_t v = 0;
    // Starts from the last byte, the most significant: 34 12 gives 0x12, then 0x1234.
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | bytes[offset + i];
    return v;
}

std::u16string NameAt(const Bytes& bytes, std::size_t offset) {
    std::u16string name;
    for (int i = 0; i < 64; ++i) {
        // Outside the bytes Field records a failure and returns 0, which also ends the name. A
        // name that fills all 64 units needs no zero.
        const auto unit = static_cast<char16_t>(Field(bytes, offset + 2 * i, 2));
        if (unit == 0)
            break;
        name.push_back(unit);
    }
    return name;
}
