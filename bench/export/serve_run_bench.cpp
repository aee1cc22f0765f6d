// A measured run of the real programs: `vexaro-cli serve` watching 50 tarvik-sim agents
// (25 simulated processes each) at a 1 s interval and scraped once a second. Reports the
// CPU time serve spends per device per second, in percent of one core, and its resident
// memory per device (the growth from watching one agent to watching all of them).
#include "child_process.h"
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

} // namespace
