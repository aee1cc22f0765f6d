// Receiving and decoding the agent's records. The agent is a peer we do not control:
// every header is checked against the record and the buffer before anything is read.
//
// Malformed headers, and what becomes of them:
//   length < 12                               end the connection ("Invalid record ...");
//                                             no later record boundary can be trusted.
//   length < what its type needs (12 + count  end the connection ("Invalid record ...");
//     x entry size; 24 for settings; 48 for   a short record means the agent and the
//     a matching version record)              client disagree on the layout.
//   count (value read as signed) <= 0         skip: no entries, the record is consumed.
//   length > the whole receive buffer         end the connection ("Record too large ...");
//                                             it could never be completed.
//   a type the agent never sends              end the connection ("Unknown record ...");
//                                             decoding could not go past it.
// A length above what the type needs is accepted; the extra bytes are skipped.
#include "agent/device.h"

#include "base/string16.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "model/process.h"

#include <cstring>

namespace {

constexpr float kClientVersion = 2.00f;
constexpr std::int32_t kHeaderSize = static_cast<std::int32_t>(RECORD_HEADER_SIZE);

bool IsAgentRecordType(std::uint32_t type) {
    return type <= REC_MEMORY_SAMPLES || type == REC_KEEP_ALIVE || type == REC_CLIENTS_FULL;
}

std::int32_t EntryCount(const RECORD_HEADER& header) {
    std::int32_t count = static_cast<std::int32_t>(header.value);
    return count > 0 ? count : 0;
}

// Smallest length the record's type and header allow, in 64 bits (counts can be huge).
std::int64_t RequiredLength(const RECORD_HEADER& header) {
    switch (header.type) {
    case REC_AGENT_SETTINGS:
        return AGENT_SETTINGS_RECORD_SIZE;
    case REC_VERSION_INFO:
        return header.value == PROTOCOL_VERSION ? kHeaderSize + SYSTEM_INFO_SIZE : kHeaderSize;
    default:
        return kHeaderSize +
               std::int64_t(EntryCount(header)) * std::int64_t(EntrySize(header.type));
    }
}

// 0 when the header can be trusted, else -1 with the error text set.
int CheckHeader(const RECORD_HEADER& header, std::int32_t capacity, STRING& error) {
    if (!IsAgentRecordType(header.type)) {
        error.Format(u"Unknown record type %u from agent", header.type);
        return -1;
    }
    if (header.length > capacity) {
        error.Format(u"Record too large for the receive buffer: type %u, length %i", header.type,
                     header.length);
        return -1;
    }
    if (header.length < kHeaderSize || header.length < RequiredLength(header)) {
        error.Format(u"Invalid record from agent: type %u, length %i, value %u", header.type,
                     header.length, header.value);
        return -1;
    }
    return 0;
}

} // namespace

int DEVICE::ReceiveSome(void* buffer, int capacity) {
    if (receive_source)
        return receive_source(receive_context, buffer, capacity);
    return SocketReceive(socket, buffer, capacity);
}

std::int32_t DEVICE::Receive(STRING& error) {
    std::int32_t last_read = 0;
    while (filled < receive_capacity) {
        const std::int32_t room = receive_capacity - filled;
        int count = ReceiveSome(receive_buffer + filled, room);
        if (count == SOCKET_WOULD_BLOCK) {
            last_read = count;
            break;
        }
        if (count == 0) {
            // What arrived before the close still counts: an agent that refuses a client
            // sends its clients-full record and closes at once, and final samples matter.
            DecodeRecords(last_read, error);
            return -1;
        }
        if (count < 0) {
            const int code = SocketLastError();
            STRING words;
            DecodeUtf8(SystemErrorText(code).c_str(), words);
            error.Format(u"Socket read error %i (%s)", code, words);
            return -1;
        }
        last_read = count < room ? count : room;
        filled += last_read;
    }
    return DecodeRecords(last_read, error);
}

// Keeps the head record in place while it can still complete there; otherwise moves
// the undecoded bytes to the front so that the rest of the record finds room.
void DEVICE::MakeRoomFor(std::int32_t record_length) {
    if (consumed == 0 || receive_capacity - consumed >= record_length)
        return;
    std::memmove(receive_buffer, receive_buffer + consumed, filled - consumed);
    filled -= consumed;
    consumed = 0;
}

int DEVICE::DecodeRecords(std::int32_t last_read, STRING& error) {
    while (consumed < filled) {
        const std::int32_t available = filled - consumed;
        if (available < kHeaderSize) {
            MakeRoomFor(kHeaderSize);
            return last_read;
        }
        RECORD_HEADER header;
        DecodeHeader(receive_buffer + consumed, header);
        if (CheckHeader(header, receive_capacity, error) < 0)
            return -1;
        if (header.length > available) {
            MakeRoomFor(header.length);
            return last_read;
        }
        if (DecodeRecord(header, receive_buffer + consumed, error) < 0)
            return -1;
        consumed += header.length;
    }
    consumed = 0;
    filled = 0;
    return 1;
}

// Acts on one complete record whose header has passed CheckHeader.
int DEVICE::DecodeRecord(const RECORD_HEADER& header, const std::uint8_t* record, STRING& error) {
    const std::uint8_t* payload = record + RECORD_HEADER_SIZE;
    const std::int32_t count = EntryCount(header);
    switch (header.type) {
    case REC_AGENT_SETTINGS:
        DecodeSettings(payload);
        return 0;
    case REC_VERSION_INFO: {
        if (header.value != PROTOCOL_VERSION) {
            error.Format(u"Server version %.02f. Client version %.02f",
                         static_cast<float>(header.value) * 0.01f, kClientVersion);
            return -1; // not consumed
        }
        SYSTEM_INFO info = system_info;
        DecodeSystemInfo(payload, info);
        SetSystemInfo(info);
        return 0;
    }
    case REC_PROCESS_SAMPLES:
        // The sample before is complete: what it lacked has ended.
        if (has_process_record && process_record_time != GetNow())
            ForgetOldestEnded(process_record_time,
                              has_thread_record ? thread_record_time : std::uint64_t{0});
        process_record_time = GetNow();
        has_process_record = true;
        return MergeProcessEntries(payload, count, GetNow(), error);
    case REC_THREAD_SAMPLES:
        thread_record_time = GetNow();
        has_thread_record = true;
        return MergeThreadEntries(payload, count, GetNow(), error);
    case REC_THREAD_NAMES:
        SetThreadNames(payload, count);
        return 0;
    case REC_MEMORY_SAMPLES:
        DecodeMemorySamples(payload, count);
        return 0;
    case REC_CLIENTS_FULL:
        error.Format(u"Maximum %i clients already connected",
                     static_cast<std::int32_t>(header.value));
        consumed += header.length;
        return -1;
    default: // REC_KEEP_ALIVE
        return 0;
    }
}

void DEVICE::DecodeSettings(const std::uint8_t* payload) {
    AGENT_SETTINGS settings;
    DecodeAgentSettings(payload, settings);
    pending_priority = settings.priority;
    pending_interval = settings.interval_ms;
    agent_interval_ms = settings.interval_ms;
    pending_capture = settings.capture;
}

void DEVICE::SetThreadNames(const std::uint8_t* entries, std::int32_t count) {
    THREAD_NAME_ENTRY entry;
    for (std::int32_t i = 0; i < count; ++i) {
        DecodeThreadNameEntry(entries + std::size_t(i) * THREAD_NAME_ENTRY_SIZE, entry);
        if (THREAD* thread = FindThread(entry.thread_id))
            thread->SetName(entry.name);
    }
    if (count > 0)
        ++mark_generation;
}

void DEVICE::DecodeMemorySamples(const std::uint8_t* entries, std::int32_t count) {
    MEMORY_SAMPLE sample;
    for (std::int32_t i = 0; i < count; ++i) {
        DecodeMemorySample(entries + i * MEMORY_SAMPLE_SIZE, sample);
        AddMemorySample(sample);
    }
}
