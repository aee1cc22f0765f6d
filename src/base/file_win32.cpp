// FILEIO on Windows: CreateFileW with the creation disposition as given and share
// mode 0, so that no other opener gets the file while it is open.
#include "base/fileio.h"

#include "base/system_error.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "16-bit paths go straight to the W calls");

namespace {

constexpr int kCreateNew = CREATE_NEW;
constexpr int kCreateAlways = CREATE_ALWAYS;
constexpr int kTruncateExisting = TRUNCATE_EXISTING;

DWORD DesiredAccess(std::int32_t access) {
    DWORD desired = 0;
    if (access & FILEIO_READ)
        desired |= GENERIC_READ;
    if (access & FILEIO_WRITE)
        desired |= GENERIC_WRITE;
    return desired;
}

HANDLE ToHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

std::int32_t FILEIO::Open(const char16_t* path, std::int32_t flags) {
    const int disposition = Disposition(flags);
    if (IsOpen() || !path || disposition < kCreateNew || disposition > kTruncateExisting) {
        return 0;
    }
    const std::int32_t granted = flags & (FILEIO_READ | FILEIO_WRITE);
    if (disposition == kTruncateExisting && !(granted & FILEIO_WRITE)) {
        return 0; // documented as needing write access; not every implementation checks
    }
    // Create-always without write access still empties the file; the handle needs write
    // access for that, but Write stays refused.
    const std::int32_t needed = disposition == kCreateAlways ? granted | FILEIO_WRITE : granted;
    const HANDLE file =
        CreateFileW(reinterpret_cast<const wchar_t*>(path), DesiredAccess(needed), 0, nullptr,
                    static_cast<DWORD>(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        NoteFileFailure(static_cast<int>(GetLastError()));
        return 0;
    }
    // Device names (CON, NUL, COM1, pipes) open too; only files on a disk are files here.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return 0;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    access = granted;
    return 1;
}

void FILEIO::Close() {
    if (IsOpen()) {
        CloseHandle(ToHandle(handle));
        handle = kNoHandle;
        access = 0;
    }
}

std::int32_t FILEIO::Read(void* buffer, std::int32_t count) {
    if (!IsOpen() || !buffer || count <= 0 || !(access & FILEIO_READ)) {
        return 0;
    }
    DWORD got = 0;
    if (!ReadFile(ToHandle(handle), buffer, static_cast<DWORD>(count), &got, nullptr)) {
        return 0;
    }
    return static_cast<std::int32_t>(got);
}

std::int32_t FILEIO::Write(const void* buffer, std::int32_t count) {
    if (!IsOpen() || !buffer || count <= 0 || !(access & FILEIO_WRITE)) {
        return 0;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    std::int32_t written = 0;
    while (written < count) {
        DWORD put = 0;
        if (!WriteFile(ToHandle(handle), bytes + written, static_cast<DWORD>(count - written), &put,
                       nullptr)) {
            NoteFileFailure(static_cast<int>(GetLastError()));
            break;
        }
        if (put == 0) {
            break;
        }
        written += static_cast<std::int32_t>(put);
    }
    return written;
}

std::int64_t FILEIO::CopyFrom(FILEIO&, std::int64_t) {
    return -1;
}

std::int32_t FILEIO::Seek(std::int32_t distance, std::int32_t origin) {
    static const DWORD kMethod[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (!IsOpen() || origin < 0 || origin > 2) {
        return -1;
    }
    LARGE_INTEGER move{};
    move.QuadPart = distance;
    return SetFilePointerEx(ToHandle(handle), move, nullptr, kMethod[origin]) ? 1 : -1;
}

std::int32_t FILEIO::SetEnd() {
    if (!IsOpen() || !(access & FILEIO_WRITE)) {
        return 0;
    }
    return SetEndOfFile(ToHandle(handle)) ? 1 : 0;
}
