/*
 * Keeps 16-bit text in one heap buffer per STRING and swaps it for a larger one when a result
 * needs more room. Assign, AssignAnsi and FormatV replace the text, so they let Grow discard it,
 * while Append and AppendChar have it carried over. A source may lie inside the very buffer being
 * changed, so Owns is asked before that buffer is cleared or replaced, and such a source is copied
 * out or found again by its offset.
 */
#include "base/string16.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr std::int32_t kInitialCapacity = 64;
constexpr std::int64_t kMaxCapacity = 0x7FFFFF00; // largest multiple of 256 in an int32

[[noreturn]] void OutOfMemory() {
    throw 0;
}

char16_t* Allocate(std::int64_t bytes) {
    // The size comes in bytes, so 64 of them hold 31 characters and the terminator; the units are
    // not initialised.
    auto* buffer = new (std::nothrow) char16_t[static_cast<std::size_t>(bytes / 2)];
    if (!buffer) {
        OutOfMemory();
    }
    return buffer;
}

bool IsOneOf(char16_t c, const char16_t* set) {
    for (const char16_t* p = set; p && *p; ++p) {
        if (*p == c) {
            return true;
        }
    }
    return false;
}

} // namespace

FormatArg::FormatArg(const STRING& s) : kind(Kind::Text), text(s.GetText()) {}

STRING::STRING() : buffer(Allocate(kInitialCapacity)), capacity(kInitialCapacity) {
    buffer[0] = 0;
}

STRING::STRING(const STRING& other) : STRING() {
    Assign(other.GetText());
}

STRING& STRING::operator=(const STRING& other) {
    Assign(other.GetText());
    return *this;
}

STRING::~STRING() {
    delete[] buffer;
    delete[] ansi_copy;
}

bool STRING::Owns(const void* text) const {
    const auto* p = static_cast<const char*>(text);
    const auto* start = reinterpret_cast<const char*>(buffer);
    return p >= start && p < start + capacity;
}

void STRING::Grow(std::int64_t bytes, bool keep) {
    // Computed in 64 bits so that a large request cannot wrap before the limit check: 258 bytes
    // give 513 / 256 * 256 = 512.
    const std::int64_t rounded = (bytes + 255) / 256 * 256;
    if (bytes < 0 || rounded > kMaxCapacity) {
        OutOfMemory();
    }
    // Allocated before the old buffer is freed, so that a throw leaves buffer and capacity as they
    // were.
    char16_t* grown = Allocate(rounded);
    if (keep) {
        std::memcpy(grown, buffer, static_cast<std::size_t>(capacity));
    }
    delete[] buffer;
    buffer = grown;
    capacity = static_cast<std::int32_t>(rounded);
}

void STRING::Empty() {
    std::memset(buffer, 0, static_cast<std::size_t>(capacity));
    length = 0;
}

int STRING::Assign(const char16_t* text, std::int32_t count) {
    if (text == buffer) {
        return 0;
    }
    if (text && Owns(text)) {
        // a part of this very text: copy it out before the buffer is cleared
        const std::int32_t n = count < 0 ? TextLength(text) : count;
        const std::vector<char16_t> copy(text, text + n);
        return Assign(copy.empty() ? nullptr : copy.data(), n);
    }
    Empty();
    if (!text || !text[0]) {
        return 0;
    }
    const std::int32_t n = count < 0 ? TextLength(text) : count;
    if (n == 0) {
        return 0;
    }
    // Bytes with the terminator, which is also the result: 3 characters need and return 8, while
    // nothing copied returns 0.
    const std::int64_t needed = 2 * std::int64_t{n} + 2;
    if (capacity < needed) {
        Grow(needed, false);
    }
    std::memcpy(buffer, text, 2 * static_cast<std::size_t>(n));
    length = n;
    buffer[length] = 0;
    return static_cast<int>(needed);
}

std::int32_t STRING::Append(const char16_t* text, std::int32_t count) {
    if (!text || !text[0] || count == 0) {
        return 0;
    }
    const std::int32_t n = count < 0 ? TextLength(text) : count;
    // With 30 characters held and 2 added, 2 * 32 + 2 = 66 bytes exceed the first 64, so the
    // buffer grows to 256.
    const std::int64_t needed = 2 * (std::int64_t{length} + n) + 2;
    if (capacity < needed) {
        // a part of this very text stays readable at the same offset in the grown buffer
        const std::ptrdiff_t offset = Owns(text) ? text - buffer : -1;
        Grow(needed, true);
        if (offset >= 0) {
            text = buffer + offset;
        }
    }
    // memmove, since a source inside this buffer may run into the place it is appended to.
    std::memmove(buffer + length, text, 2 * static_cast<std::size_t>(n));
    length += n;
    buffer[length] = 0;
    return n;
}

std::int32_t STRING::AppendChar(char16_t c) {
    // Grows one character early: at length 30 in 64 bytes, 2 * 30 + 4 reaches 64, and the request
    // for 68 gives 256.
    if (2 * std::int64_t{length} + 4 >= capacity) {
        Grow(std::int64_t{capacity} + 4, true);
    }
    buffer[length++] = c;
    buffer[length] = 0;
    return length;
}

int STRING::AssignAnsi(const char* bytes, std::int32_t count) {
    if (bytes == reinterpret_cast<const char*>(buffer)) {
        return 0;
    }
    if (bytes && Owns(bytes)) {
        const std::int32_t n = count < 0 ? static_cast<std::int32_t>(std::strlen(bytes)) : count;
        const std::vector<char> copy(bytes, bytes + n);
        return AssignAnsi(copy.empty() ? nullptr : copy.data(), n);
    }
    Empty();
    if (!bytes || !bytes[0]) {
        return 0;
    }
    const std::int32_t n = count < 0 ? static_cast<std::int32_t>(std::strlen(bytes)) : count;
    if (n == 0) {
        return 0;
    }
    const std::int64_t needed = 2 * std::int64_t{n} + 2;
    if (capacity < needed) {
        Grow(needed, false);
    }
    for (std::int32_t i = 0; i < n; ++i) {
        // Through unsigned char, so that byte 0xE9 becomes U+00E9 and not the sign-extended
        // U+FFE9.
        buffer[i] = static_cast<unsigned char>(bytes[i]);
    }
    length = n;
    buffer[length] = 0;
    return static_cast<int>(needed);
}

const char* STRING::GetAnsi() {
    // The copy belongs to this STRING and lasts until the next GetAnsi call or the destructor.
    delete[] ansi_copy;
    ansi_copy = new (std::nothrow) char[static_cast<std::size_t>(length) + 1];
    if (!ansi_copy) {
        return nullptr;
    }
    for (std::int32_t i = 0; i < length; ++i) {
        // Only the low byte survives: U+0141 comes out as 0x41.
        ansi_copy[i] = static_cast<char>(buffer[i] & 0xFF);
    }
    ansi_copy[length] = 0;
    return ansi_copy;
}

std::int32_t STRING::FormatV(const char16_t* format, FormatArgs args) {
    if (!format || !format[0]) {
        return 0;
    }
    // A format or text argument inside this STRING is read from a copy: the buffer is
    // cleared (or replaced) before formatting.
    std::vector<char16_t> saved;
    std::vector<FormatArg> rebased;
    if (ReadsOwnBuffer(format, args)) {
        // The whole capacity is saved, not just the text, so that every pointer Owns accepts has a
        // counterpart at the same offset.
        saved.assign(buffer, buffer + capacity / 2);
        auto moved = [&](const char16_t* text) {
            return Owns(text) ? saved.data() + (text - buffer) : text;
        };
        format = moved(format);
        rebased.assign(args.begin(), args.end());
        for (FormatArg& arg : rebased) {
            if (arg.kind == FormatArg::Kind::Text && arg.text) {
                arg.text = moved(arg.text);
            }
        }
        args = FormatArgs(rebased);
    }
    const std::int64_t needed =
        2 * (std::int64_t{TextLength(format)} + EstimateFormatLength(format, args)) + 4;
    if (capacity < needed) {
        Grow(needed, false);
    }
    Empty();
    FormatInto(buffer, static_cast<std::size_t>(capacity / 2), format, args);
    // Measured from the terminator in the buffer, because the estimate above only sizes it.
    length = TextLength(buffer);
    return length;
}

bool STRING::ReadsOwnBuffer(const char16_t* format, FormatArgs args) const {
    if (Owns(format)) {
        return true;
    }
    for (const FormatArg& arg : args) {
        if (arg.kind == FormatArg::Kind::Text && arg.text && Owns(arg.text)) {
            return true;
        }
    }
    return false;
}

// Scans from the end and fills parts from the last slot backwards. "a,b,c" with two slots gives
// parts[1] = "c" and parts[0] = "b", then returns 0, the index where the unread "a" ends; -1 means
// that nothing is left.
std::int32_t STRING::Split(const char16_t* delimiters, STRING* parts, std::int32_t& count) const {
    if (!parts || count < 1) {
        return 0;
    }
    if (length == 0) {
        count = 0;
        return 0;
    }
    std::int32_t slot = count - 1;
    std::int32_t run = 0;
    std::int32_t met = 0;
    std::int32_t i = length - 1;
    for (; i >= 0; --i) {
        if (!IsOneOf(buffer[i], delimiters)) {
            ++run;
            continue;
        }
        parts[slot].Assign(buffer + i + 1, run);
        --slot;
        ++met;
        run = 0;
        if (slot < 0) {
            break;
        }
    }
    // What precedes the first delimiter goes to the next free slot; without such text that slot
    // keeps its old content.
    if (slot >= 0 && run > 0) {
        parts[slot].Assign(buffer, run);
    }
    // Counts the delimiters met, so "a,b" with three slots fills two of them and gives 1.
    count = met;
    return i < 0 ? -1 : i - 1;
}
