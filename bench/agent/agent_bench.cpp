// What tarvik spends on one sample of a machine with 300 processes: reading /proc, and
// the whole answer to a client's sample request (read, encode, name new threads). The
// goal is under 1 % of one core at a 1 s interval, so under 10 ms per sample;
// "core_percent_at_1s" gives that share directly.
#include "agent.h"
#include "agent_session.h"
#include "proc_source.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <vector>

namespace {

constexpr int kMachineProcesses = 300;
constexpr std::uint64_t kSecond = 10'000'000;

int CountProcesses() {
    int count = 0;
    if (DIR* dir = opendir("/proc")) {
        while (const dirent* entry = readdir(dir))
            count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9';
        closedir(dir);
    }
    return count;
}

// Sleeping children that bring this machine up to 300 processes while they live.
class Sleepers {
public:
    Sleepers() {
        for (int missing = kMachineProcesses - CountProcesses(); missing > 0; --missing) {
            const pid_t pid = fork();
            if (pid == 0) {
                pause();
                _exit(0);
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~Sleepers() {
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
    }
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;

private:
    std::vector<pid_t> pids_;
};

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The CPU time of one iteration as a percent of one core's second.
void SetCorePercent(benchmark::State& state, double cpu_seconds) {
    state.counters["core_percent_at_1s"] =
        state.iterations() ? cpu_seconds * 100.0 / static_cast<double>(state.iterations()) : 0.0;
}

void BM_ReadProc(benchmark::State& state) {
    Sleepers sleepers;
    ProcSource source(false);
    std::uint64_t now = kSecond;
    std::size_t processes = 0, threads = 0;
    const double start = ThreadCpuSeconds();
    for (auto _ : state) {
        const DeviceSample sample = source.Sample(now += kSecond);
        processes = sample.processes.size();
        threads = sample.threads.size();
        benchmark::DoNotOptimize(sample.threads.data());
    }
    state.counters["processes"] = static_cast<double>(processes);
    state.counters["threads"] = static_cast<double>(threads);
    SetCorePercent(state, ThreadCpuSeconds() - start);
}
BENCHMARK(BM_ReadProc)->Unit(benchmark::kMillisecond);

// A connected client that has asked for thread names, as vexaro-cli has, asking for one
// sample: the agent's whole work per polling interval apart from the socket.
void BM_AnswerSampleRequest(benchmark::State& state) {
    Sleepers sleepers;
    ProcSource source(false);
    AgentConfig config;
    config.read_only = true;
    EventLog log(nullptr, nullptr);
    Agent agent(source, config, log);
    AgentSession session(agent, log, 1);
    RecordWriter out;
    RecordWriter names;
    names.Header(REC_REQUEST_THREAD_NAMES, 12, 0);
    Bytes request = names.Bytes();
    std::uint64_t now = kSecond;
    session.Receive(request, now, out);
    RecordWriter sample_request;
    sample_request.Header(REC_REQUEST_SAMPLE, 12, 0);
    std::size_t bytes = 0;
    const double start = ThreadCpuSeconds();
    for (auto _ : state) {
        out.Clear();
        request = sample_request.Bytes();
        session.Receive(request, now += kSecond, out);
        bytes = out.Bytes().size();
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    SetCorePercent(state, ThreadCpuSeconds() - start);
}
BENCHMARK(BM_AnswerSampleRequest)->Unit(benchmark::kMillisecond);

} // namespace
