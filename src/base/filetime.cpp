#include "base/filetime.h"

namespace {

constexpr std::uint64_t kTicksPerMillisecond = 10'000;
constexpr std::uint64_t kTicksPerDay = 864'000'000'000;
constexpr std::uint64_t kLastFileTime = 0x7FFF'FFFF'FFFF'FFFF;

// Days from 1601-01-01 to the given date, proleptic Gregorian. 1601 starts a 400-year
// cycle, so the cycle arithmetic needs no shift of the era.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year - 1600) / 400;
    const auto year_of_era = static_cast<unsigned>(year - 1600 - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // day_of_era counts from 1600-03-01; 1601-01-01 is day 306 of that era
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 306;
}

void CivilFromDays(std::int64_t days, SYSTEMTIME& out) {
    days += 306; // count from 1600-03-01
    const std::int64_t era = days / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    out.wYear = static_cast<std::uint16_t>(1600 + year_of_era + era * 400 + (month <= 2));
    out.wMonth = static_cast<std::uint16_t>(month);
    out.wDay = static_cast<std::uint16_t>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
}

bool IsLeapYear(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(unsigned year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValid(const SYSTEMTIME& t) {
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 &&
           t.wSecond < 60 && t.wMilliseconds < 1000;
}

} // namespace

bool FileTimeToSystemTime(std::uint64_t filetime, SYSTEMTIME* out) {
    if (!out || filetime > kLastFileTime) {
        return false;
    }
    const std::uint64_t days = filetime / kTicksPerDay;
    const std::uint64_t milliseconds = filetime % kTicksPerDay / kTicksPerMillisecond;
    CivilFromDays(static_cast<std::int64_t>(days), *out);
    out->wDayOfWeek = static_cast<std::uint16_t>((days + 1) % 7); // 1601-01-01 was a Monday
    out->wHour = static_cast<std::uint16_t>(milliseconds / 3'600'000);
    out->wMinute = static_cast<std::uint16_t>(milliseconds / 60'000 % 60);
    out->wSecond = static_cast<std::uint16_t>(milliseconds / 1000 % 60);
    out->wMilliseconds = static_cast<std::uint16_t>(milliseconds % 1000);
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& in, std::uint64_t* out) {
    if (!out || !IsValid(in)) {
        return false;
    }
    const auto days = static_cast<std::uint64_t>(DaysFromCivil(in.wYear, in.wMonth, in.wDay));
    const std::uint64_t milliseconds =
        ((in.wHour * 60ULL + in.wMinute) * 60 + in.wSecond) * 1000 + in.wMilliseconds;
    *out = days * kTicksPerDay + milliseconds * kTicksPerMillisecond;
    return true;
}

void GetSystemTime(SYSTEMTIME* out) {
    FileTimeToSystemTime(GetSystemTimeAsFileTime(), out);
}
