#pragma once
// Two recordings side by side: processes matched by name (all instances of a name taken
// together, point by point), their CPU, memory and thread figures and the change from A
// to B, the largest relative change first.
#include "findings/recording_reader.h"
#include <string>
#include <vector>

// A relative change is taken against at least these, so that a change from next to
// nothing does not rank above every real one.
inline constexpr double kCompareCpuFloorPercent = 1;
inline constexpr double kCompareMemoryFloorBytes = 64 * 1024;
inline constexpr double kCompareThreadsFloor = 1;
inline constexpr double kCompareInstancesFloor = 1;

// The figures of one name in one recording. Per point, the sum over its instances
// present then; memory and threads are negative when the recording has none.
struct NAME_FIGURES {
    std::size_t instances = 0;
    std::size_t samples = 0; // points with an instance present
    double average_cpu = 0;
    double peak_cpu = 0;
    double peak_memory = -1;
    double last_memory = -1;
    double peak_threads = -1;
    // The summed curves over time: seconds since the recording's start, per point present;
    // only for the names of the page (the first kComparePageNames).
    std::vector<double> seconds;
    std::vector<double> cpu;
    std::vector<double> memory; // empty without memory
};

enum COMPARE_METRIC {
    COMPARE_AVERAGE_CPU,
    COMPARE_PEAK_CPU,
    COMPARE_PEAK_MEMORY,
    COMPARE_LAST_MEMORY,
    COMPARE_THREADS,
    COMPARE_INSTANCES, // how many pids the name had: a crash loop makes many
    COMPARE_METRICS
};

// What --fail-on-regression judges: more CPU, memory, threads or instances.
inline constexpr COMPARE_METRIC kRegressionMetrics[] = {COMPARE_AVERAGE_CPU, COMPARE_PEAK_MEMORY,
                                                        COMPARE_THREADS, COMPARE_INSTANCES};

struct NAME_CHANGE {
    std::u16string name;
    NAME_FIGURES a;
    NAME_FIGURES b;
    // Percent from A to B; valid[m] false when either side lacks the figure.
    double change[COMPARE_METRICS] = {};
    bool valid[COMPARE_METRICS] = {};
    double largest = 0; // the largest absolute change
};

struct COMPARISON {
    std::vector<NAME_CHANGE> names; // in both, the largest change first
    std::vector<std::u16string> only_a;
    std::vector<std::u16string> only_b;
    std::vector<std::string> notes; // A's and B's, each prefixed by "A: " or "B: "
};

COMPARISON CompareRecordings(const RECORDING_DATA& a, const RECORDING_DATA& b);

// The names whose average CPU, peak memory, peak thread count or instance count grew by
// more than `percent`.
std::vector<const NAME_CHANGE*> Regressions(const COMPARISON& comparison, double percent);

std::string ComparisonJson(const COMPARISON& comparison);

inline constexpr int kComparePageNames = 6;
