#pragma once
#include <cstdint>

// Calendar fields of a UTC moment, as Windows' SYSTEMTIME lays them out.
struct SYSTEMTIME {
    std::uint16_t wYear;
    std::uint16_t wMonth;     // 1..12
    std::uint16_t wDayOfWeek; // 0 = Sunday
    std::uint16_t wDay;
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};

// FILETIME: 100 ns units since 1601-01-01 UTC (proleptic Gregorian).
// FileTimeToSystemTime fails (false) for values of 2^63 and above, as the Windows
// conversion does; SystemTimeToFileTime fails for years outside 1601..30827 and for
// fields that name no moment (the day of week is ignored).
bool FileTimeToSystemTime(std::uint64_t filetime, SYSTEMTIME* out);
bool SystemTimeToFileTime(const SYSTEMTIME& in, std::uint64_t* out);

// The PC's clock, now, as FILETIME and as calendar fields (UTC).
std::uint64_t GetSystemTimeAsFileTime();
void GetSystemTime(SYSTEMTIME* out);
