// What the remote writer costs per sample on its own thread: a device's series made into a
// request (protobuf, snappy) and the request appended to the queue on disk. A fleet of
// 1,000 devices of 100 series at 1 s is 100,000 samples a second.
#include "remotewrite/disk_queue.h"
#include "remotewrite/write_request.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

namespace {

DEVICE_FIGURES Device(int index, int processes) {
    DEVICE_FIGURES device;
    device.device =
        "10.1." + std::to_string(index / 250) + "." + std::to_string(index % 250) + ":8291";
    device.labels = {{"site", "plant-4"}};
    device.up = true;
    device.has_sample = true;
    device.cpu_percent = 42.5;
    device.memory_load_percent = 61;
    device.memory_total_bytes = 268435456;
    device.memory_available_bytes = 104857600;
    device.samples_total = 86400;
    for (int p = 0; p < processes; ++p) {
        PROCESS_FIGURES& process = device.processes.emplace_back();
        process.pid = 0x10000u + 0x40u * p;
        process.name = "process" + std::to_string(p) + ".exe";
        process.cpu_percent = 0.37 * (p % 7);
        process.memory_bytes = 4096u * (p + 1);
        process.threads = 5;
        process.cpu_seconds = 12.5 * p;
    }
    return device;
}

// 100 devices of 25 processes (108 series each) into requests, as one gathering makes them.
void BM_RequestOfAGathering(benchmark::State& state) {
    std::vector<DEVICE_FIGURES> devices;
    for (int d = 0; d < 100; ++d)
        devices.push_back(Device(d, 25));
    WRITE_BATCH batch(false);
    std::int64_t time_ms = 1735689600000;
    std::size_t samples = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const DEVICE_FIGURES& d : devices)
            batch.Add(d, time_ms);
        samples += batch.Samples();
        bytes += batch.Take().size();
        time_ms += 1000;
    }
    state.counters["samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
    state.counters["bytes/sample"] = double(bytes) / double(samples);
}
BENCHMARK(BM_RequestOfAGathering)->Unit(benchmark::kMillisecond);

// The same requests appended to a queue of 64 MiB, which drops its oldest once full.
void BM_QueuePush(benchmark::State& state) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("vexaro-bench-queue-" + std::to_string(std::random_device{}()));
    std::vector<DEVICE_FIGURES> devices;
    for (int d = 0; d < 100; ++d)
        devices.push_back(Device(d, 25));
    WRITE_BATCH batch(false);
    for (const DEVICE_FIGURES& d : devices)
        batch.Add(d, 1735689600000);
    const auto samples = static_cast<std::uint32_t>(batch.Samples());
    const std::string body = batch.Take();
    {
        DISK_QUEUE queue(folder, 64 << 20, nullptr);
        for (auto _ : state)
            queue.Push(body, samples);
        state.counters["samples/s"] = benchmark::Counter(
            double(samples) * double(state.iterations()), benchmark::Counter::kIsRate);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_QueuePush)->Unit(benchmark::kMicrosecond);

} // namespace
