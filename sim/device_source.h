#pragma once
// Where the agent's figures come from: the simulated device or the machine's /proc.
// The agent asks for samples with the time it stamps them with; a source never reads
// a clock of its own, so tests fix the time.
#include <cstdint>
#include <string>
#include <vector>

#include "agent/records.h"
#include "client_record.h"

// A whole process's CPU time, ended threads included (children it waited for are not).
struct ProcessCpu {
    std::uint32_t process_id = 0;
    std::uint64_t start = 0;    // when it began, to tell a reused identifier apart
    std::uint64_t cpu_time = 0; // 100 ns units
};

struct DeviceSample {
    MEMORY_SAMPLE memory{};
    std::vector<PROCESS_ENTRY> processes;
    std::vector<THREAD_ENTRY> threads;
    // Only from a source that counts every CPU second (the /proc source); a CpuLedger turns
    // them into entries a client adds up. One per process, in the order of `processes`.
    std::vector<ProcessCpu> process_cpu;
    bool has_busy_time = false;
    std::uint64_t busy_time = 0;       // of all processors since boot, 100 ns units
    std::uint64_t cpu_granularity = 0; // the kernel's unit of CPU time, 100 ns units
};

enum class ControlOutcome { kDone, kNoSuchObject, kRefused, kFailed };

struct ControlResult {
    ControlOutcome outcome = ControlOutcome::kDone;
    std::string detail; // for the log: what was done or why not
};

// "done", "ignored", "refused" or "failed", as the log says it.
const char* OutcomeText(ControlOutcome outcome);

// True for the commands that act on the device's processes and threads.
bool IsDeviceControl(std::uint32_t client_record_type);

class DeviceSource {
public:
    virtual ~DeviceSource() = default;
    virtual SYSTEM_INFO SystemInfo() const = 0;
    // The figures at `now` (FILETIME). Times that go backwards take no step back.
    virtual DeviceSample Sample(std::uint64_t now) = 0;
    virtual std::vector<THREAD_NAME_ENTRY> ThreadNames() = 0;
    // One command for which IsDeviceControl is true.
    virtual ControlResult Control(const ClientCommand& command) = 0;
    // The device starts afresh.
    virtual ControlResult Reset() = 0;
    // The agent runs its own threads at this priority from now on.
    virtual void SetAgentPriority(std::int32_t priority) = 0;
};

// Fills a 64-unit name field from text, cut to 63 units (62 rather than split a
// surrogate pair) and terminated.
void CopyName(const std::u16string& text, char16_t (&name)[NAME_UNITS]);
