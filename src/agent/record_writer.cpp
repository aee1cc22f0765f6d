/*
 * Builds agent records in one growing byte vector and makes the in-memory entries that go into
 * them. Each record method writes the 12-byte header first, then takes space for the payload from
 * Grow and lets an encoder fill it. The counted records share Entries, which is given the wire
 * size and the encoder of its entry type. Records pile up in call order until Clear. The Make
 * functions start from zeroed structs, so fields they don't set reach the wire as 0.
 */
#include "agent/record_writer.h"

namespace {

template <typename Name> void CopyName(Name& name, std::u16string_view text) {
    // Writes no terminator: a shorter name ends in 0 only because the caller's struct was zeroed.
    // A 70-unit text keeps its first 64 units, a 3-unit one leaves 61 zeros after it.
    std::size_t count = text.size() < NAME_UNITS ? text.size() : NAME_UNITS;
    for (std::size_t i = 0; i < count; ++i)
        name[i] = text[i];
}

} // namespace

std::uint8_t* RecordWriter::Grow(std::size_t count) {
    std::size_t at = bytes.size();
    // Resizing may move the buffer, so the returned pointer holds only until the next growth.
    bytes.resize(at + count);
    return bytes.data() + at;
}

void RecordWriter::Header(std::uint32_t type, std::int32_t length, std::uint32_t value) {
    EncodeHeader(Grow(RECORD_HEADER_SIZE), RECORD_HEADER{type, length, value});
}

void RecordWriter::Append(std::span<const std::uint8_t> more) {
    // The span must not view this writer's own buffer, which insert may move while reading from
    // it.
    bytes.insert(bytes.end(), more.begin(), more.end());
}

void RecordWriter::AgentSettings(std::int32_t priority, std::int32_t interval_ms,
                                 std::int32_t capture) {
    Header(REC_AGENT_SETTINGS, AGENT_SETTINGS_RECORD_SIZE, 0);
    // Three 4-byte fields: 12 bytes after the 12-byte header make the 24 the header announces.
    EncodeAgentSettings(Grow(12), AGENT_SETTINGS{priority, interval_ms, capture});
}

void RecordWriter::VersionInfo(std::uint32_t version, const SYSTEM_INFO& info) {
    Header(REC_VERSION_INFO, RECORD_HEADER_SIZE + SYSTEM_INFO_SIZE, version);
    EncodeSystemInfo(Grow(SYSTEM_INFO_SIZE), info);
}

template <typename Entry, typename Encode>
void RecordWriter::Entries(std::uint32_t type, std::size_t size, std::span<const Entry> entries,
                           Encode encode) {
    // The length counts the header too: 3 thread entries give 12 + 32 * 3 = 108, with 3 as the
    // value. No limit is applied here; ForEachRecordPart cuts long lists to what a client accepts.
    Header(type, static_cast<std::int32_t>(RECORD_HEADER_SIZE + size * entries.size()),
           static_cast<std::uint32_t>(entries.size()));
    // Taken after Header, whose own growth could have moved the buffer. With no entries this adds
    // nothing and the record is a bare header with value 0.
    std::uint8_t* out = Grow(size * entries.size());
    for (const Entry& entry : entries) {
        encode(out, entry);
        out += size;
    }
}

void RecordWriter::ProcessSamples(std::span<const PROCESS_ENTRY> entries) {
    Entries(REC_PROCESS_SAMPLES, PROCESS_ENTRY_SIZE, entries, EncodeProcessEntry);
}

void RecordWriter::ThreadSamples(std::span<const THREAD_ENTRY> entries) {
    Entries(REC_THREAD_SAMPLES, THREAD_ENTRY_SIZE, entries, EncodeThreadEntry);
}

void RecordWriter::ThreadNames(std::span<const THREAD_NAME_ENTRY> entries) {
    Entries(REC_THREAD_NAMES, THREAD_NAME_ENTRY_SIZE, entries, EncodeThreadNameEntry);
}

void RecordWriter::MemorySamples(std::span<const MEMORY_SAMPLE> samples) {
    Entries(REC_MEMORY_SAMPLES, MEMORY_SAMPLE_SIZE, samples, EncodeMemorySample);
}

void RecordWriter::KeepAlive() {
    Header(REC_KEEP_ALIVE, RECORD_HEADER_SIZE, 0);
}

void RecordWriter::ClientsFull(std::uint32_t maximum) {
    Header(REC_CLIENTS_FULL, RECORD_HEADER_SIZE, maximum);
}

PROCESS_ENTRY MakeProcessEntry(std::uint32_t process_id, std::uint32_t memory,
                               std::u16string_view name) {
    PROCESS_ENTRY entry{};
    entry.process_id = process_id;
    entry.memory = memory;
    CopyName(entry.name, name);
    return entry;
}

THREAD_ENTRY MakeThreadEntry(std::uint32_t thread_id, std::uint32_t process_id,
                             std::uint64_t cpu_time, std::int32_t priority) {
    // Zeroing matters for unused1 and unused2, which the encoder copies out as they are.
    THREAD_ENTRY entry{};
    entry.thread_id = thread_id;
    entry.process_id = process_id;
    entry.cpu_time = cpu_time;
    entry.priority = priority;
    return entry;
}

THREAD_NAME_ENTRY MakeThreadNameEntry(std::uint32_t thread_id, std::u16string_view name) {
    THREAD_NAME_ENTRY entry{};
    entry.thread_id = thread_id;
    CopyName(entry.name, name);
    return entry;
}

MEMORY_SAMPLE MakeMemorySample(std::uint64_t now, std::uint32_t memory_load) {
    MEMORY_SAMPLE sample{};
    sample.now = now;
    // The size of MEMORYSTATUS itself, as asserted in records.h.
    sample.status.dwLength = 32;
    sample.status.dwMemoryLoad = memory_load;
    sample.status.dwTotalPhys = 64u << 20;
    sample.status.dwAvailPhys = 32u << 20;
    sample.status.dwTotalPageFile = 16u << 20;
    sample.status.dwAvailPageFile = 8u << 20;
    sample.status.dwTotalVirtual = 32u << 20;
    sample.status.dwAvailVirtual = 24u << 20;
    return sample;
}

SYSTEM_INFO MakeSystemInfo(std::uint32_t processors) {
    SYSTEM_INFO info{};
    info.wProcessorArchitecture = 5;
    info.dwPageSize = 4096;
    info.lpMinimumApplicationAddress = 0x10000;
    info.lpMaximumApplicationAddress = 0x7FFFFFFF;
    // One bit per processor: 4 gives (1 << 4) - 1 = 15. The shift needs a count below 32.
    info.dwActiveProcessorMask = (1u << processors) - 1;
    info.dwNumberOfProcessors = processors;
    info.dwAllocationGranularity = 65536;
    return info;
}
