#include "findings/recording_reader.h"

#include "base/figure_row.h"
#include "base/fileio.h"
#include "base/filesystem.h"
#include "base/filetime.h"
#include "base/id_text.h"
#include "base/line_reader.h"
#include "base/piece_reader.h"
#include "base/string16.h"
#include "base/system_error.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace {

// Why a file whose read failed part way is left out: its rows would be cut short.
constexpr const char* kNotReadToItsEnd = "could not be read to its end";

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

// The tab-separated fields of `line` from `at` on, as decimals "123" or "12.34" (as the
// logs write them): `take(column, value, valid, fixed)` for each of at most `columns`. One
// pass over the units: this is where reading a recording spends its time. `fixed`: the
// value has a decimal point, as log.csv writes a present entry's (an absent one's is "0").
// Cells "0" of the columns below `quiet_zeros` are passed over without a call: log.csv
// writes one for every entry that is absent, ended ones included, on every row.
template <typename Unit, typename TAKE>
void ForEachNumber(std::basic_string_view<Unit> line, std::size_t at, std::size_t columns,
                   TAKE&& take, std::size_t quiet_zeros = 0) {
    static constexpr double kScale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    const std::size_t size = line.size();
    const Unit* units = line.data();
    for (std::size_t column = 0; column < columns && at <= size; ++column) {
        if (column < quiet_zeros && at < size && units[at] == Unit('0') &&
            (at + 1 == size || units[at + 1] == Unit('\t'))) {
            // Two at a time while whole pairs of them follow.
            static constexpr Unit kPair[] = {Unit('0'), Unit('\t'), Unit('0'), Unit('\t')};
            at += 2;
            ++column;
            while (column + 1 < quiet_zeros && at + 4 <= size &&
                   std::memcmp(units + at, kPair, sizeof kPair) == 0) {
                at += 4;
                column += 2;
            }
            --column; // the loop's step
            continue;
        }
        std::uint64_t whole = 0;
        int digits = 0;
        int decimals = -1;
        bool valid = true;
        for (; at < size && units[at] != Unit('\t'); ++at) {
            const auto digit = static_cast<std::uint32_t>(units[at]) - '0';
            if (digit < 10) {
                whole = whole * 10 + digit;
                ++digits;
                decimals += decimals >= 0 ? 1 : 0;
            } else if (units[at] == Unit('.') && decimals < 0 && digits > 0) {
                decimals = 0;
            } else {
                valid = false;
            }
        }
        ++at;
        valid = valid && digits > 0 && digits <= 18 && decimals != 0 && decimals <= 9;
        take(column, valid ? static_cast<double>(whole) / kScale[decimals < 0 ? 0 : decimals] : 0.0,
             valid, decimals > 0);
    }
}

// An identifier at `at` in `text` (ParseIdText), then `end`; `at` moves past `end`.
bool TakeId(std::u16string_view text, std::size_t& at, char16_t end, std::uint32_t& id) {
    const std::size_t stop = text.find(end, at);
    if (stop == text.npos || !ParseIdText(text.substr(at, stop - at), id))
        return false;
    at = stop + 1;
    return true;
}

bool TakeText(std::u16string_view text, std::size_t& at, std::u16string_view expected) {
    if (text.substr(at, expected.size()) != expected)
        return false;
    at += expected.size();
    return true;
}

} // namespace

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
        std::size_t priority_from = priority_at + 10;
        if (!TakeId(title, priority_from, u']', entry.priority))
            entry.priority = 0;
        entry.process = std::u16string(title.substr(at, tid_at - at));
        entry.thread = std::u16string(title.substr(after, priority_at - after));
        entry.is_thread = true;
        return true;
    }
    return false;
}

namespace {

// Sets one value of an entry's series at `index`: a point met again (rows of one time
// stamp) is overwritten, points skipped count as absent. An absent value past the end is
// not stored: a series ends with its entry's last presence.
template <typename T>
void Put(std::vector<T>& series, std::size_t index, T value, T absent, bool present) {
    if (!present) {
        if (index < series.size())
            series[index] = absent;
        return;
    }
    if (index == series.size()) {
        series.push_back(value);
        return;
    }
    if (index < series.size()) {
        series[index] = value;
        return;
    }
    while (series.size() < index)
        series.push_back(absent);
    series.push_back(value);
}

// Ends a series with its last present value; `absent` values after it are dropped.
template <typename T> void EndAtLastPresence(std::vector<T>& series, T absent) {
    while (!series.empty() && series.back() == absent)
        series.pop_back();
    series.shrink_to_fit();
}

// Rows that share a time stamp make one point, the last row's values winning: each
// column's value is handed to `commit(column, point, value, present)` once its point is
// over (or at Flush).
template <typename T> class LAST_OF_POINT {
public:
    explicit LAST_OF_POINT(std::size_t columns) : pending(columns) {}

    template <typename COMMIT>
    void Take(std::size_t column, std::size_t point, T value, bool present, COMMIT&& commit) {
        PENDING& p = pending[column];
        if (p.point != point && p.point != kNone)
            commit(column, p.point, p.value, p.present);
        p = {point, value, present};
    }

    template <typename COMMIT> void Flush(COMMIT&& commit) {
        for (std::size_t column = 0; column < pending.size(); ++column) {
            PENDING& p = pending[column];
            if (p.point != kNone)
                commit(column, p.point, p.value, p.present);
            p.point = kNone;
        }
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct PENDING {
        std::size_t point = kNone;
        T value{};
        bool present = false;
    };
    std::vector<PENDING> pending;
};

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
    LOG_BLOCK_READER(RECORDING_DATA& out, bool threads, PROCESS_SERIES_SINK* sink = nullptr)
        : out(out), entries(threads ? out.threads : out.processes), threads(threads),
          processors(out.processors > 0 ? out.processors : 1), sink(threads ? nullptr : sink) {}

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
        if (threads)
            pending = LAST_OF_POINT<double>(entries.size());
        else if (sink)
            cpu = LAST_OF_POINT<float>(entries.size());
        next.assign(sink ? entries.size() : 0, 0);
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
        // Columns start in order: a row never lacks a column an earlier row had. An
        // absent value is only ever taken to replace a present one of the same point,
        // and rows of one time stamp share their entries' presence (the recorder judges
        // it by the newest sample): a started column's "0" needs no call.
        ForEachNumber(
            line, at, entries.size(),
            [&](std::size_t column, double value, bool valid, bool fixed) {
                RECORDED_ENTRY& entry = entries[column];
                if (column >= started) {
                    started = column + 1;
                    entry.first_point = point;
                }
                if (point < entry.first_point)
                    return;
                const bool present = valid && (fixed || value != 0);
                const std::size_t index = point - entry.first_point;
                if (threads ? out.thread_series : out.process_series) {
                    Put(entry.cpu, index, static_cast<float>(value), 0.0f, present);
                } else if (!threads) {
                    if (present)
                        entry.cpu_size = std::max(entry.cpu_size, index + 1);
                    if (sink)
                        cpu.Take(column, index, static_cast<float>(value), present, GIVE{*this});
                }
                // A thread's value is summed once its point is over.
                if (threads)
                    pending.Take(column, point, value, present, SUM{*this});
            },
            started);
    }

    void Finish() {
        pending.Flush(SUM{*this});
        cpu.Flush(GIVE{*this});
        for (RECORDED_ENTRY& entry : entries) {
            if (entry.first_point >= out.times_ms.size())
                entry.first_point = out.times_ms.empty() ? 0 : out.times_ms.size() - 1;
            entry.cpu.shrink_to_fit();
            if (!threads && out.process_series)
                entry.cpu_size = entry.cpu.size();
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
    std::size_t started = 0; // columns met in some row
    std::size_t cursor = 0;
    double processors;
    LAST_OF_POINT<double> pending{0}; // threads: per column, its point not yet summed
    // Without the process series: a process's CPU of an index that is over to `sink`, as
    // StreamCpuSeries gives it. An index below its cpu_size so far is one with a present
    // value; those before it without one are given as 0 then.
    PROCESS_SERIES_SINK* sink;
    LAST_OF_POINT<float> cpu{0};
    std::vector<std::size_t> next; // per column, the index to give next
    struct GIVE {
        LOG_BLOCK_READER& reader;
        void operator()(std::size_t column, std::size_t index, float value, bool present) const {
            if (index >= reader.entries[column].cpu_size)
                return;
            for (std::size_t& i = reader.next[column]; i < index; ++i)
                reader.sink->Cpu(column, i, 0.0f);
            reader.sink->Cpu(column, index, present ? value : 0.0f);
            reader.next[column] = index + 1;
        }
    };
    // Hands a thread's value of a point that is over to its summary.
    struct SUM {
        LOG_BLOCK_READER& reader;
        void operator()(std::size_t column, std::size_t, double value, bool present) const {
            if (present)
                reader.entries[column].cpu_summary.Add(value, value * reader.processors);
        }
    };
};

// memory.csv or threads.csv, each value to `take(column, index, value, present)` by its
// entry's own index. False, with the reason in `why`, when the file does not match
// log.csv's process block.
template <typename TAKE>
bool ReadFigures(const std::u16string& path, const RECORDING_DATA& out, std::string& why,
                 TAKE&& take) {
    LINE_READER<char> reader;
    if (!reader.Open(path)) {
        why = "missing";
        return false;
    }
    std::string_view line;
    if (!reader.Next(line) || line.substr(0, 9) != "TimeStamp") {
        why = reader.Failed() ? kNotReadToItsEnd : "has no header";
        return false;
    }
    // Titles are the log's, in UTF-8: only their count and order are checked, by pid.
    std::size_t at = 10;
    std::size_t columns = 0;
    while (line.size() > 9 && at <= line.size()) {
        const std::string_view title = NextField(line, at);
        std::uint32_t pid = 0;
        const auto close = title.find(']');
        if (title.empty() || title[0] != '[' || close == title.npos ||
            !ParseIdText(title.substr(1, close - 1), pid) || columns >= out.processes.size() ||
            pid != out.processes[columns].pid) {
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
        // A run of absent columns hands nothing on: absent values are never taken, and
        // rows of one time stamp share their processes' presence.
        ForEachFigureCell(
            line, at, 0, columns,
            [&](std::size_t column, std::uint32_t value, bool valid) {
                const RECORDED_ENTRY& entry = out.processes[column];
                if (cursor < entry.first_point)
                    return;
                const bool present = valid && value < RECORDED_ENTRY::kAbsent;
                take(column, cursor - entry.first_point, present ? value : RECORDED_ENTRY::kAbsent,
                     present);
            },
            [](std::size_t, std::size_t) {});
    }
    if (reader.Failed()) {
        why = kNotReadToItsEnd;
        return false;
    }
    if (unmatched > 0 && cursor == 0) {
        why = "does not match the time stamps of log.csv";
        return false;
    }
    return true;
}

// The process block of log.csv; `log` is left at the thread block when there is one.
bool ReadProcessBlock(const std::u16string& folder, LINE_READER<char16_t>& log, RECORDING_DATA& out,
                      bool& thread_block, std::string& error, PROCESS_SERIES_SINK* sink) {
    ClearFileError();
    if (!log.Open(folder + u"log.csv")) {
        const int code = LastFileError();
        error = "log.csv cannot be opened" + (code ? ": " + SystemErrorText(code) : "");
        return false;
    }
    std::u16string_view line;
    LOG_BLOCK_READER processes(out, false, sink);
    if (!log.Next(line) || !processes.Header(line)) {
        error = "log.csv does not start with its header line";
        return false;
    }
    thread_block = false;
    while (log.Next(line)) {
        if (line.empty()) {
            thread_block = true;
            break;
        }
        processes.Row(line);
    }
    processes.Finish();
    if (log.Failed()) {
        error = std::string("log.csv ") + kNotReadToItsEnd;
        return false;
    }
    if (out.times_ms.empty()) {
        error = "log.csv holds no row";
        return false;
    }
    if (processes.skipped_rows > 0)
        out.notes.push_back(std::to_string(processes.skipped_rows) +
                            " rows of log.csv without a readable time stamp were skipped");
    if (processes.unreadable_titles > 0)
        out.notes.push_back(std::to_string(processes.unreadable_titles) +
                            " column titles of log.csv could not be read");
    return true;
}

// The thread block after the process block, else logth.csv (blocks never merged). False,
// with the reason in `error`, when the file could not be read to its end.
bool ReadThreadBlock(const std::u16string& folder, LINE_READER<char16_t>& log, bool thread_block,
                     RECORDING_DATA& out, std::vector<std::string>& notes, std::string& error) {
    std::u16string_view line;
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
        notes.push_back("log.csv holds no thread block: threads left out");
    }
    threads.Finish();
    if (threads.skipped_rows > 0)
        notes.push_back(std::to_string(threads.skipped_rows) +
                        " thread rows of log.csv without a known time stamp were skipped");
    if (threads.unreadable_titles > 0)
        notes.push_back(std::to_string(threads.unreadable_titles) +
                        " thread column titles of log.csv could not be read");
    if (source->Failed()) {
        error = std::string(source == &log ? "log.csv " : "logth.csv ") + kNotReadToItsEnd;
        return false;
    }
    return true;
}

// One more present value at `index` (indices in order), and its run when `runs` is given.
void AddToShape(SERIES_SHAPE& shape, std::size_t index,
                std::vector<std::pair<std::size_t, std::size_t>>* runs) {
    if (shape.present++ == 0)
        shape.first = index;
    shape.last = index;
    shape.size = index + 1;
    if (!runs)
        return;
    if (!runs->empty() && runs->back().second == index)
        ++runs->back().second;
    else
        runs->emplace_back(index, index + 1);
}

SERIES_SHAPE ShapeOf(const std::vector<std::uint32_t>& series) {
    SERIES_SHAPE shape;
    for (std::size_t i = 0; i < series.size(); ++i)
        if (series[i] != RECORDED_ENTRY::kAbsent)
            AddToShape(shape, i, nullptr);
    shape.size = series.size();
    return shape;
}

struct FIGURES {
    const char16_t* file;
    const char* name;
    std::vector<std::uint32_t> RECORDED_ENTRY::*series;
    SERIES_SHAPE RECORDED_ENTRY::*shape;
    bool RECORDING_DATA::*flag;
    const char* left_out;
};
constexpr FIGURES kFigures[] = {
    {u"memory.csv", "memory.csv", &RECORDED_ENTRY::memory, &RECORDED_ENTRY::memory_shape,
     &RECORDING_DATA::has_memory, "memory columns left out"},
    {u"threads.csv", "threads.csv", &RECORDED_ENTRY::threads, &RECORDED_ENTRY::threads_shape,
     &RECORDING_DATA::has_thread_counts, "thread counts left out"},
};

// The series of `f` into each process entry, or only its shape.
bool ReadFigureSeries(const std::u16string& folder, const FIGURES& f, RECORDING_DATA& out,
                      std::string& why) {
    const std::u16string path = folder + f.file;
    if (out.process_series) {
        const bool read = ReadFigures(
            path, out, why,
            [&](std::size_t column, std::size_t index, std::uint32_t value, bool present) {
                Put(out.processes[column].*f.series, index, value, RECORDED_ENTRY::kAbsent,
                    present);
            });
        for (RECORDED_ENTRY& entry : out.processes) {
            EndAtLastPresence(entry.*f.series, RECORDED_ENTRY::kAbsent);
            entry.*f.shape = ShapeOf(entry.*f.series);
        }
        return read;
    }
    const bool runs = f.series == &RECORDED_ENTRY::memory;
    const auto shape = [&](std::size_t column, std::size_t index, std::uint32_t, bool present) {
        RECORDED_ENTRY& entry = out.processes[column];
        if (present)
            AddToShape(entry.*f.shape, index, runs ? &entry.memory_runs : nullptr);
    };
    LAST_OF_POINT<std::uint32_t> last(out.processes.size());
    const bool read =
        ReadFigures(path, out, why,
                    [&](std::size_t column, std::size_t index, std::uint32_t value, bool present) {
                        last.Take(column, index, value, present, shape);
                    });
    last.Flush(shape);
    for (RECORDED_ENTRY& entry : out.processes)
        entry.memory_runs.shrink_to_fit();
    return read;
}

void ReadAllFigures(const std::u16string& folder, RECORDING_DATA& out,
                    std::vector<std::string>& notes) {
    for (const FIGURES& f : kFigures) {
        std::string why;
        out.*f.flag = ReadFigureSeries(folder, f, out, why);
        if (!(out.*f.flag)) {
            for (RECORDED_ENTRY& entry : out.processes) {
                (entry.*f.series).clear();
                entry.*f.shape = SERIES_SHAPE();
                if (f.series == &RECORDED_ENTRY::memory)
                    entry.memory_runs.clear();
            }
            notes.push_back(std::string(f.name) + " " + why +
                            (why == "missing" ? " (an older recording): " : ": ") + f.left_out);
        }
    }
}

// The figures files touch only the process entries and the thread block only the thread
// entries (both only read the points): the two are read at the same time. What fails on
// the figures' thread comes back to this one: a note, or the exception rethrown.
bool ReadFiguresAndThreads(const std::u16string& folder, LINE_READER<char16_t>& log,
                           bool thread_block, RECORDING_DATA& out, std::string& error,
                           const SHAPES_READ& then) {
    std::vector<std::string> figure_notes;
    std::vector<std::string> thread_notes;
    std::exception_ptr failure;
    std::thread figures;
    try {
        figures = std::thread([&] {
            try {
                ReadAllFigures(folder, out, figure_notes);
                if (then)
                    then(out);
            } catch (...) {
                failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        ReadAllFigures(folder, out, figure_notes); // no thread to spare: one after the other
        if (then)
            then(out);
    }
    bool threads_read = false;
    try {
        threads_read = ReadThreadBlock(folder, log, thread_block, out, thread_notes, error);
    } catch (...) {
        if (figures.joinable())
            figures.join();
        throw;
    }
    if (figures.joinable())
        figures.join();
    if (failure)
        std::rethrow_exception(failure);
    out.notes.insert(out.notes.end(), figure_notes.begin(), figure_notes.end());
    out.notes.insert(out.notes.end(), thread_notes.begin(), thread_notes.end());
    return threads_read;
}

constexpr std::int64_t kMaxDeviceFileBytes = 4096;

// The processor count of device.json into `out.processors`; a note when it is unknown.
void ReadDeviceFile(const std::u16string& folder, RECORDING_DATA& out) {
    const std::u16string path = folder + u"device.json";
    const std::int64_t size = GetFileSizeBytes(path.c_str());
    const char* why = nullptr;
    std::string text;
    if (size < 0) {
        why = "missing (an older recording)";
    } else if (size > kMaxDeviceFileBytes ||
               !ReadWholeRegularFile(path.c_str(), static_cast<std::size_t>(size), text)) {
        why = "cannot be read";
    } else {
        const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
        const auto processors = json.is_object() ? json.find("processors") : json.end();
        if (processors == json.end() || !processors->is_number_unsigned() ||
            processors->get<std::uint64_t>() < 1 ||
            processors->get<std::uint64_t>() > kMaxProcessors)
            why = "does not hold a processor count";
        else
            out.processors = processors->get<std::uint32_t>();
    }
    if (why)
        out.notes.push_back(std::string("device.json ") + why +
                            ": the processor count is unknown, CPU is judged as a share of the "
                            "device only");
}

} // namespace

void CPU_SUMMARY::Add(double cpu, double core) {
    ++samples;
    sum += cpu;
    peak = std::max(peak, cpu);
    if (core <= 0)
        return;
    if (by_core.empty())
        by_core.assign(kCoreBuckets, 0);
    const double bucket = std::ceil(core) - 1;
    ++by_core[bucket >= static_cast<double>(kCoreBuckets - 1) ? kCoreBuckets - 1
                                                              : static_cast<std::size_t>(bucket)];
}

std::size_t CPU_SUMMARY::AboveCore(int red) const {
    std::size_t above = 0;
    for (std::size_t k = static_cast<std::size_t>(std::max(red, 0)); k < by_core.size(); ++k)
        above += by_core[k];
    return above;
}

std::size_t RECORDED_ENTRY::Span() const {
    return std::max({cpu.size(), memory.size(), threads.size()});
}

bool WriteDeviceFile(const std::u16string& folder, std::uint32_t processors) {
    if (processors < 1 || processors > kMaxProcessors)
        return false;
    const std::string text =
        nlohmann::ordered_json{{"version", 1}, {"processors", processors}}.dump() + "\n";
    const std::u16string path = folder + u"device.json";
    return WriteWholeFile(path.c_str(), text.data(), text.size());
}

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
        !number(14, 2, minute) || !number(17, 2, second) || !number(20, 3, milli))
        return false;
    const SYSTEMTIME time = {static_cast<std::uint16_t>(year),
                             static_cast<std::uint16_t>(month),
                             0,
                             static_cast<std::uint16_t>(day),
                             static_cast<std::uint16_t>(hour),
                             static_cast<std::uint16_t>(minute),
                             static_cast<std::uint16_t>(second),
                             static_cast<std::uint16_t>(milli)};
    std::uint64_t filetime = 0;
    if (!SystemTimeToFileTime(time, &filetime))
        return false;
    // Milliseconds since 1970, as the points are counted.
    constexpr std::int64_t kMillisecondsFrom1601To1970 = 11'644'473'600'000;
    ms = static_cast<std::int64_t>(filetime / 10'000) - kMillisecondsFrom1601To1970;
    return true;
}

INSTANCES NumberInstances(const std::vector<INSTANCE_KEY>& processes,
                          const std::vector<INSTANCE_KEY>& threads) {
    INSTANCES out;
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_pid; // columns in order
    for (std::size_t i = 0; i < processes.size(); ++i) {
        std::vector<std::size_t>& columns = by_pid[processes[i].pid];
        columns.push_back(i);
        out.processes.push_back(static_cast<std::uint32_t>(columns.size()));
    }
    for (const INSTANCE_KEY& thread : threads) {
        std::uint32_t named = 0;
        std::uint32_t begun = 0;
        const auto found = by_pid.find(thread.pid);
        for (std::size_t k = 0; found != by_pid.end() && k < found->second.size(); ++k) {
            const INSTANCE_KEY& process = processes[found->second[k]];
            if (process.first > thread.first)
                break;
            begun = static_cast<std::uint32_t>(k + 1);
            if (process.process == thread.process)
                named = begun;
        }
        // A process name the thread's title cannot give back whole matches none.
        out.threads.push_back(named ? named : begun ? begun : 1);
    }
    return out;
}

namespace {

bool Read(const std::u16string& folder, RECORDING_DATA& out, std::string& error, bool thread_series,
          bool process_series, PROCESS_SERIES_SINK* sink, const SHAPES_READ& then) {
    out = RECORDING_DATA();
    out.thread_series = thread_series;
    out.process_series = process_series;
    try {
        LINE_READER<char16_t> log;
        bool thread_block = false;
        ReadDeviceFile(folder, out);
        if (!ReadProcessBlock(folder, log, out, thread_block, error, sink))
            return false;
        if (!ReadFiguresAndThreads(folder, log, thread_block, out, error, then)) {
            out = RECORDING_DATA();
            return false;
        }
        std::vector<INSTANCE_KEY> keys[2];
        for (int pass = 0; pass < 2; ++pass)
            for (const RECORDED_ENTRY& entry : pass ? out.threads : out.processes)
                keys[pass].push_back({entry.pid, entry.process, entry.first_point});
        const INSTANCES instances = NumberInstances(keys[0], keys[1]);
        for (std::size_t i = 0; i < out.processes.size(); ++i)
            out.processes[i].instance = instances.processes[i];
        for (std::size_t i = 0; i < out.threads.size(); ++i)
            out.threads[i].instance = instances.threads[i];
    } catch (const std::bad_alloc&) {
        out = RECORDING_DATA();
        error = "the recording is too large to be read into memory";
        return false;
    }
    return true;
}

} // namespace

// Every index of each entry below its cpu_size.
bool StreamCpuSeries(const std::u16string& folder, const RECORDING_DATA& shapes,
                     PROCESS_SERIES_SINK& sink, std::string& error) {
    LINE_READER<char16_t> log;
    std::u16string_view line;
    if (!log.Open(folder + u"log.csv") || !log.Next(line)) {
        error = "log.csv cannot be read again";
        return false;
    }
    const std::vector<RECORDED_ENTRY>& entries = shapes.processes;
    std::vector<std::size_t> next(entries.size(), 0); // per entry, the index to give next
    const auto give_to = [&](std::size_t column, std::size_t end) {
        for (std::size_t& i = next[column]; i < end; ++i)
            sink.Cpu(column, i, 0.0f);
    };
    const auto give = [&](std::size_t column, std::size_t index, float value, bool present) {
        if (index >= entries[column].cpu_size || index < next[column])
            return;
        give_to(column, index);
        sink.Cpu(column, index, present ? value : 0.0f);
        next[column] = index + 1;
    };
    LAST_OF_POINT<float> last(entries.size());
    std::size_t points = 0;
    std::int64_t last_ms = 0;
    while (log.Next(line) && !line.empty()) {
        std::size_t at = 0;
        std::int64_t ms = 0;
        if (!ParseLogTimeStamp(Ascii(NextField(line, at)), ms))
            continue;
        if (points == 0 || ms != last_ms)
            ++points;
        last_ms = ms;
        const std::size_t point = points - 1;
        NextField(line, at);
        NextField(line, at);
        ForEachNumber(line, at, entries.size(),
                      [&](std::size_t column, double value, bool valid, bool fixed) {
                          const std::size_t first = entries[column].first_point;
                          if (point >= first)
                              last.Take(column, point - first, static_cast<float>(value),
                                        valid && (fixed || value != 0), give);
                      });
    }
    last.Flush(give);
    for (std::size_t column = 0; column < entries.size(); ++column)
        give_to(column, entries[column].cpu_size);
    if (log.Failed()) {
        error = std::string("log.csv ") + kNotReadToItsEnd;
        return false;
    }
    return true;
}

bool ReadRecording(const std::u16string& folder, RECORDING_DATA& out, std::string& error,
                   bool thread_series) {
    return Read(folder, out, error, thread_series, true, nullptr, {});
}

bool ReadRecordingShapes(const std::u16string& folder, RECORDING_DATA& out, std::string& error,
                         PROCESS_SERIES_SINK* cpu, const SHAPES_READ& then) {
    return Read(folder, out, error, false, false, cpu, then);
}

bool StreamFigureSeries(const std::u16string& folder, const RECORDING_DATA& shapes,
                        PROCESS_SERIES_SINK& sink, std::string& error) {
    using GIVE = void (PROCESS_SERIES_SINK::*)(std::size_t, std::size_t, std::uint32_t);
    const GIVE gives[] = {&PROCESS_SERIES_SINK::Memory, &PROCESS_SERIES_SINK::Threads};
    for (std::size_t k = 0; k < std::size(kFigures); ++k) {
        const FIGURES& f = kFigures[k];
        if (!(shapes.*f.flag))
            continue;
        const auto give = [&](std::size_t column, std::size_t index, std::uint32_t value,
                              bool present) {
            if (present && index < (shapes.processes[column].*f.shape).size)
                (sink.*gives[k])(column, index, value);
        };
        LAST_OF_POINT<std::uint32_t> last(shapes.processes.size());
        std::string why;
        const bool read =
            ReadFigures(folder + f.file, shapes, why,
                        [&](std::size_t column, std::size_t index, std::uint32_t value,
                            bool present) { last.Take(column, index, value, present, give); });
        last.Flush(give);
        if (!read) {
            error = std::string(f.name) + " " + why + " when read again";
            return false;
        }
    }
    return true;
}
