/*
 * Checks and decodes the records a client sends, driven by one table of types and exact lengths. A
 * caller runs CheckClientFrame on the waiting bytes and goes on to DecodeClientRecord only when
 * the status is kComplete, since the decoder reads header and payload without any length check of
 * its own. The naming and text functions then turn the command into a log line. Nothing here keeps
 * state between calls.
 */
#include "client_record.h"

#include <cstdio>

namespace {

struct ClientType {
    std::uint32_t type;
    const char* name;
    std::size_t length;
};

// A type missing from this table is refused as unknown. Twelve is the bare header; the named sizes
// belong to records with a payload, each of which needs its own branch in DecodeClientRecord. No
// length may be 0, because ClientRecordLength returns that for a type it can't find.
constexpr ClientType kClientTypes[] = {
    {REC_REQUEST_THREAD_NAMES, "REC_REQUEST_THREAD_NAMES", 12},
    {REC_DISCONNECT, "REC_DISCONNECT", 12},
    {REC_REQUEST_SAMPLE, "REC_REQUEST_SAMPLE", 12},
    {REC_SET_MEMORY_REPORTING, "REC_SET_MEMORY_REPORTING", 12},
    {REC_KILL_PROCESS, "REC_KILL_PROCESS", 12},
    {REC_START_PROCESS, "REC_START_PROCESS", START_PROCESS_RECORD_SIZE},
    {REC_CLONE_PROCESS, "REC_CLONE_PROCESS", 12},
    {REC_RESTART_PROCESS, "REC_RESTART_PROCESS", 12},
    {REC_KILL_THREAD, "REC_KILL_THREAD", 12},
    {REC_SUSPEND_THREAD, "REC_SUSPEND_THREAD", 12},
    {REC_RESUME_THREAD, "REC_RESUME_THREAD", 12},
    {REC_SET_THREAD_PRIORITY, "REC_SET_THREAD_PRIORITY", SET_THREAD_PRIORITY_RECORD_SIZE},
    {REC_RESET_DEVICE, "REC_RESET_DEVICE", 12},
    {REC_RESTART_AGENT, "REC_RESTART_AGENT", 12},
    {REC_RESTART_AGENT_WITH_SETTINGS, "REC_RESTART_AGENT_WITH_SETTINGS",
     RESTART_WITH_SETTINGS_RECORD_SIZE},
};

const ClientType* FindType(std::uint32_t type) {
    for (const ClientType& t : kClientTypes)
        if (t.type == type)
            return &t;
    return nullptr;
}

// Stops at the terminator or after START_PATH_UNITS units, so a path that fills the whole field
// needs no terminator.
std::u16string DecodePath(const std::uint8_t* p) {
    std::u16string path;
    for (int i = 0; i < START_PATH_UNITS; ++i) {
        const char16_t unit = static_cast<char16_t>(ReadU16(p + 2 * i));
        if (unit == 0)
            break;
        path.push_back(unit);
    }
    return path;
}

// The lead byte carries the top bits and each following byte six more: U+20AC becomes E2 82 AC.
// Surrogates must not arrive here; ToUtf8 has already joined or replaced them.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string Hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

} // namespace

std::size_t ClientRecordLength(std::uint32_t type) {
    const ClientType* t = FindType(type);
    return t ? t->length : 0;
}

FrameCheck CheckClientFrame(const std::uint8_t* data, std::size_t available) {
    FrameCheck check;
    if (available < RECORD_HEADER_SIZE)
        return check;
    RECORD_HEADER header;
    DecodeHeader(data, header);
    const std::size_t expected = ClientRecordLength(header.type);
    if (expected == 0) {
        check.status = FrameStatus::kUnknownType;
        check.error = "unknown record type " + std::to_string(header.type);
        return check;
    }
    // Only the exact length passes, and the signed comparison turns away negative ones too. A
    // 12-byte type that claims 16 is refused at once, whether or not the other 4 bytes have come.
    if (header.length != static_cast<std::int32_t>(expected)) {
        check.status = FrameStatus::kBadLength;
        check.error = ClientRecordName(header.type) + " with length " +
                      std::to_string(header.length) + ", expected " + std::to_string(expected);
        return check;
    }
    // Otherwise the status keeps its default, kIncomplete, and the caller can ask again when more
    // bytes are there.
    if (available >= expected) {
        check.status = FrameStatus::kComplete;
        check.length = expected;
    }
    return check;
}

ClientCommand DecodeClientRecord(const std::uint8_t* record) {
    RECORD_HEADER header;
    DecodeHeader(record, header);
    ClientCommand command;
    command.type = header.type;
    command.value = header.value;
    const std::uint8_t* payload = record + RECORD_HEADER_SIZE;
    if (header.type == REC_SET_THREAD_PRIORITY) {
        command.priority = static_cast<std::int32_t>(ReadU32(payload));
    } else if (header.type == REC_RESTART_AGENT_WITH_SETTINGS) {
        // Wire order: priority, capture flag, interval.
        command.settings.priority = static_cast<std::int32_t>(ReadU32(payload));
        command.settings.capture = static_cast<std::int32_t>(ReadU32(payload + 4));
        command.settings.interval_ms = static_cast<std::int32_t>(ReadU32(payload + 8));
    } else if (header.type == REC_START_PROCESS) {
        command.path = DecodePath(payload);
    }
    return command;
}

std::string ClientRecordName(std::uint32_t type) {
    const ClientType* t = FindType(type);
    return t ? t->name : "type " + std::to_string(type);
}

std::string DescribeClientCommand(const ClientCommand& command) {
    // The value appears in both bases, so 255 reads "value=255 (0x000000FF)".
    std::string line = ClientRecordName(command.type) + " value=" + std::to_string(command.value) +
                       " (" + Hex(command.value) + ")";
    switch (command.type) {
    case REC_SET_THREAD_PRIORITY:
        line += " priority=" + std::to_string(command.priority);
        break;
    case REC_RESTART_AGENT_WITH_SETTINGS:
        line += " priority=" + std::to_string(command.settings.priority) +
                " capture=" + std::to_string(command.settings.capture) +
                " interval=" + std::to_string(command.settings.interval_ms);
        break;
    case REC_START_PROCESS:
        line += " path=\"" + ToUtf8(command.path) + "\"";
        break;
    default:
        break;
    }
    return line;
}

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate is joined with the low one behind it: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600, and the extra increment skips the second half. The size test
        // comes before text[i + 1] is read, so a high surrogate at the very end falls through to
        // the '?' branch.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c < 0xE000)) {
            // Line breaks are among the units replaced, which keeps a client's path from spreading
            // over several log lines.
            c = '?';
        }
        AppendUtf8(out, c);
    }
    return out;
}
