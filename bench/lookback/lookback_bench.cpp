// Look-back goals on a device of 300 processes of 4 threads sampled at 1 s:
//  - what recording it adds per tick, in paired runs (the recorder with and without it, one
//    tick after the other): LogSample alone, and the whole processed tick of a monitor, four
//    ticks a sample as a live recording has them;
//  - a recording replayed from a tarvik-sim capture (VEXARO_LOOKBACK_STEPS samples, 3,600
//    unless set): its size beside log.csv, memory.csv and threads.csv, the full table at
//    its start, middle, end and the moment before a key chunk, and `vexaro-cli at` whole;
//  - the window's whole-recording curves, from the moments' figures and rebuilt;
//  - the writer alone over a crash loop of 1, 2 and 4 hours.
#include "../../tests/controller/monitor_access.h"
#include "agent/capture.h"
#include "agent/device.h"
#include "agent/record_writer.h"
#include "base/string16.h"
#include "controller/look_back.h"
#include "controller/monitor.h"
#include "controller/replay.h"
#include "lookback/moments.h"
#include "lookback/writer.h"
#include "model/process.h"
#include "process_table.h"
#include "recording/data_que.h"
#include "recording/history.h"
#include "report/recording_report.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kProcesses = 300;
constexpr std::uint32_t kThreadsPerProcess = 4;
constexpr std::uint64_t kStart = 130'000'000'000'000'000ull;
constexpr std::uint64_t kSecond = 10'000'000;

// CPU time of this thread: the machine is shared, so wall time alone says little.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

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

class QUIET_VIEW : public MONITOR_VIEW {
public:
    STRING GetSetting(MONITOR_SETTING) const override {
        STRING text;
        text.Assign(u"100");
        return text;
    }
    void SetSetting(MONITOR_SETTING, const STRING&) override {}
    void StartTimer(int, int) override {}
    void StopTimer(int) override {}
};

// The agent's samples: each thread's CPU time grows by an amount that changes from sample
// to sample, each process's memory now and then.
class SAMPLE_STREAM {
public:
    void Next() {
        now += kSecond;
        ++step;
        RecordWriter out;
        const MEMORY_SAMPLE memory[] = {MakeMemorySample(now, 40 + step % 20)};
        out.MemorySamples(memory);
        std::vector<PROCESS_ENTRY> processes;
        std::vector<THREAD_ENTRY> threads;
        cpu.resize(std::size_t{kProcesses} * kThreadsPerProcess);
        for (std::uint32_t p = 0; p < kProcesses; ++p) {
            const std::u16string name = u"process" + std::u16string(1, u'A' + p % 26) + u".exe";
            const std::uint32_t pid = 1000 + p * 37;
            processes.push_back(
                MakeProcessEntry(pid, 4096 * (p % 500 + (step + p) / 30 % 3), name));
            for (std::uint32_t t = 0; t < kThreadsPerProcess; ++t) {
                std::uint64_t& time = cpu[p * kThreadsPerProcess + t];
                time += (p * 7919 + t * 104729 + step * 6151) % 20000;
                threads.push_back(MakeThreadEntry(pid * 16 + t, pid, time, 100 + t));
            }
        }
        out.ProcessSamples(processes);
        out.ThreadSamples(threads);
        bytes = out.Bytes();
        sent = 0;
    }

    static int Receive(void* context, void* buffer, int capacity) {
        auto& stream = *static_cast<SAMPLE_STREAM*>(context);
        const std::size_t left = stream.bytes.size() - stream.sent;
        if (left == 0 || capacity <= 0)
            return SOCKET_WOULD_BLOCK;
        const std::size_t count = std::min(left, static_cast<std::size_t>(capacity));
        std::memcpy(buffer, stream.bytes.data() + stream.sent, count);
        stream.sent += count;
        return static_cast<int>(count);
    }

private:
    std::uint64_t now = kStart;
    std::uint32_t step = 0;
    std::vector<std::uint64_t> cpu;
    std::vector<std::uint8_t> bytes;
    std::size_t sent = 0;
};

// One monitor recording one device fed by its own stream, with or without look-back.
struct RECORDING_MONITOR {
    explicit RECORDING_MONITOR(bool lookback) : monitor(view) {
        monitor.ShowThreadRows(true);
        device = DEVICE::Create(u"10.0.0.1", 8291, 0);
        device->SetProcessorCount(2);
        device->SetReceiveSource(&SAMPLE_STREAM::Receive, &stream);
        MONITOR_TEST_ACCESS::AddDevice(monitor, device);
        HISTORY& history = MONITOR_TEST_ACCESS::Recorder(monitor);
        history.WriteLookback(lookback);
        history.Open(lookback ? u"with[with].vxr" : u"without[without].vxr");
    }
    ~RECORDING_MONITOR() {
        STRING ignored;
        MONITOR_TEST_ACCESS::Recorder(monitor).Close(nullptr, ignored, &monitor);
        monitor.CloseDevice();
    }
    // Tick `tick` of a live recording: a new sample every fourth.
    double Tick(std::uint64_t tick) {
        if (tick % 4 == 0)
            stream.Next();
        const double start = ThreadSeconds();
        monitor.PollDevices();
        return ThreadSeconds() - start;
    }

    QUIET_VIEW view;
    MONITOR monitor;
    SAMPLE_STREAM stream;
    DEVICE* device;
};

// The whole processed tick, paired: the monitor without look-back, then the one with it.
void BM_RecordedTickPaired(benchmark::State& state) {
    SCRATCH scratch;
    RECORDING_MONITOR without(false);
    RECORDING_MONITOR with(true);
    std::uint64_t tick = 0;
    // From the 1,024th tick on, the series write as many files as they do in the long run.
    for (; tick < 4 * DATA_QUE::kRealsPerLook; ++tick) {
        without.Tick(tick);
        with.Tick(tick);
    }
    double plain = 0, more = 0;
    for (auto _ : state) {
        const double a = without.Tick(tick);
        const double b = with.Tick(tick);
        ++tick;
        plain += a;
        more += b;
        state.SetIterationTime(b);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms_without"] = plain * 1e3 / n;
    state.counters["ms_with"] = more * 1e3 / n;
    state.counters["added_percent"] = plain > 0 ? (more / plain - 1) * 100 : 0;
}
BENCHMARK(BM_RecordedTickPaired)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4096);

// LogSample alone, paired on one device: the recorder without look-back, then with it.
void BM_LogSamplePaired(benchmark::State& state) {
    SCRATCH scratch;
    SAMPLE_STREAM stream;
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    device->SetProcessorCount(2);
    device->SetReceiveSource(&SAMPLE_STREAM::Receive, &stream);
    HISTORY without(nullptr);
    without.WriteLookback(false);
    without.Open(u"without[without].vxr");
    HISTORY with(nullptr);
    with.Open(u"with[with].vxr");
    STRING error;
    std::uint64_t tick = 0;
    auto next = [&] {
        if (tick++ % 4 == 0) {
            stream.Next();
            device->Receive(error);
        }
    };
    for (std::size_t warm = 0; warm < 4 * DATA_QUE::kRealsPerLook; ++warm) {
        next();
        without.LogSample(device, nullptr);
        with.LogSample(device, nullptr);
    }
    double plain = 0, more = 0;
    for (auto _ : state) {
        next();
        double start = ThreadSeconds();
        without.LogSample(device, nullptr);
        const double a = ThreadSeconds() - start;
        start = ThreadSeconds();
        with.LogSample(device, nullptr);
        const double b = ThreadSeconds() - start;
        plain += a;
        more += b;
        state.SetIterationTime(b);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms_without"] = plain * 1e3 / n;
    state.counters["ms_with"] = more * 1e3 / n;
    state.counters["added_percent"] = plain > 0 ? (more / plain - 1) * 100 : 0;
    STRING ignored;
    without.Close(nullptr, ignored, nullptr);
    with.Close(nullptr, ignored, nullptr);
    device->Release();
}
BENCHMARK(BM_LogSamplePaired)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4096);

#if defined(TARVIK_SIM) && defined(VEXARO_CLI)

std::uint64_t Steps() {
    const char* text = std::getenv("VEXARO_LOOKBACK_STEPS");
    return text && std::atoll(text) > 0 ? static_cast<std::uint64_t>(std::atoll(text)) : 3600;
}

// The replayed recording, made once for the benchmarks below.
struct REPLAYED {
    REPLAYED() {
        const std::string command = std::string(TARVIK_SIM) +
                                    " --write-capture 'capture[lookback].vxr' --processes 300 "
                                    "--threads-per-process 4 --steps " +
                                    std::to_string(Steps()) + " > /dev/null";
        if (std::system(command.c_str()) != 0)
            std::abort();
        QUIET_REPORT_OWNER owner;
        HISTORY history(&owner);
        STRING capture;
        capture.Assign((scratch.path / "capture[lookback].vxr").u16string().c_str());
        STRING out;
        ReplayCapture(owner, capture, history, out);
        folder = scratch.path / "logs" / "[lookback]";
        std::string error;
        moments = OpenMoments(folder.u16string(), error);
        if (!moments)
            std::abort();
    }
    SCRATCH scratch;
    fs::path folder;
    std::unique_ptr<MOMENTS> moments;
};

REPLAYED& Replayed() {
    static REPLAYED replayed;
    return replayed;
}

// The moments the benchmarks show: start, middle, end, and the last before a key chunk
// (the most changes to apply).
std::size_t Moment(int which) {
    const std::size_t count = Replayed().moments->Count();
    const std::size_t key = LOOKBACK_WRITER::kKeyMoments;
    switch (which) {
    case 0:
        return 0;
    case 1:
        return count / 2;
    case 2:
        return count - 1;
    default:
        return (count / 2 / key + 1) * key - 1;
    }
}

void BM_LookbackSize(benchmark::State& state) {
    const fs::path& folder = Replayed().folder;
    for (auto _ : state)
        benchmark::DoNotOptimize(fs::file_size(folder / "lookback.vxl"));
    const double logs = static_cast<double>(fs::file_size(folder / "log.csv") +
                                            fs::file_size(folder / "memory.csv") +
                                            fs::file_size(folder / "threads.csv"));
    const double data = static_cast<double>(fs::file_size(folder / "lookback.vxl"));
    state.counters["samples"] = static_cast<double>(Replayed().moments->Count());
    state.counters["lookback_MB"] = data / 1e6;
    state.counters["logs_MB"] = logs / 1e6;
    state.counters["percent_of_logs"] = data / logs * 100;
}
BENCHMARK(BM_LookbackSize)->Iterations(1);

// The full table at a moment from the open recording: the device rebuilt, the monitor's
// rows with threads, the text. Another moment far away is loaded, untimed, before each.
void BM_TableAtMoment(benchmark::State& state) {
    MOMENTS& moments = *Replayed().moments;
    const std::size_t index = Moment(static_cast<int>(state.range(0)));
    const std::size_t elsewhere = index < moments.Count() / 2 ? moments.Count() - 1 : 0;
    std::string error;
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (DEVICE* other = moments.Load(elsewhere, error))
            other->Release();
        state.ResumeTiming();
        DEVICE* device = moments.Load(index, error);
        QUIET_VIEW view;
        MONITOR monitor(view);
        monitor.ShowThreadRows(true);
        monitor.ShowMoment(device);
        STATUS_TEXTS texts;
        const std::string table = ProcessTableText(monitor, texts, 0);
        rows = static_cast<std::size_t>(monitor.GetDisplayRowCount());
        benchmark::DoNotOptimize(table.data());
        monitor.CloseDevice();
        device->Release();
    }
    state.counters["sample"] = static_cast<double>(index);
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_TableAtMoment)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The window's whole-recording curves on opening (900 points, as a graph of that width
// plots them): from the moments' own figures, and by rebuilding each moment as data of
// version 1 has it done.
void BM_WholeCurves(benchmark::State& state) {
    const bool rebuilt = state.range(0) == 1;
    QUIET_VIEW view;
    MONITOR monitor(view);
    LOOK_BACK look_back(monitor, [rebuilt](const std::u16string& path, std::string& error) {
        std::unique_ptr<MOMENTS> moments = OpenMoments(path, error);
        if (!moments || !rebuilt)
            return moments;
        // Without figures, as version 1 data reads.
        struct WITHOUT_FIGURES : MOMENTS {
            std::unique_ptr<MOMENTS> inner;
            std::size_t Count() const override { return inner->Count(); }
            std::uint64_t TimeAt(std::size_t i) const override { return inner->TimeAt(i); }
            std::size_t IndexAt(std::uint64_t time) const override { return inner->IndexAt(time); }
            DEVICE* Load(std::size_t i, std::string& e) override { return inner->Load(i, e); }
            bool Refresh(std::string& e) override { return inner->Refresh(e); }
            std::string Damage() const override { return inner->Damage(); }
        };
        auto without = std::make_unique<WITHOUT_FIGURES>();
        without->inner = std::move(moments);
        return std::unique_ptr<MOMENTS>(std::move(without));
    });
    std::string error;
    if (!look_back.Open(Replayed().folder.u16string(), error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<int> cpu;
    std::vector<int> memory;
    for (auto _ : state)
        look_back.WholeCurves(900, cpu, memory);
    state.counters["points"] = static_cast<double>(cpu.size());
}
BENCHMARK(BM_WholeCurves)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// `vexaro-cli at FOLDER +SECONDS --threads` as a whole command, output to /dev/null.
void BM_AtCommand(benchmark::State& state) {
    const std::size_t index = Moment(static_cast<int>(state.range(0)));
    const std::string command = std::string(VEXARO_CLI) + " at '" + Replayed().folder.string() +
                                "' +" + std::to_string(index) + " --threads > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("vexaro-cli at failed");
    }
    state.counters["sample"] = static_cast<double>(index);
}
BENCHMARK(BM_AtCommand)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The writer alone over a crash loop (tarvik-sim --crash-loop 2: one more process ends
// every 2 s and comes back under a new id) of 1 h and 2 h: its CPU time, the objects it
// compared per sample and its bytes per sample should stay the same as the hours add up.
void BM_CrashLoopWriter(benchmark::State& state) {
    const auto steps = static_cast<std::uint64_t>(state.range(0));
    SCRATCH scratch;
    const std::string command = std::string(TARVIK_SIM) +
                                " --crash-loop 2 --write-capture 'loop.vxr' --steps " +
                                std::to_string(steps) + " > /dev/null";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("tarvik-sim failed");
        return;
    }
    STRING path;
    path.Assign((scratch.path / "loop.vxr").u16string().c_str());
    std::uint64_t visits = 0;
    std::size_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        DEVICE* device = DEVICE::Create(nullptr, 0, 0);
        CAPTURE capture;
        STRING error;
        if (!capture.Open(path, *device, error)) {
            device->Release();
            state.SkipWithError("the capture does not open");
            return;
        }
        LOOKBACK_WRITER writer;
        writer.OpenInMemory();
        double writing = 0;
        while (capture.Step(*device, error) > 0) {
            const double before = ThreadSeconds();
            writer.TickTakingNotes(*device);
            writing += ThreadSeconds() - before;
            if (capture.AtEnd())
                break;
        }
        const double before = ThreadSeconds();
        writer.Close();
        writing += ThreadSeconds() - before;
        state.SetIterationTime(writing);
        seconds = writing;
        visits = writer.Visits();
        bytes = writer.Bytes().size();
        device->Release();
    }
    const auto samples = static_cast<double>(steps);
    state.counters["writer_s"] = seconds;
    state.counters["visits_per_sample"] = static_cast<double>(visits) / samples;
    state.counters["bytes_per_sample"] = static_cast<double>(bytes) / samples;
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_CrashLoopWriter)
    ->Arg(3600)
    ->Arg(7200)
    ->Arg(14400)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

#endif

} // namespace
