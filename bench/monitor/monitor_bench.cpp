// One processed tick of the monitor with 2,000 present processes of 10 threads each,
// threads shown: filling the display list one row at a time (every comparison builds
// both keys, every insertion shifts the order array) against building each key once
// and sorting once; the whole tick including the history log; and the same with a new
// sample received in the tick, also for a device of 5,000 processes of 10 threads.
#include "../../tests/controller/monitor_access.h"
#include "agent/device.h"
#include "agent/record_writer.h"
#include "controller/monitor.h"
#include "listview/display_list.h"
#include "model/process.h"
#include "recording/data_que.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kProcesses = 2000;
// The processes of the device and the stream; the large-device tick sets 5,000.
int process_count = kProcesses;
constexpr int kThreadsPerProcess = 10;
constexpr std::uint64_t kStart = 130'000'000'000'000'000ull;
constexpr std::uint64_t kSecond = 10'000'000;

void AddSample(DEVICE& device, std::uint64_t now, std::uint32_t step) {
    device.AddMemorySample(MakeMemorySample(now, 40));
    for (std::uint32_t p = 0; p < std::uint32_t(process_count); ++p) {
        const std::u16string name = u"process" + std::u16string(1, u'A' + p % 26) + u".exe";
        const std::uint32_t pid = 1000 + p * 37;
        device.processes.UpdateProcess(MakeProcessEntry(pid, 4096 * (p % 500), name),
                                       device.GetNow(), &device.clock);
        for (std::uint32_t t = 0; t < kThreadsPerProcess; ++t) {
            const std::uint64_t cpu = step * ((p * 7919 + t * 104729) % 20000);
            device.processes.UpdateThread(MakeThreadEntry(pid * 16 + t, pid, cpu, 100 + t),
                                          device.GetNow());
        }
    }
}

int WouldBlock(void*, void*, int) {
    return SOCKET_WOULD_BLOCK;
}

// A device of 2,000 processes with two samples, so every CPU figure is set.
DEVICE* MakeDevice() {
    DEVICE* device = DEVICE::Create(u"10.0.0.1", 8291, 0);
    device->SetProcessorCount(1);
    AddSample(*device, kStart, 0);
    AddSample(*device, kStart + kSecond, 1);
    device->SetReceiveSource(WouldBlock, nullptr);
    return device;
}

std::vector<PROCESS*> Present(const DEVICE& device) {
    std::vector<PROCESS*> present;
    for (int i = 0; i < device.GetProcessCount(false); ++i)
        present.push_back(device.GetProcess(i));
    return present;
}

void FillOneByOne(DISPLAY_LIST& list, const std::vector<PROCESS*>& present) {
    list.RemoveAll();
    for (PROCESS* process : present)
        list.AddProcess(process);
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_FillOneByOne(benchmark::State& state) {
    DEVICE* device = MakeDevice();
    const std::vector<PROCESS*> present = Present(*device);
    DISPLAY_LIST list;
    list.sort_mode = static_cast<std::int32_t>(state.range(0));
    list.SetShowThreads(true);
    for (auto _ : state)
        FillOneByOne(list, present);
    state.counters["rows"] = list.GetCount();
    list.RemoveAll();
    device->Release();
}

void BM_FillSortOnce(benchmark::State& state) {
    DEVICE* device = MakeDevice();
    const std::vector<PROCESS*> present = Present(*device);
    DISPLAY_LIST list;
    list.sort_mode = static_cast<std::int32_t>(state.range(0));
    list.SetShowThreads(true);
    for (auto _ : state)
        list.Fill(present);
    state.counters["rows"] = list.GetCount();
    list.RemoveAll();
    device->Release();
}

// Both ways in the same run; "ratio" is one-by-one time over sort-once time.
void BM_FillRatio(benchmark::State& state) {
    DEVICE* device = MakeDevice();
    const std::vector<PROCESS*> present = Present(*device);
    DISPLAY_LIST list;
    list.sort_mode = static_cast<std::int32_t>(state.range(0));
    list.SetShowThreads(true);
    double one_by_one = 0;
    double sort_once = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FillOneByOne(list, present);
        const auto middle = std::chrono::steady_clock::now();
        list.Fill(present);
        const auto end = std::chrono::steady_clock::now();
        one_by_one += Seconds(middle - start);
        sort_once += Seconds(end - middle);
    }
    state.counters["one_by_one_ms"] = 1000 * one_by_one / static_cast<double>(state.iterations());
    state.counters["sort_once_ms"] = 1000 * sort_once / static_cast<double>(state.iterations());
    state.counters["ratio"] = sort_once > 0 ? one_by_one / sort_once : 0;
    list.RemoveAll();
    device->Release();
}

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

// The agent's next sample, once per tick: each thread's CPU time grows by an amount
// that changes from tick to tick, so the CPU orders change as they do on a busy device.
class SAMPLE_STREAM {
public:
    explicit SAMPLE_STREAM(std::uint64_t start) : now(start) {}

    void Next() {
        now += kSecond;
        ++step;
        RecordWriter out;
        const MEMORY_SAMPLE memory[] = {MakeMemorySample(now, 40 + step % 20)};
        out.MemorySamples(memory);
        processes.clear();
        threads.clear();
        cpu.resize(std::size_t(process_count) * kThreadsPerProcess);
        for (std::uint32_t p = 0; p < std::uint32_t(process_count); ++p) {
            const std::u16string name = u"process" + std::u16string(1, u'A' + p % 26) + u".exe";
            const std::uint32_t pid = 1000 + p * 37;
            processes.push_back(MakeProcessEntry(pid, 4096 * (p % 500), name));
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
    std::uint64_t now;
    std::uint32_t step = 0;
    std::vector<std::uint64_t> cpu;
    std::vector<PROCESS_ENTRY> processes;
    std::vector<THREAD_ENTRY> threads;
    std::vector<std::uint8_t> bytes;
    std::size_t sent = 0;
};

// Ticks of a monitor showing MakeDevice's processes with their threads in the sort mode
// of the first argument, recording when `record`. With a stream, each tick receives its
// next sample (making its bytes is not timed); without, nothing is waiting.
void RunTicks(benchmark::State& state, bool record, SAMPLE_STREAM* stream) {
    const auto previous = std::filesystem::current_path();
    const auto folder =
        std::filesystem::temp_directory_path() / ("vexaro-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    {
        QUIET_VIEW view;
        MONITOR monitor(view);
        monitor.SetSortMode(static_cast<std::int32_t>(state.range(0)));
        monitor.ShowThreadRows(true);
        DEVICE* device = MakeDevice();
        if (stream)
            device->SetReceiveSource(&SAMPLE_STREAM::Receive, stream);
        MONITOR_TEST_ACCESS::AddDevice(monitor, device);
        if (record)
            MONITOR_TEST_ACCESS::Recorder(monitor).Open(nullptr);
        auto tick = [&] {
            if (stream) {
                state.PauseTiming();
                stream->Next();
                state.ResumeTiming();
            }
            monitor.PollDevices();
        };
        // The first tick makes every history entry. The series look at the memory budget
        // only every 256th tick; from the 1,024th, the measured ticks write as many files
        // as they do in the long run.
        for (std::size_t warm = 0; warm <= (record ? 4 * DATA_QUE::kRealsPerLook : 0); ++warm) {
            if (stream)
                stream->Next();
            monitor.PollDevices();
        }
        for (auto _ : state)
            tick();
        state.counters["rows"] = monitor.GetDisplayRowCount();
        STRING ignored;
        MONITOR_TEST_ACCESS::Recorder(monitor).Close(nullptr, ignored, &monitor);
        monitor.CloseDevice();
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}

// A whole processed tick: receive (nothing waiting), rows, CPU total, status texts and,
// with the second argument 1, the history log of 2,000 processes and 20,000 threads.
void BM_ProcessedTick(benchmark::State& state) {
    RunTicks(state, state.range(1) != 0, nullptr);
}

// A whole recorded tick that also receives and merges a new sample of the 22,000
// entries, whose changed loads reorder the CPU modes: the heaviest tick there is. (The
// agent samples once per interval, 1 s by default, and most ticks get none.)
void BM_ProcessedTickNewSample(benchmark::State& state) {
    SAMPLE_STREAM stream(kStart + kSecond);
    RunTicks(state, true, &stream);
}

// The same for a device of 5,000 processes of 10 threads, at 1 s: the goal is under 30 %
// of the interval, 300 ms, for the tick that brings the sample.
void BM_ProcessedTickNewSampleLarge(benchmark::State& state) {
    process_count = 5000;
    SAMPLE_STREAM stream(kStart + kSecond);
    RunTicks(state, true, &stream);
    process_count = kProcesses;
}

} // namespace

BENCHMARK(BM_FillOneByOne)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FillSortOnce)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillRatio)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProcessedTick)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1024);
BENCHMARK(BM_ProcessedTickNewSample)
    ->DenseRange(0, 7)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1024);
BENCHMARK(BM_ProcessedTickNewSampleLarge)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(64);
