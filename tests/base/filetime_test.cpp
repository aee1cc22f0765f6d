/*
 * Checks the conversion between counts of 100-nanosecond ticks since 1601-01-01 and calendar
 * fields, and the clock in both forms. Known dates tie each direction to absolute values, random
 * counts show that the two directions undo each other, and further cases cover limits and refused
 * input. A millisecond is 10000 ticks and the fields hold nothing finer, so only multiples of
 * 10000 can come back unchanged.
 */
#include "base/filetime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace {

// Both members must describe the same instant, weekday included, because each is used as input and
// as expected result. Weekdays count from Sunday as 0, so Monday is 1.
struct KnownDate {
    const char* name;
    std::uint64_t filetime;
    SYSTEMTIME fields; // year, month, day of week, day, hour, minute, second, millisecond
};

// The rows sit where calendar rules matter: 1900 has no leap day, 2000 has one. The Unix epoch
// lies 134774 days after the first count, and 134774 * 864000000000 ticks a day gives its value.
const KnownDate kDates[] = {
    {"epoch 1601-01-01 Monday", 0, {1601, 1, 1, 1, 0, 0, 0, 0}},
    {"end of 1601", 315359999990000, {1601, 12, 1, 31, 23, 59, 59, 999}},
    {"Unix epoch 1970-01-01 Thursday", 116444736000000000, {1970, 1, 4, 1, 0, 0, 0, 0}},
    {"1900-03-01, 1900 not a leap year", 94405824000000000, {1900, 3, 4, 1, 0, 0, 0, 0}},
    {"leap day 2000-02-29", 125963423999990000, {2000, 2, 2, 29, 23, 59, 59, 999}},
    {"leap day 2024-02-29", 133536836967890000, {2024, 2, 4, 29, 12, 34, 56, 789}},
    {"2026-12-16 10:00 Wednesday", 134418888000000000, {2026, 12, 3, 16, 10, 0, 0, 0}},
    {"9999-12-31 Friday", 2650467743999990000, {9999, 12, 5, 31, 23, 59, 59, 999}},
};

bool SameFields(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek &&
           a.wDay == b.wDay && a.wHour == b.wHour && a.wMinute == b.wMinute &&
           a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

TEST(FileTimeTest, KnownDatesConvertBothWays) {
    for (const KnownDate& date : kDates) {
        SYSTEMTIME fields{};
        ASSERT_TRUE(FileTimeToSystemTime(date.filetime, &fields)) << date.name;
        EXPECT_TRUE(SameFields(fields, date.fields))
            << date.name << ": " << fields.wYear << "-" << fields.wMonth << "-" << fields.wDay
            << " dow " << fields.wDayOfWeek << " " << fields.wHour << ":" << fields.wMinute << ":"
            << fields.wSecond << "." << fields.wMilliseconds;
        // Starts at 1 because the first row expects 0, which an output left untouched must not
        // match.
        std::uint64_t back = 1;
        ASSERT_TRUE(SystemTimeToFileTime(date.fields, &back)) << date.name;
        EXPECT_EQ(back, date.filetime) << date.name;
    }
}

TEST(FileTimeTest, SubMillisecondTicksAreDropped) {
    SYSTEMTIME fields{};
    // 9999 ticks are one short of a millisecond and are cut, not rounded up.
    ASSERT_TRUE(FileTimeToSystemTime(134418888000000000 + 9999, &fields));
    EXPECT_EQ(fields.wMilliseconds, 0);
    ASSERT_TRUE(FileTimeToSystemTime(134418888000000000 + 10000, &fields));
    EXPECT_EQ(fields.wMilliseconds, 1);
}

TEST(FileTimeTest, RoundTripsOverTheWholeRange) {
    // The fixed seed gives the same counts on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        // The remainder stays below the first refused count, 2^63. Dividing and multiplying by
        // 10000 then clears the part below a millisecond: 123456789 becomes 123450000.
        const std::uint64_t filetime = random() % 0x7FFF'0000'0000'0000 / 10000 * 10000;
        SYSTEMTIME fields{};
        ASSERT_TRUE(FileTimeToSystemTime(filetime, &fields)) << filetime;
        std::uint64_t back = 0;
        ASSERT_TRUE(SystemTimeToFileTime(fields, &back)) << filetime;
        ASSERT_EQ(back, filetime);
    }
}

TEST(FileTimeTest, RefusesWhatTheWindowsConversionRefuses) {
    SYSTEMTIME fields{};
    // The largest accepted count is 2^63 - 1; the next one, with the top bit set, is refused.
    EXPECT_TRUE(FileTimeToSystemTime(0x7FFF'FFFF'FFFF'FFFF, &fields));
    EXPECT_FALSE(FileTimeToSystemTime(0x8000'0000'0000'0000, &fields));
    EXPECT_FALSE(FileTimeToSystemTime(0, nullptr));

    // Each row has one field just outside its range and the others valid. The first is the last
    // day before the epoch, which would need a negative count.
    struct Row {
        const char* name;
        SYSTEMTIME fields;
    } rows[] = {
        {"year 1600", {1600, 12, 0, 31, 0, 0, 0, 0}},
        {"month 0", {2026, 0, 0, 1, 0, 0, 0, 0}},
        {"month 13", {2026, 13, 0, 1, 0, 0, 0, 0}},
        {"day 0", {2026, 1, 0, 0, 0, 0, 0, 0}},
        {"2026-02-29", {2026, 2, 0, 29, 0, 0, 0, 0}},
        {"1900-02-29", {1900, 2, 0, 29, 0, 0, 0, 0}},
        {"April 31", {2026, 4, 0, 31, 0, 0, 0, 0}},
        {"hour 24", {2026, 1, 0, 1, 24, 0, 0, 0}},
        {"minute 60", {2026, 1, 0, 1, 0, 60, 0, 0}},
        {"second 60", {2026, 1, 0, 1, 0, 0, 60, 0}},
        {"millisecond 1000", {2026, 1, 0, 1, 0, 0, 0, 1000}},
    };
    for (const Row& row : rows) {
        std::uint64_t out = 42;
        EXPECT_FALSE(SystemTimeToFileTime(row.fields, &out)) << row.name;
    }
    // The right weekday is 3. The 6 must neither be refused nor move the result.
    SYSTEMTIME wrong_weekday = {2026, 12, 6, 16, 10, 0, 0, 0};
    std::uint64_t out = 0;
    EXPECT_TRUE(SystemTimeToFileTime(wrong_weekday, &out)) << "the day of week is ignored";
    EXPECT_EQ(out, 134418888000000000u);
}

TEST(FileTimeTest, ThePcClockAgreesWithTheSystemClock) {
    using namespace std::chrono;
    const auto unix_ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch());
    const std::uint64_t now = GetSystemTimeAsFileTime();
    const std::uint64_t expected = 116444736000000000 + unix_ms.count() * 10000ull;
    // Both values are unsigned, so the smaller is taken from the larger; a plain now - expected
    // would wrap to a huge number if now were behind.
    EXPECT_LT(now > expected ? now - expected : expected - now, 50'000'000u) << "within 5 s";
    SYSTEMTIME fields{};
    GetSystemTime(&fields);
    EXPECT_GE(fields.wYear, 2024);
}

} // namespace
