#pragma once
// A finished recording folder read back: log.csv (both blocks; logth.csv when the blocks
// were never merged), memory.csv and threads.csv. Rows that share a time stamp (a live
// recording logs one sample in several ticks) make one point, the last row's values
// winning; a folder from before memory.csv and threads.csv gives no memory or thread
// counts and says so in `notes`.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A thread's CPU without its series (threads outnumber processes, and their series were
// most of a recording's memory): its present samples, their sum and peak, and per whole
// percent of one processor how many were above it.
struct CPU_SUMMARY {
    std::size_t samples = 0;
    double sum = 0;  // percent of the device
    double peak = 0; // percent of the device
    // by_core[k]: samples whose share of one processor was above k % and at most k + 1 %
    // (the last one: above); at 0 % in none. Empty until a sample above 0 %.
    static constexpr std::size_t kCoreBuckets = 101;
    std::vector<std::uint32_t> by_core;
    void Add(double cpu, double core);
    // Samples above `red` % of one processor.
    std::size_t AboveCore(int red) const;
};

// Where a series' present values are, without them.
struct SERIES_SHAPE {
    std::size_t size = 0;    // one past the last value kept (the series' length)
    std::size_t present = 0; // present values
    std::size_t first = 0;   // indices of the first present value and the last
    std::size_t last = 0;
};

// One process or thread column. Its values start at `first_point`, the point where its
// column first appears, and end with its last presence (a series may be shorter than
// another of the same entry); the accessors answer absent beyond the end.
struct RECORDED_ENTRY {
    std::u16string process; // the name as the log shows it (control characters as spaces)
    std::uint32_t pid = 0;
    bool is_thread = false;
    std::u16string thread;
    std::uint32_t tid = 0;
    std::uint32_t priority = 0; // a thread's, as its title gives it
    // Which program under its pid: 1 for the pid's first process column, 2 for the next
    // (another program took the pid), ...; a thread has its process's (NumberInstances).
    std::uint32_t instance = 1;
    std::size_t first_point = 0;
    std::vector<float> cpu;  // processes: percent of the device; 0 while absent
    CPU_SUMMARY cpu_summary; // threads only, in place of `cpu` unless asked for

    // Process entries of a folder with memory.csv / threads.csv; kAbsent while absent.
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
    std::vector<std::uint32_t> memory;  // bytes
    std::vector<std::uint32_t> threads; // present threads

    // Process entries, read with or without their series (RECORDING_DATA::process_series).
    std::size_t cpu_size = 0; // what cpu.size() is or would be
    SERIES_SHAPE memory_shape;
    SERIES_SHAPE threads_shape;
    // Without the series: memory's present indices as ranges [first, second).
    std::vector<std::pair<std::size_t, std::size_t>> memory_runs;

    // By the entry's own index (point - first_point).
    float CpuAt(std::size_t i) const { return i < cpu.size() ? cpu[i] : 0.0f; }
    std::uint32_t MemoryAt(std::size_t i) const { return i < memory.size() ? memory[i] : kAbsent; }
    std::uint32_t ThreadsAt(std::size_t i) const {
        return i < threads.size() ? threads[i] : kAbsent;
    }
    // Whether a process entry is present at its index `i`: by its memory when the
    // recording has it, else by its CPU column (which ends with its last presence).
    bool PresentAt(std::size_t i) const {
        return memory.empty() ? i < cpu.size() : MemoryAt(i) != kAbsent;
    }
    // One past the entry's last index with a value in any series.
    std::size_t Span() const;
};

struct RECORDING_DATA {
    // Per point: milliseconds since 1970 and the time stamp as the log writes it.
    std::vector<std::int64_t> times_ms;
    std::vector<std::string> labels;
    std::vector<RECORDED_ENTRY> processes;
    std::vector<RECORDED_ENTRY> threads;
    bool has_memory = false;
    bool has_thread_counts = false;
    // The device's processor count from device.json; 0: unknown (an older folder).
    std::uint32_t processors = 0;
    bool thread_series = false; // threads have `cpu` as well as their summary
    // False: process entries have their series' shapes only, so that the recording's length
    // costs no memory; StreamProcessSeries gives the values.
    bool process_series = true;
    std::vector<std::string> notes; // what was left out and why
};

// Reads the recording in `folder` (ending with the path separator). False, with a
// one-line reason in `error`, when log.csv is missing, unreadable, cannot be read to its
// end or holds no row, or when the recording does not fit in memory. A malformed (or not
// wholly readable) memory.csv or threads.csv is left out with a note; a malformed value
// counts as absent.
// A process column's title, "[pid]name", and a thread column's,
// "[pid:P]process[tid:T]thread[priority:N]"; false when it is not one.
bool ParseProcessTitle(std::u16string_view title, RECORDED_ENTRY& entry);
bool ParseThreadTitle(std::u16string_view title, RECORDED_ENTRY& entry);

// A column as NumberInstances needs it: its ids' pid, its process name and the point (or
// row) where it begins.
struct INSTANCE_KEY {
    std::uint32_t pid = 0;
    std::u16string_view process;
    std::size_t first = 0;
};
struct INSTANCES {
    std::vector<std::uint32_t> processes;
    std::vector<std::uint32_t> threads;
};
// The instance of each process column (how many columns of its pid up to it) and of each
// thread column: that of the last process column of its pid and process name begun by
// the thread's first point (a program's threads begin after it, and before the next
// program under the pid begins), else of the last one of its pid begun by then.
INSTANCES NumberInstances(const std::vector<INSTANCE_KEY>& processes,
                          const std::vector<INSTANCE_KEY>& threads);

// With `thread_series`, threads keep their CPU series too (for an export of every value).
bool ReadRecording(const std::u16string& folder, RECORDING_DATA& out, std::string& error,
                   bool thread_series = false);

// Takes a recording's process series value by value, each entry's in the order of its
// indices (point - first_point).
class PROCESS_SERIES_SINK {
public:
    virtual ~PROCESS_SERIES_SINK() = default;
    // Every index below the entry's cpu_size; an absent value as 0.
    virtual void Cpu(std::size_t entry, std::size_t index, float cpu) = 0;
    // Present values only.
    virtual void Memory(std::size_t entry, std::size_t index, std::uint32_t bytes) = 0;
    virtual void Threads(std::size_t entry, std::size_t index, std::uint32_t threads) = 0;
};

// Reads the recording without its process series (RECORDING_DATA::process_series false);
// as ReadRecording otherwise. `cpu`, when given, takes the CPU columns as they are read,
// as StreamCpuSeries gives them. `then`, when given, is called once the process entries
// and the points are read, while the thread block may still be read on another thread: it
// may read those, and neither the thread entries nor the notes.
using SHAPES_READ = std::function<void(const RECORDING_DATA&)>;
bool ReadRecordingShapes(const std::u16string& folder, RECORDING_DATA& out, std::string& error,
                         PROCESS_SERIES_SINK* cpu = nullptr, const SHAPES_READ& then = {});

// Reads the process series of the recording that ReadRecordingShapes read into `shapes`
// again, into `sink`: the CPU columns of log.csv, and the files of memory and thread
// counts that it read; nothing past the shapes. False, with the reason in `error`, when a
// file cannot be read to its end. (log.csv cannot be open twice: its CPU waits until the
// thread block is read.)
bool StreamCpuSeries(const std::u16string& folder, const RECORDING_DATA& shapes,
                     PROCESS_SERIES_SINK& sink, std::string& error);
bool StreamFigureSeries(const std::u16string& folder, const RECORDING_DATA& shapes,
                        PROCESS_SERIES_SINK& sink, std::string& error);

// device.json, beside the logs: what the findings need to know of the device, which the
// logs do not hold: {"version": 1, "processors": N}. Written only for a known count.
bool WriteDeviceFile(const std::u16string& folder, std::uint32_t processors);
inline constexpr std::uint32_t kMaxProcessors = 1024;

// "YYYY/MM/DD-hh:mm:ss:mmm" as milliseconds since 1970; false when it is not one.
bool ParseLogTimeStamp(std::string_view text, std::int64_t& ms);
