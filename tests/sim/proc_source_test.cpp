// The /proc source, checked against this test process itself.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "proc_source.h"

namespace {

constexpr std::uint64_t kNow = 134100000000000000ull;

std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::string OwnComm() {
    std::ifstream in("/proc/self/comm");
    std::string comm;
    std::getline(in, comm);
    return comm;
}

TEST(ParseProcStatTest, ReadsTheFieldsAfterTheName) {
    const struct {
        const char* name;
        const char* line;
        bool ok;
        const char* comm;
        char state;
        std::uint64_t cpu_ticks;
        std::int64_t priority;
        std::uint64_t threads;
        std::uint64_t rss_pages;
    } cases[] = {
        {"plain", "42 (bash) S 1 42 42 0 -1 4194560 100 0 0 0 7 3 0 0 20 0 1 0 100 1000 250", true,
         "bash", 'S', 10, 20, 1, 250},
        {"name with spaces and parentheses",
         "7 (a (b) c) R 1 7 7 0 -1 0 0 0 0 0 100 23 0 0 39 19 4 0 5 6 7", true, "a (b) c", 'R', 123,
         39, 4, 7},
        {"real-time priority", "9 (rt) S 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 -51 0 1 0 1 2 3", true, "rt",
         'S', 0, -51, 1, 3},
        {"too few fields", "9 (short) S 1 9 9 0", false, "", 0, 0, 0, 0, 0},
        {"no name", "9 short S 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 1 2 3", false, "", 0, 0, 0, 0,
         0},
        {"not a number", "9 (x) S 1 9 9 0 -1 0 0 0 0 0 zz 0 0 0 20 0 1 0 1 2 3", false, "", 0, 0, 0,
         0, 0},
        {"number with a tail", "9 (x) S 1 9 9 0 -1 0 0 0 0 0 5x 0 0 0 20 0 1 0 1 2 3", false, "", 0,
         0, 0, 0, 0},
        {"negative time", "9 (x) S 1 9 9 0 -1 0 0 0 0 0 -5 0 0 0 20 0 1 0 1 2 3", false, "", 0, 0,
         0, 0, 0},
        {"empty", "", false, "", 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ProcStat stat;
        ASSERT_EQ(ParseProcStat(c.line, stat), c.ok) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(stat.comm, c.comm) << c.name;
        EXPECT_EQ(stat.state, c.state) << c.name;
        EXPECT_EQ(stat.cpu_ticks, c.cpu_ticks) << c.name;
        EXPECT_EQ(stat.priority, c.priority) << c.name;
        EXPECT_EQ(stat.threads, c.threads) << c.name;
        EXPECT_EQ(stat.rss_pages, c.rss_pages) << c.name;
    }
}

TEST(ProcSourceTest, ReportsThisProcessWithPlausibleFigures) {
    // Spend some CPU on a named thread so there is something to see.
    std::atomic<bool> done{false};
    std::atomic<long> worker_tid{0};
    std::atomic<std::uint64_t> burnt{0}; // the worker's own CPU time, 100 ns units
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "sim-burner");
        // Burn 100 ms of CPU time, however long the machine takes to give it.
        timespec used{};
        do {
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        } while (used.tv_sec == 0 && used.tv_nsec < 100'000'000);
        burnt = std::uint64_t(used.tv_sec) * 10'000'000 + std::uint64_t(used.tv_nsec) / 100;
        worker_tid = static_cast<long>(syscall(SYS_gettid));
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (worker_tid == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    ProcSource source(false);
    const DeviceSample sample = source.Sample(kNow);
    const std::vector<THREAD_NAME_ENTRY> names = source.ThreadNames();
    done = true;
    worker.join();

    const auto self = static_cast<std::uint32_t>(getpid());
    const auto process = std::find_if(sample.processes.begin(), sample.processes.end(),
                                      [&](const PROCESS_ENTRY& p) { return p.process_id == self; });
    ASSERT_NE(process, sample.processes.end());
    EXPECT_EQ(std::u16string(process->name), Widen(OwnComm()));
    EXPECT_GT(process->memory, 1u << 20) << "resident memory in bytes";
    EXPECT_EQ(process->memory % sysconf(_SC_PAGESIZE), 0u);

    const auto burner =
        std::find_if(sample.threads.begin(), sample.threads.end(),
                     [&](const THREAD_ENTRY& t) { return t.thread_id == worker_tid; });
    ASSERT_NE(burner, sample.threads.end());
    EXPECT_EQ(burner->process_id, self);
    // In 100 ns units, within the kernel's accounting granularity of what the thread used.
    EXPECT_GE(burner->cpu_time + 500'000, burnt.load());
    EXPECT_LE(burner->cpu_time, burnt.load() + 500'000);
    EXPECT_EQ(burner->priority, 20 + getpriority(PRIO_PROCESS, 0));

    const auto name = std::find_if(names.begin(), names.end(), [&](const THREAD_NAME_ENTRY& n) {
        return n.thread_id == std::uint32_t(worker_tid);
    });
    ASSERT_NE(name, names.end());
    EXPECT_EQ(std::u16string(name->name), u"sim-burner");

    EXPECT_EQ(sample.memory.now, kNow);
    EXPECT_GT(sample.memory.status.dwTotalPhys, 0u);
    EXPECT_LE(sample.memory.status.dwAvailPhys, sample.memory.status.dwTotalPhys);
    EXPECT_LE(sample.memory.status.dwMemoryLoad, 100u);
}

TEST(ProcSourceTest, SystemInfoIsThisMachine) {
    const SYSTEM_INFO info = ProcSource(false).SystemInfo();
    EXPECT_EQ(info.dwNumberOfProcessors, std::uint32_t(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(info.dwPageSize, std::uint32_t(sysconf(_SC_PAGESIZE)));
}

ClientCommand Command(std::uint32_t type, std::uint32_t value, std::int32_t priority = 0) {
    ClientCommand c;
    c.type = type;
    c.value = value;
    c.priority = priority;
    return c;
}

TEST(ProcSourceTest, ReadOnlyUnlessControlIsAllowed) {
    const auto self = static_cast<std::uint32_t>(syscall(SYS_gettid));
    const int nice = getpriority(PRIO_PROCESS, 0);
    const struct {
        const char* name;
        bool allow;
        ClientCommand command;
        ControlOutcome outcome;
    } cases[] = {
        {"priority, read-only", false, Command(REC_SET_THREAD_PRIORITY, self, 20 + nice),
         ControlOutcome::kRefused},
        {"kill, read-only", false, Command(REC_KILL_PROCESS, 1), ControlOutcome::kRefused},
        {"start, allowed", true, Command(REC_START_PROCESS, 0), ControlOutcome::kRefused},
        {"suspend, allowed", true, Command(REC_SUSPEND_THREAD, self), ControlOutcome::kRefused},
        {"same priority, allowed", true, Command(REC_SET_THREAD_PRIORITY, self, 20 + nice),
         ControlOutcome::kDone},
        {"priority out of range", true, Command(REC_SET_THREAD_PRIORITY, self, 100),
         ControlOutcome::kFailed},
        {"no such thread", true, Command(REC_SET_THREAD_PRIORITY, 0, 20),
         ControlOutcome::kNoSuchObject},
    };
    for (const auto& c : cases) {
        ProcSource source(c.allow);
        EXPECT_EQ(source.Control(c.command).outcome, c.outcome) << c.name;
    }
    EXPECT_EQ(ProcSource(true).Reset().outcome, ControlOutcome::kRefused);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice);
}

// A /proc tree with the tasks and figures a test chooses.
class FakeProc {
public:
    FakeProc()
        : root_(std::filesystem::temp_directory_path() /
                ("fake-proc-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(root_);
    }
    ~FakeProc() { std::filesystem::remove_all(root_); }

    void MemInfo(std::uint64_t total_kib, std::uint64_t available_kib) {
        std::ofstream(root_ / "meminfo") << "MemTotal:       " << total_kib << " kB\n"
                                         << "MemFree:        1 kB\n"
                                         << "MemAvailable:   " << available_kib << " kB\n";
    }
    // One thread's stat line, in the process's and the thread's folder as the kernel has it.
    void Task(std::uint32_t pid, std::uint32_t tid, const std::string& comm, char state,
              std::uint64_t cpu_ticks, int threads, std::uint64_t rss_pages) {
        const std::string stat = std::to_string(tid) + " (" + comm + ") " + state +
                                 " 1 7 7 0 -1 0 0 0 0 0 " + std::to_string(cpu_ticks) +
                                 " 0 0 0 20 0 " + std::to_string(threads) + " 0 5 6 " +
                                 std::to_string(rss_pages);
        const auto task = root_ / std::to_string(pid) / "task" / std::to_string(tid);
        std::filesystem::create_directories(task);
        std::ofstream(task / "stat") << stat << "\n";
        if (pid == tid)
            std::ofstream(root_ / std::to_string(pid) / "stat") << stat << "\n";
    }
    std::string Root() const { return root_.string(); }

private:
    std::filesystem::path root_;
};

// Every thread is found, also those of a process whose leader has ended (a zombie that
// stays listed while its other threads run); a process is named after its leader.
TEST(ProcSourceTest, ThreadsOfSingleAndMultiThreadedProcesses) {
    FakeProc proc;
    proc.MemInfo(1024, 512);
    proc.Task(7, 7, "server", 'S', 100, 3, 50);
    proc.Task(7, 9, "worker-a", 'R', 40, 3, 50);
    proc.Task(7, 12, "worker-b", 'S', 2, 3, 50);
    proc.Task(8, 8, "single", 'S', 5, 1, 10);
    proc.Task(20, 20, "gone-main", 'Z', 0, 1, 0);
    proc.Task(20, 21, "survivor", 'R', 70, 1, 0);
    ProcSource source(false, proc.Root());
    const DeviceSample sample = source.Sample(kNow);

    std::vector<std::pair<std::uint32_t, std::u16string>> processes;
    for (const PROCESS_ENTRY& p : sample.processes)
        processes.emplace_back(p.process_id, p.name);
    EXPECT_EQ(processes, (std::vector<std::pair<std::uint32_t, std::u16string>>{
                             {7, u"server"}, {8, u"single"}, {20, u"gone-main"}}));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> threads; // tid, pid
    for (const THREAD_ENTRY& t : sample.threads)
        threads.emplace_back(t.thread_id, t.process_id);
    std::sort(threads.begin(), threads.end());
    EXPECT_EQ(threads, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                           {7, 7}, {8, 8}, {9, 7}, {12, 7}, {20, 20}, {21, 20}}));
    std::vector<std::pair<std::uint32_t, std::u16string>> names;
    for (const THREAD_NAME_ENTRY& n : source.ThreadNames())
        names.emplace_back(n.thread_id, n.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::pair<std::uint32_t, std::u16string>>{{7, u"server"},
                                                                            {8, u"single"},
                                                                            {9, u"worker-a"},
                                                                            {12, u"worker-b"},
                                                                            {20, u"gone-main"},
                                                                            {21, u"survivor"}}));
}

// Memory fields are 32 bits: a board or a process of 4 GiB or more reports the largest
// value, never a wrapped one; the load still comes from the whole figures. CPU time is
// 64 bits and carries what the kernel counts.
TEST(ProcSourceTest, SizesSaturateAtThirtyTwoBitsAndCpuTimeStaysWhole) {
    constexpr std::uint64_t kGiB = 1u << 30;
    constexpr std::uint32_t kFull = MEMORY_SIZE_SATURATED;
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t pages_below = (4 * kGiB - 1) / page; // the most that fits
    const std::uint64_t tick = 10'000'000 / static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
    const struct {
        const char* name;
        std::uint64_t total_kib, available_kib, rss_pages, cpu_ticks;
        std::uint32_t total, available, memory, load;
    } cases[] = {
        {"all below 4 GiB", 4 * kGiB / 1024 - 1, 1024, pages_below, 100, 4 * kGiB - 1024,
         1024 * 1024, std::uint32_t(pages_below * page), 99},
        {"exactly 4 GiB", 4 * kGiB / 1024, 2 * kGiB / 1024, pages_below + 1, 100, kFull, 2 * kGiB,
         kFull, 50},
        {"64 GiB board, 40 GiB free", 64 * kGiB / 1024, 40 * kGiB / 1024, 5 * kGiB / page, 100,
         kFull, kFull, kFull, 37},
        {"corrupt sizes past 64 bits", ~0ull / 16, ~0ull / 32, ~0ull / 2, 100, kFull, kFull, kFull,
         0},
        {"CPU time past 32 bits of 100 ns", 1024, 512, 1, 5'000'000'000ull, 1024 * 1024, 512 * 1024,
         std::uint32_t(page), 50},
    };
    for (const auto& c : cases) {
        FakeProc proc;
        proc.MemInfo(c.total_kib, c.available_kib);
        proc.Task(7, 7, "big", 'R', c.cpu_ticks, 1, c.rss_pages);
        ProcSource source(false, proc.Root());
        const DeviceSample sample = source.Sample(kNow);
        EXPECT_EQ(sample.memory.status.dwTotalPhys, c.total) << c.name;
        EXPECT_EQ(sample.memory.status.dwAvailPhys, c.available) << c.name;
        EXPECT_EQ(sample.memory.status.dwMemoryLoad, c.load) << c.name;
        ASSERT_EQ(sample.processes.size(), 1u) << c.name;
        EXPECT_EQ(sample.processes[0].memory, c.memory) << c.name;
        ASSERT_EQ(sample.threads.size(), 1u) << c.name;
        EXPECT_EQ(sample.threads[0].cpu_time, c.cpu_ticks * tick) << c.name;
    }
}

} // namespace
