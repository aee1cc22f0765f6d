// The /proc source, checked against this test process itself.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent_session.h"
#include "cpu_ledger.h"
#include "cpu_reader.h"
#include "proc_source.h"
#include "wire_test_support.h"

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
    // The whole process's line, with the CPU time of all its threads, ended ones included.
    void Process(std::uint32_t pid, const std::string& comm, std::uint64_t cpu_ticks, int threads,
                 std::uint64_t start = 5) {
        std::filesystem::create_directories(root_ / std::to_string(pid));
        std::ofstream(root_ / std::to_string(pid) / "stat")
            << pid << " (" << comm << ") S 1 7 7 0 -1 0 0 0 0 0 " << cpu_ticks << " 0 0 0 20 0 "
            << threads << " 0 " << start << " 6 10\n";
    }
    void Gone(std::uint32_t pid) { std::filesystem::remove_all(root_ / std::to_string(pid)); }
    void GoneTask(std::uint32_t pid, std::uint32_t tid) {
        std::filesystem::remove_all(root_ / std::to_string(pid) / "task" / std::to_string(tid));
    }
    // The processors' busy time: user, nice, system, irq and softirq are counted; idle,
    // iowait and steal are not.
    void Busy(std::uint64_t user, std::uint64_t system, std::uint64_t irq,
              std::uint64_t idle_iowait_steal) {
        std::ofstream(root_ / "stat")
            << "cpu  " << user << " 0 " << system << " " << idle_iowait_steal << " "
            << idle_iowait_steal << " " << irq << " 0 " << idle_iowait_steal << " 0 0\n"
            << "cpu0 1 2 3 4 5 6 7 8 0 0\n";
    }
    std::string Root() const { return root_.string(); }

private:
    std::filesystem::path root_;
};

// Every thread is found, also those of a process whose leader has ended (a zombie that
// stays listed while its other threads run, named as such); a process is named after its
// leader.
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
    EXPECT_EQ(names,
              (std::vector<std::pair<std::uint32_t, std::u16string>>{{7, u"server"},
                                                                     {8, u"single"},
                                                                     {9, u"worker-a"},
                                                                     {12, u"worker-b"},
                                                                     {20, u"gone-main (zombie)"},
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

// The three workloads that lose CPU time when a process is the sum of its live threads,
// side by side on one machine, sampled four times: what the client shows for each process
// and for the device is what the kernel counted. The interval in which a process is first
// seen to have lost threads is counted under (ended processes): the entry that carries
// them is new to the client then.
TEST(ProcSourceTest, EveryCpuSecondOfTheMachineReachesTheClient) {
    const std::uint64_t tick = 10'000'000 / static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
    FakeProc proc;
    proc.MemInfo(1024, 512);
    ProcSource source(false, proc.Root());
    CpuLedger ledger;
    CpuReader reader;
    std::uint64_t busy = 1000;
    for (int step = 0; step < 4; ++step) {
        const std::uint64_t n = std::uint64_t(step);
        // Short threads: a main thread that waits while threads of 5 ticks come and go,
        // five an interval; now and then one is alive at the sample.
        proc.Task(7, 7, "spawner", 'S', 2, 1, 50);
        proc.GoneTask(7, 100 + std::uint32_t(step) - 1);
        if (step % 2 == 1)
            proc.Task(7, 100 + std::uint32_t(step), "short", 'R', 3, 2, 50);
        proc.Process(7, "spawner", 2 + 25 * n, step % 2 == 1 ? 2 : 1);
        // A shell starting short processes, 33 ticks of them an interval; one is listed at
        // the second sample and gone by the third.
        proc.Task(8, 8, "sh", 'S', 10 + n, 1, 10);
        proc.Process(8, "sh", 10 + n, 1);
        if (step == 1)
            proc.Task(40, 40, "true", 'R', 1, 1, 1);
        else
            proc.Gone(40);
        // A steady loop.
        proc.Task(9, 9, "loop", 'R', 28 * n, 1, 10);
        proc.Process(9, "loop", 28 * n, 1);
        proc.Busy(busy / 2 + 25 * n + 34 * n + 28 * n, busy / 2, 0, 5000);

        DeviceSample sample = source.Sample(kNow + n * 10'000'000);
        ledger.Complete(sample);
        reader.Read(sample);
        if (step == 0)
            continue;
        const std::uint64_t late = step == 1 ? 25 : 0;
        EXPECT_EQ(reader.ProcessCpu(7), (25 - late) * tick) << step;
        EXPECT_EQ(reader.ProcessCpu(8), 1 * tick) << step << ": children are not the shell's";
        EXPECT_EQ(reader.ProcessCpu(9), 28 * tick) << step;
        EXPECT_EQ(reader.ProcessCpu(ENDED_PROCESSES_ID), (33 + late) * tick) << step;
        EXPECT_EQ(reader.DeviceCpu(), (25 + 34 + 28) * tick) << step;
    }
}

// Names as the kernel keeps them (bytes, mostly UTF-8) in the protocol's 16-bit text.
TEST(ProcSourceTest, NamesAreSentAsSixteenBitText) {
    const struct {
        const char* name;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"ASCII", "sshd", u"sshd"},
        {"accented", "caf\xC3\xA9", u"caf\u00E9"},
        {"three bytes", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
        {"outside the 16-bit plane", "a\xF0\x9F\x90\x8D", u"a\U0001F40D"},
        {"cut off by the kernel's 15 bytes", "0123456789abc\xC3", u"0123456789abc"},
        {"stray continuation byte",
         "a\x80"
         "b",
         u"a\uFFFDb"},
        {"Latin-1, not UTF-8", "caf\xE9!", u"caf\uFFFD!"},
        {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80x", u"\uFFFDx"},
        {"broken sequence", "\xE6\x97x", u"\uFFFDx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WidenName(c.bytes), c.text) << c.name;

    FakeProc proc;
    proc.MemInfo(1024, 512);
    proc.Task(7, 7, "caf\xC3\xA9", 'S', 1, 1, 1);
    proc.Task(8, 8, "gone", 'Z', 1, 1, 0);
    ProcSource source(false, proc.Root());
    const DeviceSample sample = source.Sample(kNow);
    ASSERT_EQ(sample.processes.size(), 2u);
    EXPECT_EQ(std::u16string(sample.processes[0].name), u"caf\u00E9");
    EXPECT_EQ(std::u16string(sample.processes[1].name), u"gone") << "a process keeps its name";
    std::vector<std::u16string> names;
    for (const THREAD_NAME_ENTRY& n : source.ThreadNames())
        names.emplace_back(n.name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"caf\u00E9", u"gone (zombie)"}));

    // A name field never ends in half a character.
    THREAD_NAME_ENTRY entry{};
    CopyName(std::u16string(62, u'x') + u"\U0001F40D", entry.name);
    EXPECT_EQ(std::u16string(entry.name), std::u16string(62, u'x'));
}

std::uint64_t Hundreds(const timespec& t) {
    return std::uint64_t(t.tv_sec) * 10'000'000 + std::uint64_t(t.tv_nsec) / 100;
}

void Burn(clockid_t clock, std::uint64_t hundreds) {
    timespec start{}, now{};
    clock_gettime(clock, &start);
    do
        clock_gettime(clock, &now);
    while (Hundreds(now) - Hundreds(start) < hundreds);
}

// A child that works in short threads and short processes it waits for, as a real program
// would, between pipe signals from the test. Writes its own CPU time and its children's.
[[noreturn]] void BusyChild(int go, int report) {
    constexpr std::uint64_t kMs = 10'000;
    char c = 0;
    for (int phase = 0; phase < 2; ++phase) {
        if (read(go, &c, 1) != 1)
            _exit(1);
        timespec own_before{}, own_after{};
        rusage children_before{}, children_after{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own_before);
        getrusage(RUSAGE_CHILDREN, &children_before);
        for (int i = 0; i < (phase == 0 ? 1 : 8); ++i)
            std::thread([&] {
                Burn(CLOCK_THREAD_CPUTIME_ID, phase == 0 ? 80 * kMs : 25 * kMs);
            }).join();
        for (int i = 0; i < (phase == 0 ? 0 : 4); ++i) {
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                Burn(CLOCK_PROCESS_CPUTIME_ID, 25 * kMs);
                _exit(0);
            }
            waitpid(grandchild, nullptr, 0);
        }
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own_after);
        getrusage(RUSAGE_CHILDREN, &children_after);
        const auto total = [](const rusage& r) {
            return Hundreds({r.ru_utime.tv_sec, r.ru_utime.tv_usec * 1000}) +
                   Hundreds({r.ru_stime.tv_sec, r.ru_stime.tv_usec * 1000});
        };
        const std::uint64_t used[2] = {Hundreds(own_after) - Hundreds(own_before),
                                       total(children_after) - total(children_before)};
        if (write(report, used, sizeof used) != sizeof used)
            _exit(1);
    }
    [[maybe_unused]] const ssize_t last = read(go, &c, 1); // until the last sample is taken
    _exit(0);
}

// End to end on this machine. The child's figure over the interval of its busy phase is
// the CPU time it used itself, in threads that are gone by the sample; the processes it
// started and waited for are not its own but are under (ended processes).
TEST(ProcSourceTest, ARealBusyChildIsCountedWhole) {
    int go[2], report[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(go[1]);
        close(report[0]);
        BusyChild(go[0], report[1]);
    }
    close(go[0]);
    close(report[1]);

    ProcSource source(false);
    CpuLedger ledger;
    CpuReader reader;
    const auto take = [&](std::uint64_t n) {
        DeviceSample sample = source.Sample(kNow + n * 10'000'000);
        ledger.Complete(sample);
        reader.Read(sample);
    };
    std::uint64_t used[2] = {};
    take(0);
    for (std::uint64_t phase = 1; phase <= 2; ++phase) {
        ASSERT_EQ(write(go[1], "g", 1), 1);
        ASSERT_EQ(read(report[0], used, sizeof used), ssize_t(sizeof used));
        take(phase);
    }
    close(go[1]);
    close(report[0]);
    waitpid(child, nullptr, 0);

    const std::uint64_t tick = 10'000'000 / static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
    const std::uint64_t own = reader.ProcessCpu(std::uint32_t(child));
    EXPECT_GE(own + 3 * tick, used[0]);
    EXPECT_LE(own, used[0] + 3 * tick);
    // Every other process on this machine is read a little before or after the device's
    // busy time, so what they are given can be taken from the ended processes' share: a
    // quiet machine gives none, a busy one (a build beside the test) no more than that.
    const std::uint64_t ended = reader.ProcessCpu(ENDED_PROCESSES_ID);
    const std::uint64_t others = reader.DeviceCpu() - own - ended;
    EXPECT_GE(ended + others + 3 * tick, used[1]) << "others " << others;
    EXPECT_GE(reader.DeviceCpu() + 3 * tick, used[0] + used[1]);
}

// Names the client has are sent again when they change: a thread that became a zombie,
// and the carried entries once they appear.
TEST(ProcSourceTest, ChangedAndAddedNamesAreSentAfterTheSample) {
    FakeProc proc;
    proc.MemInfo(1024, 512);
    proc.Busy(100, 100, 0, 0);
    proc.Task(7, 7, "server", 'S', 0, 1, 5);
    proc.Task(8, 8, "child", 'S', 0, 1, 5);
    ProcSource source(false, proc.Root());
    std::ostringstream log_stream;
    EventLog log{&log_stream, nullptr};
    Agent agent(source, AgentConfig{}, log);
    AgentSession session(agent, log, 1);
    const auto Names = [&](const Bytes& request) {
        Bytes input = request;
        RecordWriter out;
        session.Receive(input, kNow, out);
        std::vector<std::pair<std::uint32_t, std::u16string>> names;
        for (const WireRecord& r : SplitRecords(out.Bytes()))
            for (std::size_t at = 12; r.type == REC_THREAD_NAMES && at < r.bytes.size(); at += 132)
                names.emplace_back(std::uint32_t(Field(r.bytes, at, 4)), NameAt(r.bytes, at + 4));
        return names;
    };
    using NameList = std::vector<std::pair<std::uint32_t, std::u16string>>;
    Names(ClientRecord(REC_REQUEST_SAMPLE, 0));
    EXPECT_EQ(
        Names(ClientRecord(REC_REQUEST_THREAD_NAMES, 1)),
        (NameList{{7, u"server"}, {8, u"child"}, {ENDED_THREADS_ID_BIT, ENDED_PROCESSES_NAME}}));
    EXPECT_EQ(Names(ClientRecord(REC_REQUEST_SAMPLE, 0)), NameList{}) << "nothing changed";

    proc.Task(8, 8, "child", 'Z', 0, 1, 0);
    proc.Process(7, "server", 50, 1); // threads that ended
    proc.Busy(150, 100, 0, 0);
    EXPECT_EQ(Names(ClientRecord(REC_REQUEST_SAMPLE, 0)),
              (NameList{{8, u"child (zombie)"}, {ENDED_THREADS_ID_BIT | 7, ENDED_THREADS_NAME}}));
    EXPECT_EQ(Names(ClientRecord(REC_REQUEST_SAMPLE, 0)), NameList{});
}

} // namespace
