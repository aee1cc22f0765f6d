// Measured runs of the real `vexaro-cli serve`: watching 50 tarvik-sim agents (25
// simulated processes each) at a 1 s interval and scraped once a second, with the CPU
// time serve spends per device per second, in percent of one core, and its resident
// memory per device (the growth from watching one agent to watching all of them). Then
// fleets of light in-process agents: 2,000 devices at 1 s (goal: under 10 % of one core
// and 400 MB), and the scrape of 1,000 devices with --threads (goal: under 2 s).
#include "child_process.h"
#include "fake_fleet.h"
#include "http_get.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kAgents = 50;
constexpr seconds kWarmUp{5};
constexpr seconds kWindow{30};

// The number after `prefix` in the first line of `text` that holds it; -1 when none.
int NumberAfter(const std::string& text, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? std::stoi(match[1]) : -1;
}

std::string Scrape(int port) {
    return HttpGet(port, "/metrics").body;
}

// User plus system CPU time of a process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    return NumberAfter(text, "VmRSS:\\s*([0-9]+) kB");
}

struct SERVE_RUN {
    std::vector<std::unique_ptr<CHILD_PROCESS>> agents;
    std::unique_ptr<CHILD_PROCESS> serve;
    int port = -1;
};

// Starts `count` agents and one serve watching them; false when one did not start.
bool Start(SERVE_RUN& run, int count, const fs::path& folder) {
    std::vector<std::string> arguments = {"serve", "--listen", "127.0.0.1:0", "--interval", "1000"};
    for (int i = 0; i < count; ++i) {
        // Names of their own per run: a file left by an earlier run is never read.
        const std::string name = "sim" + std::to_string(count) + "-" + std::to_string(i);
        run.agents.push_back(std::make_unique<CHILD_PROCESS>(
            TARVIK_SIM, std::vector<std::string>{"--port", "0"}, folder, name));
        if (!run.agents.back()->WaitForOutput("\n", milliseconds(10000)))
            return false;
        const int port = NumberAfter(run.agents.back()->Output(), ":([0-9]+)\n");
        arguments.insert(arguments.end(), {"--agent", "127.0.0.1:" + std::to_string(port)});
    }
    run.serve = std::make_unique<CHILD_PROCESS>(VEXARO_CLI, arguments, folder,
                                                "serve" + std::to_string(count));
    if (!run.serve->WaitForOutput("\n", milliseconds(10000)))
        return false;
    run.port = NumberAfter(run.serve->Output(), ":([0-9]+)\n");
    return run.port > 0;
}

int DevicesUp(int port) {
    const std::string text = Scrape(port);
    int up = 0;
    for (std::size_t at = text.find("\nvexaro_device_up{"); at != std::string::npos;
         at = text.find("\nvexaro_device_up{", at + 1))
        up += text.compare(text.find('}', at), 3, "} 1") == 0 ? 1 : 0;
    return up;
}

void BM_ServeFiftyAgents(benchmark::State& state) {
    char pattern[] = "/tmp/vexaro-serve-run-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    for (auto _ : state) {
        double baseline_kib = 0;
        {
            SERVE_RUN one;
            if (!Start(one, 1, folder)) {
                state.SkipWithError("serve or an agent did not start");
                break;
            }
            std::this_thread::sleep_for(kWarmUp);
            for (int i = 0; i < 5; ++i)
                Scrape(one.port);
            baseline_kib = ResidentKiB(one.serve->Pid());
        }
        SERVE_RUN all;
        if (!Start(all, kAgents, folder)) {
            state.SkipWithError("serve or an agent did not start");
            break;
        }
        std::this_thread::sleep_for(kWarmUp);
        const int up = DevicesUp(all.port);
        if (up != kAgents) {
            const std::string said = all.serve->Errors().substr(0, 2000);
            state.SkipWithError((std::to_string(up) + " devices up; serve said: " + said).c_str());
            break;
        }
        const double cpu_before = CpuSeconds(all.serve->Pid());
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < kWindow) {
            Scrape(all.port);
            std::this_thread::sleep_for(seconds(1));
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = CpuSeconds(all.serve->Pid()) - cpu_before;
        const double resident_kib = ResidentKiB(all.serve->Pid());
        state.SetIterationTime(elapsed);
        state.counters["devices_up"] = up;
        state.counters["cpu_percent_of_a_core_per_device"] = 100 * cpu / elapsed / kAgents;
        state.counters["cpu_percent_of_a_core_total"] = 100 * cpu / elapsed;
        state.counters["rss_KiB_total"] = resident_kib;
        state.counters["rss_KiB_per_device"] = (resident_kib - baseline_kib) / (kAgents - 1);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_ServeFiftyAgents)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The fleets' devices: 50 processes of 4 threads each.
constexpr int kFleetProcesses = 50;
constexpr int kFleetThreads = 4;

// A fake fleet of `devices` and serve watching it through an agents file; false with the
// reason in `error` when either did not start or the devices are not all up in time.
struct FLEET_RUN {
    explicit FLEET_RUN(int devices) : fleet(devices, kFleetProcesses, kFleetThreads) {}
    FAKE_FLEET fleet;
    std::unique_ptr<CHILD_PROCESS> serve;
    int port = -1;
    double watching_kib = 0; // resident before the first scrape
};

bool StartFleet(FLEET_RUN& run, const fs::path& folder, bool threads, std::string& error) {
    if (!run.fleet.Start(error))
        return false;
    const fs::path file = folder / ("agents" + std::to_string(run.fleet.Ports().size()) + ".txt");
    {
        std::ofstream agents(file);
        for (std::size_t i = 0; i < run.fleet.Ports().size(); ++i)
            agents << "127.0.0.1:" << run.fleet.Ports()[i] << " site=plant-" << i % 10 << "\n";
    }
    std::vector<std::string> arguments = {"serve", "--listen",      "127.0.0.1:0", "--interval",
                                          "1000",  "--agents-file", file.string()};
    if (threads)
        arguments.push_back("--threads");
    run.serve = std::make_unique<CHILD_PROCESS>(VEXARO_CLI, arguments, folder,
                                                "fleet" + std::to_string(run.fleet.Ports().size()));
    if (!run.serve->WaitForOutput("\n", milliseconds(30000))) {
        error = "serve did not start: " + run.serve->Errors().substr(0, 2000);
        return false;
    }
    run.port = NumberAfter(run.serve->Output(), ":([0-9]+)\n");
    const int wanted = static_cast<int>(run.fleet.Ports().size());
    const auto deadline = std::chrono::steady_clock::now() + seconds(120);
    // Three samples of each device before the first scrape: what watching alone holds.
    while (run.fleet.Samples() < 3u * static_cast<std::uint64_t>(wanted) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(200));
    run.watching_kib = ResidentKiB(run.serve->Pid());
    int up = 0;
    while ((up = DevicesUp(run.port)) < wanted) {
        if (std::chrono::steady_clock::now() > deadline) {
            error = std::to_string(up) +
                    " devices up; serve said: " + run.serve->Errors().substr(0, 2000);
            return false;
        }
        std::this_thread::sleep_for(seconds(1));
    }
    return true;
}

fs::path BenchFolder() {
    char pattern[] = "/tmp/vexaro-serve-run-XXXXXX";
    return mkdtemp(pattern);
}

double PeakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    return NumberAfter(text, "VmHWM:\\s*([0-9]+) kB");
}

// Watching 2,000 devices at 1 s, scraped every 15 s as Prometheus does by default.
void BM_ServeFleet(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    const fs::path folder = BenchFolder();
    for (auto _ : state) {
        FLEET_RUN run(devices);
        std::string error;
        if (!StartFleet(run, folder, false, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        const double cpu_before = CpuSeconds(run.serve->Pid());
        const std::uint64_t samples_before = run.fleet.Samples();
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < seconds(60)) {
            Scrape(run.port);
            std::this_thread::sleep_for(seconds(15));
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = CpuSeconds(run.serve->Pid()) - cpu_before;
        state.SetIterationTime(elapsed);
        state.counters["samples_per_s"] =
            static_cast<double>(run.fleet.Samples() - samples_before) / elapsed;
        state.counters["cpu_percent_of_a_core"] = 100 * cpu / elapsed;
        state.counters["rss_MiB_watching"] = run.watching_kib / 1024;
        state.counters["rss_MiB"] = ResidentKiB(run.serve->Pid()) / 1024;
        state.counters["peak_rss_MiB"] = PeakResidentKiB(run.serve->Pid()) / 1024;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_ServeFleet)
    ->Arg(2000)
    ->ArgName("devices")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// One scrape as Prometheus makes it (gzip asked for) of 1,000 devices with --threads:
// 8 device series, 4 per process and 3 per thread, about 1.2 million series in all.
void BM_ScrapeFleet(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    const fs::path folder = BenchFolder();
    FLEET_RUN run(devices);
    std::string error;
    if (!StartFleet(run, folder, true, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::string reply;
    std::size_t body_at = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (HttpGetInto(run.port, "/metrics", 60000, "Accept-Encoding: gzip\r\n", reply, body_at) !=
            200) {
            state.SkipWithError("the scrape failed");
            break;
        }
        bytes = reply.size() - body_at;
    }
    state.counters["gzip_bytes"] = static_cast<double>(bytes);
    state.counters["series"] = devices * (8.0 + kFleetProcesses * (4.0 + 3.0 * kFleetThreads));
    state.counters["peak_rss_MiB"] = PeakResidentKiB(run.serve->Pid()) / 1024;
    run.serve.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_ScrapeFleet)
    ->Arg(1000)
    ->ArgName("devices")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
