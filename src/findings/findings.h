#pragma once
// What a recording means: processes whose memory floor keeps rising, whose thread count
// keeps rising, that restart under a new pid, the processes and threads that eat the CPU
// and the processes that spike. Made from a recording read back (so the same thresholds give the
// same answers for the recorder and for `vexaro-cli findings`), written as findings.json.
#include "findings/recording_reader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

// The thresholds; README.md explains each.
inline constexpr int kDefaultRedCpuPercent = 90;
inline constexpr double kCpuHogAveragePercent = 50;
inline constexpr double kCpuHogShareAboveRedPercent = 20;
inline constexpr int kCpuHogMinSamples = 30;
inline constexpr int kCpuHogTop = 5; // per list: processes, threads
inline constexpr int kTrendMinSamples = 240;
inline constexpr double kTrendMaxPValue = 0.01;
inline constexpr double kMemoryGrowthMinBytes = 1024.0 * 1024.0;
inline constexpr double kMemoryGrowthMinPercent = 10;
// A large process leaks without rising by 10 %: a rise this large, or this fast, counts
// whatever the process's size (with at least kMemoryGrowthMinBytes).
inline constexpr double kMemoryGrowthMinAbsoluteBytes = 2 * 1024.0 * 1024.0;
inline constexpr double kMemoryGrowthMinBytesPerHour = 4 * 1024.0 * 1024.0;
inline constexpr double kThreadGrowthMinThreads = 5;
inline constexpr int kRestartMinCount = 1;
// Short-lived commands (a shell's, a script's) come and go under new pids: only an
// instance that lived this long before it ended counts as one that restarted.
inline constexpr double kRestartMinLifeSeconds = 60;
inline constexpr int kCpuSpikeMinSamples = 5; // in a row, above the red threshold
inline constexpr int kCpuSpikesListed = 10;   // per process, the longest first

inline constexpr const char* kFindingKinds[] = {"memory_growth", "cpu_hog", "restart",
                                                "thread_growth", "cpu_spike"};

struct FINDING {
    std::string kind;
    std::u16string process;
    std::uint32_t pid = 0;
    std::uint32_t instance = 1; // RECORDED_ENTRY's
    bool has_thread = false;
    std::u16string thread;
    std::uint32_t tid = 0;
    std::string summary; // one line, ASCII, without names
    // The kind's figures as findings.json holds them: an object whose keys name their unit.
    nlohmann::ordered_json figures = nlohmann::ordered_json::object();
};

struct FINDINGS {
    int red_cpu_percent = kDefaultRedCpuPercent;
    std::vector<FINDING> list;
    std::vector<std::string> notes; // the recording's notes: what could not be judged
};

// `recording` as ReadRecording gives it (its entries' shapes are used too).
FINDINGS MakeFindings(const RECORDING_DATA& recording, int red_cpu_percent);

// findings.json: {"version": 2, "thresholds": {...}, "findings": [...]}, UTF-8. Version 2
// writes identifiers signed, as the table does; version 1 wrote them unsigned.
inline constexpr int kFindingsJsonVersion = 2;
std::string FindingsJson(const FINDINGS& findings);

// Reads the recording in `folder` (ending with the separator) and makes its findings
// with `red_cpu_percent`, as MakeFindings would, streamed: its memory follows the number of
// entries, not the recording's length. False, with the reason in `error`, when it cannot
// be read.
bool FindFolder(const std::u16string& folder, int red_cpu_percent, FINDINGS& findings,
                std::string& error);

// Writes findings.json into `folder`; false when it cannot be written.
bool WriteFindingsJson(const std::u16string& folder, const FINDINGS& findings);
