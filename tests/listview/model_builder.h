/*
 * Feeds made-up samples into a real DEVICE, so that tests get PROCESS and THREAD objects with
 * computed loads. Call Sample with growing times, at least twice where loads matter, then take the
 * rows from Present. The pointers belong to the device and must not be used after the builder is
 * gone.
 */
#pragma once
// Builds a device model without a socket: each Sample() is one agent sample (a memory
// sample, then process and thread entries stamped with its time).
#include "agent/device.h"
#include "agent/record_writer.h"
#include "model/process.h"
#include <cstdint>
#include <string>
#include <vector>

struct SAMPLED_PROCESS {
    std::uint32_t process_id;
    std::u16string name;
    std::uint32_t memory;
};

struct SAMPLED_THREAD {
    std::uint32_t thread_id;
    std::uint32_t process_id;
    std::uint64_t cpu_time;
    std::int32_t priority;
};

class MODEL_BUILDER {
public:
    static constexpr std::uint64_t kSecond = 10'000'000; // FILETIME units

    explicit MODEL_BUILDER(std::uint32_t processors = 1) : device(DEVICE::Create(u"", 0, 0)) {
        device->SetProcessorCount(processors);
    }
    ~MODEL_BUILDER() { device->Release(); }
    // A copy would hold the same device pointer and release it a second time.
    MODEL_BUILDER(const MODEL_BUILDER&) = delete;
    MODEL_BUILDER& operator=(const MODEL_BUILDER&) = delete;

    void Sample(std::uint64_t now, const std::vector<SAMPLED_PROCESS>& processes,
                const std::vector<SAMPLED_THREAD>& threads, std::uint32_t memory_load = 40) {
        // The memory sample goes first because it sets the time that GetNow returns for the
        // entries below.
        device->AddMemorySample(MakeMemorySample(now, memory_load));
        for (const SAMPLED_PROCESS& p : processes)
            device->processes.UpdateProcess(MakeProcessEntry(p.process_id, p.memory, p.name),
                                            device->GetNow(), &device->clock);
        for (const SAMPLED_THREAD& t : threads)
            device->processes.UpdateThread(
                MakeThreadEntry(t.thread_id, t.process_id, t.cpu_time, t.priority),
                device->GetNow());
    }

    // Every present process of the device, in device order.
    std::vector<PROCESS*> Present() const {
        std::vector<PROCESS*> present;
        for (int i = 0; i < device->GetProcessCount(false); ++i) {
            PROCESS* process = device->GetProcess(i);
            // A process missing from the latest sample keeps an older time and is left out here,
            // though the device may still list it.
            if (process->GetLastSampleTime() >= device->GetNow())
                present.push_back(process);
        }
        return present;
    }

    DEVICE* device;
};
