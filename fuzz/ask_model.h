/*
 * Walks the processes of a device and their threads, reading the figures and name of each and
 * storing the sum where the optimiser must keep it.
 */
#pragma once
// Asks the model everything a view would, so that a fuzzer reaches the figures' code.
#include "agent/device.h"
#include "model/process.h"

#include <string>

// Volatile, so the stores, and with them the calls that feed them, cannot be dropped as unused.
inline volatile float fuzz_sink;

inline void AskModel(const DEVICE& device) {
    for (int i = 0; i < device.GetProcessCount(false); ++i) {
        const PROCESS& process = *device.GetProcess(i);
        fuzz_sink = process.GetCpu(false) + process.GetCpu(true) + float(process.GetMemory()) +
                    float(std::char_traits<char16_t>::length(process.GetName()));
        for (int t = 0; t < process.threads.GetCount(); ++t) {
            const THREAD& thread = *process.threads.GetThread(t);
            fuzz_sink = thread.GetCpu(false) + thread.GetCpu(true) + float(thread.GetPriority()) +
                        float(std::char_traits<char16_t>::length(thread.name));
        }
    }
}
