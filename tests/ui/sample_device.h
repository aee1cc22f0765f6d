#pragma once
// A device without socket whose model is filled by hand: each Sample() is one agent
// sample, stamped with its time (FILETIME units).
#include "agent/device.h"
#include "agent/record_writer.h"
#include "listview/display_list.h"
#include "model/execobj.h"
#include "ui/process_table_model.h"

#include <string>
#include <vector>

struct SampleProcess {
    std::uint32_t process_id;
    std::u16string name;
    std::uint32_t memory;
};

struct SampleThread {
    std::uint32_t thread_id;
    std::uint32_t process_id;
    std::uint64_t cpu_time;
    std::int32_t priority;
};

class SampleDevice : public ProcessRowSource {
public:
    static constexpr std::uint64_t kSecond = 10'000'000;

    SampleDevice() : device(DEVICE::Create(u"", 0, 0)) {
        device->system_info.dwNumberOfProcessors = 1;
        rows.SetShowThreads(true);
    }
    ~SampleDevice() override {
        rows.RemoveAll();
        device->Release();
    }
    SampleDevice(const SampleDevice&) = delete;
    SampleDevice& operator=(const SampleDevice&) = delete;

    void Sample(std::uint64_t now, const std::vector<SampleProcess>& processes,
                const std::vector<SampleThread>& threads) {
        device->AddMemorySample(MakeMemorySample(now, 40));
        for (const SampleProcess& p : processes)
            device->processes.UpdateProcess(MakeProcessEntry(p.process_id, p.memory, p.name),
                                            device->GetNow(), device);
        for (const SampleThread& t : threads)
            device->processes.UpdateThread(
                MakeThreadEntry(t.thread_id, t.process_id, t.cpu_time, t.priority),
                device->GetNow());
    }

    // Rebuilds the rows from the present processes.
    void ShowRows() {
        rows.RemoveAll();
        for (int i = 0; i < device->GetProcessCount(false); ++i) {
            PROCESS* process = device->GetProcess(i);
            if (process->IsPresent())
                rows.AddProcess(process);
        }
    }

    EXECOBJ* GetDisplayRow(int index) const override {
        return static_cast<EXECOBJ*>(rows.GetAt(index));
    }
    int GetRedCpu() const override { return red_cpu; }

    DEVICE* device;
    DISPLAY_LIST rows;
    int red_cpu = 90;
};
