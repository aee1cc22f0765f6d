// Merging samples into the model: new objects in bulk, and the limits on how many
// objects one connection keeps.
#include "agent/device.h"
#include "agent/record_writer.h"
#include "base/string16.h"
#include "base/utf8.h"
#include "model/process.h"
#include "scripted_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

// What one agent sample lists, in record order. Order matters to the tests, since the first
// mention of an identifier decides its place in the list, and duplicates are allowed.
struct SAMPLE {
    std::vector<PROCESS_ENTRY> processes;
    std::vector<THREAD_ENTRY> threads;
};

// Samples 1 s apart; the first at `first` seconds.
std::vector<std::uint8_t> Stream(const std::vector<SAMPLE>& samples, std::uint64_t first = 1) {
    RecordWriter out;
    out.VersionInfo(PROTOCOL_VERSION, MakeSystemInfo(2));
    // Starts one step early because the loop adds the step before use: with first = 1 it starts at
    // 0 and the first sample gets 10,000,000, with first = 3 it starts at 20,000,000 and the first
    // gets 30,000,000.
    std::uint64_t now = (first - 1) * 10'000'000;
    for (const SAMPLE& sample : samples) {
        // The memory sample leads because process and thread entries are built without a time;
        // ModelOneByOne hands the same time to each update.
        const MEMORY_SAMPLE memory[] = {MakeMemorySample(now += 10'000'000, 50)};
        out.MemorySamples(memory);
        // Long lists are split over several records. Processes go out before threads so that a
        // thread's owner is in the model when its entry is decoded.
        ForEachRecordPart(std::span<const PROCESS_ENTRY>(sample.processes), PROCESS_ENTRY_SIZE,
                          [&](auto part) { out.ProcessSamples(part); });
        ForEachRecordPart(std::span<const THREAD_ENTRY>(sample.threads), THREAD_ENTRY_SIZE,
                          [&](auto part) { out.ThreadSamples(part); });
    }
    return out.Bytes();
}

// The model as one insertion per entry builds it, for comparison.
std::string ModelOneByOne(const std::vector<SAMPLE>& samples) {
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    device->SetSystemInfo(MakeSystemInfo(2));
    std::uint64_t now = 0;
    for (const SAMPLE& sample : samples) {
        device->AddMemorySample(MakeMemorySample(now += 10'000'000, 50));
        for (const PROCESS_ENTRY& entry : sample.processes)
            device->processes.UpdateProcess(entry, now, &device->clock);
        for (const THREAD_ENTRY& entry : sample.threads)
            device->processes.UpdateThread(entry, now);
    }
    std::string model = DescribeModel(*device);
    device->Release();
    return model;
}

// Identifiers of the list's objects in the order they were added.
template <typename Get> std::vector<std::uint32_t> AddedOrder(const SORTED_LIST& list, Get id) {
    std::vector<std::uint32_t> ids;
    // The node chain keeps insertion order, unlike the index that GetProcess and GetThread use, so
    // it shows when an object was added rather than where it sorts.
    DS_NODE* cursor = nullptr;
    for (OBJECT* o = list.nodes.GetFirst(cursor); o; o = list.nodes.GetNext(cursor))
        ids.push_back(id(o));
    return ids;
}

TEST(DeviceMerge, SamplesOfNewObjectsBuildTheModelOneByOneInsertionBuilds) {
    std::mt19937 random(14);
    std::vector<SAMPLE> samples(4);
    for (std::uint32_t s = 0; s < 4; ++s) {
        SAMPLE& sample = samples[s];
        // rising new identifiers, repeats of old and new ones, and scattered ones
        for (std::uint32_t pid = 1000 * s; pid < 1000 * s + 300; ++pid)
            sample.processes.push_back(MakeProcessEntry(pid, pid + s, u"p"));
        for (int i = 0; i < 200; ++i)
            sample.processes.push_back(MakeProcessEntry(random() % 5000, i, u"p"));
        sample.processes.push_back(sample.processes.front());
        for (std::size_t i = 0; i < sample.processes.size(); i += 7)
            for (std::uint32_t t = 0; t < 5; ++t)
                sample.threads.push_back(
                    MakeThreadEntry(sample.processes[i].process_id * 8 + t + random() % 3,
                                    sample.processes[i].process_id, random() % 1000, int(t)));
        sample.threads.push_back(MakeThreadEntry(1, 99999, 5, 5)); // no such process
        sample.threads.push_back(sample.threads.front());
    }
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    ScriptedAgent agent(Stream(samples));
    agent.Attach(device);
    ReceiveAll(device, agent);
    EXPECT_EQ(DescribeModel(*device), ModelOneByOne(samples));

    // New objects join in the order the sample names them first.
    std::vector<std::uint32_t> first_seen;
    for (const SAMPLE& sample : samples)
        for (const PROCESS_ENTRY& entry : sample.processes)
            if (std::find(first_seen.begin(), first_seen.end(), entry.process_id) ==
                first_seen.end())
                first_seen.push_back(entry.process_id);
    EXPECT_EQ(AddedOrder(device->processes,
                         [](OBJECT* o) { return static_cast<PROCESS*>(o)->GetProcessId(); }),
              first_seen);
    const PROCESS* first = device->FindProcess(0);
    ASSERT_NE(first, nullptr);
    std::vector<std::uint32_t> first_threads;
    for (const SAMPLE& sample : samples)
        for (const THREAD_ENTRY& entry : sample.threads)
            if (entry.process_id == 0 && std::find(first_threads.begin(), first_threads.end(),
                                                   entry.thread_id) == first_threads.end())
                first_threads.push_back(entry.thread_id);
    EXPECT_EQ(AddedOrder(first->threads,
                         [](OBJECT* o) { return static_cast<THREAD*>(o)->GetThreadId(); }),
              first_threads);
    EXPECT_EQ(device->thread_count, device->GetProcessCount(true) - device->GetProcessCount(false));
    device->Release();
}

// Ended objects count: each sample brings only new identifiers, so the earlier ones
// are no longer present but still held.
TEST(DeviceMerge, LimitsOnProcessesAndThreadsEndTheConnection) {
    constexpr int kProcesses = DEVICE::kMaxProcesses;
    constexpr int kThreads = DEVICE::kMaxThreads;
    struct CASE {
        const char* name;
        int processes; // over two samples, the second all new
        int threads;   // of 4 processes in both samples, over the two
        std::u16string error;
    };
    // Each limit is tried exactly at its value, which must pass, and one past it, which must end
    // the connection with its text.
    const CASE cases[] = {
        {"processes at the limit", kProcesses, 0, u""},
        {"one process past it", kProcesses + 1, 0,
         u"The agent reports more than 65536 processes, the most one connection keeps"},
        {"threads at the limit", 4, kThreads, u""},
        {"one thread past it", 4, kThreads + 1,
         u"The agent reports more than 262144 threads, the most one connection keeps"},
    };
    for (const CASE& c : cases) {
        std::vector<SAMPLE> samples(2);
        std::uint32_t pid = 0;
        for (int half = 0; half < 2; ++half) {
            SAMPLE& sample = samples[half];
            // With threads in play all 4 processes come in the first sample. Otherwise they are
            // split: 65537 gives 32768 and then 32769, so the limit is crossed only in the second
            // sample.
            const int first_half = c.threads ? c.processes : c.processes / 2;
            const int processes = half == 0 ? first_half : c.processes - first_half;
            for (int i = 0; i < processes; ++i)
                sample.processes.push_back(MakeProcessEntry(++pid, 1, u"p"));
            const int threads = half == 0 ? c.threads / 2 : c.threads - c.threads / 2;
            for (int i = 0; i < threads; ++i) {
                const std::uint32_t owner = samples[0].processes[i % 4].process_id;
                // Second-half identifiers start at 262144, above the first half's highest, 131071,
                // so each entry adds a thread and none merely updates one.
                sample.threads.push_back(
                    MakeThreadEntry(std::uint32_t(half * kThreads + i), owner, 1, 1));
            }
            if (half == 1 && c.threads) // the long-lived processes stay
                sample.processes.assign(samples[0].processes.begin(),
                                        samples[0].processes.begin() + 4);
        }
        DEVICE* device = DEVICE::Create(u"", 0, 0);
        ScriptedAgent agent(Stream(samples));
        agent.Attach(device);
        STRING error;
        int result = 0;
        // ReceiveAll would report -1 as a test failure, so the cases that expect it need this loop
        // of their own.
        while ((result = device->Receive(error)) != -1 && !agent.Done()) {
        }
        if (c.error.empty()) {
            EXPECT_NE(result, -1) << c.name;
            EXPECT_EQ(device->GetProcessCount(true), c.processes + c.threads) << c.name;
        } else {
            EXPECT_EQ(result, -1) << c.name;
            EXPECT_EQ(std::u16string(error.GetText() ? error.GetText() : u""), c.error) << c.name;
            // The entry past the limit is refused, not added and then reported, so the counts stay
            // within the limits after the error too.
            EXPECT_LE(device->GetProcessCount(false), kProcesses) << c.name;
            EXPECT_LE(device->GetProcessCount(true) - device->GetProcessCount(false), kThreads)
                << c.name;
        }
        device->Release();
    }
}

// Every thread's name in one walk names what a search per name names: the first thread
// with the identifier in process index order; an unknown identifier changes nothing.
TEST(DeviceMerge, ARecordOfManyNamesNamesWhatOneSearchPerNameNames) {
    SAMPLE sample;
    std::vector<THREAD_NAME_ENTRY> names;
    for (std::uint32_t pid = 1; pid <= 30; ++pid) {
        sample.processes.push_back(MakeProcessEntry(pid, 1, u"p"));
        for (std::uint32_t t = 0; t < 3; ++t) {
            const std::uint32_t tid = pid * 10 + t;
            sample.threads.push_back(MakeThreadEntry(tid, pid, 0, 8));
            names.push_back(MakeThreadNameEntry(tid, u"n" + std::u16string(1, char16_t(u'a' + t))));
        }
    }
    sample.threads.push_back(MakeThreadEntry(11, 25, 0, 8)); // 11 also in process 1
    // Thread 11 is named twice, first nb from the loop and then shared. Both go to process 25,
    // which comes before process 1 in index order, and the later name replaces the earlier.
    names.push_back(MakeThreadNameEntry(11, u"shared"));
    names.push_back(MakeThreadNameEntry(99999, u"nobody"));

    std::vector<std::uint8_t> with_names = Stream({sample});
    RecordWriter record;
    record.ThreadNames(names);
    // The names follow the samples because a name can only reach a thread already in the model.
    with_names.insert(with_names.end(), record.Bytes().begin(), record.Bytes().end());
    DEVICE* walked = DEVICE::Create(u"", 0, 0);
    ScriptedAgent agent(with_names);
    agent.Attach(walked);
    ReceiveAll(walked, agent);

    DEVICE* searched = DEVICE::Create(u"", 0, 0);
    ScriptedAgent plain(Stream({sample}));
    plain.Attach(searched);
    ReceiveAll(searched, plain);
    for (const THREAD_NAME_ENTRY& name : names)
        searched->SetThreadName(name.thread_id, name.name);

    const auto all_names = [](const DEVICE& device) {
        std::vector<std::u16string> out;
        for (int p = 0; p < device.GetProcessCount(false); ++p)
            for (int t = 0; t < device.GetProcess(p)->threads.GetCount(); ++t)
                out.push_back(device.GetProcess(p)->threads.GetThread(t)->name);
        return out;
    };
    EXPECT_EQ(all_names(*walked), all_names(*searched));
    EXPECT_EQ(std::u16string(walked->FindProcess(25)->threads.Find(11)->name), u"shared");
    EXPECT_EQ(std::u16string(walked->FindProcess(1)->threads.Find(11)->name), u"")
        << "only the first thread with an identifier is named";
    walked->Release();
    searched->Release();
}

// Names are looked up in an index of the threads: it must follow processes and threads
// that come and go, and a thread identifier that a later process reuses.
TEST(DeviceMerge, NamesFindTheirThreadAfterObjectsCameAndWent) {
    const auto sample = [](std::vector<std::pair<std::uint32_t, std::uint32_t>> objects) {
        SAMPLE s;
        for (const auto& [pid, tid] : objects) {
            s.processes.push_back(MakeProcessEntry(pid, 100, u"p"));
            s.threads.push_back(MakeThreadEntry(tid, pid, 0, 8));
        }
        return s;
    };
    const auto name_of = [](DEVICE* device, std::uint32_t pid, std::uint32_t tid) {
        const PROCESS* process = device->FindProcess(pid);
        const THREAD* thread = process ? process->threads.Find(tid) : nullptr;
        return thread ? std::u16string(thread->name) : u"(none)";
    };
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    const auto receive = [&](const SAMPLE& s, std::uint64_t second) {
        ScriptedAgent agent(Stream({s}, second));
        agent.Attach(device);
        ReceiveAll(device, agent);
    };
    receive(sample({{1, 10}, {2, 20}}), 1);
    device->SetThreadName(10, u"first");
    EXPECT_EQ(name_of(device, 1, 10), u"first");
    EXPECT_EQ(device->ForgetEndedProcesses(), 0);
    receive(sample({{2, 20}, {3, 10}}), 2); // 10 again, in a new process below 1
    EXPECT_EQ(device->ForgetEndedProcesses(), 0);
    receive(sample({{2, 20}, {3, 10}}), 3);
    ASSERT_EQ(device->ForgetEndedProcesses(), 1);
    device->SetThreadName(10, u"second");
    EXPECT_EQ(name_of(device, 3, 10), u"second") << "the thread of the process that went";
    receive(sample({{2, 20}, {3, 10}, {5, 10}}), 4);
    device->SetThreadName(10, u"third");
    EXPECT_EQ(name_of(device, 5, 10), u"third") << "the first in process index order";
    EXPECT_EQ(name_of(device, 3, 10), u"second");
    device->SetThreadName(99, u"nobody");
    EXPECT_EQ(device->FindThread(99), nullptr);
    device->Close();
    EXPECT_EQ(device->FindThread(20), nullptr);
    device->Release();
}

// Agents that flood the client with objects that end at once: the connection lasts, the
// ended ones kept stay within their bounds, and those that go are the longest ended.
TEST(DeviceMerge, AFloodOfEndingObjectsKeepsTheNewestEnded) {
    struct CASE {
        const char* name;
        std::uint32_t new_processes; // per sample, each gone by the next
        std::uint32_t threads_per_process;
        std::uint32_t new_threads; // per sample, of one process that stays
        int samples;
        bool same_pids = false; // each sample's new programs take the ids of the last ones
    };
    const CASE cases[] = {
        {"2,000 new processes a sample", 2000, 2, 0, 40},
        {"2,000 new threads a sample in one process", 0, 0, 2000, 40},
        {"2,000 ids taken by other programs a sample", 2000, 2, 0, 40, true},
    };
    for (const CASE& c : cases) {
        DEVICE* device = DEVICE::Create(u"", 0, 0);
        STRING error;
        std::uint32_t next_pid = 100;
        std::uint32_t next_tid = 1'000'000;
        for (int s = 0; s < c.samples; ++s) {
            SAMPLE sample;
            sample.processes.push_back(MakeProcessEntry(1, 100, u"stays"));
            if (c.same_pids)
                next_pid = 100;
            const std::u16string flood = u"flood" + std::u16string(1, char16_t(u'a' + s % 26));
            for (std::uint32_t t = 0; t < c.new_threads; ++t)
                sample.threads.push_back(MakeThreadEntry(next_tid++, 1, 0, 8));
            for (std::uint32_t p = 0; p < c.new_processes; ++p, ++next_pid) {
                sample.processes.push_back(MakeProcessEntry(next_pid, 100, flood));
                for (std::uint32_t t = 0; t < c.threads_per_process; ++t)
                    sample.threads.push_back(MakeThreadEntry(next_tid++, next_pid, 0, 8));
            }
            ScriptedAgent agent(Stream({sample}, static_cast<std::uint64_t>(s) + 1));
            agent.Attach(device);
            while (!agent.Done())
                ASSERT_NE(device->Receive(error), -1)
                    << c.name << ", sample " << s << ": " << Utf8(error);
        }
        // The newest sample's objects, and the ended ones kept: at most one sample more
        // than the bound, since the newest sample's ended go at the next one.
        const int processes = device->GetProcessCount(false);
        const int threads = device->GetProcessCount(true) - processes;
        EXPECT_LE(processes, 1 + 2 * int(c.new_processes) + DEVICE::kMaxEndedProcesses) << c.name;
        EXPECT_LE(threads, 2 * int(c.new_threads + c.new_processes * c.threads_per_process) +
                               DEVICE::kMaxEndedThreads)
            << c.name;
        EXPECT_EQ(device->thread_count, threads) << c.name;
        EXPECT_LE(device->ended_processes.size(),
                  std::size_t(DEVICE::kMaxEndedProcesses) + c.new_processes)
            << c.name;
        if (c.new_processes > 0 && !c.same_pids) {
            EXPECT_NE(device->FindProcess(next_pid - c.new_processes - 1), nullptr)
                << c.name << ": the newest ended process is kept";
            EXPECT_EQ(device->FindProcess(100), nullptr) << c.name << ": the first went";
        }
        if (c.new_threads > 0) {
            const THREAD_LIST& kept = device->FindProcess(1)->threads;
            EXPECT_EQ(kept.Find(1'000'000), nullptr) << c.name << ": the first went";
            EXPECT_NE(kept.Find(next_tid - c.new_threads - 1), nullptr) << c.name;
        }
        device->Release();
    }
}

// The exporter keeps present processes only. A process goes once a whole sample has passed
// without it; one missing from the newest sample only may still come in that sample's
// next record. Those that stay keep their figures.
TEST(DeviceMerge, ForgettingEndedProcessesKeepsThePresentOnes) {
    const auto sample = [](std::vector<std::uint32_t> pids, std::uint32_t cpu) {
        SAMPLE s;
        for (std::uint32_t pid : pids) {
            s.processes.push_back(MakeProcessEntry(pid, 100, u"p"));
            for (std::uint32_t t = 0; t < 3; ++t)
                s.threads.push_back(MakeThreadEntry(pid * 10 + t, pid, cpu * (t + 1), 8));
        }
        return s;
    };
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    const std::vector<SAMPLE> samples = {sample({1, 2, 3}, 1'000'000), sample({1, 3}, 2'000'000),
                                         sample({1, 3}, 3'000'000), sample({3}, 4'000'000)};
    std::vector<int> forgotten;
    std::vector<int> processes;
    for (std::size_t s = 0; s < samples.size(); ++s) {
        // Each turn sends one sample but moves its time on, from 1 s to 4 s, so to the device the
        // four streams look like one continuous run.
        ScriptedAgent agent(Stream({samples[s]}, s + 1));
        agent.Attach(device);
        ReceiveAll(device, agent);
        forgotten.push_back(device->ForgetEndedProcesses());
        processes.push_back(device->GetProcessCount(false));
    }
    // Process 2 is missing from the second and third samples, so it goes after the third. Process
    // 1 is missing from the fourth alone and stays.
    EXPECT_EQ(forgotten, (std::vector<int>{0, 0, 1, 0}));
    EXPECT_EQ(processes, (std::vector<int>{3, 3, 2, 2}));
    EXPECT_EQ(device->FindProcess(2), nullptr);
    ASSERT_NE(device->FindProcess(1), nullptr) << "missing from the newest sample only";
    // Two processes with three threads each remain; those of process 2 went with it.
    EXPECT_EQ(device->thread_count, 6);
    EXPECT_EQ(device->thread_count, device->GetProcessCount(true) - device->GetProcessCount(false));
    const PROCESS* present = device->FindProcess(3);
    ASSERT_NE(present, nullptr);
    EXPECT_EQ(present->threads.GetCount(), 3);
    EXPECT_GT(present->GetCpu(false), 0) << "its samples before the forgetting are kept";
    device->Release();
}

// A known pid under another program's name is a new process in the old one's place; the
// old one ends with its threads. The same name, or a name only known later, is the same
// process.
TEST(DeviceMerge, APidReusedByAnotherProgramIsANewProcess) {
    struct CASE {
        const char* name;
        std::u16string before; // pid 4's name in the first two samples
        std::u16string after;  // in the last two
        bool new_process;
        std::u16string known; // the name the process at pid 4 has at the end
    };
    const CASE cases[] = {
        {"another name", u"alpha", u"beta", true, u"beta"},
        {"the same name", u"alpha", u"alpha", false, u"alpha"},
        {"a name known only later", u"", u"alpha", false, u"alpha"},
        {"a name no longer given", u"alpha", u"", false, u"alpha"},
        {"names that differ past a common start", u"alpha", u"alphabet", true, u"alphabet"},
    };
    for (const CASE& c : cases) {
        const auto sample = [](const std::u16string& name, std::uint64_t cpu) {
            SAMPLE s;
            s.processes = {MakeProcessEntry(7, 100, u"idle"), MakeProcessEntry(4, 200, name)};
            s.threads = {MakeThreadEntry(71, 7, cpu, 8), MakeThreadEntry(41, 4, cpu, 8)};
            return s;
        };
        DEVICE* device = DEVICE::Create(u"", 0, 0);
        ScriptedAgent first(Stream({sample(c.before, 1'000'000), sample(c.before, 3'000'000)}));
        first.Attach(device);
        ReceiveAll(device, first);
        PROCESS* old = device->FindProcess(4);
        ASSERT_NE(old, nullptr) << c.name;
        ScriptedAgent second(Stream({sample(c.after, 5'000'000), sample(c.after, 6'000'000)}, 3));
        second.Attach(device);
        ReceiveAll(device, second);

        PROCESS* now = device->FindProcess(4);
        ASSERT_NE(now, nullptr) << c.name;
        EXPECT_EQ(now != old, c.new_process) << c.name;
        EXPECT_EQ(std::u16string(now->GetName()), c.known) << c.name;
        EXPECT_EQ(device->GetProcessCount(false), 2) << c.name;
        ASSERT_EQ(device->ended_processes.size(), c.new_process ? 1u : 0u) << c.name;
        EXPECT_TRUE(now->IsPresent()) << c.name;
        ASSERT_EQ(now->threads.GetCount(), 1) << c.name;
        // The new program's average is of its own samples: 1 s, not the 3 s since pid 4
        // was first seen.
        EXPECT_EQ(now->GetElapsedTime(true), (c.new_process ? 1u : 3u) * 10'000'000u) << c.name;
        EXPECT_FLOAT_EQ(now->GetCpu(true), c.new_process ? 5.0f : 0.5f / 6 * 100) << c.name;
        if (c.new_process) {
            EXPECT_FALSE(old->IsPresent()) << c.name;
            EXPECT_EQ(old->threads.GetCount(), 1) << "its threads end with it: " << c.name;
            EXPECT_FALSE(old->threads.GetThread(0)->IsPresent()) << c.name;
            EXPECT_EQ(std::u16string(old->GetName()), c.before) << c.name;
        }
        EXPECT_EQ(device->thread_count, 2) << c.name;
        EXPECT_EQ(device->ended_thread_count, c.new_process ? 1 : 0) << c.name;
        EXPECT_EQ(device->ForgetEndedProcesses(), c.new_process ? 1 : 0) << c.name;
        EXPECT_TRUE(device->ended_processes.empty()) << c.name;
        EXPECT_EQ(device->ended_thread_count, 0) << c.name;
        device->Release();
    }
}

} // namespace

namespace {

// The device's clock set between two samples (NTP, a board without a real-time clock)
// counts as one sample with no interval: the averages do not drop to 0 and the next
// interval reads as before. Samples hours apart that an agent was asked for are no step.
TEST(DeviceClock, AStepOfTheDevicesClockKeepsTheAverages) {
    constexpr std::uint64_t kSecond = 10'000'000;
    constexpr std::uint64_t kStart = std::uint64_t{400} * 86'400 * kSecond;
    const struct {
        const char* name;
        std::int64_t step_seconds; // between the second and the third sample
        std::int32_t agent_interval_ms;
        bool counted_as_step;
    } cases[] = {
        {"an hour forward", 3600, 0, true}, {"400 days forward", 400 * 86'400, 0, true},
        {"a day back", -86'400, 0, true},   {"two hours asked for", 7200, 7'200'000, false},
        {"a minute late", 60, 0, false},
    };
    for (const auto& c : cases) {
        DEVICE* device = DEVICE::Create(u"", 0, 0);
        device->SetSystemInfo(MakeSystemInfo(1));
        device->agent_interval_ms = c.agent_interval_ms;
        // Each sample adds half a second of CPU time.
        const auto sample = [&](std::uint64_t now, std::uint64_t cpu) {
            device->AddMemorySample(MakeMemorySample(now, 50));
            device->processes.UpdateProcess(MakeProcessEntry(7, 4096, u"p"), device->GetNow(),
                                            &device->clock);
            device->processes.UpdateThread(MakeThreadEntry(70, 7, cpu, 1), device->GetNow());
        };
        sample(kStart, 0);
        sample(kStart + kSecond, kSecond / 2);
        const std::uint64_t third =
            kStart + kSecond +
            static_cast<std::uint64_t>(c.step_seconds * std::int64_t{10'000'000});
        sample(third, kSecond);
        const PROCESS* process = device->GetProcess(0);
        if (c.counted_as_step) {
            EXPECT_FLOAT_EQ(process->GetCpu(false), 0) << c.name << ": no interval";
            EXPECT_FLOAT_EQ(process->GetCpu(true), 100) << c.name << ": the average stays";
        } else {
            EXPECT_GT(process->GetCpu(false), 0) << c.name;
            EXPECT_LT(process->GetCpu(true), 100) << c.name;
        }
        sample(third + kSecond, kSecond * 3 / 2);
        EXPECT_FLOAT_EQ(process->GetCpu(false), 50) << c.name << ": the next interval";
        EXPECT_EQ(device->GetNow(), third + kSecond) << c.name << ": stamps are the agent's";
        EXPECT_TRUE(process->IsPresent()) << c.name;
        device->Release();
    }
}

} // namespace
