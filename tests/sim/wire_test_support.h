#pragma once
// Helpers for the simulator's tests: client records as a client would send them, and a
// reader that splits an agent byte stream into records without trusting it.
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct WireRecord {
    std::uint32_t type = 0;
    std::int32_t length = 0;
    std::uint32_t value = 0;
    Bytes bytes; // the whole record, header included
};

// A client record with the header's length set to 12 plus the payload size.
Bytes ClientRecord(std::uint32_t type, std::uint32_t value, const Bytes& payload = {});
Bytes StartProcessRecord(const std::u16string& path);
Bytes SetThreadPriorityRecord(std::uint32_t thread_id, std::int32_t priority);
Bytes RestartWithSettingsRecord(std::int32_t priority, std::int32_t capture, std::int32_t interval);
Bytes Concat(std::initializer_list<Bytes> parts);

// Splits a stream into records; fails the current test on a record that does not fit.
std::vector<WireRecord> SplitRecords(const Bytes& stream);
std::vector<std::uint32_t> TypesOf(const std::vector<WireRecord>& records);

// Reads a little-endian field of `size` bytes (1, 2, 4 or 8) at `offset`.
std::uint64_t Field(const Bytes& bytes, std::size_t offset, int size);
std::u16string NameAt(const Bytes& bytes, std::size_t offset);
