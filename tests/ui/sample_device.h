#pragma once
// A device without socket whose model is filled by hand: each Sample() is one agent
// sample, stamped with its time (FILETIME units).
#include "../listview/model_builder.h"
#include "listview/display_list.h"
#include "model/process.h"
#include "ui/process_table_model.h"

#include <vector>

using SampleProcess = SAMPLED_PROCESS;
using SampleThread = SAMPLED_THREAD;

class SampleDevice : public ProcessRowSource {
public:
    static constexpr std::uint64_t kSecond = MODEL_BUILDER::kSecond;

    SampleDevice() { rows.SetShowThreads(true); }
    ~SampleDevice() override { rows.RemoveAll(); }
    SampleDevice(const SampleDevice&) = delete;
    SampleDevice& operator=(const SampleDevice&) = delete;

    void Sample(std::uint64_t now, const std::vector<SampleProcess>& processes,
                const std::vector<SampleThread>& threads) {
        model.Sample(now, processes, threads);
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

    MODEL_BUILDER model;
    DEVICE* device = model.device;
    DISPLAY_LIST rows;
    int red_cpu = 90;
};
