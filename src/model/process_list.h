#pragma once
// The device's processes and each process's threads, sorted by descending identifier
// (index 0 holds the largest; identifiers compare unsigned and are unique per list).
// Each list holds the one reference its objects' factories returned.
#include "agent/records.h"
#include "base/sorted_list.h"
#include <cstdint>

struct SAMPLE_CLOCK;
class PROCESS;
class THREAD;

class THREAD_LIST : public SORTED_LIST {
public:
    int Compare(const OBJECT* stored, const OBJECT* key) const override;

    THREAD* Find(std::uint32_t thread_id) const;
    // Find that first tries the neighbours of index `*hint` (samples arrive in the
    // same order every time) and leaves the index found, or -1, in `*hint`.
    THREAD* FindNear(std::uint32_t thread_id, int* hint) const;
    // Find that first tries index `*at` (where the object was last time) and leaves
    // the index found, or -1, in `*at`.
    THREAD* FindAt(std::uint32_t thread_id, int* at) const;
    THREAD* GetThread(int index) const;
    void ClearHistoryMarks();
    // Releases every thread (in index order), then empties the list.
    void ReleaseAll();
};

class PROCESS_LIST : public SORTED_LIST {
public:
    PROCESS_LIST() = default;
    ~PROCESS_LIST() override { ReleaseAll(); }

    int Compare(const OBJECT* stored, const OBJECT* key) const override;

    PROCESS* Find(std::uint32_t process_id) const;
    PROCESS* FindNear(std::uint32_t process_id, int* hint) const; // as THREAD_LIST's
    PROCESS* FindAt(std::uint32_t process_id, int* at) const;     // as THREAD_LIST's
    PROCESS* GetProcess(int index) const;

    // Finds or creates the process of the entry and adds the entry as its newest
    // sample. Null only when a new process could not be inserted (it is released).
    // `hint`, when given, is used and updated as by FindNear.
    PROCESS* UpdateProcess(const PROCESS_ENTRY& entry, std::uint64_t stamp, SAMPLE_CLOCK* clock,
                           int* hint = nullptr);
    // Null when the entry's process is not in the list (the entry is dropped).
    THREAD* UpdateThread(const THREAD_ENTRY& entry, std::uint64_t stamp);

    void ClearHistoryMarks();
    // Clears the marks of the processes only, not of their threads.
    void ClearProcessHistoryMarks();
    // Releases every process (in index order), then empties the list.
    void ReleaseAll();
};
