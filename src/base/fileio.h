#pragma once
#include "base/format.h"
#include <cstdint>

class STRING;

enum : std::int32_t {
    FILEIO_READ = 0x01,
    FILEIO_WRITE = 0x02,
    FILEIO_CREATE_ALWAYS = 0x04,
    FILEIO_CREATE_NEW = 0x08,
    FILEIO_OPEN_ALWAYS = 0x10,
    FILEIO_OPEN_EXISTING = 0x20,
    FILEIO_TRUNCATE_EXISTING = 0x40,
};

// One file handle, opened without sharing: while it is open, any other open of the same
// file fails. Open, Close, Read, Write, Seek and SetEnd are the platform part
// (file_posix.cpp); text goes out as UTF-16LE without byte-order mark.
class FILEIO {
public:
    FILEIO() = default;
    FILEIO(const FILEIO&) = delete;
    FILEIO& operator=(const FILEIO&) = delete;
    virtual ~FILEIO() { Close(); }

    std::int32_t Open(const char16_t* path, std::int32_t flags);
    void Close();
    std::int32_t Read(void* buffer, std::int32_t count);
    std::int32_t Write(const void* buffer, std::int32_t count);
    // Copies up to `count` bytes from `source`'s position to this file's position
    // inside the system, without passing them through a buffer of the process. Returns
    // the bytes copied (0 at the end of `source`), -1 when the system can't copy so
    // (nothing was copied: read and write instead), -2 when the copy failed.
    std::int64_t CopyFrom(FILEIO& source, std::int64_t count);
    std::int32_t Seek(std::int32_t distance, std::int32_t origin);
    std::int32_t SetEnd();
    // Units past the first `keep` of the line are read but not stored.
    std::int32_t ReadLine(STRING& out, std::int32_t lines, std::int32_t keep = INT32_MAX);

    template <typename... Args> void Printf(const char16_t* format, const Args&... args) {
        const FormatArg list[] = {FormatArg(args)..., FormatArg()};
        PrintfV(format, FormatArgs(list, sizeof...(Args)));
    }
    void PrintfV(const char16_t* format, FormatArgs args);

    bool IsOpen() const { return handle != kNoHandle; }

    // Creation disposition of the flags' mode bits (create new 1, create always 2,
    // open existing 3, open always 4, truncate existing 5, OR-ed); 0 when none is set.
    static int Disposition(std::int32_t flags);

private:
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle = kNoHandle;
    std::int32_t access = 0; // FILEIO_READ and FILEIO_WRITE as granted by Open
};
