// Merging a sample's process and thread entries into the model. Entries of objects
// already known are added where they are found; new objects are collected, checked
// against the device's limits, created, and merged into their lists in one pass.
#include "agent/device.h"

#include "base/string16.h"
#include "model/process.h"

#include <algorithm>
#include <vector>

namespace {

// An entry whose object is not in the model yet.
struct NEW_ENTRY {
    // A thread's: its process. A process's: the process of another program that had its
    // id, or null.
    PROCESS* process;
    std::uint32_t process_id;
    std::uint32_t thread_id;
    std::int32_t index; // in the sample
};

// Descending identifiers, as the lists order them; a repeated object's entries keep
// their order in the sample.
void SortNew(std::vector<NEW_ENTRY>& fresh) {
    std::stable_sort(fresh.begin(), fresh.end(), [](const NEW_ENTRY& a, const NEW_ENTRY& b) {
        if (a.process_id != b.process_id)
            return a.process_id > b.process_id;
        return a.thread_id > b.thread_id;
    });
}

bool SameObject(const NEW_ENTRY& a, const NEW_ENTRY& b) {
    return a.process_id == b.process_id && a.thread_id == b.thread_id;
}

std::int64_t CountObjects(const std::vector<NEW_ENTRY>& sorted) {
    std::int64_t objects = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        objects += i == 0 || !SameObject(sorted[i - 1], sorted[i]);
    return objects;
}

// Puts the created objects into `list` in the order they first appear in the sample,
// as inserting them one by one would have; releases them when that fails.
template <typename Object>
void InsertCreated(SORTED_LIST& list, std::vector<std::pair<std::int32_t, Object*>>& created) {
    std::sort(created.begin(), created.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OBJECT*> objects;
    objects.reserve(created.size());
    for (const auto& item : created)
        objects.push_back(item.second);
    if (!list.InsertNew(objects.data(), static_cast<int>(objects.size())))
        for (OBJECT* object : objects)
            object->Release();
    created.clear();
}

// Hints for `count` entries: those of positions seen before are kept.
int* Places(std::vector<int>& places, std::int32_t count) {
    places.resize(static_cast<std::size_t>(count), -1);
    return places.data();
}

} // namespace

int DEVICE::MergeProcessEntries(const std::uint8_t* entries, std::int32_t count, std::uint64_t now,
                                STRING& error) {
    PROCESS_ENTRY entry;
    int* places = Places(process_places, count);
    sampled.Start(now);
    std::vector<NEW_ENTRY> fresh;
    for (std::int32_t i = 0; i < count; ++i) {
        DecodeProcessEntry(entries + std::size_t(i) * PROCESS_ENTRY_SIZE, entry);
        PROCESS* process = FindProcessAt(processes, entry.process_id, &places[i]);
        if (process && !process->IsOtherProgram(entry)) {
            sampled.processes += process->GetLastSampleTime() != now;
            process->AddSample(entry, now);
        } else
            fresh.push_back({process, entry.process_id, 0, i});
    }
    if (fresh.empty())
        return 0;
    SortNew(fresh);
    const std::int64_t kept =
        processes.GetCount() + static_cast<std::int64_t>(ended_processes.size());
    if (kept + CountObjects(fresh) > kMaxProcesses) {
        error.Format(u"The agent reports more than %i processes, the most one connection keeps",
                     kMaxProcesses);
        return -1;
    }
    std::vector<std::pair<std::int32_t, PROCESS*>> created;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        DecodeProcessEntry(entries + std::size_t(fresh[i].index) * PROCESS_ENTRY_SIZE, entry);
        if (i == 0 || !SameObject(fresh[i - 1], fresh[i])) {
            if (!created.empty() && fresh[i - 1].process)
                ReplaceProcess(fresh[i - 1].process, created);
            created.emplace_back(fresh[i].index, PROCESS::Create(entry, now, &clock));
            ++sampled.processes;
        }
        created.back().second->AddSample(entry, now);
    }
    if (fresh.back().process)
        ReplaceProcess(fresh.back().process, created);
    InsertCreated(processes, created);
    return 0;
}

// The new process takes the old one's place in the list (the same id sorts the same).
void DEVICE::ReplaceProcess(PROCESS* old, std::vector<std::pair<std::int32_t, PROCESS*>>& created) {
    int at = -1;
    processes.FindAt(old->GetProcessId(), &at);
    processes.order[at]->object = created.back().second;
    created.pop_back();
    ended_processes.push_back(old);
    thread_count -= old->threads.GetCount();
    ended_thread_count += old->threads.GetCount();
}

// The agent lists a process's threads together, so its process is looked up once.
int DEVICE::MergeThreadEntries(const std::uint8_t* entries, std::int32_t count, std::uint64_t now,
                               STRING& error) {
    PROCESS* process = nullptr;
    int* places = Places(thread_places, count);
    int* owner_places = Places(thread_owner_places, count);
    THREAD_ENTRY entry;
    std::vector<NEW_ENTRY> fresh;
    sampled.Start(now);
    for (std::int32_t i = 0; i < count; ++i) {
        DecodeThreadEntry(entries + std::size_t(i) * THREAD_ENTRY_SIZE, entry);
        if (!process || process->GetProcessId() != entry.process_id)
            process = FindProcessAt(processes, entry.process_id, &owner_places[i]);
        if (!process)
            continue;
        if (THREAD* thread = FindThreadAt(process->threads, entry.thread_id, &places[i])) {
            sampled.threads += thread->GetLastSampleTime() != now;
            thread->AddSample(entry, now);
            ++clock.generation;
        } else {
            fresh.push_back({process, entry.process_id, entry.thread_id, i});
        }
    }
    if (fresh.empty())
        return 0;
    SortNew(fresh);
    const std::int64_t added = CountObjects(fresh);
    if (thread_count + ended_thread_count + added > kMaxThreads) {
        error.Format(u"The agent reports more than %i threads, the most one connection keeps",
                     kMaxThreads);
        return -1;
    }
    std::vector<std::pair<std::int32_t, THREAD*>> created;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        DecodeThreadEntry(entries + std::size_t(fresh[i].index) * THREAD_ENTRY_SIZE, entry);
        if (i > 0 && fresh[i - 1].process != fresh[i].process)
            InsertCreated(fresh[i - 1].process->threads, created);
        if (i == 0 || !SameObject(fresh[i - 1], fresh[i]))
            created.emplace_back(fresh[i].index, THREAD::Create(entry, now, fresh[i].process));
        created.back().second->AddSample(entry, now);
        ++clock.generation;
    }
    InsertCreated(fresh.back().process->threads, created);
    thread_count += static_cast<std::int32_t>(added);
    sampled.threads += static_cast<std::int32_t>(added);
    return 0;
}
