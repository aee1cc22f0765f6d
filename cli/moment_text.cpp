/*
 * Turns a typed moment into 100 ns units or a sample number, and a device time back into text. The
 * first character picks the form: '#' a sample, '+' an offset, anything else a date with a clock
 * time. Every number goes through one digits-only parser, so signs, blanks and empty parts are
 * refused. After a false result the output may be partly filled and must not be used.
 */
#include "moment_text.h"

#include "base/filetime.h"
#include "base/number_text.h"

#include <vector>

namespace {

constexpr std::uint64_t kSecond = 10'000'000;

// Digits only, at most 12 of them.
bool Whole(const std::string& text, std::uint64_t& out) {
    // Twelve digits stay below 10^12, so the sum built below cannot overflow 64 bits.
    if (text.empty() || text.size() > 12)
        return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Empty parts are kept: "1::2" gives three parts with an empty middle one, which Whole then
// refuses.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    return parts;
}

bool ParseOffset(const std::string& text, std::uint64_t& out) {
    const std::vector<std::string> parts = Split(text, ':');
    if (parts.size() > 3)
        return false;
    std::uint64_t seconds = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::uint64_t part = 0;
        // The first part may be any size, so "+90" passes; later ones need two digits below 60, so
        // "+1:5" and "+1:60" fail.
        if (!Whole(parts[i], part) || (i > 0 && (part >= 60 || parts[i].size() != 2)))
            return false;
        // "1:02:03" runs through 1, 62 and 3723 seconds.
        seconds = seconds * 60 + part;
    }
    // At this limit the product below is 10^19, which still fits in 64 unsigned bits (about 1.8 *
    // 10^19).
    if (seconds > 1'000'000'000'000ull)
        return false;
    out = seconds * kSecond;
    return true;
}

bool ParseTime(const std::string& text, std::uint64_t& out) {
    const std::vector<std::string> halves = Split(text, '-');
    if (halves.size() != 2)
        return false;
    const std::vector<std::string> date = Split(halves[0], '/');
    const std::vector<std::string> clock = Split(halves[1], ':');
    if (date.size() != 3 || (clock.size() != 3 && clock.size() != 4))
        return false;
    const std::size_t widths[] = {4, 2, 2, 2, 2, 2, 3};
    std::uint64_t fields[7] = {};
    // One index runs over both lists: 0 to 2 are the date, 3 is the hour. Without milliseconds the
    // loop stops at 6 and fields[6] stays 0.
    for (std::size_t i = 0; i < 3 + clock.size(); ++i) {
        const std::string& part = i < 3 ? date[i] : clock[i - 3];
        if (part.size() != widths[i] || !Whole(part, fields[i]))
            return false;
    }
    if (fields[3] > 23 || fields[4] > 59 || fields[5] > 59)
        return false;
    SYSTEMTIME time = {};
    time.wYear = static_cast<std::uint16_t>(fields[0]);
    time.wMonth = static_cast<std::uint16_t>(fields[1]);
    time.wDay = static_cast<std::uint16_t>(fields[2]);
    time.wHour = static_cast<std::uint16_t>(fields[3]);
    time.wMinute = static_cast<std::uint16_t>(fields[4]);
    time.wSecond = static_cast<std::uint16_t>(fields[5]);
    time.wMilliseconds = static_cast<std::uint16_t>(fields[6]);
    if (!SystemTimeToFileTime(time, &out))
        return false;
    // The conversion accepts what it can count; a date it would move is none.
    SYSTEMTIME back = {};
    return FileTimeToSystemTime(out, &back) && back.wYear == time.wYear &&
           back.wMonth == time.wMonth && back.wDay == time.wDay;
}

} // namespace

bool ParseMomentText(const std::string& text, MOMENT_TEXT& out) {
    out = MOMENT_TEXT();
    if (!text.empty() && text[0] == '#') {
        out.sample = true;
        return Whole(text.substr(1), out.value);
    }
    if (!text.empty() && text[0] == '+') {
        out.offset = true;
        return ParseOffset(text.substr(1), out.value);
    }
    return ParseTime(text, out.value);
}

std::string MomentTimeText(std::uint64_t time) {
    SYSTEMTIME t = {};
    // A time with no calendar form is shown as its bare number.
    if (!FileTimeToSystemTime(time, &t))
        return std::to_string(time);
    std::string text;
    AppendLogTimeStamp(text, t);
    return text;
}
