// The simulated device: a plausible, reproducible picture, and the effect of each command.
#include <gtest/gtest.h>
#include <iterator>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "sim_device.h"

namespace {

// Checks a simulated device through its public calls: a test builds a SimDevice from a
// configuration, moves it on by calling Sample with a time, and reads the lists in the returned
// sample or the device's own Processes. The first sample sets the time that later ones are
// measured from, so tests about elapsed time sample at kStart first. Commands go in through
// Control, and the command table compares the result with a second device of the same
// configuration, which works because equal seeds give equal identifiers. Tests share nothing but
// the constants and small helpers.
constexpr std::uint64_t kStart = 134100000000000000ull;
// Ten million ticks make a second, so one tick is 100 ns. CPU times are in the same unit, since
// they are compared with elapsed time directly.
constexpr std::uint64_t kSecond = 10'000'000;

// Sets just the two fields that all the commands here use. Tests that need a path or a priority
// set it on the returned copy.
ClientCommand Command(std::uint32_t type, std::uint32_t value) {
    ClientCommand c;
    c.type = type;
    c.value = value;
    return c;
}

// Keyed by thread id and therefore sorted, so two samples compare equal whatever order their
// thread lists have.
std::map<std::uint32_t, std::uint64_t> CpuTimes(const DeviceSample& s) {
    std::map<std::uint32_t, std::uint64_t> times;
    for (const THREAD_ENTRY& t : s.threads)
        times[t.thread_id] = t.cpu_time;
    return times;
}

// Makes a string so that == compares the characters; a bare character array would be compared by
// address.
std::u16string NameOf(const PROCESS_ENTRY& p) {
    return std::u16string(p.name);
}

TEST(SimDeviceTest, DefaultDeviceLooksLikeARealOne) {
    SimDevice device{SimDeviceConfig{}};
    const DeviceSample s = device.Sample(kStart);
    EXPECT_EQ(s.processes.size(), 25u);
    EXPECT_TRUE(std::any_of(s.processes.begin(), s.processes.end(),
                            [](const PROCESS_ENTRY& p) { return NameOf(p) == u"tarvik.exe"; }));
    // Holds process and thread ids together, so a process that shares its number with a thread
    // also counts as a duplicate.
    std::set<std::uint32_t> ids;
    int high_bit = 0;
    for (const PROCESS_ENTRY& p : s.processes) {
        ids.insert(p.process_id);
        high_bit += (p.process_id >> 31) != 0;
        EXPECT_GT(p.memory, 0u);
        // Memory is given in whole pages of 4096 bytes.
        EXPECT_EQ(p.memory % 4096, 0u);
    }
    for (const THREAD_ENTRY& t : s.threads) {
        ids.insert(t.thread_id);
        high_bit += (t.thread_id >> 31) != 0;
        EXPECT_GE(t.priority, 0);
        EXPECT_LE(t.priority, 255);
    }
    const std::size_t objects = s.processes.size() + s.threads.size();
    EXPECT_EQ(ids.size(), objects) << "identifiers are unique";
    EXPECT_EQ(ids.count(0), 0u);
    // Doubling avoids a rounded division: of 85 objects at least 43 need the bit, because 86 > 85
    // while 84 is not.
    EXPECT_GT(high_bit * 2, int(objects)) << "most identifiers have the high bit set";
    // The set is sorted, so this is the largest id minus the smallest and the unsigned subtraction
    // cannot wrap.
    EXPECT_GT(*ids.rbegin() - *ids.begin(), 0x10000000u) << "not small counters";
    EXPECT_GT(s.threads.size(), 50u);
    EXPECT_EQ(device.ThreadNames().size(), s.threads.size());
}

TEST(SimDeviceTest, SameSeedGivesTheSameDevice) {
    SimDevice a{SimDeviceConfig{42}}, b{SimDeviceConfig{42}}, c{SimDeviceConfig{43}};
    for (int step = 0; step < 20; ++step) {
        const std::uint64_t now = kStart + step * kSecond;
        // All three are sampled at the same times, since a device's state depends on the times it
        // has been given.
        const DeviceSample sa = a.Sample(now), sb = b.Sample(now), sc = c.Sample(now);
        ASSERT_EQ(CpuTimes(sa), CpuTimes(sb)) << step;
        EXPECT_EQ(sa.memory.status.dwAvailPhys, sb.memory.status.dwAvailPhys) << step;
        // The maps differ when either ids or times do, so this holds at step 0 as well, before any
        // CPU time can have been used.
        EXPECT_NE(CpuTimes(sa), CpuTimes(sc)) << step;
    }
}

TEST(SimDeviceTest, CpuNeverExceedsWhatTheProcessorsCouldDo) {
    // Seed 9, 40 processes and 2 processors. A thread count of 0 does not mean none: the checks
    // below need busy and idle threads.
    SimDevice device{SimDeviceConfig{9, 40, 0, 2}};
    std::uint64_t now = kStart;
    auto before = CpuTimes(device.Sample(now));
    double busiest = 0;
    int idle_threads = 0;
    std::set<std::uint32_t> avail_figures;
    for (int step = 1; step <= 300; ++step) {
        // The steps run 1 s, 1.5 s, 2 s, 0.5 s and round again: step 1 gives 1 % 4 + 1 = 2 halves
        // of a second, step 4 gives one.
        const std::uint64_t elapsed = kSecond / 2 * (step % 4 + 1); // uneven sampling
        now += elapsed;
        const DeviceSample s = device.Sample(now);
        const auto after = CpuTimes(s);
        std::uint64_t used = 0;
        // Starts again at each step, so the check after the loop sees the count of the last step
        // alone.
        idle_threads = 0;
        for (const auto& [id, time] : after) {
            // Must hold before the subtraction below, which is unsigned and would wrap to a huge
            // value. An id not seen before reads as 0 here.
            ASSERT_GE(time, before[id]) << "CPU time never goes back";
            const std::uint64_t delta = time - before[id];
            ASSERT_LE(delta, elapsed) << "one thread runs on one processor at a time";
            used += delta;
            busiest = std::max(busiest, double(delta) / double(elapsed));
            // Idle means under one percent of the step: for half a second, 5,000,000 / 100 =
            // 50,000 ticks, or 5 ms.
            idle_threads += delta < elapsed / 100;
        }
        // Two processors can give out twice the elapsed time at most, so a 1.5 s step allows 3 s
        // over all threads.
        ASSERT_LE(used, 2 * elapsed) << "step " << step;
        avail_figures.insert(s.memory.status.dwAvailPhys);
        EXPECT_LE(s.memory.status.dwMemoryLoad, 100u);
        EXPECT_LE(s.memory.status.dwAvailPhys, s.memory.status.dwTotalPhys);
        before = after;
    }
    EXPECT_GT(busiest, 0.1) << "some thread is busy";
    // After the loop, before holds the last sample, the same one that idle_threads was counted on.
    EXPECT_GT(idle_threads * 2, int(before.size())) << "most threads are idle";
    EXPECT_GT(avail_figures.size(), 10u) << "the memory figures move";
}

TEST(SimDeviceTest, TimeThatGoesBackTakesNoStep) {
    SimDevice device{SimDeviceConfig{9}};
    device.Sample(kStart);
    const auto at_ten = CpuTimes(device.Sample(kStart + 10 * kSecond));
    // A time before the latest sample adds nothing and takes nothing away.
    EXPECT_EQ(CpuTimes(device.Sample(kStart + 5 * kSecond)), at_ten);
    // Shows that the earlier time was not taken as the new starting point: if it had been, the
    // five seconds from 5 to 10 would be counted twice.
    EXPECT_EQ(CpuTimes(device.Sample(kStart + 10 * kSecond)), at_ten);
}

TEST(SimDeviceTest, CountsComeFromTheConfiguration) {
    // The second number is threads per process, so {60, 2} must give 120 threads. With {1, 1} the
    // only process is the agent itself.
    const struct { int processes, threads; } cases[] = {{1, 1}, {3, 4}, {60, 2}};
    for (const auto& c : cases) {
        SimDevice device{SimDeviceConfig{1, c.processes, c.threads}};
        const DeviceSample s = device.Sample(kStart);
        EXPECT_EQ(s.processes.size(), std::size_t(c.processes)) << c.processes;
        EXPECT_EQ(s.threads.size(), std::size_t(c.processes * c.threads)) << c.processes;
        EXPECT_EQ(std::count_if(s.processes.begin(), s.processes.end(),
                                [](const PROCESS_ENTRY& p) { return NameOf(p) == u"tarvik.exe"; }),
                  1)
            << c.processes;
    }
}

// With churn, that many processes a second end and are replaced under new ids, the same
// names and the same count; the agent is never one of them.
TEST(SimDeviceTest, ChurnReplacesProcessesAtItsRate) {
    // Forty processes with two threads each. At a churn of 10 a second, the two seconds sampled
    // below replace 20.
    SimDeviceConfig config{3, 40, 2};
    config.churn = 10;
    SimDevice device{config};
    const auto ids = [](const DeviceSample& s) {
        std::set<std::uint32_t> out;
        for (const PROCESS_ENTRY& p : s.processes)
            out.insert(p.process_id);
        return out;
    };
    // A multiset, because processes may share a name; a plain set would not notice that one of two
    // equal names had gone.
    const auto names = [](const DeviceSample& s) {
        std::multiset<std::u16string> out;
        for (const PROCESS_ENTRY& p : s.processes)
            out.insert(NameOf(p));
        return out;
    };
    // Sets the starting time, so that the next sample covers exactly two seconds.
    const DeviceSample first = device.Sample(kStart);
    const DeviceSample later = device.Sample(kStart + 2 * kSecond);
    // Sets are sorted, which set_intersection requires of both its inputs.
    const std::set<std::uint32_t> before = ids(first), after = ids(later);
    std::vector<std::uint32_t> kept;
    std::set_intersection(before.begin(), before.end(), after.begin(), after.end(),
                          std::back_inserter(kept));
    EXPECT_EQ(later.processes.size(), first.processes.size());
    EXPECT_EQ(names(later), names(first));
    // An exact count: 20 of 40 survive, so no replacement was itself replaced within the two
    // seconds and no old id was given out again.
    EXPECT_EQ(kept.size(), 40u - 20u);
    const auto agent = [](const DeviceSample& s) {
        for (const PROCESS_ENTRY& p : s.processes)
            if (NameOf(p) == u"tarvik.exe")
                return p.process_id;
        return 0u;
    };
    EXPECT_EQ(agent(later), agent(first));
}

// A day of the default device: every process's memory wavers around its level, so that
// findings over it are quiet (a random walk wandered off by megabytes, as leaks do). The
// demonstration processes leak and crash at their rates.
TEST(SimDeviceTest, MemoryStaysNearItsLevelButForTheDemonstrations) {
    SimDeviceConfig config;
    config.leak_kib_per_hour = 8192;
    config.crash_loop_seconds = 90;
    SimDevice device{config};
    // First and latest memory figure by name. The name is the key because the crashing process
    // gets a new pid with each start.
    std::map<std::u16string, std::pair<std::uint32_t, std::uint32_t>> first_and_last;
    std::map<std::u16string, std::uint32_t> widest; // from the first sample
    std::set<std::uint32_t> crashy_pids;
    constexpr int kHours = 24;
    // One sample a second, both ends included: 86,401 samples. A process that lives 90 s cannot
    // slip between two of them.
    for (int t = 0; t <= kHours * 3600; ++t) {
        const DeviceSample s = device.Sample(kStart + std::uint64_t(t) * kSecond);
        for (const PROCESS_ENTRY& p : s.processes) {
            // Inserts only when the name is new, so the first figure stays and just the second is
            // overwritten below.
            auto [it, added] = first_and_last.try_emplace(NameOf(p), p.memory, p.memory);
            it->second.second = p.memory;
            // Takes the smaller figure from the larger, because the unsigned difference would wrap
            // the other way round.
            const std::uint32_t apart = p.memory > it->second.first ? p.memory - it->second.first
                                                                    : it->second.first - p.memory;
            widest[NameOf(p)] = std::max(widest[NameOf(p)], apart);
            if (NameOf(p) == CRASHING_PROCESS_NAME)
                crashy_pids.insert(p.process_id);
        }
    }
    // The default 25 processes plus the leaking and the crashing one, all with different names.
    EXPECT_EQ(first_and_last.size(), 27u);
    for (const auto& [name, apart] : widest) {
        // The leaking process is meant to leave its level, so it is checked on its own further
        // down.
        if (name != LEAKING_PROCESS_NAME) {
            EXPECT_LT(apart, 256u * 1024) << std::string(name.begin(), name.end());
        }
    }
    // 8 MiB an hour until its ceiling of 32 MiB; a new pid every 90 s.
    const auto [leak_first, leak_last] = first_and_last.at(LEAKING_PROCESS_NAME);
    // At 8 MiB an hour, 32 MiB takes at most four hours, so after 24 the figure rests at the
    // ceiling. The tolerance is 256 KiB.
    EXPECT_NEAR(double(leak_last), 32.0 * 1024 * 1024, 256.0 * 1024) << leak_first;
    // 86,400 s / 90 s = 960 pids, give or take one for the start that falls on the edge of the
    // day.
    EXPECT_NEAR(double(crashy_pids.size()), kHours * 3600 / 90, 1);
}

// Runs `command` (built from the device) on a fresh device and checks the device after it.
struct CommandCase {
    const char* name;
    // A function and not a ready command, because the ids to aim at are known only once the device
    // exists.
    std::function<ClientCommand(const SimDevice&)> command;
    ControlOutcome outcome;
    // Here before is an untouched twin of the device, and after is the one that took the command.
    std::function<void(const SimDevice& before, const SimDevice& after, const char* name)> check;
};

// at() throws when there are fewer than two processes, where indexing would read past the end.
const SimProcess& Second(const SimDevice& d) {
    return d.Processes().at(1);
}

TEST(SimDeviceTest, CommandsChangeTheDevice) {
    const CommandCase cases[] = {
        {"kill process", [](const SimDevice& d) { return Command(REC_KILL_PROCESS, Second(d).id); },
         ControlOutcome::kDone,
         [](const SimDevice& before, const SimDevice& after, const char* name) {
             EXPECT_EQ(after.Processes().size(), before.Processes().size() - 1) << name;
             EXPECT_EQ(after.FindProcess(Second(before).id), nullptr) << name;
             // The process's threads must go with it.
             EXPECT_EQ(after.FindThread(Second(before).threads[0].id), nullptr) << name;
         }},
        {"kill unknown process", [](const SimDevice&) { return Command(REC_KILL_PROCESS, 12345); },
         ControlOutcome::kNoSuchObject,
         [](const SimDevice& before, const SimDevice& after, const char* name) {
             EXPECT_EQ(after.Processes().size(), before.Processes().size()) << name;
         }},
        {"start process",
         [](const SimDevice&) {
             ClientCommand c = Command(REC_START_PROCESS, 0);
             // The new process is named after the part behind the last backslash, and the space in
             // it is kept.
             c.path = u"\\Windows\\pocket game.exe";
             return c;
         },
         ControlOutcome::kDone,
         [](const SimDevice& before, const SimDevice& after, const char* name) {
             ASSERT_EQ(after.Processes().size(), before.Processes().size() + 1) << name;
             const SimProcess& p = after.Processes().back();
             EXPECT_EQ(p.name, u"pocket game.exe") << name;
             EXPECT_EQ(p.threads.size(), 1u) << name;
             EXPECT_EQ(before.FindProcess(p.id), nullptr) << name;
         }},
        {"start process, no file name",
         [](const SimDevice&) {
             ClientCommand c = Command(REC_START_PROCESS, 0);
             // Ends in a backslash, which leaves no file name: the command fails and no process
             // appears.
             c.path = u"\\Windows\\";
             return c;
         },
         ControlOutcome::kFailed,
         [](const SimDevice& before, const SimDevice& after, const char* name) {
             EXPECT_EQ(after.Processes().size(), before.Processes().size()) << name;
         }},
        {"clone process",
         [](const SimDevice& d) { return Command(REC_CLONE_PROCESS, Second(d).id); },
         ControlOutcome::kDone,
         [](const SimDevice& before, const SimDevice& after, const char* name) {
             // An assertion, because the lines after it read the last process and rely on it being
             // the copy.
             ASSERT_EQ(after.Processes().size(), before.Processes().size() + 1) << name;
             const SimProcess& copy = after.Processes().back();
             EXPECT_EQ(copy.name, Second(before).name) << name;
             EXPECT_NE(copy.id, Second(before).id) << name;
             ASSERT_EQ(copy.threads.size(), Second(before).threads.size()) << name;
             // The copy's threads need ids of their own too, or a thread command could mean either
             // process.
             EXPECT_EQ(before.FindThread(copy.threads[0].id), nullptr) << name;
             EXPECT_NE(after.FindProcess(Second(before).id), nullptr) << "original stays";
         }},
        {"restart process",
         [](const SimDevice& d) { return Command(REC_RESTART_PROCESS, Second(d).id); },
         ControlOutcome::kDone,
         [](const SimDevice& before, const SimDevice& after, const char* name) {
             EXPECT_EQ(after.Processes().size(), before.Processes().size()) << name;
             EXPECT_EQ(after.FindProcess(Second(before).id), nullptr) << name;
             // The restarted process keeps its place in the list, so Second finds it again
             // although its id is new.
             EXPECT_EQ(Second(after).name, Second(before).name) << name;
             EXPECT_EQ(before.FindProcess(Second(after).id), nullptr) << "a new identifier";
             EXPECT_EQ(Second(after).threads[0].cpu_time, 0u) << name;
         }},
        {"kill thread",
         [](const SimDevice& d) { return Command(REC_KILL_THREAD, Second(d).threads[1].id); },
         ControlOutcome::kDone,
         [](const SimDevice& before, const SimDevice& after, const char* name) {
             EXPECT_EQ(after.FindThread(Second(before).threads[1].id), nullptr) << name;
             EXPECT_EQ(Second(after).threads.size(), Second(before).threads.size() - 1) << name;
         }},
        {"kill unknown thread", [](const SimDevice&) { return Command(REC_KILL_THREAD, 7); },
         ControlOutcome::kNoSuchObject, [](const SimDevice&, const SimDevice&, const char*) {}},
        {"set thread priority",
         [](const SimDevice& d) {
             ClientCommand c = Command(REC_SET_THREAD_PRIORITY, Second(d).threads[0].id);
             // 255 is the highest priority accepted; the next case takes 256, the first value
             // beyond it.
             c.priority = 255;
             return c;
         },
         ControlOutcome::kDone,
         [](const SimDevice&, const SimDevice& after, const char* name) {
             EXPECT_EQ(Second(after).threads[0].priority, 255) << name;
         }},
        {"set thread priority out of range",
         [](const SimDevice& d) {
             ClientCommand c = Command(REC_SET_THREAD_PRIORITY, Second(d).threads[0].id);
             c.priority = 256;
             return c;
         },
         ControlOutcome::kFailed,
         [](const SimDevice& before, const SimDevice& after, const char* name) {
             // A refused command leaves the old priority, which the twin still shows.
             EXPECT_EQ(Second(after).threads[0].priority, Second(before).threads[0].priority)
                 << name;
         }},
    };
    for (const CommandCase& c : cases) {
        // Both have seed 5, four processes and two threads each, so an id read from one means the
        // same object in the other. A new pair for each case keeps commands from affecting one
        // another.
        const SimDevice before{SimDeviceConfig{5, 4, 2}};
        SimDevice after{SimDeviceConfig{5, 4, 2}};
        EXPECT_EQ(after.Control(c.command(after)).outcome, c.outcome) << c.name;
        c.check(before, after, c.name);
    }
}

TEST(SimDeviceTest, KillingTheLastThreadEndsItsProcess) {
    SimDevice device{SimDeviceConfig{5, 3, 1}};
    // Copied now, because the process is gone from the list after the command.
    const std::uint32_t pid = device.Processes()[0].id;
    EXPECT_EQ(device.Control(Command(REC_KILL_THREAD, device.Processes()[0].threads[0].id)).outcome,
              ControlOutcome::kDone);
    EXPECT_EQ(device.FindProcess(pid), nullptr);
    EXPECT_EQ(device.Sample(kStart).processes.size(), 2u);
}

TEST(SimDeviceTest, SuspendedThreadUsesNoCpuUntilResumed) {
    SimDevice device{SimDeviceConfig{5, 6, 3}};
    // The busiest thread, so that it would certainly have run.
    const SimThread* busiest = nullptr;
    for (const SimProcess& p : device.Processes())
        for (const SimThread& t : p.threads)
            if (!busiest || t.busy_level > busiest->busy_level)
                busiest = &t;
    // The id is kept, not the pointer, which may no longer be valid once the device changes.
    const std::uint32_t id = busiest->id;
    device.Sample(kStart);
    const std::uint64_t running = CpuTimes(device.Sample(kStart + 100 * kSecond))[id];
    // With no CPU time used so far, the equal figures below would prove nothing.
    ASSERT_GT(running, 0u);
    ASSERT_EQ(device.Control(Command(REC_SUSPEND_THREAD, id)).outcome, ControlOutcome::kDone);
    EXPECT_EQ(CpuTimes(device.Sample(kStart + 150 * kSecond))[id], running);
    // A second, longer wait: 800 s after the thread was suspended it still stands at the same
    // figure.
    EXPECT_EQ(CpuTimes(device.Sample(kStart + 900 * kSecond))[id], running);
    const std::uint64_t suspended_start = running;
    ASSERT_EQ(device.Control(Command(REC_RESUME_THREAD, id)).outcome, ControlOutcome::kDone);
    EXPECT_GT(CpuTimes(device.Sample(kStart + 2000 * kSecond))[id], suspended_start);
}

TEST(SimDeviceTest, ResetStartsTheSameDeviceAfresh) {
    SimDevice device{SimDeviceConfig{11, 5, 2}};
    // Never sampled and never commanded, so it shows the state that Reset has to bring back.
    const SimDevice fresh{SimDeviceConfig{11, 5, 2}};
    device.Sample(kStart);
    device.Sample(kStart + 60 * kSecond);
    device.Control(Command(REC_KILL_PROCESS, device.Processes()[0].id));
    EXPECT_EQ(device.Reset().outcome, ControlOutcome::kDone);
    // The loop indexes both lists by the same number, so the sizes must agree first.
    ASSERT_EQ(device.Processes().size(), fresh.Processes().size());
    for (std::size_t i = 0; i < fresh.Processes().size(); ++i) {
        EXPECT_EQ(device.Processes()[i].id, fresh.Processes()[i].id);
        EXPECT_EQ(device.Processes()[i].threads[0].cpu_time,
                  fresh.Processes()[i].threads[0].cpu_time);
    }
}

TEST(SimDeviceTest, AgentPriorityAppliesToTheAgentThreads) {
    SimDevice device{SimDeviceConfig{2, 8, 0, 2, 100}};
    // 117 is a value that no other thread of this device has; the loop checks that as well.
    device.SetAgentPriority(117);
    int agent_threads = 0;
    for (const SimProcess& p : device.Processes()) {
        for (const SimThread& t : p.threads) {
            if (p.name == u"tarvik.exe") {
                EXPECT_EQ(t.priority, 117);
                ++agent_threads;
            } else {
                EXPECT_NE(t.priority, 117);
            }
        }
    }
    // Without this count the loop would also pass if it found no agent at all.
    EXPECT_EQ(agent_threads, 3);
}

} // namespace
