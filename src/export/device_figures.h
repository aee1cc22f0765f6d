#pragma once
// What one watched agent shows to a scrape, taken from its DEVICE after each sample so
// that the HTTP threads never touch the model.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using LABELS = std::vector<std::pair<std::string, std::string>>; // name, value; in order given

class DEVICE;

struct PROCESS_FIGURES {
    std::uint32_t pid = 0;
    std::string name; // UTF-8
    double cpu_percent = 0;
    std::uint64_t memory_bytes = 0; // 64 bits for the sum of those left out by --top
    std::uint32_t threads = 0;      // present in the newest sample
    double cpu_seconds = 0;         // since it started: every thread it had, ended ones too
    // The sum of the processes --top leaves out: no pid, named "other".
    bool others = false;
};

struct THREAD_FIGURES {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::string name;   // the process's
    std::string thread; // the thread's own, empty until the agent named it
    double cpu_percent = 0;
    std::int32_t priority = 0;
    double cpu_seconds = 0; // since it started
};

struct DEVICE_FIGURES {
    std::string device; // HOST:PORT as given; empty: no device (a slot left free)
    LABELS labels;      // the agents file's, on every series of the device
    bool up = false;
    // False until the connection's first memory sample: the device series stay absent.
    bool has_sample = false;
    std::uint64_t sample_time = 0; // the newest sample's, device time (FILETIME); 0 before one
    double cpu_percent = 0;        // summed over present processes, capped at 100
    std::uint32_t memory_load_percent = 0;
    std::uint64_t memory_total_bytes = 0;
    std::uint64_t memory_available_bytes = 0;
    // A 32-bit memory figure (the device's or a process's) is at its maximum: the true
    // value is that or more.
    bool memory_saturated = false;
    std::uint64_t samples_total = 0; // over the life of `serve`, across reconnections
    std::uint32_t process_count = 0; // present, --top or not
    std::vector<PROCESS_FIGURES> processes;
    std::vector<THREAD_FIGURES> threads; // only when threads are exported
};

// Replaces everything but `device`, `up` and `samples_total` with what `device` holds now:
// the processes (and, with `with_threads`, threads) present in its newest sample.
void TakeFigures(const DEVICE& device, bool with_threads, DEVICE_FIGURES& out);
// What --top keeps of a device from sample to sample.
struct TOP_STATE {
    std::unordered_map<std::uint32_t, double> cpu_seconds; // by pid, of the previous sample
    double others_cpu_seconds = 0;
};

// Keeps the processes among the `most` highest by CPU or among the `most` highest by
// memory (ties to the lower pid) and their threads; the others become one `others` entry
// holding their CPU, memory and threads summed. Its CPU counter adds what the processes
// left out spent while left out, from their second sample on, so that it never falls as
// processes move in and out.
void KeepTop(DEVICE_FIGURES& figures, std::size_t most, TOP_STATE& state);
// Drops every series but `up`, which becomes 0; the labels stay.
void MarkAway(DEVICE_FIGURES& figures);
