#pragma once
// Records a client sends to the agent: framing checks, decoding and a one-line
// description for the command log. Every length is checked against the header before
// any payload byte is read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/records.h"

struct ClientCommand {
    std::uint32_t type = 0;
    std::uint32_t value = 0;
    std::int32_t priority = 0; // REC_SET_THREAD_PRIORITY
    AGENT_SETTINGS settings{}; // REC_RESTART_AGENT_WITH_SETTINGS
    std::u16string path;       // REC_START_PROCESS, up to its terminator
};

enum class FrameStatus { kIncomplete, kComplete, kUnknownType, kBadLength };

struct FrameCheck {
    FrameStatus status = FrameStatus::kIncomplete;
    std::size_t length = 0; // whole record, when complete
    std::string error;      // why the record cannot be accepted
};

// The exact length of a client record type; 0 for a type a client never sends.
std::size_t ClientRecordLength(std::uint32_t type);

// Looks at the bytes waiting at the head of the input. A header is judged as soon as
// its 12 bytes are there, so an oversized length is refused without waiting for it.
FrameCheck CheckClientFrame(const std::uint8_t* data, std::size_t available);

// Decodes a record that CheckClientFrame found complete.
ClientCommand DecodeClientRecord(const std::uint8_t* record);

// "REC_KILL_PROCESS" and so on; "type N" for unknown codes.
std::string ClientRecordName(std::uint32_t type);

// Type name, value and payload summary on one line.
std::string DescribeClientCommand(const ClientCommand& command);

// UTF-16 to UTF-8 for log lines; control characters and lone surrogates become '?'.
std::string ToUtf8(const std::u16string& text);
