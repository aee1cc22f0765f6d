/*
 * Matches the processes of two recordings by name, reduces each name to summed figures per side
 * and ranks the names by how much they changed. CompareRecordings groups entries through ByName,
 * measures both sides with Figures and turns pairs of figures into percentages with SetChange. The
 * sorted result then feeds Regressions, which picks the names that grew too much, and
 * ComparisonJson, which writes it all out. A negative figure means "not recorded" throughout:
 * SetChange leaves its metric invalid and the JSON shows null.
 */
#include "findings/compare.h"

#include "base/utf8.h"
#include "findings/findings_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

using ENTRIES_BY_NAME = std::map<std::u16string, std::vector<const RECORDED_ENTRY*>>;

// The map holds pointers into `recording.processes`, so the recording must outlive it and keep
// that vector unchanged.
ENTRIES_BY_NAME ByName(const RECORDING_DATA& recording) {
    ENTRIES_BY_NAME names;
    for (const RECORDED_ENTRY& entry : recording.processes)
        names[entry.process].push_back(&entry);
    return names;
}

// The first test guards the subtraction: `point` is unsigned, so a point before first_point would
// wrap to a huge index.
bool PresentAt(const RECORDED_ENTRY& entry, std::size_t point) {
    return point >= entry.first_point && entry.PresentAt(point - entry.first_point);
}

// With `curves`, also the summed curves (only the page needs them).
NAME_FIGURES Figures(const RECORDING_DATA& recording,
                     const std::vector<const RECORDED_ENTRY*>& instances, bool curves) {
    // Needs at least one point, since front() is taken; CompareRecordings returns early for an
    // empty recording. Peaks are those of the sum: instances at 10 and 5 percent in one point make
    // 15, while the same peaks at different points make 10.
    NAME_FIGURES f;
    f.instances = instances.size();
    const std::int64_t start = recording.times_ms.front();
    double cpu_sum = 0;
    for (std::size_t point = 0; point < recording.times_ms.size(); ++point) {
        double cpu = 0;
        double memory = 0;
        double threads = 0;
        bool present = false;
        for (const RECORDED_ENTRY* entry : instances) {
            if (!PresentAt(*entry, point))
                continue;
            const std::size_t i = point - entry->first_point;
            present = true;
            cpu += entry->CpuAt(i);
            if (!entry->memory.empty())
                memory += entry->MemoryAt(i);
            // An absent thread count is a marker, not a number, and would swamp the sum.
            if (entry->ThreadsAt(i) != RECORDED_ENTRY::kAbsent)
                threads += entry->ThreadsAt(i);
        }
        // Points without an instance are left out, not counted as zero, so the average covers just
        // the time the name was running.
        if (!present)
            continue;
        ++f.samples;
        cpu_sum += cpu;
        f.peak_cpu = std::max(f.peak_cpu, cpu);
        if (curves) {
            f.seconds.push_back(static_cast<double>(recording.times_ms[point] - start) / 1000.0);
            f.cpu.push_back(cpu);
            if (recording.has_memory)
                f.memory.push_back(memory);
        }
        // These start at -1 and reach zero or more at the first present point. Without memory in
        // the recording they stay negative, which SetChange and NumberOrNull rely on.
        if (recording.has_memory) {
            f.peak_memory = std::max(f.peak_memory, memory);
            f.last_memory = memory;
        }
        if (recording.has_thread_counts)
            f.peak_threads = std::max(f.peak_threads, threads);
    }
    if (f.samples > 0)
        f.average_cpu = cpu_sum / static_cast<double>(f.samples);
    return f;
}

void SetChange(NAME_CHANGE& change, COMPARE_METRIC metric, double a, double b, double floor) {
    // Leaves the metric invalid and `largest` untouched, so a figure missing on one side has no
    // say in the ranking.
    if (a < 0 || b < 0)
        return;
    change.valid[metric] = true;
    // With the CPU floor of 1, a change from 0.2 to 0.7 percent counts as 0.5 * 100 / 1 = 50, not
    // 250.
    change.change[metric] = (b - a) * 100 / std::max(a, floor);
    // Taken without its sign: a drop of 60 percent ranks above a rise of 40.
    change.largest = std::max(change.largest, std::fabs(change.change[metric]));
}

// In the order of COMPARE_METRIC, whose values index this array.
const char* const kMetricKeys[COMPARE_METRICS] = {"average_cpu", "peak_cpu", "peak_memory",
                                                  "last_memory", "threads",  "instances"};

using JSON = nlohmann::ordered_json;

// Negative: the recording has no such figure.
JSON NumberOrNull(double value, int decimals) {
    return value < 0 ? JSON() : FixedNumber(value, decimals);
}

JSON Side(const NAME_FIGURES& f) {
    return {{"instances", f.instances},
            {"samples", f.samples},
            {"average_cpu_percent", FixedNumber(f.average_cpu, 2)},
            {"peak_cpu_percent", FixedNumber(f.peak_cpu, 2)},
            {"peak_memory_bytes", NumberOrNull(f.peak_memory, 0)},
            {"last_memory_bytes", NumberOrNull(f.last_memory, 0)},
            {"peak_threads", NumberOrNull(f.peak_threads, 0)}};
}

JSON Names(const std::vector<std::u16string>& names) {
    JSON list = JSON::array();
    for (const std::u16string& name : names)
        list.push_back(EncodeUtf8Text(name));
    return list;
}

} // namespace

COMPARISON CompareRecordings(const RECORDING_DATA& a, const RECORDING_DATA& b) {
    COMPARISON comparison;
    for (const std::string& note : a.notes)
        comparison.notes.push_back("A: " + note);
    for (const std::string& note : b.notes)
        comparison.notes.push_back("B: " + note);
    // The notes are already copied, so an empty recording still explains itself; Figures could not
    // work on it.
    if (a.times_ms.empty() || b.times_ms.empty())
        return comparison;
    const ENTRIES_BY_NAME names_a = ByName(a);
    const ENTRIES_BY_NAME names_b = ByName(b);
    for (const auto& [name, instances] : names_a) {
        const auto other = names_b.find(name);
        if (other == names_b.end()) {
            comparison.only_a.push_back(name);
            continue;
        }
        NAME_CHANGE change;
        change.name = name;
        // Curves are left out here and made after the sort, when it is known which names the page
        // shows.
        change.a = Figures(a, instances, false);
        change.b = Figures(b, other->second, false);
        SetChange(change, COMPARE_AVERAGE_CPU, change.a.average_cpu, change.b.average_cpu,
                  kCompareCpuFloorPercent);
        SetChange(change, COMPARE_PEAK_CPU, change.a.peak_cpu, change.b.peak_cpu,
                  kCompareCpuFloorPercent);
        SetChange(change, COMPARE_PEAK_MEMORY, change.a.peak_memory, change.b.peak_memory,
                  kCompareMemoryFloorBytes);
        SetChange(change, COMPARE_LAST_MEMORY, change.a.last_memory, change.b.last_memory,
                  kCompareMemoryFloorBytes);
        SetChange(change, COMPARE_THREADS, change.a.peak_threads, change.b.peak_threads,
                  kCompareThreadsFloor);
        SetChange(change, COMPARE_INSTANCES, static_cast<double>(change.a.instances),
                  static_cast<double>(change.b.instances), kCompareInstancesFloor);
        comparison.names.push_back(std::move(change));
    }
    for (const auto& [name, instances] : names_b) {
        if (!names_a.count(name))
            comparison.only_b.push_back(name);
    }
    // Names with equal changes stay in the map's order, by name.
    std::stable_sort(
        comparison.names.begin(), comparison.names.end(),
        [](const NAME_CHANGE& x, const NAME_CHANGE& y) { return x.largest > y.largest; });
    const std::size_t shown =
        std::min(comparison.names.size(), static_cast<std::size_t>(kComparePageNames));
    for (std::size_t n = 0; n < shown; ++n) {
        // The single figures come out as before, so the percentages and the order still hold; this
        // pass only adds the curves. at() finds the name on both sides because `names` holds
        // nothing else.
        NAME_CHANGE& change = comparison.names[n];
        change.a = Figures(a, names_a.at(change.name), true);
        change.b = Figures(b, names_b.at(change.name), true);
    }
    return comparison;
}

// The result points into `comparison.names` and is valid only as long as that vector is left
// alone. The change keeps its sign and must exceed `percent`: exactly 10 does not pass a limit of
// 10.
std::vector<const NAME_CHANGE*> Regressions(const COMPARISON& comparison, double percent) {
    std::vector<const NAME_CHANGE*> worse;
    for (const NAME_CHANGE& change : comparison.names) {
        for (const COMPARE_METRIC metric : kRegressionMetrics) {
            if (change.valid[metric] && change.change[metric] > percent) {
                worse.push_back(&change);
                // One metric is enough; without the break a name could be listed several times.
                break;
            }
        }
    }
    return worse;
}

std::string ComparisonJson(const COMPARISON& comparison) {
    JSON names = JSON::array();
    for (const NAME_CHANGE& change : comparison.names) {
        JSON percent = JSON::object();
        for (int m = 0; m < COMPARE_METRICS; ++m)
            percent[kMetricKeys[m]] = change.valid[m] ? FixedNumber(change.change[m], 2) : JSON();
        names.push_back({{"name", EncodeUtf8Text(change.name)},
                         {"a", Side(change.a)},
                         {"b", Side(change.b)},
                         {"change_percent", std::move(percent)}});
    }
    const JSON json = {{"version", 1},
                       {"names", std::move(names)},
                       {"only_in_a", Names(comparison.only_a)},
                       {"only_in_b", Names(comparison.only_b)},
                       {"notes", comparison.notes}};
    return DumpJson(json);
}
