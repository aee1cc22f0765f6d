/*
 * Finds the CPU time that the listed threads don't account for and adds it to the sample as extra
 * entries. Complete compares each process with the book kept from the previous call, charges the
 * surplus to that process's `ended` counter, then charges what is left of the device's busy time
 * to unlisted_. Samples therefore have to come in time order. The books are replaced on each pass,
 * so a process absent from one sample starts afresh if it returns.
 */
#include "cpu_ledger.h"

#include "agent/record_writer.h"

namespace {

// A figure that stepped back counts as no gain; the plain unsigned difference would wrap to a huge
// number.
std::uint64_t Gain(std::uint64_t now, std::uint64_t before) {
    return now > before ? now - before : 0;
}

} // namespace

// The value never falls, so a shortfall is remembered instead. Gain 10 with 12 given leaves 2 owed
// and returns 0; gain 9 with 4 given next time then has 6 due and returns 3.
std::uint64_t CpuLedger::Counter::Add(std::uint64_t gain, std::uint64_t given) {
    const std::uint64_t due = given + owed;
    if (gain <= due) {
        owed = due - gain;
        return 0;
    }
    owed = 0;
    value += gain - due;
    return gain - due;
}

void CpuLedger::AddName(std::uint32_t thread_id, const char16_t* name) {
    THREAD_NAME_ENTRY entry{};
    entry.thread_id = thread_id;
    CopyName(name, entry.name);
    names_.push_back(entry);
}

void CpuLedger::Complete(DeviceSample& sample) {
    names_.clear();
    // The books stay untouched on this path. A sample already completed also ends here, because
    // its added process has no process_cpu entry.
    if (sample.process_cpu.size() != sample.processes.size() || !sample.has_busy_time)
        return;
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> threads_of;
    for (std::size_t i = 0; i < sample.threads.size(); ++i)
        threads_of[sample.threads[i].process_id].push_back(i);

    std::unordered_map<std::uint32_t, ProcessBook> books;
    books.reserve(sample.processes.size());
    std::vector<THREAD_ENTRY> added;
    std::uint64_t given = 0; // what a reader adds over the interval for the processes listed
    for (const ProcessCpu& process : sample.process_cpu) {
        const std::uint32_t pid = process.process_id;
        auto old = books_.find(pid);
        // A process id can be reused; a different start time means another process, which inherits
        // no counters.
        const bool continuing = old != books_.end() && old->second.start == process.start;
        ProcessBook book;
        book.start = process.start;
        book.cpu_time = process.cpu_time;
        std::int32_t priority = 0;
        std::uint64_t listed = 0; // what the threads listed now were given since last time
        for (std::size_t i : threads_of[pid]) {
            const THREAD_ENTRY& t = sample.threads[i];
            if (t.thread_id == pid || book.threads.empty())
                priority = t.priority;
            book.threads[t.thread_id] = {t.cpu_time, t.priority};
            if (!continuing)
                continue;
            const auto before = old->second.threads.find(t.thread_id);
            if (before != old->second.threads.end())
                listed += Gain(t.cpu_time, before->second.cpu_time);
        }
        if (continuing) {
            ProcessBook& was = old->second;
            for (const auto& [tid, last] : was.threads)
                if (!book.threads.count(tid))
                    added.push_back(MakeThreadEntry(tid, pid, last.cpu_time, last.priority));
            book.ended = was.ended;
            book.shown = was.shown;
            // If the process used 100 and its listed threads account for 70, `ended` grows by 30.
            // A thread seen for the first time adds nothing to `listed`, so its time so far lands
            // here as well.
            const std::uint64_t grown =
                book.ended.Add(Gain(process.cpu_time, was.cpu_time), listed);
            // Rounding alone leaves a tick or two per thread; only more shows an entry.
            const std::uint64_t noise = 2 * sample.cpu_granularity * (book.threads.size() + 1);
            // Growth counts as given only if the entry was in the previous sample, since a reader
            // needs an earlier figure to subtract. Otherwise it goes to unlisted_.
            given += listed + (was.shown ? grown : 0);
            book.shown = book.shown || book.ended.value > noise;
        }
        if (book.shown) {
            added.push_back(
                MakeThreadEntry(ENDED_THREADS_ID_BIT | pid, pid, book.ended.value, priority));
            AddName(ENDED_THREADS_ID_BIT | pid, ENDED_THREADS_NAME);
        }
        books.emplace(pid, std::move(book));
    }
    books_ = std::move(books);

    // The first sample only sets the baseline; its entry is still sent, with 0.
    if (has_busy_)
        unlisted_.Add(Gain(sample.busy_time, busy_), given);
    has_busy_ = true;
    busy_ = sample.busy_time;
    PROCESS_ENTRY process{};
    process.process_id = ENDED_PROCESSES_ID;
    CopyName(ENDED_PROCESSES_NAME, process.name);
    sample.processes.push_back(process);
    added.push_back(MakeThreadEntry(ENDED_THREADS_ID_BIT | ENDED_PROCESSES_ID, ENDED_PROCESSES_ID,
                                    unlisted_.value, 0));
    AddName(ENDED_THREADS_ID_BIT | ENDED_PROCESSES_ID, ENDED_PROCESSES_NAME);
    sample.threads.insert(sample.threads.end(), added.begin(), added.end());
}
