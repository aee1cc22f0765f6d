#include "base/fileio.h"

#include "base/string16.h"

#include <new>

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

std::int32_t FILEIO::ReadLine(STRING& out, std::int32_t lines) {
    std::int32_t line = 1;
    for (;;) {
        unsigned char bytes[2];
        if (Read(bytes, 2) != 2) {
            return 0; // end of file, a failed read, or a lone last byte
        }
        const auto c = static_cast<char16_t>(bytes[0] | bytes[1] << 8);
        if (c == u'\n') {
            continue;
        }
        if (c == u'\r') {
            if (line == lines) {
                return 1;
            }
            ++line;
            continue;
        }
        out.AppendChar(c);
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
