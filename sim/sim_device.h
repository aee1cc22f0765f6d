#pragma once
// A simulated device: a reproducible set of processes and threads whose CPU times and
// memory move from sample to sample, and which obeys the client's commands.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "device_source.h"
#include "rng.h"

struct SimThread {
    std::uint32_t id = 0;
    std::u16string name;
    std::uint64_t cpu_time = 0; // 100 ns units
    std::int32_t priority = 251;
    double load = 0;       // share of one processor it uses in the current step
    double busy_level = 0; // the share its load keeps returning to
    bool suspended = false;
};

struct SimProcess {
    std::uint32_t id = 0;
    std::u16string name;
    std::uint32_t memory = 0;  // bytes
    double memory_level = 0;   // the memory it keeps returning to, bytes
    std::uint64_t started = 0; // device time of its instance, for --crash-loop
    std::vector<SimThread> threads;
};

struct SimDeviceConfig {
    std::uint64_t seed = 1;
    int processes = 25;
    int threads_per_process = 0; // 0: a varied number per process
    std::uint32_t processors = 2;
    std::int32_t agent_priority = 100;
    // Processes that end, each replaced by a new one of the same name, per second of
    // device time: a busy host's short-lived processes.
    int churn = 0;
    // For demonstrations: one more process, "leaky.exe", whose memory grows this much per
    // hour of device time; and one, "crashy.exe", that ends after this many seconds and
    // comes back at once under a new pid. 0: none.
    std::uint32_t leak_kib_per_hour = 0;
    std::uint32_t crash_loop_seconds = 0;
};

inline constexpr char16_t LEAKING_PROCESS_NAME[] = u"leaky.exe";
inline constexpr char16_t CRASHING_PROCESS_NAME[] = u"crashy.exe";

inline constexpr char16_t AGENT_PROCESS_NAME[] = u"tarvik.exe";

class SimDevice : public DeviceSource {
public:
    explicit SimDevice(const SimDeviceConfig& config);

    SYSTEM_INFO SystemInfo() const override;
    DeviceSample Sample(std::uint64_t now) override;
    std::vector<THREAD_NAME_ENTRY> ThreadNames() override;
    ControlResult Control(const ClientCommand& command) override;
    ControlResult Reset() override;
    void SetAgentPriority(std::int32_t priority) override;

    const std::vector<SimProcess>& Processes() const { return processes_; }
    const SimProcess* FindProcess(std::uint32_t id) const;
    const SimThread* FindThread(std::uint32_t id) const;
    std::uint32_t TotalPhys() const { return kTotalPhys; }

private:
    static constexpr std::uint32_t kTotalPhys = 256u << 20;
    static constexpr std::uint32_t kTotalVirtual = 32u << 20;

    std::vector<std::u16string> ProcessNames() const;
    void Populate();
    void StartCpuTimes();
    SimProcess MakeProcess(const std::u16string& name, int thread_count, double busy_level);
    SimThread MakeThread(const std::u16string& process_name, int index, double busy_level);
    std::uint32_t NewId();
    void RenewIds(SimProcess& process, bool reset_cpu);
    void Advance(std::uint64_t now);
    void Churn(std::uint64_t elapsed);
    void CrashLoop(std::uint64_t now);
    void Retire(SimProcess& process);
    void WalkLoads();
    void RunThreads(std::uint64_t elapsed);
    void WalkMemory(std::uint64_t elapsed);
    MEMORY_SAMPLE MemorySample(std::uint64_t now) const;
    SimProcess* Process(std::uint32_t id);
    SimThread* Thread(std::uint32_t id, SimProcess** owner);

    ControlResult KillProcess(std::uint32_t id);
    ControlResult StartProcess(const std::u16string& path);
    ControlResult CloneProcess(std::uint32_t id);
    ControlResult RestartProcess(std::uint32_t id);
    ControlResult KillThread(std::uint32_t id);
    ControlResult SuspendThread(std::uint32_t id, bool suspend);
    ControlResult SetThreadPriority(std::uint32_t id, std::int32_t priority);

    SimDeviceConfig config_;
    Rng rng_;
    std::vector<SimProcess> processes_;
    std::unordered_set<std::uint32_t> issued_ids_;
    double churn_owed_ = 0; // processes to replace, as time passes
    std::size_t churn_next_ = 0;
    std::uint64_t last_now_ = 0;
    bool started_ = false;
    std::uint32_t cache_ = 0;        // memory the device uses beyond its processes
    std::uint32_t virtual_used_ = 0; // of kTotalVirtual
};
