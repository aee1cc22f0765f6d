#include "proc_source.h"

#include "base/int_in_range.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

constexpr std::uint32_t kMaxU32 = 0xFFFFFFFFu;

// The first line of a small /proc file (a stat line or a name), in one read of at most
// 4 KiB; empty when the file cannot be read. Hundreds of these make one sample, so no
// stream is built for them.
std::string ReadFirstLine(const std::string& path) {
    char buffer[4096];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    ssize_t count = 0;
    do {
        count = ::read(fd, buffer, sizeof buffer);
    } while (count < 0 && errno == EINTR);
    ::close(fd);
    if (count <= 0)
        return {};
    const auto* end = static_cast<const char*>(std::memchr(buffer, '\n', std::size_t(count)));
    return std::string(buffer, end ? std::size_t(end - buffer) : std::size_t(count));
}

// A whole field as a number, nothing before or after it.
template <typename Number> bool ParseField(std::string_view text, Number& out) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, out);
    return error == std::errc() && stop == end;
}

// Numeric entries of a directory (process or task ids), in ascending order.
std::vector<std::uint32_t> NumericEntries(const std::string& path) {
    std::vector<std::uint32_t> ids;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return ids;
    while (const dirent* entry = readdir(dir)) {
        std::int64_t id = 0;
        if (ParseIntInRange(entry->d_name, 1, kMaxU32, id))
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

} // namespace

std::u16string WidenName(const std::string& text) {
    std::u16string out;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte < 0x80                   ? 1
                                   : byte >= 0xC2 && byte < 0xE0 ? 2
                                   : byte >= 0xE0 && byte < 0xF0 ? 3
                                   : byte >= 0xF0 && byte < 0xF5 ? 4
                                                                 : 0;
        char32_t code = length > 1 ? byte & (0x3Fu >> (length - 1)) : byte;
        std::size_t read = 1;
        while (length > 1 && read < length && i + read < size &&
               (static_cast<unsigned char>(text[i + read]) & 0xC0) == 0x80)
            code = (code << 6) | (static_cast<unsigned char>(text[i + read++]) & 0x3F);
        if (length > 1 && read < length && i + read == size)
            break; // cut short by the kernel's limit on names
        const bool valid = length != 0 && read == length &&
                           !(length == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) &&
                           !(length == 4 && (code < 0x10000 || code > 0x10FFFF));
        if (!valid) {
            out.push_back(u'\uFFFD');
            i += length == 0 ? 1 : read;
            continue;
        }
        if (code >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += read;
    }
    return out;
}

namespace {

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

// The processors' busy time from the first line of /proc/stat ("cpu  user nice system idle
// iowait irq softirq steal ..."): all but idle, iowait and time stolen by a hypervisor,
// which no process of this machine used. Guest time is already inside user and nice.
bool ReadBusyTicks(const std::string& path, std::uint64_t& out) {
    std::istringstream fields(ReadFirstLine(path));
    std::string label;
    std::uint64_t v[7] = {};
    if (!(fields >> label) || label != "cpu")
        return false;
    for (std::uint64_t& value : v)
        if (!(fields >> value))
            return false;
    out = v[0] + v[1] + v[2] + v[5] + v[6];
    return true;
}

} // namespace

bool ParseProcStat(const std::string& line, ProcStat& out) {
    // The name sits in parentheses and may itself hold spaces and parentheses.
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    // Fields after the name, from 0: state 0, utime 11, stime 12, priority 15, threads 17,
    // start time 19, rss 21.
    constexpr std::size_t kFields = 22;
    std::string_view fields[kFields];
    const std::string_view rest = std::string_view(line).substr(close + 1);
    std::size_t count = 0;
    for (std::size_t at = rest.find_first_not_of(' ');
         at != std::string_view::npos && count < kFields; at = rest.find_first_not_of(' ', at)) {
        const std::size_t end = std::min(rest.find(' ', at), rest.size());
        fields[count++] = rest.substr(at, end - at);
        at = end;
    }
    std::uint64_t utime = 0, stime = 0, threads = 0, start = 0, rss = 0;
    std::int64_t priority = 0;
    if (count < kFields || fields[0].size() != 1 || !ParseField(fields[11], utime) ||
        !ParseField(fields[12], stime) || !ParseField(fields[15], priority) ||
        !ParseField(fields[17], threads) || !ParseField(fields[19], start) ||
        !ParseField(fields[21], rss))
        return false;
    out.comm = line.substr(open + 1, close - open - 1);
    out.state = fields[0][0];
    out.threads = threads;
    out.cpu_ticks = utime + stime;
    out.priority = priority;
    out.rss_pages = rss;
    out.start_ticks = start;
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
    // The walk takes milliseconds, more on a loaded machine, while other processes run:
    // the busy time is taken as of its middle, as the processes are on average.
    std::uint64_t before = 0, after = 0;
    const std::string stat = root_ + "/stat";
    const bool known = ReadBusyTicks(stat, before);
    Walk(sample);
    sample.has_busy_time = known && ReadBusyTicks(stat, after) && after >= before;
    sample.busy_time = sample.has_busy_time ? CpuTime(before) + CpuTime(after - before) / 2 : 0;
    sample.cpu_granularity = CpuTime(1);
    return sample;
}

void ProcSource::Walk(DeviceSample& sample) {
    names_.clear();
    next_leaders_.clear();
    for (std::uint32_t pid : NumericEntries(root_))
        AddProcess(pid, sample);
    leaders_.swap(next_leaders_);
    walked_ = true;
}

std::uint64_t ProcSource::CpuTime(std::uint64_t ticks) const {
    return SaturatedProduct(ticks, 10'000'000 / ticks_per_second_);
}

// The process's own stat line gives its name, resident size, thread count and the CPU time
// of all its threads, ended ones included. Most processes have one thread and most of
// those were idle since the last walk: their main thread's figure is known without a read
// (file opens are most of a sample's cost). A leader that has ended (Z) may have left
// others. A process that ends while it is being read is left out, or keeps the threads
// read so far.
void ProcSource::AddProcess(std::uint32_t pid, DeviceSample& sample) {
    const std::string folder = root_ + "/" + std::to_string(pid);
    ProcStat whole;
    if (!ParseProcStat(ReadFirstLine(folder + "/stat"), whole))
        return;
    const std::string task_dir = folder + "/task/";
    const bool single = whole.threads == 1 && whole.state != 'Z' && whole.state != 'X';
    std::uint64_t leader_ticks = 0;
    ProcStat leader = whole;
    const auto known = leaders_.find(pid);
    if (single && known != leaders_.end() && known->second.start_ticks == whole.start_ticks &&
        known->second.process_ticks == whole.cpu_ticks) {
        leader_ticks = known->second.own_ticks;
    } else {
        if (!ParseProcStat(ReadFirstLine(task_dir + std::to_string(pid) + "/stat"), leader))
            return;
        leader_ticks = leader.cpu_ticks;
    }
    if (single)
        next_leaders_[pid] = {whole.start_ticks, whole.cpu_ticks, leader_ticks};
    PROCESS_ENTRY process{};
    process.process_id = pid;
    process.memory = SaturatedMemorySize(SaturatedProduct(whole.rss_pages, page_size_));
    CopyName(WidenName(whole.comm), process.name);
    sample.processes.push_back(process);
    sample.process_cpu.push_back({pid, whole.start_ticks, CpuTime(whole.cpu_ticks)});
    AddThread(pid, pid, leader, leader_ticks, sample);
    if (single)
        return;
    for (std::uint32_t tid : NumericEntries(task_dir)) {
        ProcStat task;
        if (tid != pid &&
            ParseProcStat(ReadFirstLine(task_dir + std::to_string(tid) + "/stat"), task))
            AddThread(pid, tid, task, task.cpu_ticks, sample);
    }
}

// A thread that has ended but was not yet waited for (a zombie) says so after its name.
void ProcSource::AddThread(std::uint32_t pid, std::uint32_t tid, const ProcStat& stat,
                           std::uint64_t cpu_ticks, DeviceSample& sample) {
    THREAD_ENTRY thread{};
    thread.thread_id = tid;
    thread.process_id = pid;
    thread.cpu_time = CpuTime(cpu_ticks);
    thread.priority = static_cast<std::int32_t>(stat.priority);
    sample.threads.push_back(thread);
    THREAD_NAME_ENTRY name{};
    name.thread_id = tid;
    CopyName(stat.state == 'Z' ? WidenName(stat.comm) + ZOMBIE_SUFFIX : WidenName(stat.comm),
             name.name);
    names_.push_back(name);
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
    if (!walked_) {
        DeviceSample ignored;
        Walk(ignored);
    }
    return names_;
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
