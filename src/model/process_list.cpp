/*
 * Finds, creates and feeds the process and thread objects of a device by identifier. The three
 * kinds of lookup share one binary search and differ in which index they try first. A miss travels
 * as -1 through GetAt and is expected back as null, which UpdateProcess takes as the cue to create
 * the object. Thread entries are routed through their process, so a sample's processes have to be
 * updated before its threads.
 */
#include "model/process_list.h"

#include "model/process.h"

#include <initializer_list>

namespace {

// Compares instead of subtracting, because an unsigned difference can leave the range of int:
// 3000000000 - 1 would turn negative and rank the larger identifier lower.
int CompareIds(std::uint32_t stored, std::uint32_t key) {
    return stored > key ? 1 : (stored < key ? -1 : 0);
}

// Binary search over a list in descending identifier order; -1 when absent.
template <typename GetId> int IndexOf(const SORTED_LIST& list, std::uint32_t id, GetId get_id) {
    int low = 0;
    int high = list.GetCount() - 1;
    while (low <= high) {
        int middle = low + (high - low) / 2;
        std::uint32_t at = get_id(list.order[middle]->object);
        if (at == id)
            return middle;
        // Larger identifiers sit at lower indexes, so a larger one in the middle puts the match to
        // its right. With 90, 70, 40, 10 and id 40, middle 1 holds 70, low becomes 2, and middle 2
        // is the match.
        if (at > id)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

// IndexOf, trying the two neighbours of `*hint` first; the result goes to `*hint`.
template <typename GetId>
int IndexNear(const SORTED_LIST& list, std::uint32_t id, int* hint, GetId get_id) {
    const int count = list.GetCount();
    // The hint may be stale or the -1 of an earlier miss. From -1, index 0 is tried, -2 is refused
    // by the range check, and the binary search settles the rest.
    for (int candidate : {*hint + 1, *hint - 1}) {
        if (candidate >= 0 && candidate < count && get_id(list.order[candidate]->object) == id)
            return *hint = candidate;
    }
    return *hint = IndexOf(list, id, get_id);
}

// IndexOf, trying index `*at` first; the result goes to `*at`.
template <typename GetId>
int IndexAt(const SORTED_LIST& list, std::uint32_t id, int* at, GetId get_id) {
    if (*at >= 0 && *at < list.GetCount() && get_id(list.order[*at]->object) == id)
        return *at;
    return *at = IndexOf(list, id, get_id);
}

std::uint32_t ThreadIdOf(const OBJECT* object) {
    return static_cast<const THREAD*>(object)->GetThreadId();
}

std::uint32_t ProcessIdOf(const OBJECT* object) {
    return static_cast<const PROCESS*>(object)->GetProcessId();
}

} // namespace

int THREAD_LIST::Compare(const OBJECT* stored, const OBJECT* key) const {
    return CompareIds(ThreadIdOf(stored), ThreadIdOf(key));
}

THREAD* THREAD_LIST::Find(std::uint32_t thread_id) const {
    return GetThread(IndexOf(*this, thread_id, ThreadIdOf));
}

THREAD* THREAD_LIST::FindNear(std::uint32_t thread_id, int* hint) const {
    return GetThread(IndexNear(*this, thread_id, hint, ThreadIdOf));
}

THREAD* THREAD_LIST::FindAt(std::uint32_t thread_id, int* at) const {
    return GetThread(IndexAt(*this, thread_id, at, ThreadIdOf));
}

THREAD* THREAD_LIST::GetThread(int index) const {
    return static_cast<THREAD*>(GetAt(index));
}

void THREAD_LIST::ClearHistoryMarks() {
    for (int i = 0, n = GetCount(); i < n; ++i)
        GetThread(i)->history_mark = 0;
}

void THREAD_LIST::ReleaseAll() {
    // Until RemoveAll the list may point to destroyed objects. Compare and the searches read
    // identifiers through these pointers, so neither may run in between.
    for (int i = 0, n = GetCount(); i < n; ++i)
        GetThread(i)->Release();
    RemoveAll();
}

int PROCESS_LIST::Compare(const OBJECT* stored, const OBJECT* key) const {
    return CompareIds(ProcessIdOf(stored), ProcessIdOf(key));
}

PROCESS* PROCESS_LIST::Find(std::uint32_t process_id) const {
    return GetProcess(IndexOf(*this, process_id, ProcessIdOf));
}

PROCESS* PROCESS_LIST::FindNear(std::uint32_t process_id, int* hint) const {
    return GetProcess(IndexNear(*this, process_id, hint, ProcessIdOf));
}

PROCESS* PROCESS_LIST::FindAt(std::uint32_t process_id, int* at) const {
    return GetProcess(IndexAt(*this, process_id, at, ProcessIdOf));
}

PROCESS* PROCESS_LIST::GetProcess(int index) const {
    return static_cast<PROCESS*>(GetAt(index));
}

PROCESS* PROCESS_LIST::UpdateProcess(const PROCESS_ENTRY& entry, std::uint64_t stamp,
                                     SAMPLE_CLOCK* clock, int* hint) {
    PROCESS* process = hint ? FindNear(entry.process_id, hint) : Find(entry.process_id);
    if (!process) {
        // The entry is stored twice for a new process: as the creating entry in slot 0 and, by
        // AddSample below, in slot 1. Slot 2 stays zero until the next sample.
        process = PROCESS::Create(entry, stamp, clock);
        if (Insert(process) == 0) {
            process->Release();
            return nullptr;
        }
    }
    process->AddSample(entry, stamp);
    return process;
}

THREAD* PROCESS_LIST::UpdateThread(const THREAD_ENTRY& entry, std::uint64_t stamp) {
    PROCESS* process = Find(entry.process_id);
    return process ? process->UpdateThread(entry, stamp) : nullptr;
}

void PROCESS_LIST::ClearHistoryMarks() {
    for (int i = 0, n = GetCount(); i < n; ++i) {
        PROCESS* process = GetProcess(i);
        process->history_mark = 0;
        process->threads.ClearHistoryMarks();
    }
}

void PROCESS_LIST::ClearProcessHistoryMarks() {
    for (int i = 0, n = GetCount(); i < n; ++i)
        GetProcess(i)->history_mark = 0;
}

void PROCESS_LIST::ReleaseAll() {
    for (int i = 0, n = GetCount(); i < n; ++i)
        GetProcess(i)->Release();
    RemoveAll();
}
