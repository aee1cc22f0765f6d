#pragma once
// The Linux machine the agent runs on, read from /proc: its processes, threads and
// memory. Read-only unless control is allowed; even then only signals and priority
// changes that the agent's own user may make.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "device_source.h"

// One line of /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat.
struct ProcStat {
    std::string comm;
    char state = 0;              // R, S, Z...
    std::uint64_t threads = 0;   // of the whole process
    std::uint64_t cpu_ticks = 0; // utime + stime, in clock ticks
    std::int64_t priority = 0;   // the kernel's priority field: 20 + nice for normal tasks
    std::uint64_t rss_pages = 0;
    std::uint64_t start_ticks = 0; // since boot
};

// False when the line does not have the fields of a stat line.
bool ParseProcStat(const std::string& line, ProcStat& out);

// A name as the kernel keeps it (bytes, mostly UTF-8) in the protocol's 16-bit text: each
// stray byte and each broken or forbidden sequence becomes one U+FFFD; a sequence cut off
// at the end (the kernel keeps 15 bytes of a name) is left out.
std::u16string WidenName(const std::string& text);

inline constexpr char16_t ZOMBIE_SUFFIX[] = u" (zombie)";

class ProcSource : public DeviceSource {
public:
    explicit ProcSource(bool allow_control, std::string root = "/proc");

    SYSTEM_INFO SystemInfo() const override;
    DeviceSample Sample(std::uint64_t now) override;
    // The names as of the newest sample (read with it), so that naming the threads a
    // sample found new reads no file; a walk of its own before the first sample.
    std::vector<THREAD_NAME_ENTRY> ThreadNames() override;
    ControlResult Control(const ClientCommand& command) override;
    ControlResult Reset() override;
    void SetAgentPriority(std::int32_t) override {}

private:
    MEMORY_SAMPLE MemorySample(std::uint64_t now) const;
    void Walk(DeviceSample& sample);
    void AddProcess(std::uint32_t pid, DeviceSample& sample);
    void AddThread(std::uint32_t pid, std::uint32_t tid, const ProcStat& stat,
                   std::uint64_t cpu_ticks, DeviceSample& sample);
    std::uint64_t CpuTime(std::uint64_t ticks) const;
    ControlResult KillProcess(std::uint32_t pid) const;
    ControlResult SetThreadPriority(std::uint32_t tid, std::int32_t priority) const;

    bool allow_control_;
    std::string root_;
    std::uint64_t ticks_per_second_;
    std::uint32_t page_size_;
    std::vector<THREAD_NAME_ENTRY> names_; // of the newest walk
    bool walked_ = false;
    // Single-threaded processes of the newest walk: a process whose whole figure has not
    // grown since has a main thread that has not either, whose stat need not be read.
    struct Leader {
        std::uint64_t start_ticks = 0, process_ticks = 0, own_ticks = 0;
    };
    std::unordered_map<std::uint32_t, Leader> leaders_, next_leaders_;
};
