#include "sim_device.h"

#include <algorithm>
#include <cstdio>

namespace {

// The order matters: a device with few processes gets the front of this list.
constexpr const char16_t* kProcessNames[] = {
    u"kernel.exe",  u"filesys.exe",  u"device.exe", u"gwes.exe",    u"services.exe",
    u"shell.exe",   u"connmgr.exe",  u"tarvik.exe", u"udevice.exe", u"netstack.exe",
    u"audio.exe",   u"touch.exe",    u"power.exe",  u"bthost.exe",  u"wlan.exe",
    u"gpsd.exe",    u"mediasrv.exe", u"sync.exe",   u"logger.exe",  u"updater.exe",
    u"scanner.exe", u"camera.exe",   u"notes.exe",  u"calc.exe",    u"browser.exe",
};
constexpr int kNamedProcesses = sizeof kProcessNames / sizeof kProcessNames[0];

constexpr const char16_t* kAgentThreadNames[] = {u"tarvik listener", u"tarvik sampler",
                                                 u"tarvik client"};
// MakeThread draws from this table and the two below with fixed counts (8, 10 and 7), which have
// to change along with the entries.
constexpr const char16_t* kThreadRoles[] = {u"worker",   u"timer",  u"io",  u"events",
                                            u"watchdog", u"notify", u"rpc", u"poll"};
// Repeats are weights: four entries in ten are 251, so about 40% of ordinary threads get it.
constexpr std::int32_t kAppPriorities[] = {251, 251, 251, 251, 250, 252, 249, 248, 253, 255};
constexpr std::int32_t kDriverPriorities[] = {99, 109, 130, 145, 150, 152, 251};

constexpr std::uint32_t kPage = 4096;
constexpr std::uint32_t kMinProcessMemory = 16 * kPage;
constexpr std::uint32_t kMaxProcessMemory = 32u << 20;
// In ticks of 100 ns: 3600 s times 10,000,000.
constexpr std::uint64_t kTicksPerHour = 36'000'000'000ull;
// The processors are never reported fuller than this share of what they could do.
constexpr double kMaxBusyShare = 0.97;

std::u16string Widen(const char* text) {
    std::u16string out;
    // Through unsigned char, so that a byte such as 0xE9 becomes 0x00E9 and is not sign-extended
    // to 0xFFE9.
    for (; *text; ++text)
        out.push_back(static_cast<unsigned char>(*text));
    return out;
}

std::string Narrow(const std::u16string& text) {
    return ToUtf8(text);
}

std::string Hex(std::uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", id);
    return text;
}

bool IsDriver(const std::u16string& name) {
    return name == u"kernel.exe" || name == u"device.exe" || name == u"udevice.exe";
}

// Takes either slash: "\Windows\calc.exe" gives "calc.exe". A path ending in a slash gives an
// empty name, which StartProcess turns down.
std::u16string FileNameOf(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

ControlResult Done(std::string detail) {
    return {ControlOutcome::kDone, std::move(detail)};
}

ControlResult Missing(const char* what, std::uint32_t id) {
    return {ControlOutcome::kNoSuchObject, std::string("no ") + what + " " + Hex(id)};
}

} // namespace

SimDevice::SimDevice(const SimDeviceConfig& config) : config_(config), rng_(config.seed) {
    // Later code relies on these minimums: ProcessNames replaces the last name and Populate draws
    // an index, which both need at least one process. Zero threads is allowed and means that
    // Populate picks the number.
    config_.processes = std::max(config_.processes, 1);
    config_.threads_per_process = std::max(config_.threads_per_process, 0);
    config_.processors = std::max<std::uint32_t>(config_.processors, 1);
    Populate();
}

SYSTEM_INFO SimDevice::SystemInfo() const {
    SYSTEM_INFO info{};
    info.wProcessorArchitecture = 5; // ARM
    info.dwPageSize = kPage;
    info.lpMinimumApplicationAddress = 0x00010000;
    info.lpMaximumApplicationAddress = 0x7FFFFFFF;
    // One bit per processor, so 2 give 0x3. Shifting a 32-bit value by 32 is undefined, hence the
    // separate case.
    info.dwActiveProcessorMask =
        config_.processors >= 32 ? 0xFFFFFFFFu : (1u << config_.processors) - 1;
    info.dwNumberOfProcessors = config_.processors;
    info.dwProcessorType = 2577;
    info.dwAllocationGranularity = 65536;
    info.wProcessorLevel = 4;
    info.wProcessorRevision = 0;
    return info;
}

// The first names of the list, then generic ones; "tarvik.exe" is always among them.
std::vector<std::u16string> SimDevice::ProcessNames() const {
    std::vector<std::u16string> names;
    for (int i = 0; i < config_.processes; ++i) {
        char generic[32];
        std::snprintf(generic, sizeof generic, "app%02d.exe", i - kNamedProcesses + 1);
        names.push_back(i < kNamedProcesses ? kProcessNames[i] : Widen(generic));
    }
    if (std::find(names.begin(), names.end(), AGENT_PROCESS_NAME) == names.end())
        names.back() = AGENT_PROCESS_NAME;
    if (config_.leak_kib_per_hour > 0)
        names.push_back(LEAKING_PROCESS_NAME);
    if (config_.crash_loop_seconds > 0)
        names.push_back(CRASHING_PROCESS_NAME);
    return names;
}

void SimDevice::Populate() {
    processes_.clear();
    issued_ids_.clear();
    const std::vector<std::u16string> names = ProcessNames();
    // About one process in eight keeps a processor busy; the agent is never one of them.
    std::vector<bool> busy(names.size(), false);
    // 25 processes give 3 draws. Two draws may hit the same process or one may hit the agent, so
    // fewer can end up busy.
    for (std::size_t n = std::max<std::size_t>(1, names.size() / 8); n > 0; --n)
        busy[rng_.Below(static_cast<std::uint32_t>(names.size()))] = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::u16string& name = names[i];
        int threads = config_.threads_per_process;
        if (threads == 0)
            threads = name == u"kernel.exe"        ? 10
                      : name == AGENT_PROCESS_NAME ? 3
                                                   : 1 + int(rng_.Below(6));
        const bool busy_process = busy[i] && name != AGENT_PROCESS_NAME;
        processes_.push_back(
            MakeProcess(name, threads, busy_process ? 0.05 + 0.3 * rng_.Unit() : 0));
    }
    StartCpuTimes();
    // 8 to 24 MiB of cache and 12 to 20 MiB of address space, inside the limits that WalkMemory
    // keeps.
    cache_ = (8u << 20) + rng_.Below(16u << 20);
    virtual_used_ = (12u << 20) + rng_.Below(8u << 20);
    // Makes the next Advance take its time as the starting point instead of simulating everything
    // since 0.
    started_ = false;
    last_now_ = 0;
}

// A device that has been up for a while: CPU times start where a few hours of the same
// loads would have left them.
void SimDevice::StartCpuTimes() {
    // Between one and three hours.
    const double uptime = double(kTicksPerHour) * (1 + 2 * rng_.Unit());
    double wanted = 0;
    for (const SimProcess& p : processes_)
        for (const SimThread& t : p.threads)
            wanted += t.busy_level;
    // Scales down only when the loads exceed the processors: a total of 1.94 on one processor
    // gives 0.97 / 1.94 = 0.5. The 1e-9 avoids a division by zero when there are no threads.
    const double scale = std::min(1.0, kMaxBusyShare * config_.processors / std::max(wanted, 1e-9));
    for (SimProcess& p : processes_)
        for (SimThread& t : p.threads)
            t.cpu_time = static_cast<std::uint64_t>(uptime * t.busy_level * scale * rng_.Unit());
}

SimProcess SimDevice::MakeProcess(const std::u16string& name, int thread_count, double busy_level) {
    SimProcess process;
    process.id = NewId();
    process.name = name;
    process.memory = kMinProcessMemory + rng_.Below(1500) * kPage;
    process.memory_level = process.memory;
    for (int i = 0; i < thread_count; ++i)
        process.threads.push_back(MakeThread(name, i, i == 0 ? busy_level : 0));
    return process;
}

SimThread SimDevice::MakeThread(const std::u16string& process_name, int index, double busy_level) {
    SimThread thread;
    thread.id = NewId();
    if (process_name == AGENT_PROCESS_NAME) {
        thread.name = index < 3 ? kAgentThreadNames[index] : u"tarvik worker";
        thread.priority = config_.agent_priority;
    } else {
        const std::u16string role = index == 0 ? u"main" : kThreadRoles[rng_.Below(8)];
        // The index keeps names apart when a role is drawn twice, as in "timer 2" and "timer 5".
        thread.name = index == 0 ? role : role + u" " + Widen(std::to_string(index).c_str());
        thread.priority = IsDriver(process_name) ? kDriverPriorities[rng_.Below(7)]
                                                 : kAppPriorities[rng_.Below(10)];
    }
    // Drawn for a busy thread too, where it goes unused, so the number of draws here does not
    // depend on the load. The range is 0.02% to 0.42% of a processor.
    const double idle = 0.0002 + 0.004 * rng_.Unit();
    thread.busy_level = busy_level > 0 ? busy_level : idle;
    thread.load = thread.busy_level;
    return thread;
}

// Identifiers look like a real device's: arbitrary 32-bit values, most with the high bit
// set, never 0 and never handed out twice.
std::uint32_t SimDevice::NewId() {
    for (;;) {
        std::uint32_t id = rng_.Next32();
        id = rng_.Chance(0.7) ? (id | 0x80000000u) : (id & 0x7FFFFFFFu);
        // insert reports false for an id already in the set, and the loop draws again.
        if (id != 0 && issued_ids_.insert(id).second)
            return id;
    }
}

// Leaves the old ids in issued_ids_: after a clone the original still uses them. Churn, where they
// do end, takes them out itself beforehand. Suspended threads come back running.
void SimDevice::RenewIds(SimProcess& process, bool reset_cpu) {
    process.id = NewId();
    for (SimThread& t : process.threads) {
        t.id = NewId();
        t.suspended = false;
        if (reset_cpu)
            t.cpu_time = 0;
    }
}

DeviceSample SimDevice::Sample(std::uint64_t now) {
    // Must come first, so that the memory figures and the entries below describe the same moment.
    Advance(now);
    DeviceSample sample;
    sample.memory = MemorySample(now);
    for (const SimProcess& p : processes_) {
        PROCESS_ENTRY entry{};
        entry.process_id = p.id;
        entry.memory = p.memory;
        CopyName(p.name, entry.name);
        sample.processes.push_back(entry);
        for (const SimThread& t : p.threads) {
            THREAD_ENTRY te{};
            te.thread_id = t.id;
            te.process_id = p.id;
            te.cpu_time = t.cpu_time;
            te.priority = t.priority;
            sample.threads.push_back(te);
        }
    }
    return sample;
}

void SimDevice::Advance(std::uint64_t now) {
    if (!started_) {
        started_ = true;
        last_now_ = now;
        return;
    }
    if (now <= last_now_)
        return;
    const std::uint64_t elapsed = now - last_now_;
    last_now_ = now;
    WalkLoads();
    RunThreads(elapsed);
    WalkMemory(elapsed);
    Churn(elapsed);
    CrashLoop(now);
}

// The ended one's ids go back: a host that runs for days reuses nothing sooner, and the
// set stays the size of the device.
void SimDevice::Retire(SimProcess& process) {
    issued_ids_.erase(process.id);
    for (const SimThread& t : process.threads)
        issued_ids_.erase(t.id);
    RenewIds(process, true);
}

void SimDevice::CrashLoop(std::uint64_t now) {
    if (config_.crash_loop_seconds == 0)
        return;
    const std::uint64_t life = std::uint64_t(config_.crash_loop_seconds) * 10'000'000ull;
    for (SimProcess& p : processes_) {
        if (p.name != CRASHING_PROCESS_NAME)
            continue;
        if (p.started == 0)
            p.started = now;
        if (now - p.started >= life) {
            Retire(p);
            p.started = now;
        }
    }
}

void SimDevice::Churn(std::uint64_t elapsed) {
    if (config_.churn <= 0 || processes_.size() < 2)
        return;
    churn_owed_ += static_cast<double>(config_.churn) * static_cast<double>(elapsed) / 1e7;
    while (churn_owed_ >= 1) {
        churn_next_ = (churn_next_ + 1) % processes_.size();
        SimProcess& process = processes_[churn_next_];
        if (process.name == AGENT_PROCESS_NAME)
            continue;
        churn_owed_ -= 1;
        Retire(process);
    }
}

void SimDevice::WalkLoads() {
    for (SimProcess& p : processes_) {
        for (SimThread& t : p.threads) {
            // Up to half the usual level either way, while the load moves 30% of the way back to
            // that level. From 0.5 with a level of 0.2 it goes to 0.41, give or take 0.1, so
            // bursts fade over a few samples.
            const double noise = (rng_.Unit() - 0.5) * t.busy_level;
            t.load += (t.busy_level - t.load) * 0.3 + noise;
            if (rng_.Chance(0.003))
                t.load = 0.1 + 0.3 * rng_.Unit(); // a short burst
            t.load = std::clamp(t.load, 0.0, 1.0);
        }
    }
}

// No thread runs longer than the elapsed time, and all together no longer than the
// processors could run in it.
void SimDevice::RunThreads(std::uint64_t elapsed) {
    double wanted = 0;
    for (const SimProcess& p : processes_)
        for (const SimThread& t : p.threads)
            if (!t.suspended)
                wanted += t.load;
    // Two processors have a capacity of 1.94. If the threads want 3.88, the scale is 0.5, and one
    // with a load of 0.8 gains 0.4 s in a second. Suspended threads are left out of the sum, which
    // leaves more for the rest.
    const double capacity = kMaxBusyShare * config_.processors;
    const double scale = wanted > capacity ? capacity / wanted : 1.0;
    for (SimProcess& p : processes_)
        for (SimThread& t : p.threads)
            if (!t.suspended)
                t.cpu_time += static_cast<std::uint64_t>(t.load * scale * double(elapsed));
}

// A process's memory wavers around its level and keeps returning to it (a random walk
// would wander off by megabytes in a day, as a leak does); only leaky.exe's level rises.
void SimDevice::WalkMemory(std::uint64_t elapsed) {
    const double leak = double(config_.leak_kib_per_hour) * 1024 * double(elapsed) / kTicksPerHour;
    for (SimProcess& p : processes_) {
        if (p.name == LEAKING_PROCESS_NAME)
            p.memory_level = std::min<double>(p.memory_level + leak, kMaxProcessMemory);
        if (!rng_.Chance(0.3))
            continue;
        const auto pull =
            static_cast<std::int64_t>((p.memory_level - double(p.memory)) * 0.1 / kPage);
        const std::int64_t pages = std::int64_t(rng_.Below(9)) - 4 + pull;
        const std::int64_t memory = std::int64_t(p.memory) + pages * kPage;
        p.memory = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(memory, kMinProcessMemory, kMaxProcessMemory));
    }
    const std::int64_t cache = std::int64_t(cache_) + (std::int64_t(rng_.Below(65)) - 32) * kPage;
    cache_ = static_cast<std::uint32_t>(std::clamp<std::int64_t>(cache, 4 << 20, 48 << 20));
    const std::int64_t used =
        std::int64_t(virtual_used_) + (std::int64_t(rng_.Below(9)) - 4) * kPage;
    virtual_used_ = static_cast<std::uint32_t>(std::clamp<std::int64_t>(used, 8 << 20, 30 << 20));
}

MEMORY_SAMPLE SimDevice::MemorySample(std::uint64_t now) const {
    std::uint64_t used = cache_;
    for (const SimProcess& p : processes_)
        used += p.memory;
    // Clones and new processes can add up to more than the device has; without the cap the free
    // memory below would wrap round. The sum is 64 bits wide, which also leaves room for the
    // multiplication by 100.
    used = std::min<std::uint64_t>(used, kTotalPhys);
    MEMORY_SAMPLE sample{};
    sample.now = now;
    sample.status.dwLength = 32;
    sample.status.dwMemoryLoad = static_cast<std::uint32_t>(used * 100 / kTotalPhys);
    sample.status.dwTotalPhys = kTotalPhys;
    sample.status.dwAvailPhys = static_cast<std::uint32_t>(kTotalPhys - used);
    sample.status.dwTotalVirtual = kTotalVirtual;
    sample.status.dwAvailVirtual = kTotalVirtual - virtual_used_;
    return sample;
}

// Does not advance the simulation, so asking for names changes neither the time base nor the
// random sequence.
std::vector<THREAD_NAME_ENTRY> SimDevice::ThreadNames() {
    std::vector<THREAD_NAME_ENTRY> names;
    for (const SimProcess& p : processes_) {
        for (const SimThread& t : p.threads) {
            THREAD_NAME_ENTRY entry{};
            entry.thread_id = t.id;
            CopyName(t.name, entry.name);
            names.push_back(entry);
        }
    }
    return names;
}

ControlResult SimDevice::Control(const ClientCommand& command) {
    switch (command.type) {
    case REC_KILL_PROCESS:
        return KillProcess(command.value);
    case REC_START_PROCESS:
        return StartProcess(command.path);
    case REC_CLONE_PROCESS:
        return CloneProcess(command.value);
    case REC_RESTART_PROCESS:
        return RestartProcess(command.value);
    case REC_KILL_THREAD:
        return KillThread(command.value);
    case REC_SUSPEND_THREAD:
        return SuspendThread(command.value, true);
    case REC_RESUME_THREAD:
        return SuspendThread(command.value, false);
    case REC_SET_THREAD_PRIORITY:
        return SetThreadPriority(command.value, command.priority);
    default:
        return {ControlOutcome::kRefused, "not a device command"};
    }
}

// Starts the generator over from the seed, but with config_ as it now stands, so a priority given
// to SetAgentPriority survives.
ControlResult SimDevice::Reset() {
    rng_ = Rng(config_.seed);
    Populate();
    return Done("device reset");
}

void SimDevice::SetAgentPriority(std::int32_t priority) {
    // Stored as well as applied, because MakeThread reads it for agent threads created later.
    config_.agent_priority = priority;
    for (SimProcess& p : processes_)
        if (p.name == AGENT_PROCESS_NAME)
            for (SimThread& t : p.threads)
                t.priority = priority;
}

const SimProcess* SimDevice::FindProcess(std::uint32_t id) const {
    for (const SimProcess& p : processes_)
        if (p.id == id)
            return &p;
    return nullptr;
}

const SimThread* SimDevice::FindThread(std::uint32_t id) const {
    for (const SimProcess& p : processes_)
        for (const SimThread& t : p.threads)
            if (t.id == id)
                return &t;
    return nullptr;
}

SimProcess* SimDevice::Process(std::uint32_t id) {
    // The cast is allowed because this method is not const, so the process found belongs to an
    // object that may be changed.
    return const_cast<SimProcess*>(FindProcess(id));
}

// Sets `owner` only when the thread is found. Both pointers lead into the vectors and last until a
// process or thread is added or removed.
SimThread* SimDevice::Thread(std::uint32_t id, SimProcess** owner) {
    for (SimProcess& p : processes_) {
        for (SimThread& t : p.threads) {
            if (t.id == id) {
                *owner = &p;
                return &t;
            }
        }
    }
    return nullptr;
}

ControlResult SimDevice::KillProcess(std::uint32_t id) {
    const auto it = std::find_if(processes_.begin(), processes_.end(),
                                 [id](const SimProcess& p) { return p.id == id; });
    if (it == processes_.end())
        return Missing("process", id);
    // Copied before the erase, which invalidates the iterator. The ids stay in issued_ids_, so a
    // killed process's id is not given to a new one.
    const std::string name = Narrow(it->name);
    processes_.erase(it);
    return Done("killed process " + Hex(id) + " " + name);
}

ControlResult SimDevice::StartProcess(const std::u16string& path) {
    const std::u16string name = FileNameOf(path);
    if (name.empty())
        return {ControlOutcome::kFailed, "no file name in path \"" + Narrow(path) + "\""};
    // One thread with no load of its own, which makes it an idle process. Only the file name is
    // kept from the path.
    processes_.push_back(MakeProcess(name, 1, 0));
    return Done("started process " + Hex(processes_.back().id) + " " + Narrow(name));
}

ControlResult SimDevice::CloneProcess(std::uint32_t id) {
    const SimProcess* original = FindProcess(id);
    if (!original)
        return Missing("process", id);
    // A full copy, made before the list grows: push_back may move the processes and leave
    // `original` dangling. The clone keeps loads, memory, names and priorities.
    SimProcess copy = *original;
    RenewIds(copy, true);
    processes_.push_back(std::move(copy));
    return Done("cloned process " + Hex(id) + " as " + Hex(processes_.back().id));
}

ControlResult SimDevice::RestartProcess(std::uint32_t id) {
    SimProcess* process = Process(id);
    if (!process)
        return Missing("process", id);
    RenewIds(*process, true);
    // `id` still holds the old value, while process->id is already the new one. The process keeps
    // its place in the list.
    return Done("restarted process " + Hex(id) + " as " + Hex(process->id));
}

// A process whose last thread is killed ends with it.
ControlResult SimDevice::KillThread(std::uint32_t id) {
    SimProcess* owner = nullptr;
    if (!Thread(id, &owner))
        return Missing("thread", id);
    std::erase_if(owner->threads, [id](const SimThread& t) { return t.id == id; });
    if (owner->threads.empty()) {
        // Copied first, because `owner` points into the list that the next line erases from.
        const std::uint32_t pid = owner->id;
        std::erase_if(processes_, [pid](const SimProcess& p) { return p.id == pid; });
        return Done("killed thread " + Hex(id) + " and its process " + Hex(pid));
    }
    return Done("killed thread " + Hex(id));
}

ControlResult SimDevice::SuspendThread(std::uint32_t id, bool suspend) {
    SimProcess* owner = nullptr;
    SimThread* thread = Thread(id, &owner);
    if (!thread)
        return Missing("thread", id);
    // A flag and not a count: one resume undoes any number of suspends. RunThreads skips the
    // thread meanwhile, so its CPU time stands still.
    thread->suspended = suspend;
    return Done((suspend ? "suspended thread " : "resumed thread ") + Hex(id));
}

ControlResult SimDevice::SetThreadPriority(std::uint32_t id, std::int32_t priority) {
    // Checked before the lookup, so a bad priority for an unknown thread is reported as a failure
    // and not as a missing thread.
    if (priority < 0 || priority > 255)
        return {ControlOutcome::kFailed,
                "priority " + std::to_string(priority) + " outside 0 to 255"};
    SimProcess* owner = nullptr;
    SimThread* thread = Thread(id, &owner);
    if (!thread)
        return Missing("thread", id);
    thread->priority = priority;
    return Done("thread " + Hex(id) + " priority " + std::to_string(priority));
}
