/*
 * Copies a device's newest sample into plain figures for export and cuts them down on request.
 * TakeFigures walks the processes and their threads and fills one DEVICE_FIGURES; KeepTop works on
 * such a result, keeps the leading processes and folds the rest into one row named other; MarkAway
 * clears a result except for device, labels and sample count. KeepTop carries CPU times by pid
 * from one call to the next in TOP_STATE, so each device needs a state of its own.
 */
#include "export/device_figures.h"

#include "agent/device.h"
#include "agent/records.h"
#include "base/utf8.h"
#include "model/process.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>

namespace {

std::string NameUtf8(const char16_t* units) {
    return EncodeUtf8Text(std::u16string_view(units));
}

// To the hundredth the table shows ("%.02f"); shorter text makes every scrape cheaper.
double Hundredths(double percent) {
    // 12.346 becomes 1234.6, is rounded to 1235 and gives 12.35.
    return std::round(percent * 100) / 100;
}

// The agent's CPU times count 100 ns.
double Seconds(std::uint64_t cpu_time) {
    return static_cast<double>(cpu_time) / 1e7;
}

std::uint64_t NewestCpuTime(const THREAD& thread) {
    // `sample_count` is itself the index of the newest sample here, not one past it.
    return thread.samples[thread.sample_count].cpu_time;
}

// The thread tarvik adds to a process to carry the time of its ended threads.
constexpr std::uint32_t kEndedThreadsIdBit = 0x40000000u;

} // namespace

void TakeFigures(const DEVICE& device, bool with_threads, DEVICE_FIGURES& out) {
    out.processes.clear();
    out.threads.clear();
    const MEMORYSTATUS* memory = device.GetMemoryStatus();
    out.has_sample = memory != nullptr;
    // With no memory status only `has_sample` and the two emptied lists are set; the other fields
    // are not written.
    if (memory == nullptr)
        return;
    out.memory_load_percent = memory->dwMemoryLoad;
    out.memory_total_bytes = memory->dwTotalPhys;
    out.memory_available_bytes = memory->dwAvailPhys;
    out.memory_saturated = memory->dwTotalPhys == MEMORY_SIZE_SATURATED ||
                           memory->dwAvailPhys == MEMORY_SIZE_SATURATED;
    // Present means "in the newest sample", as the process table decides it.
    const std::uint64_t now = device.GetNow();
    out.sample_time = now;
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
        out.memory_saturated =
            out.memory_saturated || figures.memory_bytes == MEMORY_SIZE_SATURATED;
        // A process's time since it started: with an agent that carries its ended threads'
        // time in a thread of their own, that of the present threads; else that of every
        // thread it had, so that the counter never falls when a thread ends.
        std::uint64_t present_time = 0;
        std::uint64_t all_time = 0;
        bool carried = false;
        for (int t = 0, m = process->threads.GetCount(); t < m; ++t) {
            const THREAD* thread = process->threads.GetThread(t);
            // Added before the presence test, so ended threads count here and not in present_time.
            // With 5 s in a present thread, 3 s in an ended one and 3 s in the carrying thread,
            // present_time is 8 and all_time 11, which would count the ended one twice.
            all_time += NewestCpuTime(*thread);
            if (thread->GetLastSampleTime() < now)
                continue;
            present_time += NewestCpuTime(*thread);
            carried = carried || thread->GetThreadId() == (kEndedThreadsIdBit | figures.pid);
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
            row.cpu_seconds = Seconds(NewestCpuTime(*thread));
        }
        figures.cpu_seconds = Seconds(carried ? present_time : all_time);
        out.processes.push_back(std::move(figures));
    }
    out.cpu_percent = cpu > 100 ? 100 : Hundredths(cpu);
    out.process_count = static_cast<std::uint32_t>(out.processes.size());
}

void KeepTop(DEVICE_FIGURES& figures, std::size_t most, TOP_STATE& state) {
    std::vector<PROCESS_FIGURES>& processes = figures.processes;
    std::vector<std::size_t> order(processes.size());
    std::vector<bool> kept(processes.size(), false);
    const std::size_t first = std::min(most, order.size());
    // Sorts indices, so the processes keep their own order. Equal values go to the lower pid,
    // which keeps the choice steady among idle processes at 0. Both runs mark into `kept`, so with
    // `most` 10 and enough processes between 10 and 20 stay.
    auto mark = [&](auto higher) {
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(first),
                          order.end(), [&](std::size_t a, std::size_t b) {
                              return higher(processes[a], processes[b]) ||
                                     (!higher(processes[b], processes[a]) &&
                                      processes[a].pid < processes[b].pid);
                          });
        for (std::size_t i = 0; i < first; ++i)
            kept[order[i]] = true;
    };
    mark([](const PROCESS_FIGURES& a, const PROCESS_FIGURES& b) {
        return a.cpu_percent > b.cpu_percent;
    });
    mark([](const PROCESS_FIGURES& a, const PROCESS_FIGURES& b) {
        return a.memory_bytes > b.memory_bytes;
    });
    PROCESS_FIGURES others;
    others.name = "other";
    others.others = true;
    std::unordered_map<std::uint32_t, double> seconds;
    seconds.reserve(processes.size());
    std::vector<std::uint32_t> left_out;
    std::size_t keep = 0;
    for (std::size_t i = 0; i < processes.size(); ++i) {
        PROCESS_FIGURES& p = processes[i];
        // Stored for kept processes too: one that drops out of the top next time then adds only
        // its growth since now.
        seconds[p.pid] = p.cpu_seconds;
        if (kept[i]) {
            // Moves the kept ones forward in place; `keep` never passes i, so no unread entry is
            // overwritten, and the test avoids a move onto itself.
            if (keep != i)
                processes[keep] = std::move(p);
            ++keep;
            continue;
        }
        others.cpu_percent += p.cpu_percent;
        others.memory_bytes += p.memory_bytes;
        others.threads += p.threads;
        // Adds growth only: 10 s before and 12.5 s now add 2.5. A pid not seen last time adds
        // nothing, and a pid reused with a smaller time adds 0, so the counter never falls.
        if (const auto before = state.cpu_seconds.find(p.pid); before != state.cpu_seconds.end())
            state.others_cpu_seconds += std::max(0.0, p.cpu_seconds - before->second);
        left_out.push_back(p.pid);
    }
    processes.resize(keep);
    others.cpu_percent = Hundredths(others.cpu_percent);
    others.cpu_seconds = state.others_cpu_seconds;
    // Added even when nothing was left out, so the row and its counter do not come and go.
    processes.push_back(std::move(others));
    state.cpu_seconds = std::move(seconds);
    if (left_out.empty())
        return;
    // Sorted for the binary search; threads of the folded processes go, since their pid has no row
    // any more.
    std::sort(left_out.begin(), left_out.end());
    std::erase_if(figures.threads, [&](const THREAD_FIGURES& t) {
        return std::binary_search(left_out.begin(), left_out.end(), t.pid);
    });
}

// The kept members are saved first because the assignment resets the whole struct; no figure of
// the last sample stays, while `samples_total` goes on from its old value.
void MarkAway(DEVICE_FIGURES& figures) {
    std::string device = std::move(figures.device);
    LABELS labels = std::move(figures.labels);
    const std::uint64_t samples = figures.samples_total;
    figures = DEVICE_FIGURES();
    figures.device = std::move(device);
    figures.labels = std::move(labels);
    figures.samples_total = samples;
}
