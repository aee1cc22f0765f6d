// "Now" from the Windows clock. The calendar conversion stays the portable one of
// filetime.cpp. base/filetime.h is not included here: its SYSTEMTIME and
// FileTimeToSystemTime share their names with <windows.h>; a mismatch with its
// declaration shows at link time.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

std::uint64_t GetSystemTimeAsFileTime() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}
