/*
 * Turns one recording into a list of findings: memory or thread counts whose floor keeps rising,
 * processes that vanish and return under another pid, and the heaviest CPU users. MakeFindings
 * runs the detectors in that order, and each appends to the same list, its own worst cases first.
 * A finding carries a readable summary and a set of figures, which FindingsJson merges into one
 * object. Throughout, a recording point and an index into an entry's series differ by the entry's
 * first_point, and mixing them up reads the wrong sample.
 */
#include "findings/findings.h"

#include "base/filesystem.h"
#include "base/utf8.h"
#include "findings/findings_text.h"
#include "findings/trend.h"

#include <algorithm>
#include <map>

namespace {

// Identifiers as the table and log.csv show them (version 2; version 1 wrote them unsigned).
std::int32_t SignedId(std::uint32_t id) {
    // Keeps the 32 bits and changes only how they are read: 4294967295 becomes -1, while ids up to
    // 2147483647 stay as they are.
    return static_cast<std::int32_t>(id);
}

using JSON = nlohmann::ordered_json;

// Hours since the recording's first point, per point.
std::vector<double> PointHours(const RECORDING_DATA& recording) {
    std::vector<double> hours;
    hours.reserve(recording.times_ms.size());
    // Needs at least one point, which MakeFindings checks before calling.
    const std::int64_t start = recording.times_ms.front();
    // A clock that steps back must not fold the time axis.
    std::int64_t last = start;
    for (const std::int64_t ms : recording.times_ms) {
        // The highest time so far stands in for an earlier one: points at 0, 60, 30 and 120
        // minutes become 0, 1, 1 and 2 hours, so the axis never runs backwards.
        last = std::max(last, ms);
        hours.push_back(static_cast<double>(last - start) / 3'600'000.0);
    }
    return hours;
}

// The thread fields are filled only for a thread entry; has_thread later decides between values
// and nulls in the JSON.
FINDING ProcessFinding(const char* kind, const RECORDED_ENTRY& entry) {
    FINDING finding;
    finding.kind = kind;
    finding.process = entry.process;
    finding.pid = entry.pid;
    if (entry.is_thread) {
        finding.has_thread = true;
        finding.thread = entry.thread;
        finding.tid = entry.tid;
    }
    return finding;
}

// Whether a process entry is present at its value `i`: by its memory when the recording
// has it, else by its column alone.
bool Present(const RECORDED_ENTRY& entry, std::size_t i) {
    // `i` is an index into the entry's own series, not a recording point.
    return entry.memory.empty() || entry.memory[i] != RECORDED_ENTRY::kAbsent;
}

// One growth check as data, so that memory and thread counts share the same code. The member
// pointer picks the series to test, and `unit` becomes part of the JSON keys, as in
// "growth_bytes".
struct GROWTH_KIND {
    const char* kind;
    std::vector<std::uint32_t> RECORDED_ENTRY::*series;
    const char* unit; // in the figures' names
    double min_growth;
    double min_percent; // 0: none
};

// Fits a floor trend to each process's series and keeps those that are significant and large
// enough. The results are collected first and appended only after sorting, so findings already in
// `out` keep their places.
void FindGrowth(const RECORDING_DATA& recording, const std::vector<double>& hours,
                const GROWTH_KIND& growth, std::vector<FINDING>& out) {
    std::vector<std::pair<double, FINDING>> found;
    std::vector<double> x;
    std::vector<double> y;
    for (const RECORDED_ENTRY& entry : recording.processes) {
        // Member selection binds tighter than `.*`, so this reads as entry.*(growth.series).
        const std::vector<std::uint32_t>& series = entry.*growth.series;
        x.clear();
        y.clear();
        x.reserve(series.size());
        y.reserve(series.size());
        for (std::size_t i = 0; i < series.size(); ++i) {
            // An absent point is skipped, not taken as zero, which would pull the floor down. The
            // remaining points keep their real hours, so a gap stays a gap on the time axis.
            if (series[i] == RECORDED_ENTRY::kAbsent)
                continue;
            x.push_back(hours[entry.first_point + i]);
            y.push_back(series[i]);
        }
        if (x.size() < static_cast<std::size_t>(kTrendMinSamples))
            continue;
        const FLOOR_TREND trend = FloorTrend(x, y);
        // The rise follows the fitted slope, not the difference of the two floors: 2 MB/h over 5 h
        // is 10 MB.
        const double rise = trend.slope_per_hour * trend.span_hours;
        const double percent =
            trend.first_floor > 0 ? rise * 100 / trend.first_floor : (rise > 0 ? 1e9 : 0);
        // Each test alone rejects the series. The p-value must lie strictly below its limit, while
        // rise and percentage may equal theirs.
        if (trend.windows == 0 || trend.p_value >= kTrendMaxPValue || rise < growth.min_growth ||
            percent < growth.min_percent)
            continue;
        FINDING finding = ProcessFinding(growth.kind, entry);
        // The member pointer also tells the two kinds apart, for the wording and for the number of
        // decimals.
        const bool bytes = growth.series == &RECORDED_ENTRY::memory;
        const double seconds = trend.span_hours * 3600;
        const auto amount = [bytes](double v) {
            return bytes ? BytesText(v) : FixedText(v, 0) + " threads";
        };
        finding.summary = std::string(bytes ? "memory" : "thread count") + " floor rose by " +
                          amount(rise) + " in " + SpanText(seconds) + " (" +
                          amount(trend.slope_per_hour) + "/h, from " + amount(trend.first_floor) +
                          " to " + amount(trend.last_floor) +
                          ", p = " + SignificantText(trend.p_value, 2) + ")";
        const std::string unit = growth.unit;
        JSON& figures = finding.figures;
        figures["slope_" + unit + "_per_hour"] = FixedNumber(trend.slope_per_hour, bytes ? 0 : 2);
        figures["p_value"] = SignificantNumber(trend.p_value, 3);
        figures["growth_" + unit] = FixedNumber(rise, bytes ? 0 : 2);
        figures["first_floor_" + unit] = FixedNumber(trend.first_floor, 0);
        figures["last_floor_" + unit] = FixedNumber(trend.last_floor, 0);
        figures["span_seconds"] = FixedNumber(seconds, 0);
        figures["samples"] = x.size();
        found.emplace_back(percent, std::move(finding));
    }
    // Largest relative growth first; equal scores keep the recording's order.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [score, finding] : found)
        out.push_back(std::move(finding));
}

// The process entry a thread entry belongs to: the latest one of its pid that existed
// when the thread was first seen.
const RECORDED_ENTRY* OwnerOf(const RECORDING_DATA& recording, const RECORDED_ENTRY& thread,
                              const std::multimap<std::uint32_t, std::size_t>& by_pid) {
    // A pid can be reused: with processes of pid 40 first seen at points 0 and 50, a thread first
    // seen at 30 belongs to the first and one at 60 to the second. The result is null when no
    // process of that pid existed by then.
    const RECORDED_ENTRY* owner = nullptr;
    const auto [from, to] = by_pid.equal_range(thread.pid);
    for (auto it = from; it != to; ++it) {
        const RECORDED_ENTRY& process = recording.processes[it->second];
        if (process.first_point <= thread.first_point &&
            (!owner || process.first_point >= owner->first_point))
            owner = &process;
    }
    return owner;
}

// `samples` counts only the points that were taken into account and is the divisor of both the
// average and the share.
struct CPU_USE {
    double average = 0;
    double peak = 0;
    double share_above_red = 0; // percent of the samples
    std::size_t samples = 0;
};

// Over the points where `presence` (a process entry) is present; all of them without one.
CPU_USE CpuUse(const RECORDED_ENTRY& entry, const RECORDED_ENTRY* presence, int red_cpu) {
    CPU_USE use;
    double sum = 0;
    std::size_t above = 0;
    for (std::size_t i = 0; i < entry.cpu.size(); ++i) {
        if (presence) {
            const std::size_t point = entry.first_point + i;
            // The order of the tests matters: the subtraction is unsigned and would wrap to a huge
            // index for a point before the process's first one.
            if (point < presence->first_point || !Present(*presence, point - presence->first_point))
                continue;
        }
        const double cpu = entry.cpu[i];
        sum += cpu;
        use.peak = std::max(use.peak, cpu);
        // Strictly above: a sample exactly at the red limit does not count.
        above += cpu > red_cpu ? 1 : 0;
        ++use.samples;
    }
    // Without a counted sample everything stays 0, which also avoids a division by zero.
    if (use.samples > 0) {
        use.average = sum / static_cast<double>(use.samples);
        use.share_above_red = static_cast<double>(above) * 100 / static_cast<double>(use.samples);
    }
    return use;
}

void FindCpuHogs(const RECORDING_DATA& recording, int red_cpu, std::vector<FINDING>& out) {
    // Maps a pid to indexes in `recording.processes`; several processes may share a pid, hence the
    // multimap.
    std::multimap<std::uint32_t, std::size_t> by_pid;
    for (std::size_t i = 0; i < recording.processes.size(); ++i)
        by_pid.emplace(recording.processes[i].pid, i);
    // Processes and threads are ranked apart, each with its own top list and with ranks from 1, so
    // a busy process and its busy thread do not compete for a place.
    for (const std::vector<RECORDED_ENTRY>* list : {&recording.processes, &recording.threads}) {
        std::vector<std::pair<CPU_USE, const RECORDED_ENTRY*>> hogs;
        for (const RECORDED_ENTRY& entry : *list) {
            // A thread is measured only while its owning process is present. If no owner is found
            // the pointer is null and all of the thread's points count.
            const RECORDED_ENTRY* presence =
                entry.is_thread ? OwnerOf(recording, entry, by_pid) : &entry;
            const CPU_USE use = CpuUse(entry, presence, red_cpu);
            // The sample minimum keeps a short-lived entry out however busy it was. After that
            // either a high average or enough time above red is sufficient, so a load that comes
            // in bursts can qualify with a modest average.
            if (use.samples >= static_cast<std::size_t>(kCpuHogMinSamples) &&
                (use.average >= kCpuHogAveragePercent ||
                 use.share_above_red >= kCpuHogShareAboveRedPercent))
                hogs.emplace_back(use, &entry);
        }
        std::stable_sort(hogs.begin(), hogs.end(), [](const auto& a, const auto& b) {
            if (a.first.average != b.first.average)
                return a.first.average > b.first.average;
            return a.first.share_above_red > b.first.share_above_red;
        });
        // Cut only after the sort, so the entries that remain are the highest ranked.
        if (hogs.size() > static_cast<std::size_t>(kCpuHogTop))
            hogs.resize(static_cast<std::size_t>(kCpuHogTop));
        int rank = 0;
        for (const auto& [use, entry] : hogs) {
            FINDING finding = ProcessFinding("cpu_hog", *entry);
            ++rank;
            finding.summary =
                std::string(entry->is_thread ? "thread" : "process") + " #" + std::to_string(rank) +
                ": average CPU " + FixedText(use.average, 1) + " %, above " +
                std::to_string(red_cpu) + " % in " + FixedText(use.share_above_red, 0) + " % of " +
                std::to_string(use.samples) + " samples, peak " + FixedText(use.peak, 1) + " %";
            JSON& figures = finding.figures;
            figures["rank"] = rank;
            figures["average_cpu_percent"] = FixedNumber(use.average, 2);
            figures["peak_cpu_percent"] = FixedNumber(use.peak, 2);
            figures["share_above_red_percent"] = FixedNumber(use.share_above_red, 2);
            figures["samples"] = use.samples;
            out.push_back(std::move(finding));
        }
    }
}

// The span in which an entry was seen. Both ends are recording points, not series indexes, and
// `last` is itself a point of presence.
struct LIFE {
    const RECORDED_ENTRY* entry;
    std::size_t first; // points
    std::size_t last;
};

// From its first to its last present point; without memory, the last point with CPU
// stands for the last present one.
LIFE LifeOf(const RECORDED_ENTRY& entry) {
    // An entry that is never present keeps its first_point as both ends.
    LIFE life{&entry, entry.first_point, entry.first_point};
    bool seen = false;
    for (std::size_t i = 0; i < entry.cpu.size(); ++i) {
        // Without memory the first value counts even when idle, so the life starts at first_point:
        // CPU values 0, 5, 0 from point 10 on give a life from 10 to 11.
        const bool present = entry.memory.empty() ? entry.cpu[i] > 0 || i == 0
                                                  : entry.memory[i] != RECORDED_ENTRY::kAbsent;
        if (!present)
            continue;
        if (!seen)
            life.first = entry.first_point + i;
        seen = true;
        life.last = entry.first_point + i;
    }
    return life;
}

// Groups the lives of all processes by name, pairs each one that appears later with an earlier one
// that had ended, and reports a name once with all its pairs. Names with the most restarts come
// first.
void FindRestarts(const RECORDING_DATA& recording, std::vector<FINDING>& out) {
    std::map<std::u16string, std::vector<LIFE>> by_name;
    for (const RECORDED_ENTRY& entry : recording.processes)
        by_name[entry.process].push_back(LifeOf(entry));
    // Would wrap on a recording without points; MakeFindings returns before that.
    const std::size_t last_point = recording.times_ms.size() - 1;
    std::vector<std::pair<std::size_t, FINDING>> found;
    for (auto& [name, lives] : by_name) {
        if (lives.size() < 2)
            continue;
        std::stable_sort(lives.begin(), lives.end(),
                         [](const LIFE& a, const LIFE& b) { return a.first < b.first; });
        // Instances that ended before the end, by when they ended; each back pairs with the
        // latest one that ended before it came and was not paired yet. Sweeping both in
        // order keeps a crash loop of thousands of pids fast.
        std::vector<const LIFE*> ended;
        // An instance still seen at the final point has not gone away. The pointers lead into
        // `lives`, which must not be reordered from here on.
        for (const LIFE& life : lives)
            if (life.last < last_point)
                ended.push_back(&life);
        std::stable_sort(ended.begin(), ended.end(),
                         [](const LIFE* a, const LIFE* b) { return a->last < b->last; });
        std::multimap<std::size_t, const LIFE*> waiting; // by the point it ended
        std::size_t next_ended = 0;
        std::vector<std::pair<const LIFE*, const LIFE*>> restarts;
        for (const LIFE& back : lives) {
            // Present from the very first point, so nothing in the recording can have ended before
            // it.
            if (back.first == 0)
                continue;
            // Both lists are sorted, so next_ended only moves forward and each ended instance
            // enters `waiting` once. The comparison is strict: one last seen at point 4 can pair
            // with one first seen at 5, but not with one first seen at 4.
            for (; next_ended < ended.size() && ended[next_ended]->last < back.first; ++next_ended)
                waiting.emplace(ended[next_ended]->last, ended[next_ended]);
            auto gone = waiting.end();
            // Backwards, so the latest end is tried first. An instance with the same pid is passed
            // over but stays available for a later return.
            for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
                if (it->second->entry->pid != back.entry->pid) {
                    // A reverse iterator's base lies one element further on; stepping back gives
                    // the plain iterator that erase needs.
                    gone = std::prev(it.base());
                    break;
                }
            }
            if (gone == waiting.end())
                continue;
            restarts.emplace_back(gone->second, &back);
            // Each ended instance explains one return only: if one process ends and two of its
            // name appear afterwards, the second needs another ended instance to pair with.
            waiting.erase(gone);
        }
        if (restarts.size() < static_cast<std::size_t>(kRestartMinCount))
            continue;
        // Pairs were added in the order of return, so the last holds the newest instance, whose
        // pid the finding carries. Reading it relies on kRestartMinCount being at least 1.
        const LIFE& newest = *restarts.back().second;
        FINDING finding = ProcessFinding("restart", *newest.entry);
        JSON list = JSON::array();
        for (const auto& [gone, back] : restarts) {
            // From the last sample that saw the old instance to the first that saw the new one, so
            // the sampling interval is included: 10000 ms and 12500 ms give 2.5 s.
            const double seconds = static_cast<double>(recording.times_ms[back->first] -
                                                       recording.times_ms[gone->last]) /
                                   1000.0;
            list.push_back({{"gone_at", recording.labels[gone->last]},
                            {"back_at", recording.labels[back->first]},
                            {"old_pid", SignedId(gone->entry->pid)},
                            {"new_pid", SignedId(back->entry->pid)},
                            {"gap_seconds", FixedNumber(seconds, 3)}});
        }
        const auto& first = restarts.front();
        finding.summary = "gone and back under a new pid " + std::to_string(restarts.size()) +
                          (restarts.size() == 1 ? " time" : " times") + ", first gone at " +
                          recording.labels[first.first->last] + ", back at " +
                          recording.labels[first.second->first];
        if (restarts.size() > 1)
            finding.summary += ", last back at " + recording.labels[newest.first];
        finding.figures["restart_count"] = restarts.size();
        finding.figures["restarts"] = std::move(list);
        found.emplace_back(restarts.size(), std::move(finding));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [count, finding] : found)
        out.push_back(std::move(finding));
}

// The limits go into the output so that a reader can tell which ones produced the list. Only the
// red limit varies by call; the others are constants.
JSON Thresholds(const FINDINGS& findings) {
    return {
        {"red_cpu_percent", findings.red_cpu_percent},
        {"cpu_hog_average_percent", FixedNumber(kCpuHogAveragePercent, 0)},
        {"cpu_hog_share_above_red_percent", FixedNumber(kCpuHogShareAboveRedPercent, 0)},
        {"cpu_hog_min_samples", kCpuHogMinSamples},
        {"cpu_hog_top", kCpuHogTop},
        {"trend_windows", kTrendWindows},
        {"trend_min_samples", kTrendMinSamples},
        {"trend_max_p_value", SignificantNumber(kTrendMaxPValue, 3)},
        {"memory_growth_min_bytes", FixedNumber(kMemoryGrowthMinBytes, 0)},
        {"memory_growth_min_percent", FixedNumber(kMemoryGrowthMinPercent, 0)},
        {"thread_growth_min_threads", FixedNumber(kThreadGrowthMinThreads, 0)},
        {"restart_min_count", kRestartMinCount},
    };
}

} // namespace

FINDINGS MakeFindings(const RECORDING_DATA& recording, int red_cpu_percent) {
    FINDINGS findings;
    findings.red_cpu_percent = red_cpu_percent;
    findings.notes = recording.notes;
    // The notes are still returned. The detectors rely on this exit, since they read the first
    // time and subtract one from the number of points.
    if (recording.times_ms.empty())
        return findings;
    const std::vector<double> hours = PointHours(recording);
    FindGrowth(recording, hours,
               {"memory_growth", &RECORDED_ENTRY::memory, "bytes", kMemoryGrowthMinBytes,
                kMemoryGrowthMinPercent},
               findings.list);
    // A minimum of 0 % switches the relative test off, leaving the absolute rise and the
    // significance to decide.
    FindGrowth(recording, hours,
               {"thread_growth", &RECORDED_ENTRY::threads, "threads", kThreadGrowthMinThreads, 0},
               findings.list);
    FindRestarts(recording, findings.list);
    FindCpuHogs(recording, red_cpu_percent, findings.list);
    return findings;
}

std::string FindingsJson(const FINDINGS& findings) {
    JSON list = JSON::array();
    for (const FINDING& f : findings.list) {
        JSON finding = {{"kind", f.kind},
                        {"process", EncodeUtf8Text(f.process)},
                        {"pid", SignedId(f.pid)},
                        {"thread", f.has_thread ? JSON(EncodeUtf8Text(f.thread)) : JSON()},
                        {"tid", f.has_thread ? JSON(SignedId(f.tid)) : JSON()},
                        {"summary", f.summary}};
        // The figures become keys beside "kind" and "summary", not a nested object; a figure named
        // like one of the keys above would replace its value.
        finding.update(f.figures);
        list.push_back(std::move(finding));
    }
    const JSON json = {{"version", kFindingsJsonVersion},
                       {"thresholds", Thresholds(findings)},
                       {"findings", list}};
    return DumpJson(json);
}

// On failure `findings` keeps its former content, as it is assigned only after a successful read.
bool FindFolder(const std::u16string& folder, int red_cpu_percent, FINDINGS& findings,
                std::string& error) {
    RECORDING_DATA recording;
    if (!ReadRecording(folder, recording, error))
        return false;
    findings = MakeFindings(recording, red_cpu_percent);
    return true;
}

bool WriteFindingsJson(const std::u16string& folder, const FINDINGS& findings) {
    const std::string json = FindingsJson(findings);
    // The name is appended directly, so `folder` must already end with a path separator.
    const std::u16string path = folder + u"findings.json";
    return WriteWholeFile(path.c_str(), json.data(), json.size());
}
