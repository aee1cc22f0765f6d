#pragma once
// The Linux machine the agent runs on, read from /proc: its processes, threads and
// memory. Read-only unless control is allowed; even then only signals and priority
// changes that the agent's own user may make.
#include <cstdint>
#include <string>

#include "device_source.h"

// One line of /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat.
struct ProcStat {
    std::string comm;
    char state = 0;              // R, S, Z...
    std::uint64_t threads = 0;   // of the whole process
    std::uint64_t cpu_ticks = 0; // utime + stime, in clock ticks
    std::int64_t priority = 0;   // the kernel's priority field: 20 + nice for normal tasks
    std::uint64_t rss_pages = 0;
};

// False when the line does not have the fields of a stat line.
bool ParseProcStat(const std::string& line, ProcStat& out);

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
                   DeviceSample& sample);
    ControlResult KillProcess(std::uint32_t pid) const;
    ControlResult SetThreadPriority(std::uint32_t tid, std::int32_t priority) const;

    bool allow_control_;
    std::string root_;
    std::uint64_t ticks_per_second_;
    std::uint32_t page_size_;
    std::vector<THREAD_NAME_ENTRY> names_; // of the newest walk
    bool walked_ = false;
};
