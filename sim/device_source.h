#pragma once
// Where the agent's figures come from: the simulated device or the machine's /proc.
// The agent asks for samples with the time it stamps them with; a source never reads
// a clock of its own, so tests fix the time.
#include <cstdint>
#include <string>
#include <vector>

#include "agent/records.h"
#include "client_record.h"

struct DeviceSample {
    MEMORY_SAMPLE memory{};
    std::vector<PROCESS_ENTRY> processes;
    std::vector<THREAD_ENTRY> threads;
};

enum class ControlOutcome { kDone, kNoSuchObject, kRefused, kFailed };

struct ControlResult {
    ControlOutcome outcome = ControlOutcome::kDone;
    std::string detail; // for the log: what was done or why not
};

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

// Fills a 64-unit name field from text, cut to 63 units and terminated.
void CopyName(const std::u16string& text, char16_t (&name)[NAME_UNITS]);
