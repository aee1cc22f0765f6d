#include "proc_source.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr std::uint32_t kMaxU32 = 0xFFFFFFFFu;

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Numeric entries of a directory (process or task ids), in ascending order.
std::vector<std::uint32_t> NumericEntries(const std::string& path) {
    std::vector<std::uint32_t> ids;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return ids;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && id > 0 && id <= kMaxU32)
            ids.push_back(static_cast<std::uint32_t>(id));
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// count × unit; a product past 64 bits (only a corrupt figure) stays at the top.
std::uint64_t SaturatedProduct(std::uint64_t count, std::uint64_t unit) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    return unit != 0 && count > kMax / unit ? kMax : count * unit;
}

std::u16string Widen(const std::string& text) {
    std::u16string out;
    for (unsigned char c : text)
        out.push_back(c < 0x80 ? c : u'?');
    return out;
}

std::uint16_t Architecture() {
#if defined(__x86_64__)
    return 9; // AMD64
#elif defined(__aarch64__)
    return 12; // ARM64
#elif defined(__arm__)
    return 5; // ARM
#elif defined(__i386__)
    return 0; // Intel
#else
    return 0xFFFF; // unknown
#endif
}

// The figures of /proc/meminfo the memory sample needs, in bytes.
struct MemInfo {
    std::uint64_t total = 0, available = 0, swap_total = 0, swap_free = 0;
    std::uint64_t commit_limit = 0, committed = 0;
};

MemInfo ReadMemInfo(const std::string& path) {
    MemInfo m;
    const std::pair<const char*, std::uint64_t*> keys[] = {
        {"MemTotal:", &m.total},           {"MemAvailable:", &m.available},
        {"SwapTotal:", &m.swap_total},     {"SwapFree:", &m.swap_free},
        {"CommitLimit:", &m.commit_limit}, {"Committed_AS:", &m.committed},
    };
    std::ifstream in(path);
    std::string line, key;
    std::uint64_t kib = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (!(fields >> key >> kib))
            continue;
        for (const auto& [name, field] : keys)
            if (key == name)
                *field = SaturatedProduct(kib, 1024);
    }
    return m;
}

} // namespace

bool ParseProcStat(const std::string& line, ProcStat& out) {
    // The name sits in parentheses and may itself hold spaces and parentheses.
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    out.comm = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 1));
    std::vector<std::string> f;
    for (std::string field; fields >> field;)
        f.push_back(field);
    // After the name: state is field 3; utime 14, stime 15, priority 18, rss 24.
    if (f.size() < 22)
        return false;
    try {
        out.cpu_ticks = std::stoull(f[11]) + std::stoull(f[12]);
        out.priority = std::stoll(f[15]);
        out.rss_pages = std::stoull(f[21]);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

ProcSource::ProcSource(bool allow_control, std::string root)
    : allow_control_(allow_control), root_(std::move(root)) {
    const long ticks = sysconf(_SC_CLK_TCK);
    const long page = sysconf(_SC_PAGESIZE);
    ticks_per_second_ = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
    page_size_ = page > 0 ? static_cast<std::uint32_t>(page) : 4096;
}

SYSTEM_INFO ProcSource::SystemInfo() const {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const std::uint32_t processors = online > 0 ? static_cast<std::uint32_t>(online) : 1;
    SYSTEM_INFO info{};
    info.wProcessorArchitecture = Architecture();
    info.dwPageSize = page_size_;
    info.lpMinimumApplicationAddress = 0x00010000;
    info.lpMaximumApplicationAddress = 0xFFFEFFFF;
    info.dwActiveProcessorMask = processors >= 32 ? kMaxU32 : (1u << processors) - 1;
    info.dwNumberOfProcessors = processors;
    info.dwAllocationGranularity = 65536;
    return info;
}

DeviceSample ProcSource::Sample(std::uint64_t now) {
    DeviceSample sample;
    sample.memory = MemorySample(now);
    for (std::uint32_t pid : NumericEntries(root_))
        AddProcess(pid, sample);
    return sample;
}

// A process that ends while it is being read is left out, or keeps the threads read so far.
void ProcSource::AddProcess(std::uint32_t pid, DeviceSample& sample) const {
    const std::string dir = root_ + "/" + std::to_string(pid);
    ProcStat stat;
    if (!ParseProcStat(ReadFirstLine(dir + "/stat"), stat))
        return;
    PROCESS_ENTRY process{};
    process.process_id = pid;
    process.memory = SaturatedMemorySize(SaturatedProduct(stat.rss_pages, page_size_));
    CopyName(Widen(stat.comm), process.name);
    sample.processes.push_back(process);
    for (std::uint32_t tid : NumericEntries(dir + "/task")) {
        ProcStat task;
        if (!ParseProcStat(ReadFirstLine(dir + "/task/" + std::to_string(tid) + "/stat"), task))
            continue;
        THREAD_ENTRY thread{};
        thread.thread_id = tid;
        thread.process_id = pid;
        thread.cpu_time = SaturatedProduct(task.cpu_ticks, 10'000'000 / ticks_per_second_);
        thread.priority = static_cast<std::int32_t>(task.priority);
        sample.threads.push_back(thread);
    }
}

MEMORY_SAMPLE ProcSource::MemorySample(std::uint64_t now) const {
    const MemInfo m = ReadMemInfo(root_ + "/meminfo");
    const std::uint64_t available = std::min(m.available, m.total);
    MEMORY_SAMPLE sample{};
    sample.now = now;
    sample.status.dwLength = 32;
    sample.status.dwMemoryLoad =
        m.total ? static_cast<std::uint32_t>((m.total - available) * 100 / m.total) : 0;
    // The load comes from the full figures; the sizes saturate at 32 bits.
    sample.status.dwTotalPhys = SaturatedMemorySize(m.total);
    sample.status.dwAvailPhys = SaturatedMemorySize(available);
    sample.status.dwTotalPageFile = SaturatedMemorySize(m.swap_total);
    sample.status.dwAvailPageFile = SaturatedMemorySize(std::min(m.swap_free, m.swap_total));
    sample.status.dwTotalVirtual = SaturatedMemorySize(m.commit_limit);
    sample.status.dwAvailVirtual =
        SaturatedMemorySize(m.commit_limit > m.committed ? m.commit_limit - m.committed : 0);
    return sample;
}

std::vector<THREAD_NAME_ENTRY> ProcSource::ThreadNames() {
    std::vector<THREAD_NAME_ENTRY> names;
    for (std::uint32_t pid : NumericEntries(root_)) {
        const std::string task_dir = root_ + "/" + std::to_string(pid) + "/task";
        for (std::uint32_t tid : NumericEntries(task_dir)) {
            const std::string comm = ReadFirstLine(task_dir + "/" + std::to_string(tid) + "/comm");
            THREAD_NAME_ENTRY entry{};
            entry.thread_id = tid;
            CopyName(Widen(comm), entry.name);
            names.push_back(entry);
        }
    }
    return names;
}

ControlResult ProcSource::Control(const ClientCommand& command) {
    if (!allow_control_)
        return {ControlOutcome::kRefused, "read-only (start with --allow-control)"};
    switch (command.type) {
    case REC_KILL_PROCESS:
        return KillProcess(command.value);
    case REC_SET_THREAD_PRIORITY:
        return SetThreadPriority(command.value, command.priority);
    default:
        return {ControlOutcome::kRefused, "not possible on this machine: only kill process and "
                                          "set thread priority are"};
    }
}

ControlResult ProcSource::Reset() {
    return {ControlOutcome::kRefused, "the machine is never reset"};
}

ControlResult ProcSource::KillProcess(std::uint32_t pid) const {
    if (pid > 0x7FFFFFFFu || pid == 0)
        return {ControlOutcome::kNoSuchObject, "no process " + std::to_string(pid)};
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0)
        return {ControlOutcome::kFailed,
                "kill " + std::to_string(pid) + ": " + std::strerror(errno)};
    return {ControlOutcome::kDone, "sent SIGTERM to " + std::to_string(pid)};
}

// Priorities are the kernel's (20 + nice), the figure the samples report.
ControlResult ProcSource::SetThreadPriority(std::uint32_t tid, std::int32_t priority) const {
    if (priority < 0 || priority > 39)
        return {ControlOutcome::kFailed,
                "priority " + std::to_string(priority) + " outside 0 to 39 (20 + nice)"};
    if (tid > 0x7FFFFFFFu || tid == 0)
        return {ControlOutcome::kNoSuchObject, "no thread " + std::to_string(tid)};
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), priority - 20) != 0)
        return {ControlOutcome::kFailed,
                "priority of " + std::to_string(tid) + ": " + std::strerror(errno)};
    return {ControlOutcome::kDone,
            "thread " + std::to_string(tid) + " nice " + std::to_string(priority - 20)};
}
