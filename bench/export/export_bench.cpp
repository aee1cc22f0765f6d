// One scrape of 50 devices with 200 processes each (10,000 process series of each
// process figure): the exposition written, the same over HTTP (also with 67 processes
// each, about 10,000 process series in all), beside formatting the same lines with
// snprintf alone. Also the per-sample cost of taking a device's figures from the model.
#include "agent/device.h"
#include "agent/record_writer.h"
#include "export/exposition.h"
#include "export/metrics_server.h"
#include "http_get.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int kDevices = 50;
constexpr int kProcesses = 200;
constexpr int kThreadsPerProcess = 5;

std::vector<DEVICE_FIGURES> Fleet(int processes = kProcesses) {
    std::vector<DEVICE_FIGURES> devices(kDevices);
    for (int d = 0; d < kDevices; ++d) {
        DEVICE_FIGURES& device = devices[d];
        device.device = "10.1.0." + std::to_string(d + 1) + ":8291";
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
            process.cpu_percent = 0.37 * (p % 7); // hundredths, as TakeFigures gives
            process.memory_bytes = 4096u * (p + 1);
            process.threads = kThreadsPerProcess;
        }
    }
    return devices;
}

// Publishes `devices` on a board as the watch loop does.
std::shared_ptr<FIGURE_BOARD> Board(const std::vector<DEVICE_FIGURES>& devices) {
    auto board = std::make_shared<FIGURE_BOARD>(false);
    for (std::size_t i = 0; i < devices.size(); ++i)
        board->Publish(i, devices[i]);
    return board;
}

void BM_ScrapeWritten(benchmark::State& state) {
    const std::shared_ptr<FIGURE_BOARD> board = Board(Fleet());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text;
        board->Write(text);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["process_series"] = kDevices * kProcesses * 4;
}
BENCHMARK(BM_ScrapeWritten)->Unit(benchmark::kMillisecond);

// The same lines, label values unescaped, with nothing but snprintf into one buffer.
void BM_SnprintfOnly(benchmark::State& state) {
    const std::vector<DEVICE_FIGURES> devices = Fleet();
    const char* const names[] = {"vexaro_process_cpu_percent", "vexaro_process_memory_bytes",
                                 "vexaro_process_threads"};
    std::string text(8 << 20, '\0');
    std::size_t used = 0;
    for (auto _ : state) {
        used = 0;
        for (int f = 0; f < 3; ++f) {
            for (const DEVICE_FIGURES& d : devices) {
                for (const PROCESS_FIGURES& p : d.processes) {
                    const double value = f == 0   ? p.cpu_percent
                                         : f == 1 ? double(p.memory_bytes)
                                                  : double(p.threads);
                    used += std::snprintf(text.data() + used, text.size() - used,
                                          "%s{device=\"%s\",pid=\"%u\",name=\"%s\"} %.17g\n",
                                          names[f], d.device.c_str(), p.pid, p.name.c_str(), value);
                }
            }
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(used);
}
BENCHMARK(BM_SnprintfOnly)->Unit(benchmark::kMillisecond);

// What Prometheus waits for: the request over loopback TCP to the server serve uses;
// Prometheus asks for gzip (second argument 1), which the server then spends time on.
// The first argument is the processes per device: 200 (four series each, 40,000 in
// all), and 67 for about 13,000 process series in all.
void BM_ScrapeOverHttp(benchmark::State& state) {
    const bool gzip = state.range(1) != 0;
    const METRICS_SERVER server("127.0.0.1:0", Board(Fleet(static_cast<int>(state.range(0)))));
    const int port = server.Ports().front();
    std::size_t bytes = 0;
    std::string reply; // Prometheus reuses its buffers too
    std::size_t body_at = 0;
    for (auto _ : state) {
        if (HttpGetInto(port, "/metrics", 10000, gzip ? "Accept-Encoding: gzip\r\n" : "", reply,
                        body_at) != 200)
            break;
        bytes = reply.size() - body_at;
    }
    if (bytes < (gzip ? 3000u : 300000u))
        state.SkipWithError("the scrape came back short");
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["process_series"] = static_cast<double>(kDevices * state.range(0) * 4);
}
BENCHMARK(BM_ScrapeOverHttp)
    ->ArgsProduct({{kProcesses, 67}, {0, 1}})
    ->ArgNames({"processes", "gzip"})
    ->Unit(benchmark::kMillisecond);

// Per sample in serve's loop: one device's figures taken from its model.
void BM_TakeFigures(benchmark::State& state) {
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    device->SetProcessorCount(2);
    for (std::uint64_t step = 1; step <= 2; ++step) {
        const std::uint64_t now = step * 10'000'000;
        device->AddMemorySample(MakeMemorySample(now, 50));
        for (std::uint32_t p = 0; p < kProcesses; ++p) {
            const std::uint32_t pid = 0x10000 + 0x40 * p;
            device->processes.UpdateProcess(MakeProcessEntry(pid, 4096 * p, u"process.exe"), now,
                                            &device->clock);
            for (std::uint32_t t = 1; t <= kThreadsPerProcess; ++t)
                device->processes.UpdateThread(MakeThreadEntry(pid + t, pid, step * 1000 * t, 8),
                                               now);
        }
    }
    DEVICE_FIGURES figures;
    for (auto _ : state) {
        ++device->sample_generation; // as a new sample would: no CPU figure is reused
        TakeFigures(*device, false, figures);
        benchmark::DoNotOptimize(figures.processes.data());
    }
    device->Release();
}
BENCHMARK(BM_TakeFigures)->Unit(benchmark::kMicrosecond);

} // namespace
