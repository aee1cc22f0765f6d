// Findings and compare of recordings of 3,600 ticks, next to reading the logs alone. The
// argument is the number of process entries, each with one thread entry: 500 make the
// 1,000 entries (columns of log.csv) of the goal, 1,000 twice as many.
#include "findings/compare.h"
#include "findings/findings.h"
#include "findings/recording_reader.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <new>
#include <random>
#include <string>
#include <unistd.h>

// The heap in use and its peak: what the findings keep while they read.
namespace {
std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};
} // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    const std::size_t now = heap_in_use += malloc_usable_size(block);
    std::size_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void operator delete(void* block) noexcept {
    if (!block)
        return;
    heap_in_use -= malloc_usable_size(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace {

namespace fs = std::filesystem;

constexpr int kTicks = 3600;

std::string Stamp(int second) {
    char text[32];
    std::snprintf(text, sizeof text, "2011/03/01-%02d:%02d:%02d:042", 9 + second / 3600,
                  second / 60 % 60, second % 60);
    return text;
}

void WriteUtf16(std::ofstream& out, const std::string& ascii) {
    std::string bytes;
    bytes.reserve(ascii.size() * 2);
    for (const char c : ascii) {
        bytes.push_back(c);
        bytes.push_back(0);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A recording as the recorder leaves it: every entry from the first tick, values that
// wander, a few processes that leak.
void WriteRecording(const fs::path& folder, unsigned seed, int kEntries, int ticks) {
    fs::create_directories(folder);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> cents(0, 2000);
    std::uniform_int_distribution<int> step(-4, 4);
    std::ofstream log(folder / "log.csv", std::ios::binary);
    std::ofstream memory(folder / "memory.csv", std::ios::binary);
    std::ofstream threads(folder / "threads.csv", std::ios::binary);
    std::string header = "TimeStamp\tMemory%\tCPU%";
    std::string figures_header = "TimeStamp";
    std::string thread_header = header;
    for (int e = 0; e < kEntries; ++e) {
        const std::string name = "process" + std::to_string(e) + ".exe";
        header += "\t[" + std::to_string(e + 100) + "]" + name;
        figures_header += "\t[" + std::to_string(e + 100) + "]" + name;
        thread_header += "\t[pid:" + std::to_string(e + 100) + "]" + name +
                         "[tid:" + std::to_string(e + 5000) + "]worker[priority:251]";
    }
    WriteUtf16(log, header + "\n");
    memory << figures_header << "\r\n";
    threads << figures_header << "\r\n";
    std::vector<long> bytes(kEntries, 4 << 20);
    std::string cpu_rows;
    for (int t = 0; t < ticks; ++t) {
        std::string row = Stamp(t) + "\t40\t55.00";
        std::string memory_row = Stamp(t);
        std::string threads_row = Stamp(t);
        for (int e = 0; e < kEntries; ++e) {
            const int c = cents(random);
            char value[16];
            std::snprintf(value, sizeof value, "\t%d.%02d", c / 100, c % 100);
            row += value;
            bytes[static_cast<std::size_t>(e)] += step(random) * 4096 + (e % 100 == 0 ? 1024 : 0);
            memory_row += "\t" + std::to_string(bytes[static_cast<std::size_t>(e)]);
            threads_row += "\t" + std::to_string(1 + e % 7);
        }
        WriteUtf16(log, row + "\r\n");
        cpu_rows += row + "\r\n";
        memory << memory_row << "\r\n";
        threads << threads_row << "\r\n";
    }
    WriteUtf16(log, "\r\n" + thread_header + "\n" + cpu_rows);
}

const fs::path& Root() {
    static const fs::path root =
        fs::temp_directory_path() / ("vexaro-findings-bench-" + std::to_string(getpid()));
    return root;
}

// Two recordings of `processes` entries, written once for every benchmark of the run.
fs::path Recordings(int processes, int ticks = kTicks) {
    static std::map<std::pair<int, int>, fs::path> written;
    const std::pair<int, int> key(processes, ticks);
    if (written.count(key))
        return written[key];
    if (written.empty())
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(Root(), ignored);
        });
    const fs::path path = Root() / (std::to_string(processes) + "x" + std::to_string(ticks));
    WriteRecording(path / "a", 1, processes, ticks);
    WriteRecording(path / "b", 2, processes, ticks);
    // Written back now, so that no benchmark reads while the disk is being written.
    sync();
    return written[key] = path;
}

// Writing the recordings is not timed: every benchmark asks for them before its loop.
void Read(benchmark::State& state, RECORDING_DATA& data, const char* name) {
    std::string error;
    const fs::path folder = Recordings(static_cast<int>(state.range(0))) / name;
    if (!ReadRecording(folder.u16string() + u"/", data, error))
        state.SkipWithError(error.c_str());
}

void BM_ReadLogsAlone(benchmark::State& state) {
    Recordings(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RECORDING_DATA data;
        Read(state, data, "a");
        benchmark::DoNotOptimize(data.times_ms.data());
    }
}
BENCHMARK(BM_ReadLogsAlone)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the recorder and `vexaro-cli findings` do: the folder streamed through the findings
// (memory and thread counts read twice, no series kept in memory).
void BM_FindingsOfAFolder(benchmark::State& state) {
    const fs::path folder = Recordings(static_cast<int>(state.range(0))) / "a";
    std::size_t found = 0;
    for (auto _ : state) {
        FINDINGS findings;
        std::string error;
        if (!FindFolder(folder.u16string() + u"/", 90, findings, error))
            state.SkipWithError(error.c_str());
        found = findings.list.size();
        benchmark::DoNotOptimize(FindingsJson(findings));
    }
    state.counters["findings"] = static_cast<double>(found);
}
BENCHMARK(BM_FindingsOfAFolder)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The heap the findings of a folder of 1,000 entries need at their peak, by its ticks: the
// same for half an hour, an hour and two (the whole read's grows with them).
template <bool kWhole> void BM_FindingsPeakHeap(benchmark::State& state) {
    const fs::path folder = Recordings(1000, static_cast<int>(state.range(0))) / "a";
    double mib = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use;
        heap_peak = before;
        FINDINGS findings;
        std::string error;
        if (kWhole) {
            RECORDING_DATA data;
            if (!ReadRecording(folder.u16string() + u"/", data, error))
                state.SkipWithError(error.c_str());
            findings = MakeFindings(data, 90);
        } else if (!FindFolder(folder.u16string() + u"/", 90, findings, error)) {
            state.SkipWithError(error.c_str());
        }
        mib = static_cast<double>(heap_peak - before) / (1 << 20);
    }
    state.counters["peak_heap_MiB"] = mib;
}
BENCHMARK(BM_FindingsPeakHeap<false>)
    ->Arg(1800)
    ->Arg(3600)
    ->Arg(7200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_FindingsPeakHeap<true>)
    ->Arg(1800)
    ->Arg(3600)
    ->Arg(7200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same findings from the folder read whole into memory first.
void BM_FindingsOfAFolderReadWhole(benchmark::State& state) {
    Recordings(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RECORDING_DATA data;
        Read(state, data, "a");
        benchmark::DoNotOptimize(FindingsJson(MakeFindings(data, 90)));
    }
}
BENCHMARK(BM_FindingsOfAFolderReadWhole)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FindingsAlone(benchmark::State& state) {
    RECORDING_DATA data;
    Read(state, data, "a");
    for (auto _ : state)
        benchmark::DoNotOptimize(MakeFindings(data, 90).list.size());
}
BENCHMARK(BM_FindingsAlone)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// `vexaro-cli compare A B --json`: both folders read, compared and written out.
void BM_CompareTwoFolders(benchmark::State& state) {
    Recordings(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RECORDING_DATA a;
        RECORDING_DATA b;
        Read(state, a, "a");
        Read(state, b, "b");
        const COMPARISON comparison = CompareRecordings(a, b);
        benchmark::DoNotOptimize(ComparisonJson(comparison));
    }
}
BENCHMARK(BM_CompareTwoFolders)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
