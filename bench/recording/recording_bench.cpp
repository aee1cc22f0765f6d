// Recording costs next to the plain writes of the same bytes, ratios in the same run:
// one LogSample of 1,000 processes and 10,000 threads; a report of 3,600 ticks and
// 1,000 entries; the replay of a 30 MB and a 475 MB capture up to its report, beside reading the
// file and making the same report (its findings and pages); the peak memory and CPU of
// vexaro-cli replay of a capture of 2,000 processes of 10 threads, at two lengths.
#include "agent/device.h"
#include "agent/record_writer.h"
#include "controller/config_file.h"
#include "controller/replay.h"
#include "findings/findings.h"
#include "model/process.h"
#include "recording/closed_recording.h"
#include "recording/data_que.h"
#include "recording/history.h"
#include "recording/history_data.h"
#include "recording/history_owner.h"
#include "report/raphael.h"
#include "report/recording_report.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU time of this thread: the machine is shared, so wall time alone says little.
double ThreadSeconds() {
    return CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// CPU time of all threads of the process: for work that reads or finds on threads of
// its own, whose time must count too.
double ProcessSeconds() {
    return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// A fresh current directory for one benchmark, removed afterwards.
class SCRATCH {
public:
    SCRATCH() : previous(fs::current_path()) {
        std::string pattern = (fs::temp_directory_path() / "vexaro-bench-XXXXXX").string();
        path = mkdtemp(pattern.data());
        fs::current_path(path);
    }
    ~SCRATCH() {
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;

private:
    fs::path previous;
};

STRING Text(const std::string& text) {
    STRING s;
    s.AssignAnsi(text.c_str());
    return s;
}

std::string Narrow(const STRING& s) {
    std::string out;
    for (std::int32_t i = 0; i < s.GetLength(); ++i)
        out.push_back(static_cast<char>(s.GetText()[i]));
    return out;
}

// Writes `size` bytes to a new file with one fwrite.
double OneWrite(const fs::path& file, const std::vector<char>& bytes, std::size_t size) {
    const auto start = Clock::now();
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, size, out);
    std::fclose(out);
    return Seconds(Clock::now() - start);
}

// Finishes with the report and shows nothing.
using QUIET_OWNER = QUIET_REPORT_OWNER;

void LogSample(benchmark::State& state) {
    constexpr std::uint32_t kProcesses = 1000, kThreads = 10;
    SCRATCH scratch;
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    device->SetSystemInfo(MakeSystemInfo(2));
    HISTORY history(nullptr);
    history.Open(nullptr);
    const fs::path folder = Narrow(history.Folder());
    std::uint64_t now = 130'000'000'000'000'000ull;
    std::uint64_t tick = 0;
    auto advance = [&] {
        now += 10'000'000;
        ++tick;
        device->AddMemorySample(MakeMemorySample(now, 50));
        for (std::uint32_t p = 0; p < kProcesses; ++p) {
            const std::uint32_t pid = 0x10000 + 0x40 * p;
            device->processes.UpdateProcess(MakeProcessEntry(pid, 4096, u"process.exe"), now,
                                            &device->clock);
            for (std::uint32_t t = 1; t <= kThreads; ++t)
                device->processes.UpdateThread(
                    MakeThreadEntry(pid + t, pid, tick * (37'000 * t + p), 251), now);
        }
    };
    advance();
    history.LogSample(device, nullptr); // makes the 11,000 entries
    // The series look at the memory budget every 256th tick; the values of the first
    // 768 ticks fill it, and each series' first piece beyond it makes its file. From
    // the 1,024th tick on, the measured ticks write as many files as they do in the
    // long run.
    for (std::size_t warm = 0; warm < 4 * DATA_QUE::kRealsPerLook; ++warm) {
        advance();
        history.LogSample(device, nullptr);
    }
    double logging = 0, writing = 0, cpu = 0;
    std::uint64_t bytes_per_tick = 0;
    std::vector<char> bytes(8u << 20, 'x');
    for (auto _ : state) {
        advance();
        const std::uint64_t before =
            fs::file_size(folder / "log.csv~") + fs::file_size(folder / "logth.csv~");
        const double cpu_start = ThreadSeconds();
        const auto start = Clock::now();
        history.LogSample(device, nullptr);
        const double took = Seconds(Clock::now() - start);
        cpu += ThreadSeconds() - cpu_start;
        state.SetIterationTime(took);
        logging += took;
        // The rows; the header lines are rewritten only in ticks that add entries.
        bytes_per_tick =
            fs::file_size(folder / "log.csv~") + fs::file_size(folder / "logth.csv~") - before;
        writing += OneWrite(scratch.path / "plain.bin", bytes, bytes_per_tick);
    }
    state.counters["bytes_per_tick"] = static_cast<double>(bytes_per_tick);
    state.counters["ratio_to_one_fwrite"] = logging / writing;
    state.counters["cpu_ms_per_tick"] = cpu * 1e3 / static_cast<double>(state.iterations());
    STRING unused;
    history.Close(nullptr, unused, nullptr);
    device->Release();
}
BENCHMARK(LogSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1024);

// The recorder's queues for a report of `ticks` ticks and `entries` processes.
struct REPORT_INPUT {
    REPORT_INPUT(const STRING& folder, int ticks, int entries)
        : labels(3600, folder), cpu(3600, folder), memory(3600, folder) {
        SYSTEMTIME time{2011, 3, 2, 1, 9, 5, 7, 42};
        for (int t = 0; t < ticks; ++t) {
            time.wSecond = static_cast<std::uint16_t>(t % 60);
            time.wMinute = static_cast<std::uint16_t>(t / 60 % 60);
            labels.AppendTimeLabel(time);
            cpu.AppendReal(static_cast<float>(t % 100) + 0.25f);
            memory.AppendUnsigned(static_cast<std::uint32_t>(40 + t % 20));
        }
        for (int e = 0; e < entries; ++e) {
            auto* entry = new HISTORY_DATA(3600, folder);
            entry->AddRef();
            entry->pid = 0x10000 + 0x40 * e;
            std::copy_n(u"process.exe", 11, entry->process_name);
            for (int t = 1; t < ticks; ++t)
                entry->values.AppendReal(static_cast<float>((t * 7 + e) % 100) + 0.5f);
            list[0].Append(entry);
        }
    }
    ~REPORT_INPUT() {
        for (LIST& l : list) {
            DS_NODE* node = nullptr;
            for (OBJECT* o = l.GetFirst(node); o; o = l.GetNext(node))
                o->Release();
            l.RemoveAll(false);
        }
    }
    LIST list[2];
    DATA_QUE labels;
    DATA_QUE cpu;
    DATA_QUE memory;
};

// Generates the report of `ticks` × `entries` into `folder`; its wall and CPU seconds.
std::pair<double, double> GenerateReport(DEVICE* device, const fs::path& folder, int ticks,
                                         int entries) {
    fs::create_directory(folder);
    const STRING folder_text = Text(folder.string() + "/");
    auto input = std::make_unique<REPORT_INPUT>(folder_text, ticks, entries);
    for (LIST& l : input->list) {
        DS_NODE* node = nullptr;
        for (OBJECT* o = l.GetFirst(node); o; o = l.GetNext(node))
            static_cast<HISTORY_DATA*>(o)->values.Flush();
    }
    const double cpu_start = ThreadSeconds();
    const auto start = Clock::now();
    Raphael report;
    report.Generate({device, folder_text, input->list, input->labels, input->cpu, input->memory},
                    nullptr);
    return {Seconds(Clock::now() - start), ThreadSeconds() - cpu_start};
}

// Sizes of the files of a report folder: the pages and recording.js, and all of them.
struct REPORT_SIZES {
    std::vector<std::uint64_t> written; // pages and recording.js, file by file
    std::uint64_t pages = 0;
    std::uint64_t folder = 0;
    std::uint64_t data_arrays = 0; // the values of every page's data arrays
    int page_count = 0;
};

std::uint64_t DataArrayBytes(const fs::path& page) {
    std::ifstream in(page, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint64_t bytes = 0;
    for (const char* array : {"plot.data = \"", "var mem = \"", "var cpu = \""}) {
        const std::size_t at = text.find(array);
        if (at != std::string::npos)
            bytes += text.find("\";", at) - at - std::strlen(array);
    }
    return bytes;
}

REPORT_SIZES MeasureReport(const fs::path& folder) {
    REPORT_SIZES sizes;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::uint64_t size = item.file_size();
        sizes.folder += size;
        if (item.path().extension() == ".html") {
            sizes.pages += size;
            sizes.data_arrays += DataArrayBytes(item.path());
            ++sizes.page_count;
        }
        if (item.path().extension() == ".html" || item.path().filename() == "recording.js")
            sizes.written.push_back(size);
    }
    return sizes;
}

// Args: ticks, entries. Besides the time it prints how the folder grows with the entries
// (a report of a quarter of them made in the same run) and what the pages hold beyond
// their data arrays.
void ReportGeneration(benchmark::State& state) {
    const int ticks = static_cast<int>(state.range(0));
    const int entries = static_cast<int>(state.range(1));
    SCRATCH scratch;
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    double generating = 0, writing = 0, cpu = 0;
    REPORT_SIZES sizes;
    int round = 0;
    for (auto _ : state) {
        const fs::path folder = scratch.path / ("report" + std::to_string(round++));
        state.PauseTiming();
        const auto [took, cpu_took] = GenerateReport(device, folder, ticks, entries);
        cpu += cpu_took;
        state.SetIterationTime(took);
        generating += took;
        // The same bytes, one fwrite per file.
        sizes = MeasureReport(folder);
        std::vector<char> bytes(*std::max_element(sizes.written.begin(), sizes.written.end()), 'x');
        for (std::size_t i = 0; i < sizes.written.size(); ++i)
            writing +=
                OneWrite(scratch.path / ("plain" + std::to_string(i)), bytes, sizes.written[i]);
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    const fs::path quarter = scratch.path / "quarter";
    GenerateReport(device, quarter, ticks, entries / 4);
    const REPORT_SIZES quarter_sizes = MeasureReport(quarter);
    state.counters["folder_bytes"] = static_cast<double>(sizes.folder);
    state.counters["growth_for_4x_entries"] =
        static_cast<double>(sizes.folder) / static_cast<double>(quarter_sizes.folder);
    state.counters["pages_over_data"] =
        static_cast<double>(sizes.pages) / static_cast<double>(sizes.data_arrays);
    state.counters["beyond_data_per_page"] =
        static_cast<double>(sizes.pages - sizes.data_arrays) / sizes.page_count;
    state.counters["ratio_to_one_fwrite_per_file"] = generating / writing;
    state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
    device->Release();
}
BENCHMARK(ReportGeneration)
    ->Args({3600, 1000})
    ->Args({3600, 4000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

#ifdef TARVIK_SIM
// Owner that times the report, which LoadCapture runs behind its second progress display.
class TIMING_OWNER : public HISTORY_OWNER {
public:
    class TIMED : public QUIET_PROGRESS {
    public:
        explicit TIMED(TIMING_OWNER& owner)
            : owner(owner), start(Clock::now()), cpu_start(ProcessSeconds()) {}
        ~TIMED() override {
            owner.report_seconds += Seconds(Clock::now() - start);
            owner.report_cpu_seconds += ProcessSeconds() - cpu_start;
        }

    private:
        TIMING_OWNER& owner;
        Clock::time_point start;
        double cpu_start;
    };
    std::unique_ptr<PROGRESS> OpenProgress() override {
        if (++opened == 2)
            return std::make_unique<TIMED>(*this);
        return std::make_unique<QUIET_PROGRESS>();
    }
    void ShowError(const STRING&) override {}
    bool FinishRecording(const CLOSED_RECORDING& recording) override {
        return WriteRecordingReport(recording, this, ConfiguredRedCpu());
    }
    int opened = 0;
    double report_seconds = 0;
    double report_cpu_seconds = 0;
};

// Wall and process CPU seconds.
std::pair<double, double> ReadWholeFile(const fs::path& file) {
    const auto start = Clock::now();
    const double cpu_start = ProcessSeconds();
    const int fd = ::open(file.c_str(), O_RDONLY);
    std::vector<char> chunk(1 << 20);
    while (::read(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
    return {Seconds(Clock::now() - start), ProcessSeconds() - cpu_start};
}

// The findings of a finished recording, as the replay made them for its report's first
// section: wall and process CPU seconds, -1 when they could not be made.
std::pair<double, double> FindAgain(const STRING& folder) {
    const auto start = Clock::now();
    const double cpu_start = ProcessSeconds();
    FINDINGS findings;
    std::string error;
    if (!FindFolder(std::u16string(folder.GetText(), static_cast<std::size_t>(folder.GetLength())),
                    ConfiguredRedCpu(), findings, error))
        return {-1, -1};
    return {Seconds(Clock::now() - start), ProcessSeconds() - cpu_start};
}

// Writes capture[bench].vxr into the current folder. Arguments of `state`: steps,
// processes, threads per process.
bool WriteSimCapture(const benchmark::State& state) {
    const std::string command =
        std::string(TARVIK_SIM) + " --write-capture 'capture[bench].vxr' --steps " +
        std::to_string(state.range(0)) + " --processes " + std::to_string(state.range(1)) +
        " --threads-per-process " + std::to_string(state.range(2)) + " >/dev/null";
    return std::system(command.c_str()) == 0;
}

// Arguments: steps, processes, threads per process.
void CaptureReplay(benchmark::State& state) {
    SCRATCH scratch;
    if (!WriteSimCapture(state)) {
        state.SkipWithError("tarvik-sim could not write the capture");
        return;
    }
    const fs::path capture = scratch.path / "capture[bench].vxr";
    // CPU ratios too: wall times on a shared machine include waiting for a core.
    double replaying = 0, baseline = 0, cpu = 0, cpu_baseline = 0, cpu_report = 0;
    for (auto _ : state) {
        TIMING_OWNER owner;
        HISTORY history(&owner);
        DEVICE* device = DEVICE::Create(u"", 0, 0);
        STRING folder;
        const double cpu_start = ProcessSeconds();
        const auto start = Clock::now();
        const int result = LoadCapture(owner, *device, Text(capture.string()), history, folder);
        const double took = Seconds(Clock::now() - start);
        cpu += ProcessSeconds() - cpu_start;
        device->Release();
        if (result != 1) {
            state.SkipWithError("the replay made no report");
            return;
        }
        state.SetIterationTime(took);
        replaying += took;
        const auto [read_seconds, read_cpu_seconds] = ReadWholeFile(capture);
        const auto [find_seconds, find_cpu_seconds] = FindAgain(folder);
        if (find_seconds < 0) {
            state.SkipWithError("the recording's findings could not be made again");
            return;
        }
        baseline += read_seconds + find_seconds + owner.report_seconds;
        cpu_baseline += read_cpu_seconds + find_cpu_seconds + owner.report_cpu_seconds;
        cpu_report += find_cpu_seconds + owner.report_cpu_seconds;
        state.PauseTiming();
        fs::remove_all(scratch.path / "logs");
        state.ResumeTiming();
    }
    state.counters["capture_bytes"] = static_cast<double>(fs::file_size(capture));
    state.counters["ratio_to_read_plus_report"] = replaying / baseline;
    state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
    state.counters["cpu_ratio_to_read_plus_report"] = cpu / cpu_baseline;
    state.counters["report_cpu_ms"] = cpu_report * 1e3 / static_cast<double>(state.iterations());
}
// About 26 KB per step: 1,150 steps make a file of about 30 MB. Then a large capture:
// 120 KB per step, 475 MB.
BENCHMARK(CaptureReplay)
    ->Args({1150, 100, 4})
    ->Args({4000, 400, 5})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

#ifdef VEXARO_CLI
// What a user's `vexaro-cli replay` of a large capture costs, as /usr/bin/time shows it:
// the program's peak resident memory, which must stay bounded by the device's entries
// whatever the recording's length, and its CPU. It runs as a program of its own so that
// nothing of this process counts. Arguments as for CaptureReplay.
void CliReplayPeak(benchmark::State& state) {
    SCRATCH scratch;
    if (!WriteSimCapture(state)) {
        state.SkipWithError("tarvik-sim could not write the capture");
        return;
    }
    rusage usage{};
    for (auto _ : state) {
        const auto start = Clock::now();
        const pid_t child = fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execl(VEXARO_CLI, VEXARO_CLI, "replay", "capture[bench].vxr", nullptr);
            _exit(127);
        }
        int status = 0;
        if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("vexaro-cli replay made no report");
            return;
        }
        state.SetIterationTime(Seconds(Clock::now() - start));
        state.PauseTiming();
        fs::remove_all(scratch.path / "logs");
        state.ResumeTiming();
    }
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    state.counters["capture_bytes"] =
        static_cast<double>(fs::file_size(scratch.path / "capture[bench].vxr"));
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024; // KiB
    state.counters["user_cpu_s"] = seconds(usage.ru_utime);
    state.counters["system_cpu_s"] = seconds(usage.ru_stime);
}
// 2,000 processes of 10 threads for half an hour and an hour at 1 s (captures of 1.6
// and 3.3 GB, folders of 0.8 and 1.5 GB): at most 300 MiB. The hour needs more only
// because the report's batch of memory and thread figures reaches its budget (48 MiB)
// from about 52 minutes of this device on; longer recordings stay at the hour's peak.
BENCHMARK(CliReplayPeak)
    ->Args({1800, 2000, 10})
    ->Args({3600, 2000, 10})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
#endif
#endif

} // namespace
