#include "base/fileio.h"

#include "base/string16.h"

#include <new>
#include <string>

int FILEIO::Disposition(std::int32_t flags) {
    int disposition = 0;
    if (flags & FILEIO_CREATE_NEW) {
        disposition |= 1;
    }
    if (flags & FILEIO_CREATE_ALWAYS) {
        disposition |= 2;
    }
    if (flags & FILEIO_OPEN_EXISTING) {
        disposition |= 3;
    }
    if (flags & FILEIO_OPEN_ALWAYS) {
        disposition |= 4;
    }
    if (flags & FILEIO_TRUNCATE_EXISTING) {
        disposition |= 5;
    }
    return disposition;
}

namespace {

// Appends the units as AppendChar would, one growth for the whole run; a U+0000 unit,
// which Append would stop at, goes in alone.
void AppendUnits(STRING& out, const std::u16string& units) {
    std::size_t start = 0;
    while (start < units.size()) {
        const std::size_t zero = units.find(u'\0', start);
        const std::size_t end = zero == std::u16string::npos ? units.size() : zero;
        if (end > start)
            out.Append(units.data() + start, static_cast<std::int32_t>(end - start));
        if (end < units.size())
            out.AppendChar(u'\0');
        start = end + 1;
    }
}

} // namespace

std::int32_t FILEIO::ReadLine(STRING& out, std::int32_t lines, std::int32_t keep) {
    // Read in blocks; what was read past the line end is given back with a Seek, so the
    // file position is the same as with reads of one character at a time.
    constexpr std::int32_t kBlock = 4096;
    unsigned char bytes[kBlock + 1];
    std::u16string line;
    std::int32_t kept = 0;
    std::int32_t line_number = 1;
    std::int32_t carried = 0; // an odd byte left from the last block
    for (;;) {
        const std::int32_t got = Read(bytes + carried, kBlock);
        const std::int32_t count = carried + got;
        if (got <= 0 || count < 2) {
            AppendUnits(out, line);
            return 0; // end of file, a failed read, or a lone last byte
        }
        const std::int32_t whole = count & ~1;
        for (std::int32_t i = 0; i < whole; i += 2) {
            const auto c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
            if (c == u'\n')
                continue;
            if (c == u'\r') {
                if (line_number == lines) {
                    AppendUnits(out, line);
                    if (i + 2 < count)
                        Seek(-(count - (i + 2)), 1);
                    return 1;
                }
                ++line_number;
                continue;
            }
            if (kept < keep) {
                line.push_back(c);
                ++kept;
            }
        }
        carried = count - whole;
        if (carried)
            bytes[0] = bytes[whole];
    }
}

void FILEIO::PrintfV(const char16_t* format, FormatArgs args) {
    if (!IsOpen() || !format) {
        return;
    }
    const std::int64_t room =
        std::int64_t{EstimateFormatLength(format, args)} + TextLength(format) + 1;
    if (room > (std::int64_t{1} << 28)) {
        return; // no buffer of that size is taken
    }
    char16_t* text = new (std::nothrow) char16_t[static_cast<std::size_t>(room)];
    if (!text) {
        return;
    }
    FormatInto(text, static_cast<std::size_t>(room), format, args);
    const std::int32_t length = TextLength(text);
    // Little-endian bytes in place, whatever the byte order of this machine.
    auto* bytes = reinterpret_cast<unsigned char*>(text);
    for (std::int32_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        bytes[2 * i] = static_cast<unsigned char>(c & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(c >> 8);
    }
    Write(bytes, 2 * length);
    delete[] text;
}
