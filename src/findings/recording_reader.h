#pragma once
// A finished recording folder read back: log.csv (both blocks; logth.csv when the blocks
// were never merged), memory.csv and threads.csv. Rows that share a time stamp (a live
// recording logs one sample in several ticks) make one point, the last row's values
// winning; a folder from before memory.csv and threads.csv gives no memory or thread
// counts and says so in `notes`.
#include <cstdint>
#include <string>
#include <vector>

// One process or thread column. Its values start at `first_point`, the point where its
// column first appears, and run to the last point of the recording.
struct RECORDED_ENTRY {
    std::u16string process; // the name as the log shows it (control characters as spaces)
    std::uint32_t pid = 0;
    bool is_thread = false;
    std::u16string thread;
    std::uint32_t tid = 0;
    std::size_t first_point = 0;
    std::vector<float> cpu; // percent; 0 while absent

    // Process entries of a folder with memory.csv / threads.csv; kAbsent while absent.
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
    std::vector<std::uint32_t> memory;  // bytes
    std::vector<std::uint32_t> threads; // present threads
};

struct RECORDING_DATA {
    // Per point: milliseconds since 1970 and the time stamp as the log writes it.
    std::vector<std::int64_t> times_ms;
    std::vector<std::string> labels;
    std::vector<RECORDED_ENTRY> processes;
    std::vector<RECORDED_ENTRY> threads;
    bool has_memory = false;
    bool has_thread_counts = false;
    std::vector<std::string> notes; // what was left out and why
};

// Reads the recording in `folder` (ending with the path separator). False, with a
// one-line reason in `error`, when log.csv is missing, unreadable, cannot be read to its
// end or holds no row, or when the recording does not fit in memory. A malformed (or not
// wholly readable) memory.csv or threads.csv is left out with a note; a malformed value
// counts as absent.
bool ReadRecording(const std::u16string& folder, RECORDING_DATA& out, std::string& error);

// "YYYY/MM/DD-hh:mm:ss:mmm" as milliseconds since 1970; false when it is not one.
bool ParseLogTimeStamp(std::string_view text, std::int64_t& ms);
