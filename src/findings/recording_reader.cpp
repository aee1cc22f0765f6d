#include "findings/recording_reader.h"

#include "base/fileio.h"
#include "base/string16.h"

#include <charconv>
#include <new>
#include <string_view>
#include <unordered_map>

namespace {

constexpr std::int32_t kChunkBytes = 1 << 20;

// Lines of a UTF-16LE (char16_t) or UTF-8 (char) file, read in pieces, without their
// CR LF. Only the line being read is held.
template <typename Unit> class LINE_READER {
public:
    using TEXT = std::basic_string<Unit>;

    bool Open(const std::u16string& path) {
        const std::int32_t opened =
            file.Open(path.c_str(), FILEIO_READ | FILEIO_OPEN_EXISTING) != 0 && file.IsOpen();
        return opened;
    }

    // False at the end of the file (or when it could not be read further).
    bool Next(std::basic_string_view<Unit>& line) {
        if (at > 0 && at >= text.size() / 2) {
            text.erase(0, at);
            at = 0;
        }
        std::size_t end = text.find(Unit('\n'), at);
        while (end == TEXT::npos && !ended) {
            const std::size_t searched = text.size();
            Refill();
            end = text.find(Unit('\n'), searched);
        }
        if (end == TEXT::npos) {
            if (at >= text.size())
                return false;
            end = text.size(); // a last line without its line end
        }
        std::size_t stop = end;
        if (stop > at && text[stop - 1] == Unit('\r'))
            --stop;
        line = std::basic_string_view<Unit>(text.data() + at, stop - at);
        at = end < text.size() ? end + 1 : end;
        return true;
    }

private:
    void Refill() {
        bytes.resize(kChunkBytes);
        const std::int32_t got = file.Read(bytes.data(), kChunkBytes);
        if (got <= 0) {
            ended = true;
            return;
        }
        if constexpr (sizeof(Unit) == 1) {
            text.append(bytes.data(), static_cast<std::size_t>(got));
        } else {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
            std::size_t i = 0;
            const std::size_t n = static_cast<std::size_t>(got);
            if (odd_byte >= 0) {
                text.push_back(static_cast<Unit>(odd_byte | (b[0] << 8)));
                odd_byte = -1;
                i = 1;
            }
            text.reserve(text.size() + n / 2 + 1);
            for (; i + 1 < n; i += 2)
                text.push_back(static_cast<Unit>(b[i] | (b[i + 1] << 8)));
            if (i < n)
                odd_byte = b[i];
        }
    }

    FILEIO file;
    std::string bytes;
    TEXT text;
    std::size_t at = 0;
    bool ended = false;
    int odd_byte = -1;
};

template <typename Unit> std::string Ascii(std::basic_string_view<Unit> units) {
    std::string text;
    text.reserve(units.size());
    for (const Unit u : units)
        text.push_back(static_cast<std::uint32_t>(u) < 0x80 ? static_cast<char>(u) : '?');
    return text;
}

// The next tab-separated field of `line` from `at`; `at` moves past its tab.
template <typename Unit>
std::basic_string_view<Unit> NextField(std::basic_string_view<Unit> line, std::size_t& at) {
    const std::size_t start = at;
    std::size_t end = line.find(Unit('\t'), start);
    if (end == std::basic_string_view<Unit>::npos)
        end = line.size();
    at = end + 1;
    return line.substr(start, end - start);
}

// Decimal "123" or "12.34" (as the logs write them); false for anything else.
template <typename Unit> bool ParseNumber(std::basic_string_view<Unit> field, double& value) {
    if (field.empty() || field.size() > 24)
        return false;
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < field.size() && field[i] >= Unit('0') && field[i] <= Unit('9'); ++i)
        whole = whole * 10 + static_cast<std::uint64_t>(field[i] - Unit('0'));
    if (i == 0)
        return false;
    double fraction = 0;
    if (i < field.size()) {
        if (field[i] != Unit('.') || i + 1 == field.size())
            return false;
        double scale = 0.1;
        for (++i; i < field.size(); ++i, scale /= 10) {
            if (field[i] < Unit('0') || field[i] > Unit('9'))
                return false;
            fraction += scale * static_cast<double>(field[i] - Unit('0'));
        }
    }
    value = static_cast<double>(whole) + fraction;
    return true;
}

// A signed decimal at the start of `text`, then `end`; `at` moves past `end`.
bool TakeId(std::u16string_view text, std::size_t& at, char16_t end, std::uint32_t& id) {
    const bool negative = at < text.size() && text[at] == u'-';
    std::size_t i = at + (negative ? 1 : 0);
    std::int64_t value = 0;
    const std::size_t digits_from = i;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i - digits_from < 11; ++i)
        value = value * 10 + (text[i] - u'0');
    if (i == digits_from || i >= text.size() || text[i] != end)
        return false;
    id = static_cast<std::uint32_t>(negative ? -value : value);
    at = i + 1;
    return true;
}

bool TakeText(std::u16string_view text, std::size_t& at, std::u16string_view expected) {
    if (text.substr(at, expected.size()) != expected)
        return false;
    at += expected.size();
    return true;
}

// "[pid]name"
bool ParseProcessTitle(std::u16string_view title, RECORDED_ENTRY& entry) {
    std::size_t at = 0;
    if (!TakeText(title, at, u"[") || !TakeId(title, at, u']', entry.pid))
        return false;
    entry.process = std::u16string(title.substr(at));
    return true;
}

// "[pid:P]process[tid:T]thread[priority:N]". A process name that itself holds
// "[tid:" is cut at its first one: the title cannot tell the two apart.
bool ParseThreadTitle(std::u16string_view title, RECORDED_ENTRY& entry) {
    std::size_t at = 0;
    if (!TakeText(title, at, u"[pid:") || !TakeId(title, at, u']', entry.pid))
        return false;
    for (std::size_t tid_at = title.find(u"[tid:", at); tid_at != title.npos;
         tid_at = title.find(u"[tid:", tid_at + 1)) {
        std::size_t after = tid_at + 5;
        const std::size_t priority_at = title.rfind(u"[priority:");
        if (!TakeId(title, after, u']', entry.tid) || priority_at == title.npos ||
            priority_at < after)
            continue;
        entry.process = std::u16string(title.substr(at, tid_at - at));
        entry.thread = std::u16string(title.substr(after, priority_at - after));
        entry.is_thread = true;
        return true;
    }
    return false;
}

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Appends one value to an entry's series at `point`: a point met again (rows of one time
// stamp) is overwritten, points the row skipped count as absent.
template <typename T> void Put(std::vector<T>& series, std::size_t index, T value, T absent) {
    if (index < series.size()) {
        series[index] = value;
        return;
    }
    while (series.size() < index)
        series.push_back(absent);
    series.push_back(value);
}

template <typename T> void PadTo(std::vector<T>& series, std::size_t count, T absent) {
    if (series.size() < count)
        series.resize(count, absent);
}

// The point a row belongs to: a new one unless its time stamp repeats the last point's.
std::size_t PointOf(RECORDING_DATA& out, std::int64_t ms, std::string label, bool& added) {
    added = out.times_ms.empty() || out.times_ms.back() != ms;
    if (added) {
        out.times_ms.push_back(ms);
        out.labels.push_back(std::move(label));
    }
    return out.times_ms.size() - 1;
}

// One block of log.csv (or logth.csv): a header line, then rows until an empty line.
// Creates the points from the process block; the thread block finds its points by time.
class LOG_BLOCK_READER {
public:
    LOG_BLOCK_READER(RECORDING_DATA& out, bool threads)
        : out(out), entries(threads ? out.threads : out.processes), threads(threads) {}

    bool Header(std::u16string_view line) {
        std::size_t at = 0;
        if (NextField(line, at) != u"TimeStamp" || NextField(line, at) != u"Memory%" ||
            NextField(line, at) != u"CPU%")
            return false;
        while (at <= line.size()) {
            RECORDED_ENTRY entry;
            const std::u16string_view title = NextField(line, at);
            const bool parsed =
                threads ? ParseThreadTitle(title, entry) : ParseProcessTitle(title, entry);
            if (!parsed) {
                // Kept as a column, so that the later columns stay in their place.
                entry.process = std::u16string(title);
                ++unreadable_titles;
            }
            entries.push_back(std::move(entry));
        }
        started.assign(entries.size(), false);
        return true;
    }

    void Row(std::u16string_view line) {
        std::size_t at = 0;
        const std::u16string_view stamp = NextField(line, at);
        std::int64_t ms = 0;
        const std::string label = Ascii(stamp);
        if (!ParseLogTimeStamp(label, ms)) {
            ++skipped_rows;
            return;
        }
        std::size_t point = 0;
        if (!threads) {
            bool added = false;
            point = PointOf(out, ms, label, added);
        } else if (!FindPoint(ms, point)) {
            ++skipped_rows;
            return;
        }
        NextField(line, at);
        NextField(line, at);
        for (std::size_t column = 0; at <= line.size() && column < entries.size(); ++column) {
            RECORDED_ENTRY& entry = entries[column];
            if (!started[column]) {
                started[column] = true;
                entry.first_point = point;
            }
            const std::u16string_view field = NextField(line, at);
            if (point < entry.first_point)
                continue;
            double value = 0;
            if (!ParseNumber(field, value))
                value = 0;
            Put(entry.cpu, point - entry.first_point, static_cast<float>(value), 0.0f);
        }
    }

    void Finish() {
        for (RECORDED_ENTRY& entry : entries) {
            if (entry.first_point >= out.times_ms.size())
                entry.first_point = out.times_ms.empty() ? 0 : out.times_ms.size() - 1;
            PadTo(entry.cpu, out.times_ms.size() - entry.first_point, 0.0f);
        }
    }

    int skipped_rows = 0;
    int unreadable_titles = 0;

private:
    // The thread rows repeat the process rows' time stamps in the same order.
    bool FindPoint(std::int64_t ms, std::size_t& point) {
        while (cursor < out.times_ms.size() && out.times_ms[cursor] != ms)
            ++cursor;
        if (cursor == out.times_ms.size()) {
            cursor = 0;
            while (cursor < out.times_ms.size() && out.times_ms[cursor] != ms)
                ++cursor;
            if (cursor == out.times_ms.size())
                return false;
        }
        point = cursor;
        return true;
    }

    RECORDING_DATA& out;
    std::vector<RECORDED_ENTRY>& entries;
    bool threads;
    std::vector<bool> started;
    std::size_t cursor = 0;
};

// memory.csv or threads.csv into `series` of each process entry. False, with the
// reason in `why`, when the file does not match log.csv's process block.
bool ReadFigures(const std::u16string& path, RECORDING_DATA& out,
                 std::vector<std::uint32_t> RECORDED_ENTRY::*series, std::string& why) {
    LINE_READER<char> reader;
    if (!reader.Open(path)) {
        why = "missing";
        return false;
    }
    std::string_view line;
    if (!reader.Next(line) || line.substr(0, 9) != "TimeStamp") {
        why = "has no header";
        return false;
    }
    // Titles are the log's, in UTF-8: only their count and order are checked, by pid.
    std::size_t at = 10;
    std::size_t columns = 0;
    while (line.size() > 9 && at <= line.size()) {
        const std::string_view title = NextField(line, at);
        std::int64_t pid = 0;
        const auto close = title.find(']');
        if (title.empty() || title[0] != '[' || close == title.npos ||
            std::from_chars(title.data() + 1, title.data() + close, pid).ptr !=
                title.data() + close ||
            columns >= out.processes.size() ||
            static_cast<std::uint32_t>(pid) != out.processes[columns].pid) {
            why = "does not name the columns of log.csv";
            return false;
        }
        ++columns;
    }
    std::size_t cursor = 0;
    int unmatched = 0;
    while (reader.Next(line)) {
        at = 0;
        std::int64_t ms = 0;
        if (!ParseLogTimeStamp(NextField(line, at), ms)) {
            ++unmatched;
            continue;
        }
        while (cursor < out.times_ms.size() && out.times_ms[cursor] < ms)
            ++cursor;
        if (cursor == out.times_ms.size() || out.times_ms[cursor] != ms) {
            ++unmatched;
            continue;
        }
        for (std::size_t column = 0; column < columns && at <= line.size(); ++column) {
            RECORDED_ENTRY& entry = out.processes[column];
            const std::string_view field = NextField(line, at);
            if (cursor < entry.first_point)
                continue;
            double value = 0;
            const bool present = ParseNumber(field, value) && value < RECORDED_ENTRY::kAbsent;
            Put(entry.*series, cursor - entry.first_point,
                present ? static_cast<std::uint32_t>(value) : RECORDED_ENTRY::kAbsent,
                RECORDED_ENTRY::kAbsent);
        }
    }
    if (unmatched > 0 && cursor == 0) {
        why = "does not match the time stamps of log.csv";
        return false;
    }
    for (RECORDED_ENTRY& entry : out.processes)
        PadTo(entry.*series, out.times_ms.size() - entry.first_point, RECORDED_ENTRY::kAbsent);
    return true;
}

bool ReadLogBlocks(const std::u16string& folder, RECORDING_DATA& out, std::string& error) {
    LINE_READER<char16_t> log;
    if (!log.Open(folder + u"log.csv")) {
        error = "log.csv cannot be opened";
        return false;
    }
    std::u16string_view line;
    LOG_BLOCK_READER processes(out, false);
    if (!log.Next(line) || !processes.Header(line)) {
        error = "log.csv does not start with its header line";
        return false;
    }
    bool thread_block = false;
    while (log.Next(line)) {
        if (line.empty()) {
            thread_block = true;
            break;
        }
        processes.Row(line);
    }
    processes.Finish();
    if (out.times_ms.empty()) {
        error = "log.csv holds no row";
        return false;
    }
    LOG_BLOCK_READER threads(out, true);
    LINE_READER<char16_t> unmerged;
    LINE_READER<char16_t>* source = &log;
    if (!thread_block && unmerged.Open(folder + u"logth.csv")) {
        source = &unmerged;
        thread_block = true;
    }
    if (thread_block && source->Next(line) && threads.Header(line)) {
        while (source->Next(line) && !line.empty())
            threads.Row(line);
    } else {
        out.notes.push_back("log.csv holds no thread block: threads left out");
    }
    threads.Finish();
    const int skipped = processes.skipped_rows + threads.skipped_rows;
    if (skipped > 0)
        out.notes.push_back(std::to_string(skipped) +
                            " rows of log.csv without a readable time stamp were skipped");
    const int unreadable = processes.unreadable_titles + threads.unreadable_titles;
    if (unreadable > 0)
        out.notes.push_back(std::to_string(unreadable) +
                            " column titles of log.csv could not be read");
    return true;
}

} // namespace

bool ParseLogTimeStamp(std::string_view text, std::int64_t& ms) {
    // YYYY/MM/DD-hh:mm:ss:mmm
    if (text.size() != 23)
        return false;
    const int positions[] = {4, 7, 10, 13, 16, 19};
    for (int i = 0; i < 6; ++i) {
        if (text[static_cast<std::size_t>(positions[i])] != "//-:::"[i])
            return false;
    }
    auto number = [&](std::size_t from, std::size_t count, int& value) {
        value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second, milli;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
        !number(14, 2, minute) || !number(17, 2, second) || !number(20, 3, milli) || month < 1 ||
        month > 12 || day < 1 || day > 31)
        return false;
    const std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    ms = ((days * 24 + hour) * 60 + minute) * 60'000 + second * 1000 + milli;
    return true;
}

bool ReadRecording(const std::u16string& folder, RECORDING_DATA& out, std::string& error) {
    out = RECORDING_DATA();
    try {
        if (!ReadLogBlocks(folder, out, error))
            return false;
        struct FIGURES {
            const char16_t* file;
            const char* name;
            std::vector<std::uint32_t> RECORDED_ENTRY::*series;
            bool RECORDING_DATA::*flag;
            const char* left_out;
        };
        const FIGURES figures[] = {
            {u"memory.csv", "memory.csv", &RECORDED_ENTRY::memory, &RECORDING_DATA::has_memory,
             "memory columns left out"},
            {u"threads.csv", "threads.csv", &RECORDED_ENTRY::threads,
             &RECORDING_DATA::has_thread_counts, "thread counts left out"},
        };
        for (const FIGURES& f : figures) {
            std::string why;
            out.*f.flag = ReadFigures(folder + f.file, out, f.series, why);
            if (!(out.*f.flag)) {
                for (RECORDED_ENTRY& entry : out.processes)
                    (entry.*f.series).clear();
                out.notes.push_back(std::string(f.name) + " " + why +
                                    (why == "missing" ? " (an older recording): " : ": ") +
                                    f.left_out);
            }
        }
    } catch (const std::bad_alloc&) {
        out = RECORDING_DATA();
        error = "the recording is too large to be read into memory";
        return false;
    }
    return true;
}
