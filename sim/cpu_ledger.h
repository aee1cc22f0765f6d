#pragma once
// Clients know no CPU time but that of the threads they are sent, added up per process and
// over the device. Time of threads that ended, and of processes that began and ended
// between two samples, would be lost; the ledger carries it in entries of their own:
//   - per process, a thread "(ended threads)" (identifier ENDED_THREADS_ID_BIT | process id)
//     holding what the whole process used beyond the threads listed;
//   - one process "(ended processes)" (identifier 0) with one thread of the same name and
//     identifier ENDED_THREADS_ID_BIT, holding what the device's processors were busy
//     beyond every process listed.
// A thread that ends is sent once more with its last figure, so that a client that keeps
// the last interval of a thread no longer sent adds nothing for it.
// The figures depend on what the reader was sent before: one ledger per reader (a
// connection, a capture file), handed every sample it is sent.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "device_source.h"

// Above every Linux thread id (pid_max is at most 2^22) and below 2^31, so that clients
// that show identifiers as signed numbers show it as it is.
inline constexpr std::uint32_t ENDED_THREADS_ID_BIT = 0x40000000u;
inline constexpr std::uint32_t ENDED_PROCESSES_ID = 0;
inline constexpr char16_t ENDED_THREADS_NAME[] = u"(ended threads)";
inline constexpr char16_t ENDED_PROCESSES_NAME[] = u"(ended processes)";

class CpuLedger {
public:
    // Adds the entries above to a sample (nothing for a source without whole-process and
    // device figures).
    void Complete(DeviceSample& sample);
    // The names of the entries the newest Complete added.
    const std::vector<THREAD_NAME_ENTRY>& Names() const { return names_; }

private:
    struct Reported {
        std::uint64_t cpu_time = 0;
        std::int32_t priority = 0;
    };
    // What a carried counter has taken in, and what it owes when its source fell behind
    // what the listed threads were given (the kernel rounds each figure on its own).
    struct Counter {
        std::uint64_t value = 0;
        std::uint64_t owed = 0;
        // Adds `gain` less `given`, paying off what is owed first. Returns what it grew by.
        std::uint64_t Add(std::uint64_t gain, std::uint64_t given);
    };
    struct ProcessBook {
        std::uint64_t start = 0;
        std::uint64_t cpu_time = 0;
        std::unordered_map<std::uint32_t, Reported> threads;
        Counter ended;
        bool shown = false;
    };

    void AddName(std::uint32_t thread_id, const char16_t* name);

    std::unordered_map<std::uint32_t, ProcessBook> books_;
    bool has_busy_ = false;
    std::uint64_t busy_ = 0;
    Counter unlisted_;
    std::vector<THREAD_NAME_ENTRY> names_;
};
