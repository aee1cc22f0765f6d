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
// Fails (false) for values beyond year 30827, as the Windows conversion does.
bool FileTimeToSystemTime(std::uint64_t filetime, SYSTEMTIME* out);
bool SystemTimeToFileTime(const SYSTEMTIME& in, std::uint64_t* out);

// The PC's clock, now, as FILETIME and as calendar fields (UTC).
std::uint64_t GetSystemTimeAsFileTime();
void GetSystemTime(SYSTEMTIME* out);
