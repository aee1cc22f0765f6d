// The carried CPU time, as a client that only adds up thread figures sees it.
#include <gtest/gtest.h>

#include <algorithm>

#include "cpu_ledger.h"
#include "cpu_reader.h"

namespace {

// Feeds made-up device samples through CpuLedger and checks the CPU time a client would then show.
// Sample turns tick counts into a DeviceSample, Complete adds the carried entries to it in place,
// and CpuReader works out per-process and device figures from the result. Both ledger and reader
// remember earlier samples, so the steps of a scenario must run in order on the same pair.
constexpr std::uint64_t kTick = 100'000; // 10 ms

struct Task {
    std::uint32_t tid;
    std::uint64_t ticks;
};
// The whole-process figure also covers threads that have ended, so it may exceed the sum over the
// listed tasks. The start time tells two processes with the same pid apart.
struct Proc {
    std::uint32_t pid;
    std::uint64_t start;
    std::uint64_t whole_ticks;
    std::vector<Task> tasks;
};

DeviceSample Sample(std::uint64_t busy_ticks, const std::vector<Proc>& processes) {
    DeviceSample s;
    s.has_busy_time = true;
    s.busy_time = busy_ticks * kTick;
    s.cpu_granularity = kTick;
    for (const Proc& p : processes) {
        PROCESS_ENTRY entry{};
        entry.process_id = p.pid;
        s.processes.push_back(entry);
        s.process_cpu.push_back({p.pid, p.start, p.whole_ticks * kTick});
        for (const Task& t : p.tasks) {
            THREAD_ENTRY thread{};
            thread.thread_id = t.tid;
            thread.process_id = p.pid;
            thread.cpu_time = t.ticks * kTick;
            thread.priority = 20;
            s.threads.push_back(thread);
        }
    }
    return s;
}

// The pointer refers into the sample's own vector and is valid only until that vector changes;
// null means no such thread.
const THREAD_ENTRY* FindThread(const DeviceSample& s, std::uint32_t tid) {
    const auto it = std::find_if(s.threads.begin(), s.threads.end(),
                                 [&](const THREAD_ENTRY& t) { return t.thread_id == tid; });
    return it == s.threads.end() ? nullptr : &*it;
}

// Each step is the device at one sample and what the client must show for the interval
// that ends there: per process and over the device, in ticks.
struct Step {
    std::uint64_t busy;
    std::vector<Proc> processes;
    // Only the processes listed here are checked. First steps list none, since an interval needs
    // two samples.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> process_ticks;
    std::uint64_t device_ticks;
};

void Replay(const char* name, const std::vector<Step>& steps) {
    CpuLedger ledger;
    CpuReader reader;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        DeviceSample s = Sample(steps[i].busy, steps[i].processes);
        // Complete has to come before Read, or the reader would miss the carried entries.
        ledger.Complete(s);
        reader.Read(s);
        for (const auto& [pid, ticks] : steps[i].process_ticks)
            EXPECT_EQ(reader.ProcessCpu(pid), ticks * kTick)
                << name << ", step " << i << ", " << pid;
        EXPECT_EQ(reader.DeviceCpu(), steps[i].device_ticks * kTick) << name << ", step " << i;
    }
}

TEST(CpuLedgerTest, EveryTickOfTheDeviceReachesTheClient) {
    // In step 1 the carried entry is new to the client, so process 7 shows 0 and its 30 ticks
    // count under the ended processes. In step 3 thread 7 grows by 2 and thread 9 is new and shows
    // 0, so the carried entry must supply the other 28.
    Replay("threads that end between samples go to the process",
           {{100, {{7, 1, 50, {{7, 10}}}}, {}, 0},
            {130, {{7, 1, 80, {{7, 10}, {8, 0}}}}, {{7, 0}}, 30}, // entry shown from here
            {160, {{7, 1, 110, {{7, 10}}}}, {{7, 30}}, 30},       // thread 8 ended
            {190, {{7, 1, 140, {{7, 12}, {9, 3}}}}, {{7, 30}}, 30}});
    // The reader keeps a vanished thread's last interval, here 100 - 0, and would count it again.
    // To show 0 in step 2, the completed sample must include thread 8 once more at 100.
    Replay("a thread that ends after being sent adds nothing more",
           {{0, {{7, 1, 0, {{7, 0}, {8, 0}}}}, {}, 0},
            {100, {{7, 1, 100, {{7, 0}, {8, 100}}}}, {{7, 100}}, 100},
            {100, {{7, 1, 100, {{7, 0}}}}, {{7, 0}}, 0},
            {100, {{7, 1, 100, {{7, 0}}}}, {{7, 0}}, 0}});
    // The device gains 34 ticks an interval and process 1 takes 1. Process 30 shows 0 when first
    // seen, so its 5 ticks stay within the 33 of the ended processes.
    Replay("processes that begin and end between samples go to (ended processes)",
           {{0, {{1, 1, 0, {{1, 0}}}}, {}, 0},
            {34, {{1, 1, 1, {{1, 1}}}}, {{1, 1}, {ENDED_PROCESSES_ID, 33}}, 34},
            {68, {{1, 1, 2, {{1, 2}}}, {30, 9, 5, {{30, 5}}}}, {{1, 1}, {30, 0}}, 34},
            {102, {{1, 1, 3, {{1, 3}}}}, {{1, 1}, {ENDED_PROCESSES_ID, 33}}, 34}});
    Replay("a steady loop is its own thread and nothing else",
           {{0, {{5, 1, 0, {{5, 0}}}}, {}, 0},
            {28, {{5, 1, 28, {{5, 28}}}}, {{5, 28}, {ENDED_PROCESSES_ID, 0}}, 28},
            {56, {{5, 1, 56, {{5, 56}}}}, {{5, 28}, {ENDED_PROCESSES_ID, 0}}, 28}});
    // The changed start time marks a new process, so the fall from 510 to 3 is not a difference to
    // count. The device's 10 ticks of that interval still have to appear in its total.
    Replay("a reused identifier starts afresh",
           {{0, {{5, 1, 500, {{5, 500}}}}, {}, 0},
            {10, {{5, 1, 510, {{5, 510}}}}, {{5, 10}}, 10},
            {20, {{5, 2, 3, {{5, 3}}}}, {{5, 0}}, 10}, // the client may show it as one process
            {30, {{5, 2, 13, {{5, 13}}}}, {{5, 10}}, 10}});
}

// Carried figures are running totals that must not fall. By the second step the device has gained
// 20 ticks and the process 19, leaving 1 over; by the third it is 39 against 40, and a share
// recomputed from those totals would drop below zero.
TEST(CpuLedgerTest, ACountedTickIsNeverTakenBack) {
    CpuLedger ledger;
    // The kernel rounds the process's figure apart from its threads': it may fall a tick
    // behind their sum, and /proc/stat behind the processes read after it.
    const std::vector<Step> steps = {
        {0, {{7, 1, 10, {{7, 5}, {8, 5}}}}, {}, 0},
        {20, {{7, 1, 29, {{7, 15}, {8, 15}}}}, {}, 0},
        {39, {{7, 1, 50, {{7, 25}, {8, 25}}}}, {}, 0},
        {60, {{7, 1, 71, {{7, 35}, {8, 36}}}}, {}, 0},
    };
    std::uint64_t ended_before = 0;
    for (const Step& step : steps) {
        DeviceSample s = Sample(step.busy, step.processes);
        ledger.Complete(s);
        EXPECT_EQ(FindThread(s, ENDED_THREADS_ID_BIT | 7), nullptr)
            << "rounding is not an ended thread";
        const THREAD_ENTRY* ended = FindThread(s, ENDED_THREADS_ID_BIT | ENDED_PROCESSES_ID);
        ASSERT_NE(ended, nullptr);
        EXPECT_GE(ended->cpu_time, ended_before);
        ended_before = ended->cpu_time;
    }
    // Rounding may leave at most one tick in the carried total over the whole run; it must not
    // build up step by step.
    EXPECT_LE(ended_before, 1 * kTick);
}

TEST(CpuLedgerTest, AddedEntriesAreNamedAndSourcesWithoutTotalsAreLeftAlone) {
    CpuLedger ledger;
    // With no process_cpu entries there is nothing to compare thread sums with, so the sample must
    // pass through unchanged and leave no names behind.
    DeviceSample plain; // from a source that knows no whole-process figures
    plain.processes.resize(1);
    plain.threads.resize(1);
    ledger.Complete(plain);
    EXPECT_EQ(plain.processes.size(), 1u);
    EXPECT_EQ(plain.threads.size(), 1u);
    EXPECT_TRUE(ledger.Names().empty());

    DeviceSample first = Sample(0, {{7, 1, 0, {{7, 0}}}});
    ledger.Complete(first);
    // The process gains 100 ticks while its only listed thread stays at 0, so all 100 belong to
    // threads that have ended.
    DeviceSample second = Sample(100, {{7, 1, 100, {{7, 0}}}});
    ledger.Complete(second);
    ASSERT_EQ(second.processes.size(), 2u);
    // Added processes follow the real ones, which keep their positions.
    EXPECT_EQ(second.processes[1].process_id, ENDED_PROCESSES_ID);
    EXPECT_EQ(std::u16string(second.processes[1].name), ENDED_PROCESSES_NAME);
    const THREAD_ENTRY* ended = FindThread(second, ENDED_THREADS_ID_BIT | 7);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->process_id, 7u);
    EXPECT_EQ(ended->cpu_time, 100 * kTick);
    std::vector<std::pair<std::uint32_t, std::u16string>> names;
    for (const THREAD_NAME_ENTRY& n : ledger.Names())
        names.emplace_back(n.thread_id, n.name);
    // The comparison includes order: the entry for process 7 comes before the one for ended
    // processes.
    EXPECT_EQ(names, (std::vector<std::pair<std::uint32_t, std::u16string>>{
                         {ENDED_THREADS_ID_BIT | 7, ENDED_THREADS_NAME},
                         {ENDED_THREADS_ID_BIT | ENDED_PROCESSES_ID, ENDED_PROCESSES_NAME}}));
}

} // namespace
