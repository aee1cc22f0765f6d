#include "findings/findings.h"

#include "base/filesystem.h"
#include "base/utf8.h"
#include "findings/findings_text.h"
#include "findings/trend.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Identifiers as the table and log.csv show them (version 2; version 1 wrote them unsigned).
std::int32_t SignedId(std::uint32_t id) {
    return static_cast<std::int32_t>(id);
}

using JSON = nlohmann::ordered_json;

// Hours since the recording's first point, per point.
std::vector<double> PointHours(const RECORDING_DATA& recording) {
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

struct GROWTH_KIND {
    const char* kind;
    std::vector<std::uint32_t> RECORDED_ENTRY::*series;
    const char* unit; // in the figures' names
    double min_growth;
    double min_percent;  // 0: none
    double min_absolute; // a rise this large passes whatever its percent; 0: none
    double min_per_hour; // so does a slope this steep; 0: none
};

// The rise is the floors' own (the last window's less the first's), so that a summary's
// figures add up; the slope judges how fast.
bool Passes(const FLOOR_TREND& trend, const GROWTH_KIND& growth, double& rise, double& percent) {
    rise = trend.last_floor - trend.first_floor;
    percent = trend.first_floor > 0 ? rise * 100 / trend.first_floor : (rise > 0 ? 1e9 : 0);
    if (trend.windows == 0 || trend.p_value >= kTrendMaxPValue || rise < growth.min_growth ||
        trend.slope_per_hour <= 0)
        return false;
    return percent >= growth.min_percent ||
           (growth.min_absolute > 0 && rise >= growth.min_absolute) ||
           (growth.min_per_hour > 0 && trend.slope_per_hour >= growth.min_per_hour);
}

void FindGrowth(const RECORDING_DATA& recording, const std::vector<double>& hours,
                const GROWTH_KIND& growth, std::vector<FINDING>& out) {
    std::vector<std::pair<double, FINDING>> found;
    std::vector<double> x;
    std::vector<double> y;
    for (const RECORDED_ENTRY& entry : recording.processes) {
        const std::vector<std::uint32_t>& series = entry.*growth.series;
        x.clear();
        y.clear();
        x.reserve(series.size());
        y.reserve(series.size());
        for (std::size_t i = 0; i < series.size(); ++i) {
            if (series[i] == RECORDED_ENTRY::kAbsent)
                continue;
            x.push_back(hours[entry.first_point + i]);
            y.push_back(series[i]);
        }
        if (x.size() < static_cast<std::size_t>(kTrendMinSamples))
            continue;
        FLOOR_TREND trend;
        double rise = 0;
        double percent = 0;
        bool passed = false;
        for (const int windows : kTrendWindowCounts) {
            trend = FloorTrend(x, y, windows);
            passed = Passes(trend, growth, rise, percent);
            if (passed)
                break;
        }
        if (!passed)
            continue;
        FINDING finding = ProcessFinding(growth.kind, entry);
        const bool bytes = growth.series == &RECORDED_ENTRY::memory;
        const double seconds = trend.span_hours * 3600;
        const auto amount = [bytes](double v) {
            return bytes ? BytesText(v) : FixedText(v, 0) + " threads";
        };
        finding.summary = std::string(bytes ? "memory" : "thread count") + " floor rose by " +
                          amount(rise) + " from " + amount(trend.first_floor) + " to " +
                          amount(trend.last_floor) + " in " + SpanText(seconds) + " (trend " +
                          amount(trend.slope_per_hour) +
                          "/h, p = " + SignificantText(trend.p_value, 2) + ")";
        const std::string unit = growth.unit;
        JSON& figures = finding.figures;
        figures["slope_" + unit + "_per_hour"] = FixedNumber(trend.slope_per_hour, bytes ? 0 : 2);
        figures["p_value"] = SignificantNumber(trend.p_value, 3);
        figures["growth_" + unit] = FixedNumber(rise, bytes ? 0 : 2);
        figures["first_floor_" + unit] = FixedNumber(trend.first_floor, 0);
        figures["last_floor_" + unit] = FixedNumber(trend.last_floor, 0);
        figures["span_seconds"] = FixedNumber(seconds, 0);
        figures["samples"] = x.size();
        figures["trend_windows"] = trend.windows;
        found.emplace_back(percent, std::move(finding));
    }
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
    return recording.processors > 0 ? recording.processors : 1;
}

double Percent(std::size_t part, std::size_t whole) {
    return whole > 0 ? static_cast<double>(part) * 100 / static_cast<double>(whole) : 0;
}

// A process over its present points.
CPU_USE ProcessCpuUse(const RECORDED_ENTRY& entry, double processors, int red_cpu) {
    CPU_USE use;
    double sum = 0;
    std::size_t above = 0;
    std::size_t above_core = 0;
    for (std::size_t i = 0; i < entry.cpu.size(); ++i) {
        if (!entry.PresentAt(i))
            continue;
        const double cpu = entry.cpu[i];
        sum += cpu;
        use.peak = std::max(use.peak, cpu);
        above += cpu > red_cpu ? 1 : 0;
        above_core += cpu * processors > red_cpu ? 1 : 0;
        ++use.samples;
    }
    if (use.samples > 0)
        use.average = sum / static_cast<double>(use.samples);
    use.share_above_red = Percent(above, use.samples);
    use.core_share_above_red = Percent(above_core, use.samples);
    return use;
}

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

bool IsHog(const CPU_USE& use, double processors) {
    return use.samples >= static_cast<std::size_t>(kCpuHogMinSamples) &&
           (use.average * processors >= kCpuHogAveragePercent ||
            use.core_share_above_red >= kCpuHogShareAboveRedPercent);
}

void FindCpuHogs(const RECORDING_DATA& recording, int red_cpu, std::vector<FINDING>& out,
                 std::vector<const RECORDED_ENTRY*>& hog_processes) {
    const double processors = Processors(recording);
    for (const std::vector<RECORDED_ENTRY>* list : {&recording.processes, &recording.threads}) {
        std::vector<std::pair<CPU_USE, const RECORDED_ENTRY*>> hogs;
        for (const RECORDED_ENTRY& entry : *list) {
            const CPU_USE use = entry.is_thread
                                    ? ThreadCpuUse(entry.cpu_summary, processors, red_cpu)
                                    : ProcessCpuUse(entry, processors, red_cpu);
            if (IsHog(use, processors)) {
                hogs.emplace_back(use, &entry);
                if (!entry.is_thread)
                    hog_processes.push_back(&entry);
            }
        }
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
            figures["average_core_percent"] = FixedNumber(use.average * processors, 2);
            figures["peak_core_percent"] = FixedNumber(use.peak * processors, 2);
            figures["share_above_red_core_percent"] = FixedNumber(use.core_share_above_red, 2);
            out.push_back(std::move(finding));
        }
    }
}

struct SPIKE {
    std::size_t from; // points
    std::size_t to;
    std::size_t samples;
    double peak; // percent of the device
};

// Runs of present points above red as a share of one processor, of at least
// kCpuSpikeMinSamples; an absent point ends a run.
std::vector<SPIKE> SpikesOf(const RECORDED_ENTRY& entry, double processors, int red_cpu) {
    std::vector<SPIKE> spikes;
    SPIKE run{0, 0, 0, 0};
    const auto end_run = [&] {
        if (run.samples >= static_cast<std::size_t>(kCpuSpikeMinSamples))
            spikes.push_back(run);
        run.samples = 0;
    };
    for (std::size_t i = 0; i < entry.cpu.size(); ++i) {
        const double cpu = entry.cpu[i];
        if (!entry.PresentAt(i) || cpu * processors <= red_cpu) {
            end_run();
            continue;
        }
        const std::size_t point = entry.first_point + i;
        if (run.samples == 0)
            run = {point, point, 0, 0};
        run.to = point;
        ++run.samples;
        run.peak = std::max(run.peak, cpu);
    }
    end_run();
    return spikes;
}

// Processes that are not hogs but stay above red for a while: the moments a user would
// look at.
void FindCpuSpikes(const RECORDING_DATA& recording, int red_cpu,
                   const std::vector<const RECORDED_ENTRY*>& hogs, std::vector<FINDING>& out) {
    const double processors = Processors(recording);
    const std::string above = "above " + std::to_string(red_cpu) +
                              (recording.processors > 1 ? " % of a processor" : " %");
    std::vector<std::pair<std::size_t, FINDING>> found;
    for (const RECORDED_ENTRY& entry : recording.processes) {
        if (std::find(hogs.begin(), hogs.end(), &entry) != hogs.end())
            continue;
        std::vector<SPIKE> spikes = SpikesOf(entry, processors, red_cpu);
        if (spikes.empty())
            continue;
        std::stable_sort(spikes.begin(), spikes.end(),
                         [](const SPIKE& a, const SPIKE& b) { return a.samples > b.samples; });
        const SPIKE& longest = spikes.front();
        FINDING finding = ProcessFinding("cpu_spike", entry);
        finding.summary = above + " for " + std::to_string(longest.samples) + " samples from " +
                          recording.labels[longest.from] + " to " + recording.labels[longest.to] +
                          ", peak " + FixedText(longest.peak, 1) + " %";
        if (spikes.size() > 1)
            finding.summary += ", " + std::to_string(spikes.size()) + " such spikes";
        JSON list = JSON::array();
        for (std::size_t n = 0; n < spikes.size() && n < static_cast<std::size_t>(kCpuSpikesListed);
             ++n) {
            const SPIKE& spike = spikes[n];
            list.push_back({{"from", recording.labels[spike.from]},
                            {"to", recording.labels[spike.to]},
                            {"samples", spike.samples},
                            {"peak_cpu_percent", FixedNumber(spike.peak, 2)}});
        }
        finding.figures["spike_count"] = spikes.size();
        finding.figures["spikes"] = std::move(list);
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

// From its first to its last present point.
LIFE LifeOf(const RECORDED_ENTRY& entry) {
    LIFE life{&entry, entry.first_point, entry.first_point};
    bool seen = false;
    for (std::size_t i = 0; i < entry.Span(); ++i) {
        if (!entry.PresentAt(i))
            continue;
        if (!seen)
            life.first = entry.first_point + i;
        seen = true;
        life.last = entry.first_point + i;
    }
    return life;
}

void FindRestarts(const RECORDING_DATA& recording, std::vector<FINDING>& out) {
    std::map<std::u16string, std::vector<LIFE>> by_name;
    for (const RECORDED_ENTRY& entry : recording.processes)
        by_name[entry.process].push_back(LifeOf(entry));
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
        for (const LIFE& life : lives)
            if (life.last < last_point &&
                recording.times_ms[life.last] - recording.times_ms[life.first] >=
                    static_cast<std::int64_t>(kRestartMinLifeSeconds * 1000))
                ended.push_back(&life);
        std::stable_sort(ended.begin(), ended.end(),
                         [](const LIFE* a, const LIFE* b) { return a->last < b->last; });
        std::multimap<std::size_t, const LIFE*> waiting; // by the point it ended
        std::size_t next_ended = 0;
        std::vector<std::pair<const LIFE*, const LIFE*>> restarts;
        for (const LIFE& back : lives) {
            if (back.first == 0)
                continue;
            for (; next_ended < ended.size() && ended[next_ended]->last < back.first; ++next_ended)
                waiting.emplace(ended[next_ended]->last, ended[next_ended]);
            auto gone = waiting.end();
            for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
                if (it->second->entry->pid != back.entry->pid) {
                    gone = std::prev(it.base());
                    break;
                }
            }
            if (gone == waiting.end())
                continue;
            restarts.emplace_back(gone->second, &back);
            waiting.erase(gone);
        }
        if (restarts.size() < static_cast<std::size_t>(kRestartMinCount))
            continue;
        const LIFE& newest = *restarts.back().second;
        FINDING finding = ProcessFinding("restart", *newest.entry);
        JSON list = JSON::array();
        for (const auto& [gone, back] : restarts) {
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

} // namespace

FINDINGS MakeFindings(const RECORDING_DATA& recording, int red_cpu_percent) {
    FINDINGS findings;
    findings.red_cpu_percent = red_cpu_percent;
    findings.notes = recording.notes;
    if (recording.times_ms.empty())
        return findings;
    const std::size_t points = recording.times_ms.size();
    if (points < static_cast<std::size_t>(kTrendMinSamples))
        findings.notes.push_back("too short to judge memory and thread growth" +
                                 std::string(points < static_cast<std::size_t>(kCpuHogMinSamples)
                                                 ? " or CPU hogs"
                                                 : "") +
                                 ": " + std::to_string(points) + " samples, a trend needs " +
                                 std::to_string(kTrendMinSamples));
    const std::vector<double> hours = PointHours(recording);
    FindGrowth(recording, hours,
               {"memory_growth", &RECORDED_ENTRY::memory, "bytes", kMemoryGrowthMinBytes,
                kMemoryGrowthMinPercent, kMemoryGrowthMinAbsoluteBytes,
                kMemoryGrowthMinBytesPerHour},
               findings.list);
    FindGrowth(
        recording, hours,
        {"thread_growth", &RECORDED_ENTRY::threads, "threads", kThreadGrowthMinThreads, 0, 0, 0},
        findings.list);
    FindRestarts(recording, findings.list);
    std::vector<const RECORDED_ENTRY*> hogs;
    FindCpuHogs(recording, red_cpu_percent, findings.list, hogs);
    FindCpuSpikes(recording, red_cpu_percent, hogs, findings.list);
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
        // Only where another program took the pid, so that other findings read as before.
        if (f.instance > 1)
            finding["instance"] = f.instance;
        finding.update(f.figures);
        list.push_back(std::move(finding));
    }
    const JSON json = {{"version", kFindingsJsonVersion},
                       {"thresholds", Thresholds(findings)},
                       {"findings", list}};
    return DumpJson(json);
}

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
    const std::u16string path = folder + u"findings.json";
    return WriteWholeFile(path.c_str(), json.data(), json.size());
}
