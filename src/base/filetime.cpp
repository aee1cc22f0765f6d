/*
 * Converts between FILETIME counts and calendar fields by way of std::chrono's day count,
 * measuring both directions from kFirstDay. The fields stop at milliseconds, so going to fields
 * and back drops up to 9,999 ticks.
 */
#include "base/filetime.h"

#include <chrono>

namespace {

using namespace std::chrono;

constexpr std::uint64_t kTicksPerMillisecond = 10'000;
constexpr std::uint64_t kTicksPerDay = 864'000'000'000;
constexpr std::uint64_t kLastFileTime = 0x7FFF'FFFF'FFFF'FFFF;
constexpr sys_days kFirstDay = sys_days(year(1601) / January / 1);

bool IsValid(const SYSTEMTIME& t) {
    // The field ranges alone would let 30 February through; ok() rejects it. The year is tested
    // first, which keeps later arithmetic within the range of FILETIME.
    return t.wYear >= 1601 && t.wYear <= 30827 &&
           year_month_day(year(t.wYear), month(t.wMonth), day(t.wDay)).ok() && t.wHour < 24 &&
           t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

} // namespace

bool FileTimeToSystemTime(std::uint64_t filetime, SYSTEMTIME* out) {
    if (!out || filetime > kLastFileTime) {
        return false;
    }
    // 900,000,000,000 ticks hold one whole day, giving 1601-01-02; the remaining 36,000,000,000
    // ticks are 3,600,000 ms, which is 01:00.
    const sys_days date = kFirstDay + days(static_cast<days::rep>(filetime / kTicksPerDay));
    const year_month_day calendar(date);
    const hh_mm_ss time(milliseconds(filetime % kTicksPerDay / kTicksPerMillisecond));
    out->wYear = static_cast<std::uint16_t>(static_cast<int>(calendar.year()));
    out->wMonth = static_cast<std::uint16_t>(static_cast<unsigned>(calendar.month()));
    out->wDayOfWeek = static_cast<std::uint16_t>(weekday(date).c_encoding());
    out->wDay = static_cast<std::uint16_t>(static_cast<unsigned>(calendar.day()));
    out->wHour = static_cast<std::uint16_t>(time.hours().count());
    out->wMinute = static_cast<std::uint16_t>(time.minutes().count());
    out->wSecond = static_cast<std::uint16_t>(time.seconds().count());
    out->wMilliseconds = static_cast<std::uint16_t>(time.subseconds().count());
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& in, std::uint64_t* out) {
    if (!out || !IsValid(in)) {
        return false;
    }
    const sys_days date(year(in.wYear) / month(in.wMonth) / day(in.wDay));
    // chrono brings days, hours, minutes and seconds to milliseconds without loss: 1601-01-02
    // 01:00 gives 90,000,000 ms, and times 10,000 that is 900,000,000,000 ticks.
    const milliseconds since_first_day = date - kFirstDay + hours(in.wHour) + minutes(in.wMinute) +
                                         seconds(in.wSecond) + milliseconds(in.wMilliseconds);
    *out = static_cast<std::uint64_t>(since_first_day.count()) * kTicksPerMillisecond;
    return true;
}

void GetSystemTime(SYSTEMTIME* out) {
    FileTimeToSystemTime(GetSystemTimeAsFileTime(), out);
}
