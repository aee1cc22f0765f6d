// Decoding and merging one agent sample of 2,000 processes and 20,000 threads, next to
// a memcpy of the same bytes and a plain extraction of its fields into arrays; a device
// of 5,000 processes of 10 threads, its samples and its thread names.
#include "agent/device.h"
#include "agent/record_writer.h"
#include "allocation_counter.h"
#include "base/string16.h"
#include "model/process.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <span>
#include <vector>

namespace {

constexpr int kProcesses = 2000;
constexpr int kThreadsPerProcess = 10;
// One process entry and ten thread entries for each process: 2,000 + 20,000 = 22,000. The model
// must report the same count once a sample is merged.
constexpr int kEntries = kProcesses + kProcesses * kThreadsPerProcess;
// Holds only while the memory sample is the first record and `now` its first field, so a sample
// patched through this offset has to be written in that order.
constexpr std::size_t kNowOffset = RECORD_HEADER_SIZE; // of the memory sample's `now`

// One agent answer: a memory sample, then the process and thread samples.
const std::vector<std::uint8_t>& Sample() {
    // Built once, on first use, and shared by the benchmarks that compare against each other. Code
    // that changes the bytes needs a copy of its own.
    static const std::vector<std::uint8_t> bytes = [] {
        RecordWriter out;
        const MEMORY_SAMPLE memory[] = {MakeMemorySample(10'000'000, 50)};
        out.MemorySamples(memory);
        std::vector<PROCESS_ENTRY> processes;
        std::vector<THREAD_ENTRY> threads;
        for (std::uint32_t p = 0; p < kProcesses; ++p) {
            // Process identifiers lie 0x40 (64) apart and the ten threads take the numbers right
            // after, so none collide: process 1 is 0x10040 with threads 0x10041 to 0x1004A, and
            // process 2 starts at 0x10080.
            std::uint32_t pid = 0x10000 + 0x40 * p;
            processes.push_back(MakeProcessEntry(pid, 4096 * p, u"process.exe"));
            for (std::uint32_t t = 1; t <= kThreadsPerProcess; ++t)
                threads.push_back(MakeThreadEntry(pid + t, pid, 1000 * t, 251));
        }
        // Each list is passed whole. BM_ExtractFieldsIntoArrays counts on exactly one process
        // record followed by one thread record.
        out.ProcessSamples(processes);
        out.ThreadSamples(threads);
        return out.Bytes();
    }();
    return bytes;
}

// Hands the sample to Receive in one piece, then reports would-block.
struct SampleSource {
    // A copy, since Next writes a new time into it.
    std::vector<std::uint8_t> bytes = Sample();
    bool delivered = false;
    std::uint64_t now = 10'000'000;

    // Moves the sample's time on by one second (10,000,000 units of 100 ns) and offers it again.
    // The entries stay the same, so successive samples differ only in their time.
    void Next() {
        now += 10'000'000;
        WriteU64(bytes.data() + kNowOffset, now);
        delivered = false;
    }
    static int Receive(void* context, void* buffer, int capacity) {
        auto& source = *static_cast<SampleSource*>(context);
        // A buffer too small for the whole sample gets nothing rather than a part, as no read
        // position is kept. The model then stays empty, which the entry count after the
        // steady-state loop reveals.
        if (source.delivered || capacity < static_cast<int>(source.bytes.size()))
            return SOCKET_WOULD_BLOCK;
        std::memcpy(buffer, source.bytes.data(), source.bytes.size());
        source.delivered = true;
        return static_cast<int>(source.bytes.size());
    }
};

void SetCounters(benchmark::State& state, std::int64_t allocations_made) {
    // The library multiplies the value by the iterations, divides by the elapsed time and inverts
    // the result, which leaves time per entry: 2.2 ms per sample over 22,000 entries reads as 100
    // ns.
    state.counters["ns_per_entry"] = benchmark::Counter(
        kEntries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_sample"] =
        benchmark::Counter(double(allocations_made) / double(state.iterations()));
    // The library wants the total of the run, hence size times iterations. Decoding and memcpy
    // thus get a throughput over the same bytes.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Sample().size()));
}

// The model already holds every process and thread: the steady state of a connection.
void BM_DecodeMergeSteadyState(benchmark::State& state) {
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    SampleSource source;
    device->SetReceiveSource(&SampleSource::Receive, &source);
    STRING error;
    // Untimed samples create the entries before the allocation count is read, so that the loop
    // below measures only updates of what is already held.
    for (int warm = 0; warm < 3; ++warm) {
        source.Next();
        device->Receive(error);
    }
    std::int64_t before = AllocationCount();
    for (auto _ : state) {
        source.Next();
        benchmark::DoNotOptimize(device->Receive(error));
    }
    SetCounters(state, AllocationCount() - before);
    // With true the count takes in threads as well as processes. Without this check a sample that
    // never arrived would pass for a very fast merge.
    if (device->GetProcessCount(true) != kEntries)
        state.SkipWithError("the sample did not reach the model");
    device->Release();
}

// The first sample of a connection: every process and thread is created.
void BM_DecodeMergeFirstSample(benchmark::State& state) {
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    SampleSource source;
    device->SetReceiveSource(&SampleSource::Receive, &source);
    STRING error;
    std::int64_t made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Closing and patching the time happen with the clock stopped, and the allocation count is
        // read after both, so neither figure includes them.
        device->Close();
        source.Next();
        std::int64_t before = AllocationCount();
        state.ResumeTiming();
        benchmark::DoNotOptimize(device->Receive(error));
        made += AllocationCount() - before;
    }
    SetCounters(state, made);
    device->Release();
}

void BM_MemcpySample(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = Sample();
    // Allocated ahead of the loop, so the copying itself allocates nothing and the 0 passed to
    // SetCounters holds.
    std::vector<std::uint8_t> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        // Makes the compiler assume that the target is read; otherwise it could drop copies whose
        // result nobody uses.
        benchmark::ClobberMemory();
    }
    SetCounters(state, 0);
}

// The least a decoder can do: read every field of every entry into arrays.
void BM_ExtractFieldsIntoArrays(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = Sample();
    std::vector<PROCESS_ENTRY> processes(kProcesses);
    std::vector<THREAD_ENTRY> threads(kProcesses * kThreadsPerProcess);
    MEMORY_SAMPLE memory;
    for (auto _ : state) {
        // Follows the layout Sample writes: header, memory sample, header, 2,000 process entries,
        // header, 20,000 thread entries. Headers are stepped over unread, so splitting the sample
        // into more records would shift every later offset.
        const std::uint8_t* at = bytes.data() + RECORD_HEADER_SIZE;
        DecodeMemorySample(at, memory);
        at += MEMORY_SAMPLE_SIZE + RECORD_HEADER_SIZE;
        for (PROCESS_ENTRY& entry : processes) {
            DecodeProcessEntry(at, entry);
            at += PROCESS_ENTRY_SIZE;
        }
        at += RECORD_HEADER_SIZE;
        for (THREAD_ENTRY& entry : threads) {
            DecodeThreadEntry(at, entry);
            at += THREAD_ENTRY_SIZE;
        }
        benchmark::DoNotOptimize(memory);
        benchmark::ClobberMemory();
    }
    SetCounters(state, 0);
}

// An agent that reports 30,000 new processes with rising identifiers in every sample:
// each goes in front of all held ones. The second such sample, onto 30,000 held.
void BM_DecodeMergeRisingNewProcesses(benchmark::State& state) {
    constexpr std::uint32_t kNew = 30'000;
    // Builds an answer of kNew processes without threads, numbered upward from first_pid. The two
    // calls below cover 1 to 30,000 and 30,001 to 60,000, so no process of the second is in the
    // first.
    const auto sample = [](std::uint32_t first_pid, std::uint64_t now) {
        RecordWriter out;
        const MEMORY_SAMPLE memory[] = {MakeMemorySample(now, 50)};
        out.MemorySamples(memory);
        std::vector<PROCESS_ENTRY> processes;
        for (std::uint32_t pid = first_pid; pid < first_pid + kNew; ++pid)
            processes.push_back(MakeProcessEntry(pid, 4096, u"process.exe"));
        out.ProcessSamples(processes);
        return out.Bytes();
    };
    const std::vector<std::uint8_t> first = sample(1, 10'000'000);
    const std::vector<std::uint8_t> second = sample(1 + kNew, 20'000'000);
    // Gives out one sample per assignment of `bytes`: delivery sets the pointer to null, and
    // further calls report would-block until the loop assigns the next sample.
    struct Source {
        const std::vector<std::uint8_t>* bytes = nullptr;
        static int Receive(void* context, void* buffer, int capacity) {
            auto& source = *static_cast<Source*>(context);
            if (!source.bytes || capacity < static_cast<int>(source.bytes->size()))
                return SOCKET_WOULD_BLOCK;
            std::memcpy(buffer, source.bytes->data(), source.bytes->size());
            // The size has to be taken before the pointer is cleared.
            const int count = static_cast<int>(source.bytes->size());
            source.bytes = nullptr;
            return count;
        }
    } source;
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    device->SetReceiveSource(&Source::Receive, &source);
    STRING error;
    for (auto _ : state) {
        state.PauseTiming();
        device->Close();
        // Close and the first sample bring the model back to 30,000 held processes with the clock
        // stopped, so each timed merge starts from the same state.
        source.bytes = &first;
        device->Receive(error);
        source.bytes = &second;
        state.ResumeTiming();
        benchmark::DoNotOptimize(device->Receive(error));
    }
    state.counters["ns_per_new_process"] = benchmark::Counter(
        kNew, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // 2 * 30,000 = 60,000 is reached only if both samples of the last iteration were merged.
    if (device->GetProcessCount(false) != int(2 * kNew))
        state.SkipWithError("the samples did not reach the model");
    device->Release();
}

// A device of 5,000 processes of 10 threads: one sample merged into the model held, then
// its 50,000 thread names as an agent may send them, one record each (at connect, and for
// every new thread after). Both must fit well within a 1 s interval.
struct LARGE_DEVICE {
    // Hides the file's own kProcesses of 2,000 inside this struct; code outside has to write
    // LARGE_DEVICE::kProcesses to get 5,000.
    static constexpr std::uint32_t kProcesses = 5000;
    static constexpr std::uint32_t kThreads = 10;
    std::vector<std::uint8_t> sample;
    std::vector<std::uint8_t> names; // one record per name
    LARGE_DEVICE() {
        RecordWriter out;
        const MEMORY_SAMPLE memory[] = {MakeMemorySample(10'000'000, 50)};
        out.MemorySamples(memory);
        std::vector<PROCESS_ENTRY> processes;
        std::vector<THREAD_ENTRY> threads;
        RecordWriter named;
        for (std::uint32_t p = 0; p < kProcesses; ++p) {
            const std::uint32_t pid = 0x10000 + 0x40 * p;
            processes.push_back(MakeProcessEntry(pid, 4096 * p, u"process.exe"));
            for (std::uint32_t t = 1; t <= kThreads; ++t) {
                threads.push_back(MakeThreadEntry(pid + t, pid, 1000 * t, 251));
                const THREAD_NAME_ENTRY name[] = {MakeThreadNameEntry(pid + t, u"worker")};
                // One call per name gives each its own record header, 50,000 in all. Passing the
                // names as one list would no longer measure the case of single records.
                named.ThreadNames(name);
            }
        }
        // Splits the list into parts and writes each as a record of its own. The memory sample is
        // already in front, so kNowOffset fits these bytes too.
        ForEachRecordPart(std::span<const PROCESS_ENTRY>(processes), PROCESS_ENTRY_SIZE,
                          [&](auto part) { out.ProcessSamples(part); });
        ForEachRecordPart(std::span<const THREAD_ENTRY>(threads), THREAD_ENTRY_SIZE,
                          [&](auto part) { out.ThreadSamples(part); });
        sample = out.Bytes();
        names = named.Bytes();
    }
};

// Hands its bytes to Receive as a socket would, a buffer at a time.
struct STREAM_SOURCE {
    const std::vector<std::uint8_t>* bytes = nullptr;
    std::size_t sent = 0;
    static int Receive(void* context, void* buffer, int capacity) {
        auto& source = *static_cast<STREAM_SOURCE*>(context);
        // Nothing assigned and everything sent both leave 0 and so report would-block. Otherwise
        // the buffer is filled as far as possible: 10,000 bytes at a capacity of 4,096 go out as
        // 4,096, 4,096 and 1,808.
        const std::size_t left = source.bytes ? source.bytes->size() - source.sent : 0;
        if (left == 0 || capacity <= 0)
            return SOCKET_WOULD_BLOCK;
        const std::size_t count = std::min(left, static_cast<std::size_t>(capacity));
        std::memcpy(buffer, source.bytes->data() + source.sent, count);
        source.sent += count;
        return static_cast<int>(count);
    }
    // Keeps a pointer to `what`, which must outlive the delivery, and calls Receive until the last
    // byte is taken. The byte count alone ends the loop, so the device has to keep reading.
    void Deliver(DEVICE* device, const std::vector<std::uint8_t>& what) {
        bytes = &what;
        sent = 0;
        STRING error;
        while (sent < what.size())
            device->Receive(error);
    }
};

void BM_LargeDeviceNamesOneRecordEach(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the number
    // of iterations; the 55,000 entries are then built only once.
    static const LARGE_DEVICE large;
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    STREAM_SOURCE source;
    device->SetReceiveSource(&STREAM_SOURCE::Receive, &source);
    // The threads must be in the model before their names arrive. Each pass sends the same names,
    // so from the second one on they meet threads already named.
    source.Deliver(device, large.sample);
    for (auto _ : state)
        source.Deliver(device, large.names);
    state.counters["ns_per_name"] = benchmark::Counter(
        LARGE_DEVICE::kProcesses * LARGE_DEVICE::kThreads,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (device->GetProcessCount(true) != int(LARGE_DEVICE::kProcesses * 11) ||
        std::u16string(device->GetProcess(0)->threads.GetThread(0)->name) != u"worker")
        state.SkipWithError("the names did not reach the model");
    device->Release();
}

void BM_LargeDeviceSample(benchmark::State& state) {
    static const LARGE_DEVICE large;
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    STREAM_SOURCE source;
    device->SetReceiveSource(&STREAM_SOURCE::Receive, &source);
    // A copy, because `large` is const and kept for later runs while the time is rewritten for
    // each pass.
    std::vector<std::uint8_t> bytes = large.sample;
    std::uint64_t now = 10'000'000;
    for (auto _ : state) {
        // The first pass creates the 55,000 entries; the later ones, each a second of device time
        // further on, merge into them.
        WriteU64(bytes.data() + kNowOffset, now += 10'000'000);
        source.Deliver(device, bytes);
    }
    if (device->GetProcessCount(true) != int(LARGE_DEVICE::kProcesses * 11))
        state.SkipWithError("the sample did not reach the model");
    device->Release();
}

// Resident bytes of this process, or -1 where /proc does not tell.
double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = -1;
    // statm lists the total size first and the resident size second, both in pages: 25,600
    // resident pages of 4,096 bytes come to 100 MiB.
    if (!(statm >> pages >> resident))
        return -1;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A connection flooded up to its limit of processes, each with three threads, then
// dropped: what the process still holds resident afterwards.
void BM_DropFloodedDevice(benchmark::State& state) {
    RecordWriter out;
    const MEMORY_SAMPLE memory[] = {MakeMemorySample(10'000'000, 50)};
    out.MemorySamples(memory);
    std::vector<PROCESS_ENTRY> processes;
    std::vector<THREAD_ENTRY> threads;
    for (std::uint32_t pid = 1; pid <= std::uint32_t(DEVICE::kMaxProcesses); ++pid) {
        processes.push_back(MakeProcessEntry(pid, 4096, u"flood.exe"));
        // Identifiers advance by 4 per process, so the three threads of one never meet those of
        // the next: pid 1 has 4, 5 and 6, pid 2 has 8, 9 and 10.
        for (std::uint32_t t = 0; t < 3; ++t)
            threads.push_back(MakeThreadEntry(pid * 4 + t, pid, 1000, 8));
    }
    ForEachRecordPart(std::span<const PROCESS_ENTRY>(processes), PROCESS_ENTRY_SIZE,
                      [&](auto part) { out.ProcessSamples(part); });
    ForEachRecordPart(std::span<const THREAD_ENTRY>(threads), THREAD_ENTRY_SIZE,
                      [&](auto part) { out.ThreadSamples(part); });
    // These bytes and the entry lists exist before the first reading and outlast the last, so they
    // weigh equally on all three figures and cancel out in their differences.
    const std::vector<std::uint8_t> bytes = out.Bytes();
    double before = 0;
    double held = 0;
    double after = 0;
    for (auto _ : state) {
        before = ResidentMiB();
        DEVICE* device = DEVICE::Create(u"", 0, 0);
        STREAM_SOURCE source;
        device->SetReceiveSource(&STREAM_SOURCE::Receive, &source);
        source.Deliver(device, bytes);
        held = ResidentMiB();
        device->Release();
        after = ResidentMiB();
    }
    if (before < 0)
        state.SkipWithError("no /proc/self/statm to read the resident size from");
    state.counters["resident_before_MiB"] = before;
    state.counters["resident_held_MiB"] = held;
    state.counters["resident_after_drop_MiB"] = after;
}

BENCHMARK(BM_DecodeMergeSteadyState)->Unit(benchmark::kMicrosecond);
// A single pass, since memory the allocator keeps after one would raise the starting figure of the
// next, and each pass overwrites the readings.
BENCHMARK(BM_DropFloodedDevice)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LargeDeviceNamesOneRecordEach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeDeviceSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMergeRisingNewProcesses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMergeFirstSample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpySample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractFieldsIntoArrays)->Unit(benchmark::kMicrosecond);

} // namespace
