#pragma once
// What the figures of a device's processes and threads depend on, kept current by the
// device that owns it; each process points to its device's clock.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct SAMPLE_CLOCK {
    std::int32_t processors = 0;  // the device's processor count
    std::uint64_t now = 0;        // device time of the newest memory sample; 0 before one
    std::uint64_t previous = 0;   // device time of the sample before it; 0 before one
    std::uint64_t generation = 0; // samples added so far: a figure made from them holds
                                  // while it stays the same
    // Processes and threads made or destroyed so far: an index of them holds (its
    // pointers too) while it stays the same.
    std::uint64_t objects_changed = 0;

    // Asked for by the recorder, which then need not visit every object of a long
    // recording each tick: the objects that got their first sample, and those that came
    // back after missing a whole sample, by id ({pid, 0} for a process), until it takes
    // them.
    bool note_changes = false;
    static constexpr std::size_t kMostNotes = std::size_t{1} << 20;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> first_seen;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> returned;

    // Called before an object's sample at `stamp` goes in; `last` its newest until then
    // (0 for an object that has none but its first).
    void NoteSample(std::uint32_t pid, std::uint32_t tid, bool has_samples, std::uint64_t last,
                    std::uint64_t stamp) {
        if (!note_changes)
            return;
        // Nobody took them (the recording ended): the next taker visits every object.
        if (first_seen.size() + returned.size() >= kMostNotes) {
            ForgetNotes();
            return;
        }
        if (!has_samples)
            first_seen.emplace_back(pid, tid);
        else if (last < previous && last != stamp)
            returned.emplace_back(pid, tid);
    }
    void ForgetNotes() {
        note_changes = false;
        first_seen.clear();
        returned.clear();
    }
};
