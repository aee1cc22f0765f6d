/*
 * Judges a recording for memory and thread growth, restarts, CPU hogs and CPU spikes, and writes
 * the result as JSON. Each process entry has a PROCESS_JUDGE at the same index, which takes in the
 * entry's series value by value and keeps only tallies. MakeFindings feeds the judges from series
 * held in memory, FindFolder from files streamed through JUDGING_SINK; both end in Conclude, which
 * runs the Find functions over the judges and the recording's shapes. A judge needs Shape before
 * its memory or thread values and EndRun after its last CPU value.
 */
#include "findings/findings.h"

#include "base/filesystem.h"
#include "base/utf8.h"
#include "findings/findings_text.h"
#include "findings/trend.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <new>

namespace {

// Identifiers as the table and log.csv show them (version 2; version 1 wrote them unsigned).
std::int32_t SignedId(std::uint32_t id) {
    // Ids from 2^31 up turn negative: 4294967295 is written as -1.
    return static_cast<std::int32_t>(id);
}

using JSON = nlohmann::ordered_json;

// Hours since the recording's first point, per point.
std::vector<double> PointHours(const RECORDING_DATA& recording) {
    // Needs at least one point. Times of 0, 3,600,000 and 1,800,000 ms give 0, 1 and 1 hours: the
    // step back is held at the latest time seen, so the hours never fall.
    std::vector<double> hours;
    hours.reserve(recording.times_ms.size());
    const std::int64_t start = recording.times_ms.front();
    // A clock that steps back must not fold the time axis.
    std::int64_t last = start;
    for (const std::int64_t ms : recording.times_ms) {
        last = std::max(last, ms);
        hours.push_back(static_cast<double>(last - start) / 3'600'000.0);
    }
    return hours;
}

// Fills in who the finding is about; the caller adds the summary and figures. has_thread decides
// later whether the JSON shows the thread and tid or null.
FINDING ProcessFinding(const char* kind, const RECORDED_ENTRY& entry) {
    FINDING finding;
    finding.kind = kind;
    finding.process = entry.process;
    finding.pid = entry.pid;
    finding.instance = entry.instance;
    if (entry.is_thread) {
        finding.has_thread = true;
        finding.thread = entry.thread;
        finding.tid = entry.tid;
    }
    return finding;
}

// Both ends are included. The peak is a share of the device, although the run is found by the
// share of one processor.
struct SPIKE {
    std::size_t from; // points
    std::size_t to;
    std::size_t samples;
    double peak; // percent of the device
};

// What the findings keep of one process entry while its series go by, the same whatever
// the recording's length: its CPU tallies, its longest spikes and its trends' floors.
class PROCESS_JUDGE {
public:
    PROCESS_JUDGE(double processors, int red_cpu) : processors(processors), red_cpu(red_cpu) {}

    // The trend windows, once the entry's shapes are known.
    void Shape(const RECORDED_ENTRY& entry) {
        // Must run before any memory or thread value is added, because the windows are laid out
        // from the number of present samples.
        memory = Windows(entry.memory_shape);
        threads = Windows(entry.threads_shape);
    }

    // For the CPU to be given again from its first index.
    void ForgetCpu() {
        // The memory and thread windows are left alone. Zeroing run.samples is enough to drop an
        // open run, as Cpu starts a new one whenever that count is zero.
        sum = peak = 0;
        above = above_core = samples = spike_count = 0;
        longest.clear();
        run.samples = 0;
    }

    // Each index below the entry's cpu_size in turn (at its point), and whether the entry
    // is present there.
    void Cpu(std::size_t point, double cpu, bool present) {
        // Red is tested twice, against the device and against one processor. With 4 processors and
        // red at 80, a value of 25 is 100 percent of one processor: it counts in above_core but
        // not in above.
        if (present) {
            sum += cpu;
            peak = std::max(peak, cpu);
            above += cpu > red_cpu ? 1 : 0;
            above_core += cpu * processors > red_cpu ? 1 : 0;
            ++samples;
        }
        // A spike: a run of present points above red as a share of one processor.
        if (!present || cpu * processors <= red_cpu) {
            // An absent point ends the run just as a cool one does, so a spike never bridges a
            // gap.
            EndRun();
            return;
        }
        // A count of zero marks that no run is open, so this point begins one.
        if (run.samples == 0)
            run = {point, point, 0, 0};
        run.to = point;
        ++run.samples;
        run.peak = std::max(run.peak, cpu);
    }

    // Cpu calls this only when a cool or absent point follows. A run still hot at the last value
    // stays open, so the owner must call it once more when the series ends.
    void EndRun() {
        if (run.samples >= static_cast<std::size_t>(kCpuSpikeMinSamples)) {
            // Counts each run that is long enough, also those that do not make it into `longest`.
            ++spike_count;
            // Longest first; of equal ones the earlier.
            const auto at = std::find_if(longest.begin(), longest.end(), [this](const SPIKE& s) {
                return s.samples < run.samples;
            });
            // With lengths 9, 5 and 3 in a full list, a new 5 goes before the 3, which is then
            // dropped. A new 2 finds no shorter one and no room, and is only counted.
            if (at != longest.end() || longest.size() < static_cast<std::size_t>(kCpuSpikesListed))
                longest.insert(at, run);
            if (longest.size() > static_cast<std::size_t>(kCpuSpikesListed))
                longest.pop_back();
        }
        run.samples = 0;
    }

    FLOOR_WINDOWS memory;
    FLOOR_WINDOWS threads;
    // CPU over the present points.
    double sum = 0;
    double peak = 0;
    std::size_t above = 0;
    std::size_t above_core = 0;
    std::size_t samples = 0;
    std::size_t spike_count = 0;
    std::vector<SPIKE> longest; // at most kCpuSpikesListed

private:
    // FindGrowth skips entries by the same sample limit, so the empty windows made here for a
    // short series are never asked for a trend. Change both tests together.
    static FLOOR_WINDOWS Windows(const SERIES_SHAPE& shape) {
        return shape.present >= static_cast<std::size_t>(kTrendMinSamples)
                   ? FLOOR_WINDOWS(shape.present, kTrendWindowCounts)
                   : FLOOR_WINDOWS();
    }

    double processors;
    int red_cpu;
    // Open while its count is above zero; the other fields mean nothing otherwise.
    SPIKE run{0, 0, 0, 0};
};

// Lets one FindGrowth serve memory and threads: the member pointers pick the series' shape in the
// entry and its windows in the judge. Both must belong to the same series.
struct GROWTH_KIND {
    const char* kind;
    SERIES_SHAPE RECORDED_ENTRY::*shape;
    FLOOR_WINDOWS PROCESS_JUDGE::*windows;
    const char* unit; // in the figures' names
    double min_growth;
    double min_percent;  // 0: none
    double min_absolute; // a rise this large passes whatever its percent; 0: none
    double min_per_hour; // so does a slope this steep; 0: none
};

// The rise is the floors' own (the last window's less the first's), so that a summary's
// figures add up; the slope judges how fast.
bool Passes(const FLOOR_TREND& trend, const GROWTH_KIND& growth, double& rise, double& percent) {
    // `rise` and `percent` are set even when the answer is false. A floor going from 200 to 250
    // gives a rise of 50 and 25 percent. A rise from a floor of zero has no percentage and gets
    // 1e9, which also puts it at the top of the list.
    rise = trend.last_floor - trend.first_floor;
    percent = trend.first_floor > 0 ? rise * 100 / trend.first_floor : (rise > 0 ? 1e9 : 0);
    // These conditions must all hold: a trend exists, it is unlikely to be chance, the rise is
    // large enough and the slope points up.
    if (trend.windows == 0 || trend.p_value >= kTrendMaxPValue || rise < growth.min_growth ||
        trend.slope_per_hour <= 0)
        return false;
    // Beyond that, one of the three is enough. A large process can thus pass by its absolute rise
    // or its slope although its percentage is small. A min_percent of 0, as for threads, lets
    // every rise through the first test.
    return percent >= growth.min_percent ||
           (growth.min_absolute > 0 && rise >= growth.min_absolute) ||
           (growth.min_per_hour > 0 && trend.slope_per_hour >= growth.min_per_hour);
}

void FindGrowth(const RECORDING_DATA& recording, const std::vector<PROCESS_JUDGE>& judges,
                const std::vector<double>& hours, const GROWTH_KIND& growth,
                std::vector<FINDING>& out) {
    std::vector<std::pair<double, FINDING>> found;
    for (std::size_t e = 0; e < recording.processes.size(); ++e) {
        const RECORDED_ENTRY& entry = recording.processes[e];
        const std::size_t samples = (entry.*growth.shape).present;
        // Too few samples: the judge holds no windows for this entry.
        if (samples < static_cast<std::size_t>(kTrendMinSamples))
            continue;
        const FLOOR_WINDOWS& windows = judges[e].*growth.windows;
        FLOOR_TREND trend;
        double rise = 0;
        double percent = 0;
        bool passed = false;
        // Tries the window counts in their order and stops at the first that passes. After the
        // break, `trend`, `rise` and `percent` belong to that count, and the summary and figures
        // below are built from them.
        for (std::size_t c = 0; c < std::size(kTrendWindowCounts); ++c) {
            trend = windows.Trend(c, hours);
            passed = Passes(trend, growth, rise, percent);
            if (passed)
                break;
        }
        if (!passed)
            continue;
        FINDING finding = ProcessFinding(growth.kind, entry);
        // The shape pointer tells the two kinds apart: bytes are written with a size unit,
        // anything else as a count of threads.
        const bool bytes = growth.shape == &RECORDED_ENTRY::memory_shape;
        const double seconds = trend.span_hours * 3600;
        const auto amount = [bytes](double v) {
            return bytes ? BytesText(v) : FixedText(v, 0) + " threads";
        };
        finding.summary = std::string(bytes ? "memory" : "thread count") + " floor rose by " +
                          amount(rise) + " from " + amount(trend.first_floor) + " to " +
                          amount(trend.last_floor) + " in " + SpanText(seconds) + " (trend " +
                          amount(trend.slope_per_hour) +
                          "/h, p = " + SignificantText(trend.p_value, 2) + ")";
        // The unit becomes part of the key, as in growth_bytes or growth_threads, so the two kinds
        // have different figure names.
        const std::string unit = growth.unit;
        JSON& figures = finding.figures;
        figures["slope_" + unit + "_per_hour"] = FixedNumber(trend.slope_per_hour, bytes ? 0 : 2);
        figures["p_value"] = SignificantNumber(trend.p_value, 3);
        figures["growth_" + unit] = FixedNumber(rise, bytes ? 0 : 2);
        figures["first_floor_" + unit] = FixedNumber(trend.first_floor, 0);
        figures["last_floor_" + unit] = FixedNumber(trend.last_floor, 0);
        figures["span_seconds"] = FixedNumber(seconds, 0);
        figures["samples"] = samples;
        figures["trend_windows"] = trend.windows;
        found.emplace_back(percent, std::move(finding));
    }
    // Largest percentage first; equal ones keep the order of the recording's entries.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [score, finding] : found)
        out.push_back(std::move(finding));
}

struct CPU_USE {
    double average = 0;              // percent of the device
    double peak = 0;                 // percent of the device
    double share_above_red = 0;      // percent of the samples
    double core_share_above_red = 0; // above red as a share of one processor
    std::size_t samples = 0;
};

// The device's processors; 1 when unknown, so that a share of one processor is the
// device's.
double Processors(const RECORDING_DATA& recording) {
    // Dividing or multiplying by this leaves device shares as they are when the number is not
    // known.
    return recording.processors > 0 ? recording.processors : 1;
}

// No samples give 0 rather than a division by zero.
double Percent(std::size_t part, std::size_t whole) {
    return whole > 0 ? static_cast<double>(part) * 100 / static_cast<double>(whole) : 0;
}

// A process over its present points.
CPU_USE ProcessCpuUse(const PROCESS_JUDGE& judge) {
    CPU_USE use;
    use.samples = judge.samples;
    use.peak = judge.peak;
    if (use.samples > 0)
        use.average = judge.sum / static_cast<double>(use.samples);
    use.share_above_red = Percent(judge.above, use.samples);
    use.core_share_above_red = Percent(judge.above_core, use.samples);
    return use;
}

// The thread counterpart of ProcessCpuUse. Threads have no judge, so their figures come from the
// summary the reader made. Its limits are in percent of one processor: with 4 processors, red at
// 80 of the device is asked for as 320.
CPU_USE ThreadCpuUse(const CPU_SUMMARY& summary, double processors, int red_cpu) {
    CPU_USE use;
    use.samples = summary.samples;
    use.peak = summary.peak;
    if (use.samples > 0)
        use.average = summary.sum / static_cast<double>(use.samples);
    // Above red of the device is above red times the processors of one processor.
    use.share_above_red = Percent(
        summary.AboveCore(static_cast<int>(std::lround(red_cpu * processors))), use.samples);
    use.core_share_above_red = Percent(summary.AboveCore(red_cpu), use.samples);
    return use;
}

// An average or a share of time is enough. On 8 processors an average of 12.5 percent of the
// device is one processor fully used, which the device's share alone would hide.
bool IsHog(const CPU_USE& use, double processors) {
    return use.samples >= static_cast<std::size_t>(kCpuHogMinSamples) &&
           (use.average * processors >= kCpuHogAveragePercent ||
            use.core_share_above_red >= kCpuHogShareAboveRedPercent);
}

// Also fills `hog_processes`, which FindCpuSpikes needs. The pointers lead into
// `recording.processes`, so the recording must stay as it is until both are done.
void FindCpuHogs(const RECORDING_DATA& recording, const std::vector<PROCESS_JUDGE>& judges,
                 int red_cpu, std::vector<FINDING>& out,
                 std::vector<const RECORDED_ENTRY*>& hog_processes) {
    const double processors = Processors(recording);
    // Processes and threads are ranked apart, each list with its own cut and its own ranks from 1.
    for (const std::vector<RECORDED_ENTRY>* list : {&recording.processes, &recording.threads}) {
        std::vector<std::pair<CPU_USE, const RECORDED_ENTRY*>> hogs;
        for (const RECORDED_ENTRY& entry : *list) {
            // A thread block's column without a readable title has no CPU.
            CPU_USE use;
            // A judge is found by the entry's position in `processes`, which works for that list
            // alone. An entry that fits neither case keeps a zeroed `use`.
            if (entry.is_thread)
                use = ThreadCpuUse(entry.cpu_summary, processors, red_cpu);
            else if (list == &recording.processes)
                use = ProcessCpuUse(judges[static_cast<std::size_t>(&entry - list->data())]);
            if (IsHog(use, processors)) {
                hogs.emplace_back(use, &entry);
                // Recorded before the list is cut to kCpuHogTop, so a hog that is not listed does
                // not come back as a spike.
                if (!entry.is_thread)
                    hog_processes.push_back(&entry);
            }
        }
        // By average, then by time above red; what is still equal keeps the recording's order.
        std::stable_sort(hogs.begin(), hogs.end(), [](const auto& a, const auto& b) {
            if (a.first.average != b.first.average)
                return a.first.average > b.first.average;
            return a.first.core_share_above_red > b.first.core_share_above_red;
        });
        if (hogs.size() > static_cast<std::size_t>(kCpuHogTop))
            hogs.resize(static_cast<std::size_t>(kCpuHogTop));
        int rank = 0;
        for (const auto& [use, entry] : hogs) {
            FINDING finding = ProcessFinding("cpu_hog", *entry);
            ++rank;
            const std::string what = std::string(entry->is_thread ? "thread" : "process") + " #" +
                                     std::to_string(rank) + ": average CPU " +
                                     FixedText(use.average, 1) + " %";
            const std::string samples = " of " + std::to_string(use.samples) + " samples, peak " +
                                        FixedText(use.peak, 1) + " %";
            // With several processors the summary gives both scales and the share above red of one
            // processor. With one, or an unknown number, the scales agree and one figure is
            // enough.
            if (recording.processors > 1)
                finding.summary = what + " of the device (" +
                                  FixedText(use.average * processors, 1) + " % of one of " +
                                  std::to_string(recording.processors) + " processors), above " +
                                  std::to_string(red_cpu) + " % of a processor in " +
                                  FixedText(use.core_share_above_red, 0) + " %" + samples;
            else
                finding.summary = what + ", above " + std::to_string(red_cpu) + " % in " +
                                  FixedText(use.share_above_red, 0) + " %" + samples;
            JSON& figures = finding.figures;
            figures["rank"] = rank;
            figures["average_cpu_percent"] = FixedNumber(use.average, 2);
            figures["peak_cpu_percent"] = FixedNumber(use.peak, 2);
            figures["share_above_red_percent"] = FixedNumber(use.share_above_red, 2);
            figures["samples"] = use.samples;
            // Of one processor: the device's figures times its processors (null: unknown).
            figures["processors"] = recording.processors > 0 ? JSON(recording.processors) : JSON();
            // `processors` is 1 when unknown, so these repeat the device's figures while the key
            // above is null.
            figures["average_core_percent"] = FixedNumber(use.average * processors, 2);
            figures["peak_core_percent"] = FixedNumber(use.peak * processors, 2);
            figures["share_above_red_core_percent"] = FixedNumber(use.core_share_above_red, 2);
            out.push_back(std::move(finding));
        }
    }
}

// Processes that are not hogs but stay above red for a while: the moments a user would
// look at.
void FindCpuSpikes(const RECORDING_DATA& recording, const std::vector<PROCESS_JUDGE>& judges,
                   int red_cpu, const std::vector<const RECORDED_ENTRY*>& hogs,
                   std::vector<FINDING>& out) {
    // The limit is one processor's, as in PROCESS_JUDGE::Cpu; with a single processor that is the
    // device and the words are left out.
    const std::string above = "above " + std::to_string(red_cpu) +
                              (recording.processors > 1 ? " % of a processor" : " %");
    std::vector<std::pair<std::size_t, FINDING>> found;
    for (std::size_t e = 0; e < recording.processes.size(); ++e) {
        const RECORDED_ENTRY& entry = recording.processes[e];
        const PROCESS_JUDGE& judge = judges[e];
        // Without a spike `longest` is empty and front() below would have nothing to return. Hogs
        // are compared by address, so `hogs` must come from this same recording.
        if (judge.spike_count == 0 || std::find(hogs.begin(), hogs.end(), &entry) != hogs.end())
            continue;
        const std::vector<SPIKE>& spikes = judge.longest;
        const SPIKE& longest = spikes.front();
        FINDING finding = ProcessFinding("cpu_spike", entry);
        finding.summary = above + " for " + std::to_string(longest.samples) + " samples from " +
                          recording.labels[longest.from] + " to " + recording.labels[longest.to] +
                          ", peak " + FixedText(longest.peak, 1) + " %";
        // The count covers every spike, the list in the figures only the longest ones.
        if (judge.spike_count > 1)
            finding.summary += ", " + std::to_string(judge.spike_count) + " such spikes";
        JSON list = JSON::array();
        for (const SPIKE& spike : spikes) {
            list.push_back({{"from", recording.labels[spike.from]},
                            {"to", recording.labels[spike.to]},
                            {"samples", spike.samples},
                            {"peak_cpu_percent", FixedNumber(spike.peak, 2)}});
        }
        finding.figures["spike_count"] = judge.spike_count;
        finding.figures["spikes"] = std::move(list);
        // Sorted by the length of each process's longest spike, not by how many it had or how high
        // they went.
        found.emplace_back(longest.samples, std::move(finding));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [samples, finding] : found)
        out.push_back(std::move(finding));
}

struct LIFE {
    const RECORDED_ENTRY* entry;
    std::size_t first; // points
    std::size_t last;
};

// From its first to its last present point: by its memory when it has any, else by its
// CPU column (PresentAt's rule).
LIFE LifeOf(const RECORDED_ENTRY& entry) {
    // The shape's first and last are indices within the entry and are moved by first_point to
    // become points. An entry at point 10 with five CPU values and no memory lives from 10 to 14.
    // A series without a present value, or no series at all, gives the single point `at`, which
    // also keeps cpu_size - 1 from wrapping.
    const std::size_t at = entry.first_point;
    if (entry.memory_shape.size > 0)
        return entry.memory_shape.present > 0
                   ? LIFE{&entry, at + entry.memory_shape.first, at + entry.memory_shape.last}
                   : LIFE{&entry, at, at};
    return {&entry, at, at + (entry.cpu_size > 0 ? entry.cpu_size - 1 : 0)};
}

// Looks for names whose instance ended and which later came back under another pid, and makes one
// finding per name. Needs at least one point, as the last is found by subtracting 1.
void FindRestarts(const RECORDING_DATA& recording, std::vector<FINDING>& out) {
    std::map<std::u16string, std::vector<LIFE>> by_name;
    for (const RECORDED_ENTRY& entry : recording.processes)
        by_name[entry.process].push_back(LifeOf(entry));
    const std::size_t last_point = recording.times_ms.size() - 1;
    std::vector<std::pair<std::size_t, FINDING>> found;
    for (auto& [name, lives] : by_name) {
        if (lives.size() < 2)
            continue;
        // The sweep below depends on this order, and `ended` and `restarts` point into `lives`, so
        // it must not be sorted or grown afterwards.
        std::stable_sort(lives.begin(), lives.end(),
                         [](const LIFE& a, const LIFE& b) { return a.first < b.first; });
        // Instances that ended before the end, by when they ended; each back pairs with the
        // latest one that ended before it came and was not paired yet. Sweeping both in
        // order keeps a crash loop of thousands of pids fast.
        std::vector<const LIFE*> ended;
        // An instance still there at the last point has not ended. One that lived less than
        // kRestartMinLifeSeconds is not taken as gone, though it can still count as the one that
        // came back.
        for (const LIFE& life : lives)
            if (life.last < last_point &&
                recording.times_ms[life.last] - recording.times_ms[life.first] >=
                    static_cast<std::int64_t>(kRestartMinLifeSeconds * 1000))
                ended.push_back(&life);
        std::stable_sort(ended.begin(), ended.end(),
                         [](const LIFE* a, const LIFE* b) { return a->last < b->last; });
        // A multimap, since several instances can end at the same point.
        std::multimap<std::size_t, const LIFE*> waiting; // by the point it ended
        std::size_t next_ended = 0;
        std::vector<std::pair<const LIFE*, const LIFE*>> restarts;
        for (const LIFE& back : lives) {
            // Present from the start of the recording: nothing shows that it came back.
            if (back.first == 0)
                continue;
            // Both lists are sorted, so next_ended only moves forward. The comparison is strict:
            // an instance that ended at the very point where this one appears has not gone before
            // it.
            for (; next_ended < ended.size() && ended[next_ended]->last < back.first; ++next_ended)
                waiting.emplace(ended[next_ended]->last, ended[next_ended]);
            auto gone = waiting.end();
            // Walks from the latest end backwards. If X ended at point 5 and Y at 8, one that
            // appears at 10 takes Y and the next at 12 takes X, provided the pids differ. An
            // instance with the same pid is passed over but stays waiting for others.
            for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
                if (it->second->entry->pid != back.entry->pid) {
                    // erase needs a forward iterator, and base() of a reverse one lies one element
                    // further on.
                    gone = std::prev(it.base());
                    break;
                }
            }
            if (gone == waiting.end())
                continue;
            restarts.emplace_back(gone->second, &back);
            // Each ended instance explains one return only. Erased after its value was copied into
            // `restarts`, because `gone` is invalid from here on.
            waiting.erase(gone);
        }
        if (restarts.size() < static_cast<std::size_t>(kRestartMinCount))
            continue;
        // Restarts were added in the order of appearance, so the last is the newest; the finding
        // carries its pid.
        const LIFE& newest = *restarts.back().second;
        FINDING finding = ProcessFinding("restart", *newest.entry);
        JSON list = JSON::array();
        for (const auto& [gone, back] : restarts) {
            // From the last point the old pid was seen to the first of the new one, so the gap is
            // no finer than the recording's sampling.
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

// Written along with the findings so that a reader can tell what they were judged by. Only
// red_cpu_percent belongs to the run; the rest are the constants the code above uses.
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
        {"memory_growth_min_absolute_bytes", FixedNumber(kMemoryGrowthMinAbsoluteBytes, 0)},
        {"memory_growth_min_bytes_per_hour", FixedNumber(kMemoryGrowthMinBytesPerHour, 0)},
        {"trend_window_counts", kTrendWindowCounts},
        {"restart_min_life_seconds", FixedNumber(kRestartMinLifeSeconds, 0)},
        {"cpu_spike_min_samples", kCpuSpikeMinSamples},
    };
}

// The findings of a recording whose process series went through `judges`.
FINDINGS Conclude(const RECORDING_DATA& recording, const std::vector<PROCESS_JUDGE>& judges,
                  int red_cpu_percent) {
    FINDINGS findings;
    findings.red_cpu_percent = red_cpu_percent;
    findings.notes = recording.notes;
    // The steps below take the first and last point, so an empty recording ends here with its
    // notes alone.
    if (recording.times_ms.empty())
        return findings;
    const std::size_t points = recording.times_ms.size();
    // Only a note: the search goes on, since restarts and spikes need no trend.
    if (points < static_cast<std::size_t>(kTrendMinSamples))
        findings.notes.push_back("too short to judge memory and thread growth" +
                                 std::string(points < static_cast<std::size_t>(kCpuHogMinSamples)
                                                 ? " or CPU hogs"
                                                 : "") +
                                 ": " + std::to_string(points) + " samples, a trend needs " +
                                 std::to_string(kTrendMinSamples));
    const std::vector<double> hours = PointHours(recording);
    // The order of the calls is the order of the findings in the list and in the JSON.
    FindGrowth(recording, judges, hours,
               {"memory_growth", &RECORDED_ENTRY::memory_shape, &PROCESS_JUDGE::memory, "bytes",
                kMemoryGrowthMinBytes, kMemoryGrowthMinPercent, kMemoryGrowthMinAbsoluteBytes,
                kMemoryGrowthMinBytesPerHour},
               findings.list);
    // No percentage, absolute or slope limit: a significant rise of kThreadGrowthMinThreads is
    // enough.
    FindGrowth(recording, judges, hours,
               {"thread_growth", &RECORDED_ENTRY::threads_shape, &PROCESS_JUDGE::threads, "threads",
                kThreadGrowthMinThreads, 0, 0, 0},
               findings.list);
    FindRestarts(recording, findings.list);
    std::vector<const RECORDED_ENTRY*> hogs;
    // Must come before FindCpuSpikes, which leaves out the processes collected in `hogs`.
    FindCpuHogs(recording, judges, red_cpu_percent, findings.list, hogs);
    FindCpuSpikes(recording, judges, red_cpu_percent, hogs, findings.list);
    return findings;
}

// Copies of one fresh judge, in the order of `recording.processes`; everything that uses them
// relies on equal indices.
std::vector<PROCESS_JUDGE> Judges(const RECORDING_DATA& recording, int red_cpu_percent) {
    return std::vector<PROCESS_JUDGE>(recording.processes.size(),
                                      PROCESS_JUDGE(Processors(recording), red_cpu_percent));
}

// Whether the CPU judged while log.csv was read first (all of an entry's indices below its
// cpu_size taken as present) is the entry's: it is unless memory says otherwise.
bool CpuJudgedByItsColumn(const RECORDED_ENTRY& entry) {
    // Runs are half-open, so {0, 100} covers a cpu_size of 100. With {0, 60} and {70, 100} the
    // entry was absent for ten values that the first read took as present, and its CPU has to be
    // judged again. Without memory or without CPU there is nothing to correct.
    const auto& runs = entry.memory_runs;
    return entry.memory_shape.size == 0 || entry.cpu_size == 0 ||
           (!runs.empty() && runs.front().first == 0 && runs.front().second >= entry.cpu_size);
}

// Hands each streamed value to its entry's judge; an entry's presence is its memory's
// when it has any.
class JUDGING_SINK : public PROCESS_SERIES_SINK {
public:
    // `first_read`: the CPU of log.csv's first read, before the shapes are known (judged
    // as present, by its column); else only that of the entries `again` names.
    JUDGING_SINK(const RECORDING_DATA& recording, std::vector<PROCESS_JUDGE>& judges, int red_cpu,
                 bool first_read = false, const std::vector<bool>* again = nullptr)
        : recording(recording), entries(recording.processes), judges(judges), red_cpu(red_cpu),
          first_read(first_read), again(again), runs_at(entries.size(), 0) {}

    void Cpu(std::size_t e, std::size_t index, float cpu) override {
        // The columns are all known before the first value.
        if (judges.size() < entries.size())
            judges = Judges(recording, red_cpu);
        const RECORDED_ENTRY& entry = entries[e];
        if (again && !(*again)[e])
            return;
        bool present = true;
        // The first read skips this because the runs are not known yet; runs_at was also sized
        // while `entries` was still empty then and must not be indexed.
        if (!first_read && entry.memory_shape.size > 0) {
            const auto& runs = entry.memory_runs;
            std::size_t& at = runs_at[e];
            // The cursor only moves forward, so an entry's indices must come in rising order. With
            // runs {0, 3} and {5, 9}, index 3 moves on to the second run and is absent, as is 4;
            // index 5 is present again.
            while (at < runs.size() && runs[at].second <= index)
                ++at;
            present = at < runs.size() && runs[at].first <= index;
        }
        judges[e].Cpu(entry.first_point + index, cpu, present);
    }
    // The judge's Shape must have run by now, as the windows take values by point.
    void Memory(std::size_t e, std::size_t index, std::uint32_t bytes) override {
        judges[e].memory.Add(entries[e].first_point + index, bytes);
    }
    void Threads(std::size_t e, std::size_t index, std::uint32_t threads) override {
        judges[e].threads.Add(entries[e].first_point + index, threads);
    }

private:
    const RECORDING_DATA& recording;
    // References, not copies: the first sink sees the entries and judges that appear after it was
    // made.
    const std::vector<RECORDED_ENTRY>& entries;
    std::vector<PROCESS_JUDGE>& judges;
    int red_cpu;
    bool first_read;
    // Null means every entry.
    const std::vector<bool>* again;
    std::vector<std::size_t> runs_at; // per entry, the memory run at or after its index
};

} // namespace

// For a recording whose series are held in memory. Shape, the values and EndRun follow one another
// for each entry, and Conclude then reads the finished judges.
FINDINGS MakeFindings(const RECORDING_DATA& recording, int red_cpu_percent) {
    std::vector<PROCESS_JUDGE> judges = Judges(recording, red_cpu_percent);
    for (std::size_t e = 0; e < recording.processes.size(); ++e) {
        const RECORDED_ENTRY& entry = recording.processes[e];
        PROCESS_JUDGE& judge = judges[e];
        judge.Shape(entry);
        for (std::size_t i = 0; i < entry.cpu.size(); ++i)
            judge.Cpu(entry.first_point + i, entry.cpu[i], entry.PresentAt(i));
        judge.EndRun();
        // Absent values are skipped here; the windows expect as many values as the shape counts as
        // present.
        for (std::size_t i = 0; i < entry.memory.size(); ++i)
            if (entry.memory[i] != RECORDED_ENTRY::kAbsent)
                judge.memory.Add(entry.first_point + i, entry.memory[i]);
        for (std::size_t i = 0; i < entry.threads.size(); ++i)
            if (entry.threads[i] != RECORDED_ENTRY::kAbsent)
                judge.threads.Add(entry.first_point + i, entry.threads[i]);
    }
    return Conclude(recording, judges, red_cpu_percent);
}

// Names are converted to UTF-8, and a finding about a process has null for thread and tid, so both
// keys are there in every finding.
std::string FindingsJson(const FINDINGS& findings) {
    JSON list = JSON::array();
    for (const FINDING& f : findings.list) {
        JSON finding = {{"kind", f.kind},
                        {"process", EncodeUtf8Text(f.process)},
                        {"pid", SignedId(f.pid)},
                        {"thread", f.has_thread ? JSON(EncodeUtf8Text(f.thread)) : JSON()},
                        {"tid", f.has_thread ? JSON(SignedId(f.tid)) : JSON()},
                        {"summary", f.summary}};
        // Only where another program took the pid, so that other findings read as before.
        if (f.instance > 1)
            finding["instance"] = f.instance;
        // Merges the figures into the finding's own level; a figure named like one of the keys
        // above would replace it.
        finding.update(f.figures);
        list.push_back(std::move(finding));
    }
    const JSON json = {{"version", kFindingsJsonVersion},
                       {"thresholds", Thresholds(findings)},
                       {"findings", list}};
    return DumpJson(json);
}

// Judges a folder without holding its series in memory. CPU goes by during the first read, memory
// and threads in the callback, and CPU once more for the entries that need it. On failure `error`
// has the reason and `findings` is left as it was.
bool FindFolder(const std::u16string& folder, int red_cpu_percent, FINDINGS& findings,
                std::string& error) {
    RECORDING_DATA recording;
    std::vector<PROCESS_JUDGE> judges;
    // log.csv's CPU is judged as it is first read, as if memory said the entry is present
    // wherever its column has a value; read again only for the entries where memory says
    // otherwise.
    JUDGING_SINK first(recording, judges, red_cpu_percent, true);
    std::vector<bool> again;
    bool streamed = false;
    std::string stream_error;
    // Memory and thread counts go by while the thread block is read.
    const auto judge = [&](const RECORDING_DATA& shapes) {
        // Judges exist already if a CPU value went by; this covers a recording without any.
        if (judges.size() < shapes.processes.size())
            judges = Judges(shapes, red_cpu_percent);
        again.assign(shapes.processes.size(), false);
        for (std::size_t e = 0; e < shapes.processes.size(); ++e) {
            judges[e].Shape(shapes.processes[e]);
            again[e] = !CpuJudgedByItsColumn(shapes.processes[e]);
            // Cleared so that the second read does not add to the tallies of the first.
            if (again[e])
                judges[e].ForgetCpu();
        }
        JUDGING_SINK sink(shapes, judges, red_cpu_percent);
        streamed = StreamFigureSeries(folder, shapes, sink, stream_error);
    };
    if (!ReadRecordingShapes(folder, recording, error, &first, judge))
        return false;
    try {
        JUDGING_SINK sink(recording, judges, red_cpu_percent, false, &again);
        // `streamed` stays false if the callback failed or never ran. The CPU is read a second
        // time only when at least one entry is marked, so the usual case costs a single read.
        if (!streamed || (std::find(again.begin(), again.end(), true) != again.end() &&
                          !StreamCpuSeries(folder, recording, sink, stream_error))) {
            error = stream_error;
            return false;
        }
    } catch (const std::bad_alloc&) {
        error = "the recording is too large to be judged in memory";
        return false;
    }
    // Closes the runs left open by either read. Before this a spike that lasts to the end of the
    // recording is missing from the judges.
    for (PROCESS_JUDGE& j : judges)
        j.EndRun();
    findings = Conclude(recording, judges, red_cpu_percent);
    return true;
}

bool WriteFindingsJson(const std::u16string& folder, const FINDINGS& findings) {
    const std::string json = FindingsJson(findings);
    // The name is appended as it is, so `folder` must end with a separator.
    const std::u16string path = folder + u"findings.json";
    return WriteWholeFile(path.c_str(), json.data(), json.size());
}
