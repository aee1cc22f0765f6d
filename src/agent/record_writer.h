#pragma once
// Builds agent-side record streams byte by byte: for tests, benchmarks, fuzz seeds and
// simulated agents. Counts and lengths are written as given, so malformed records can
// be made on purpose with Header and Append.
#include "agent/records.h"
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

class RecordWriter {
public:
    void Header(std::uint32_t type, std::int32_t length, std::uint32_t value);
    void Append(std::span<const std::uint8_t> bytes);
    void AgentSettings(std::int32_t priority, std::int32_t interval_ms, std::int32_t capture);
    void VersionInfo(std::uint32_t version, const SYSTEM_INFO& info);
    void ProcessSamples(std::span<const PROCESS_ENTRY> entries);
    void ThreadSamples(std::span<const THREAD_ENTRY> entries);
    void ThreadNames(std::span<const THREAD_NAME_ENTRY> entries);
    void MemorySamples(std::span<const MEMORY_SAMPLE> samples);
    void KeepAlive();
    void ClientsFull(std::uint32_t maximum);

    const std::vector<std::uint8_t>& Bytes() const { return bytes; }
    void Clear() { bytes.clear(); }

private:
    std::uint8_t* Grow(std::size_t count);
    template <typename Entry, typename Encode>
    void Entries(std::uint32_t type, std::size_t size, std::span<const Entry> entries,
                 Encode encode);

    std::vector<std::uint8_t> bytes;
};

// Calls `write` with consecutive parts of `entries`, each small enough for one record a
// client accepts (MAX_RECORD_LENGTH); once with no entries when there are none.
template <typename Entry, typename Write>
void ForEachRecordPart(std::span<const Entry> entries, std::size_t entry_size, Write write) {
    const std::size_t per_record = MaxEntriesPerRecord(entry_size);
    std::size_t at = 0;
    do {
        const std::size_t part =
            entries.size() - at < per_record ? entries.size() - at : per_record;
        write(entries.subspan(at, part));
        at += part;
    } while (at < entries.size());
}

// Entry makers; names longer than NAME_UNITS units are cut (one that long has no 0).
PROCESS_ENTRY MakeProcessEntry(std::uint32_t process_id, std::uint32_t memory,
                               std::u16string_view name);
THREAD_ENTRY MakeThreadEntry(std::uint32_t thread_id, std::uint32_t process_id,
                             std::uint64_t cpu_time, std::int32_t priority);
THREAD_NAME_ENTRY MakeThreadNameEntry(std::uint32_t thread_id, std::u16string_view name);
MEMORY_SAMPLE MakeMemorySample(std::uint64_t now, std::uint32_t memory_load);
SYSTEM_INFO MakeSystemInfo(std::uint32_t processors);
