#include "export/device_figures.h"

#include "agent/device.h"
#include "base/utf8.h"
#include "model/process.h"

#include <cmath>
#include <string_view>

namespace {

std::string NameUtf8(const char16_t* units) {
    return EncodeUtf8Text(std::u16string_view(units));
}

// To the hundredth the table shows ("%.02f"); shorter text makes every scrape cheaper.
double Hundredths(double percent) {
    return std::round(percent * 100) / 100;
}

} // namespace

void TakeFigures(const DEVICE& device, bool with_threads, DEVICE_FIGURES& out) {
    out.processes.clear();
    out.threads.clear();
    const MEMORYSTATUS* memory = device.GetMemoryStatus();
    out.has_sample = memory != nullptr;
    if (memory == nullptr)
        return;
    out.memory_load_percent = memory->dwMemoryLoad;
    out.memory_total_bytes = memory->dwTotalPhys;
    out.memory_available_bytes = memory->dwAvailPhys;
    // Present means "in the newest sample", as the process table decides it.
    const std::uint64_t now = device.GetNow();
    double cpu = 0;
    for (int i = 0, n = device.GetProcessCount(false); i < n; ++i) {
        const PROCESS* process = device.GetProcess(i);
        if (process == nullptr || process->GetLastSampleTime() < now)
            continue;
        PROCESS_FIGURES figures;
        figures.pid = process->GetProcessId();
        figures.name = NameUtf8(process->GetName());
        figures.cpu_percent = Hundredths(process->GetCpu(false));
        figures.memory_bytes = process->GetNewestMemory();
        cpu += figures.cpu_percent;
        for (int t = 0, m = process->threads.GetCount(); t < m; ++t) {
            const THREAD* thread = process->threads.GetThread(t);
            if (thread->GetLastSampleTime() < now)
                continue;
            ++figures.threads;
            if (!with_threads)
                continue;
            THREAD_FIGURES& row = out.threads.emplace_back();
            row.pid = figures.pid;
            row.tid = thread->GetThreadId();
            row.name = figures.name;
            row.thread = NameUtf8(thread->name);
            row.cpu_percent = Hundredths(thread->GetCpu(false));
            row.priority = thread->GetPriority();
        }
        out.processes.push_back(std::move(figures));
    }
    out.cpu_percent = cpu > 100 ? 100 : Hundredths(cpu);
}

void MarkAway(DEVICE_FIGURES& figures) {
    const std::string device = std::move(figures.device);
    const std::uint64_t samples = figures.samples_total;
    figures = DEVICE_FIGURES();
    figures.device = device;
    figures.samples_total = samples;
}
