#pragma once
// What a client that knows nothing of the agent's carried entries makes of its samples: each
// thread keeps its first, previous and newest figure; a process's CPU over the last interval
// is the sum over every thread it has had, those no longer sent included (they keep their
// last interval); only processes in the newest sample, seen at least twice, count.
#include <cstdint>
#include <map>
#include <set>

#include "device_source.h"

class CpuReader {
public:
    void Read(const DeviceSample& sample) {
        present_.clear();
        for (const PROCESS_ENTRY& p : sample.processes) {
            Process& process = processes_[p.process_id];
            process.samples = process.samples < 2 ? process.samples + 1 : 2;
            present_.insert(p.process_id);
        }
        for (const THREAD_ENTRY& t : sample.threads) {
            auto process = processes_.find(t.process_id);
            if (process == processes_.end())
                continue;
            Thread& thread = process->second.threads[t.thread_id];
            if (thread.samples == 0) {
                thread.previous = t.cpu_time;
                thread.samples = 1;
            } else if (thread.samples == 1) {
                thread.newest = t.cpu_time;
                thread.samples = 2;
            } else {
                thread.previous = thread.newest;
                thread.newest = t.cpu_time;
            }
        }
    }

    // CPU time (100 ns) the client gives the process over the newest interval.
    std::uint64_t ProcessCpu(std::uint32_t pid) const {
        const auto process = processes_.find(pid);
        if (process == processes_.end() || !present_.count(pid) || process->second.samples < 2)
            return 0;
        std::uint64_t sum = 0;
        for (const auto& [tid, t] : process->second.threads)
            sum += t.samples == 2 && t.newest > t.previous ? t.newest - t.previous : 0;
        return sum;
    }

    // The device's CPU time over the newest interval: the sum over the present processes.
    std::uint64_t DeviceCpu() const {
        std::uint64_t sum = 0;
        for (std::uint32_t pid : present_)
            sum += ProcessCpu(pid);
        return sum;
    }

    std::size_t ThreadsOf(std::uint32_t pid) const {
        const auto process = processes_.find(pid);
        return process == processes_.end() ? 0 : process->second.threads.size();
    }

private:
    struct Thread {
        int samples = 0;
        std::uint64_t previous = 0, newest = 0;
    };
    struct Process {
        int samples = 0;
        std::map<std::uint32_t, Thread> threads;
    };
    std::map<std::uint32_t, Process> processes_;
    std::set<std::uint32_t> present_;
};
