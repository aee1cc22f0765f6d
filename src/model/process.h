#pragma once
// One remote process or thread with its first, previous and newest sample, each
// stamped with the device time of the memory sample it arrived with.
#include "agent/records.h"
#include "base/object.h"
#include "model/process_list.h"
#include "model/sample_clock.h"
#include <cstdint>

// Percent of `processors` busy over `elapsed`, in single precision, 0..100. Zero when
// nothing is known yet or the object was not in the device's newest sample (`now`).
inline float CpuPercent(std::int32_t processors, std::uint64_t now, std::uint64_t last_sample_time,
                        std::uint64_t elapsed, std::uint64_t cpu_time) {
    if (processors <= 0 || last_sample_time < now)
        return 0;
    const float d = static_cast<float>(elapsed * static_cast<std::uint64_t>(processors));
    if (d <= 0)
        return 0;
    const float c = static_cast<float>(cpu_time);
    if (c <= 0)
        return 0;
    const float percent = c * 100.0f / d;
    return percent > 100.0f ? 100.0f : percent;
}

// Device time from the first (average) or previous sample to the newest; 0 before a
// second sample.
inline std::uint64_t SampleElapsed(const std::uint64_t (&stamps)[3], std::uint8_t count,
                                   bool average) {
    if (count == 0)
        return 0;
    const std::uint64_t base = average ? stamps[0] : stamps[1];
    return stamps[2] > base ? stamps[2] - base : 0;
}

// Slot rotation shared by processes and threads: slot 0 keeps the creating entry.
template <typename Entry>
void RotateIn(Entry (&samples)[3], std::uint64_t (&stamps)[3], std::uint8_t& count,
              const Entry& entry, std::uint64_t stamp) {
    if (count == 2) {
        samples[1] = samples[2];
        stamps[1] = stamps[2];
    } else {
        ++count;
    }
    samples[count] = entry;
    stamps[count] = stamp;
}

inline constexpr std::uint8_t EXECOBJ_THREAD = 0;
inline constexpr std::uint8_t EXECOBJ_PROCESS = 1;

class EXECOBJ : public OBJECT {
public:
    explicit EXECOBJ(std::uint8_t object_kind) : kind(object_kind) {}

    std::uint8_t kind; // EXECOBJ_PROCESS or EXECOBJ_THREAD
};

// Slots: 0 = the creating entry, 1 = previous, 2 = newest. sample_count (0..2) counts
// the samples added after creation; the newest sample is samples[sample_count].
class PROCESS : public EXECOBJ {
public:
    // Returns the new process holding one reference; throws int 0 when out of memory.
    static PROCESS* Create(const PROCESS_ENTRY& entry, std::uint64_t stamp, SAMPLE_CLOCK* clock);
    ~PROCESS() override; // releases every thread

    // Also takes the entry's name when the process had none.
    void AddSample(const PROCESS_ENTRY& entry, std::uint64_t stamp);
    // The entry names another program than this process: both names are known (not
    // empty) and their units differ. The agent's id was used again by a new process.
    bool IsOtherProgram(const PROCESS_ENTRY& entry) const;
    // Finds or creates the thread of the entry and adds the entry as its newest sample.
    // Null only when a new thread could not be inserted (it is released). `hint`, when
    // given, is used and updated as by THREAD_LIST::FindNear.
    THREAD* UpdateThread(const THREAD_ENTRY& entry, std::uint64_t stamp, int* hint = nullptr);

    // Percent of all processors, 0..100, over the last interval or since first seen.
    float GetCpu(bool average) const;
    // Sum over every thread in `threads`, including threads no longer reported.
    std::uint64_t GetCpuTime(bool average) const;
    std::uint64_t GetElapsedTime(bool average) const;
    std::uint32_t GetMemory() const { return samples[2].memory; }
    // What the newest sample reported, also while GetMemory still reads 0 (first sample).
    std::uint32_t GetNewestMemory() const { return samples[sample_count].memory; }
    std::uint64_t GetLastSampleTime() const { return sample_times[sample_count]; }
    // In the newest sample of its device.
    bool IsPresent() const;
    // IsPresent with the device's newest sample time at hand.
    bool IsPresentAt(std::uint64_t now) const { return GetLastSampleTime() >= now; }

    std::uint32_t GetProcessId() const { return samples[0].process_id; }
    // All the units the agent sent, terminated.
    const char16_t* GetName() const { return name; }

    THREAD_LIST threads;
    PROCESS_ENTRY samples[3] = {};
    SAMPLE_CLOCK* clock = nullptr; // its device's, which outlives its processes
    std::uint64_t sample_times[3] = {};
    // The recorder's: 1 + the position of this process's entry, 0 before it has one.
    std::uint32_t history_entry = 0;
    std::uint8_t history_mark = 0;
    std::uint8_t sample_count = 0;

private:
    PROCESS() : EXECOBJ(EXECOBJ_PROCESS) {}
    char16_t name[NAME_UNITS + 1] = {};
    float ComputeCpu(bool average) const;

    // GetCpu as last computed, with what it depended on. The table, its sort and the
    // recorder each ask for it every tick, and it sums over every thread.
    struct CPU_MEMO {
        float value = 0;
        bool valid = false;
        std::int32_t processors = 0;
        std::uint64_t generation = 0;
        std::uint64_t now = 0;
    };
    mutable CPU_MEMO cpu_memo[2]; // [average]
};

class THREAD : public EXECOBJ {
public:
    // Returns the new thread holding one reference; throws int 0 when out of memory.
    static THREAD* Create(const THREAD_ENTRY& entry, std::uint64_t stamp, PROCESS* process);
    ~THREAD() override;

    void AddSample(const THREAD_ENTRY& entry, std::uint64_t stamp) {
        if (process && process->clock)
            process->clock->NoteSample(process->GetProcessId(), GetThreadId(), sample_count > 0,
                                       GetLastSampleTime(), stamp);
        RotateIn(samples, sample_times, sample_count, entry, stamp);
    }

    float GetCpu(bool average) const;
    std::uint64_t GetCpuTime(bool average) const {
        if (sample_count == 0)
            return 0;
        const std::uint64_t base = average ? samples[0].cpu_time : samples[1].cpu_time;
        return samples[2].cpu_time > base ? samples[2].cpu_time - base : 0;
    }
    std::uint64_t GetElapsedTime(bool average) const {
        return SampleElapsed(sample_times, sample_count, average);
    }
    std::uint64_t GetLastSampleTime() const { return sample_times[sample_count]; }
    std::int32_t GetPriority() const { return samples[sample_count].priority; }
    bool IsPresent() const;
    bool IsPresentAt(std::uint64_t now) const { return GetLastSampleTime() >= now; }
    // GetCpu(false) and IsPresent with the device's processor count and newest sample
    // time at hand: for walks over every thread of a tick.
    float LatestCpu(std::int32_t processors, std::uint64_t now) const {
        return CpuPercent(processors, now, GetLastSampleTime(), GetElapsedTime(false),
                          GetCpuTime(false));
    }

    std::uint32_t GetThreadId() const { return samples[0].thread_id; }
    // Copies at most NAME_UNITS units, up to a 0; `name` stays terminated.
    void SetName(const char16_t* units);

    THREAD_ENTRY samples[3] = {};
    PROCESS* process = nullptr; // not counted: the process outlives its threads
    std::uint64_t sample_times[3] = {};
    std::uint8_t sample_count = 0;
    std::uint8_t suspended = 0;
    std::uint8_t history_mark = 0;
    std::uint32_t history_entry = 0; // as the process's
    char16_t name[NAME_UNITS + 1] = {};

private:
    THREAD() : EXECOBJ(EXECOBJ_THREAD) {}
};

// The lists' FindAt, their likeliest answer (the object at `*at`, where it was found last
// time) checked inline: for walks that look up every object of a sample.
inline PROCESS* FindProcessAt(const PROCESS_LIST& list, std::uint32_t process_id, int* at) {
    auto* process = static_cast<PROCESS*>(list.GetAt(*at));
    return process && process->GetProcessId() == process_id ? process : list.FindAt(process_id, at);
}

inline THREAD* FindThreadAt(const THREAD_LIST& list, std::uint32_t thread_id, int* at) {
    auto* thread = static_cast<THREAD*>(list.GetAt(*at));
    return thread && thread->GetThreadId() == thread_id ? thread : list.FindAt(thread_id, at);
}
