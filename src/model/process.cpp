/*
 * Keeps a process and its threads as three samples each and turns them into CPU figures.
 * UpdateThread finds or creates a thread, rotates the entry in and moves the clock's generation
 * on; GetCpu later sets the threads' summed CPU time against the elapsed time and remembers the
 * answer until the clock changes. A thread reaches the clock through a plain pointer to its
 * process, so the process has to exist as long as its threads.
 */
#include "model/process.h"

#include <algorithm>
#include <new>

namespace {

// With 4 processors, 1000 elapsed and 2000 of CPU time this is 2000 * 100 / (1000 * 4) = 50.
float Percent(const SAMPLE_CLOCK* clock, std::uint64_t last_sample_time, std::uint64_t elapsed,
              std::uint64_t cpu_time) {
    return clock ? CpuPercent(clock->processors, clock->now, last_sample_time, elapsed, cpu_time)
                 : 0;
}

void CopyEntryName(char16_t (&to)[NAME_UNITS + 1], const char16_t* units);
bool SameEntryName(const char16_t (&known)[NAME_UNITS + 1], const char16_t* units);

template <typename Object> Object* OrThrow(Object* object) {
    if (!object)
        throw 0; // out of memory ends the program
    return object;
}

} // namespace

PROCESS* PROCESS::Create(const PROCESS_ENTRY& entry, std::uint64_t stamp, SAMPLE_CLOCK* clock) {
    PROCESS* process = OrThrow(new (std::nothrow) PROCESS());
    process->clock = clock;
    if (clock)
        ++clock->objects_changed;
    process->samples[0] = entry;
    process->sample_times[0] = stamp;
    CopyEntryName(process->name, entry.name);
    process->AddRef();
    return process;
}

PROCESS::~PROCESS() {
    // A thread's destructor reads process->clock, so the threads go while this object is still
    // whole.
    threads.ReleaseAll();
    if (clock)
        ++clock->objects_changed;
}

void PROCESS::AddSample(const PROCESS_ENTRY& entry, std::uint64_t stamp) {
    // Goes before the rotation, which would replace the sample count and last time it is given.
    if (clock)
        clock->NoteSample(GetProcessId(), 0, sample_count > 0, GetLastSampleTime(), stamp);
    // The first sample lands in slot 1 and the second in slot 2; from the third on, slot 2 moves
    // to slot 1 first.
    RotateIn(samples, sample_times, sample_count, entry, stamp);
    // A name that only comes later is the same process's. The creating entry takes it too,
    // as that is where a copy of the model (the look-back data) finds the name.
    if (name[0] == 0 && entry.name[0] != 0) {
        CopyEntryName(name, entry.name);
        std::copy(entry.name, entry.name + NAME_UNITS, samples[0].name);
    }
    if (clock)
        ++clock->generation;
}

bool PROCESS::IsOtherProgram(const PROCESS_ENTRY& entry) const {
    return name[0] != 0 && entry.name[0] != 0 && !SameEntryName(name, entry.name);
}

THREAD* PROCESS::UpdateThread(const THREAD_ENTRY& entry, std::uint64_t stamp, int* hint) {
    THREAD* thread = hint ? threads.FindNear(entry.thread_id, hint) : threads.Find(entry.thread_id);
    if (!thread) {
        // A new thread gets the entry twice: Create puts it in slot 0 and AddSample below in slot
        // 1, so its CPU time and elapsed time stay 0 until the next sample.
        thread = THREAD::Create(entry, stamp, this);
        if (threads.Insert(thread) == 0) {
            thread->Release();
            return nullptr;
        }
    }
    thread->AddSample(entry, stamp);
    // THREAD::AddSample leaves the generation alone, yet the process's figure sums over its
    // threads, so its memo has to lapse here.
    if (clock)
        ++clock->generation;
    return thread;
}

std::uint64_t PROCESS::GetCpuTime(bool average) const {
    std::uint64_t sum = 0;
    for (int i = 0, n = threads.GetCount(); i < n; ++i)
        sum += static_cast<const THREAD*>(threads.GetAt(i))->GetCpuTime(average);
    return sum;
}

std::uint64_t PROCESS::GetElapsedTime(bool average) const {
    return SampleElapsed(sample_times, sample_count, average);
}

float PROCESS::ComputeCpu(bool average) const {
    return Percent(clock, GetLastSampleTime(), GetElapsedTime(average), GetCpuTime(average));
}

float PROCESS::GetCpu(bool average) const {
    if (!clock)
        return ComputeCpu(average);
    CPU_MEMO& memo = cpu_memo[average ? 1 : 0];
    // The clock's now is compared too: when a newer sample arrives without this process, the
    // figure must drop to 0 even if the generation stands still.
    if (!memo.valid || memo.generation != clock->generation || memo.now != clock->now ||
        memo.processors != clock->processors) {
        memo.value = ComputeCpu(average);
        memo.valid = true;
        memo.processors = clock->processors;
        memo.generation = clock->generation;
        memo.now = clock->now;
    }
    return memo.value;
}

bool PROCESS::IsPresent() const {
    return clock && GetLastSampleTime() >= clock->now;
}

THREAD* THREAD::Create(const THREAD_ENTRY& entry, std::uint64_t stamp, PROCESS* process) {
    THREAD* thread = OrThrow(new (std::nothrow) THREAD());
    thread->process = process;
    if (process && process->clock)
        ++process->clock->objects_changed;
    thread->samples[0] = entry;
    thread->sample_times[0] = stamp;
    thread->AddRef();
    return thread;
}

THREAD::~THREAD() {
    if (process && process->clock)
        ++process->clock->objects_changed;
}

float THREAD::GetCpu(bool average) const {
    return Percent(process ? process->clock : nullptr, GetLastSampleTime(), GetElapsedTime(average),
                   GetCpuTime(average));
}

bool THREAD::IsPresent() const {
    const SAMPLE_CLOCK* clock = process ? process->clock : nullptr;
    return clock && GetLastSampleTime() >= clock->now;
}

namespace {

// An entry's name fills its field with no terminator when it is NAME_UNITS long.
void CopyEntryName(char16_t (&to)[NAME_UNITS + 1], const char16_t* units) {
    int i = 0;
    for (; i < NAME_UNITS && units[i] != 0; ++i)
        to[i] = units[i];
    // Zeroes the whole tail, so nothing of a longer earlier name remains and the last element is 0
    // even after NAME_UNITS units.
    for (; i <= NAME_UNITS; ++i)
        to[i] = 0;
}

bool SameEntryName(const char16_t (&known)[NAME_UNITS + 1], const char16_t* units) {
    for (int i = 0; i < NAME_UNITS; ++i) {
        if (known[i] != units[i])
            return false;
        if (units[i] == 0)
            return true;
    }
    // Reached when NAME_UNITS units match without a 0; the entry's field ends there, so only the
    // known name is looked at further.
    return known[NAME_UNITS] == 0;
}

} // namespace

void THREAD::SetName(const char16_t* units) {
    CopyEntryName(name, units);
}
