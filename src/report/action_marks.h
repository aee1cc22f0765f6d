#pragma once
// The commands of a recording (its actions.csv) as marks on the report's time axis.
#include <cstdint>
#include <string>
#include <vector>

class STRING;

struct ACTION_MARK {
    std::string label; // the time as the report's labels write it
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    bool has_pid = false;
    bool has_tid = false;
    std::u16string title; // the action, its target and outcome
    bool refused = false;
    std::int64_t tick = -1; // the last tick at or before it; -1 before the first
};

// Sets each mark's tick from the recording's time labels, given as the label queue's
// text ("\"2011/11/30\\n09:05:07:042\", ..."), which runs in time order.
void PlaceActionMarks(std::vector<ACTION_MARK>& marks, const std::string& labels);

// The marks of "actions.csv" in `folder` (ending with the separator); none without it.
std::vector<ACTION_MARK> ReadActionMarks(const STRING& folder);

// Marks for the page of a process (tid 0: its own commands) or of one thread.
std::vector<const ACTION_MARK*> MarksOf(const std::vector<ACTION_MARK>& marks, std::uint32_t pid,
                                        std::uint32_t tid);

// A script element defining `marks` as [tick, title, refused] for plot.js; nothing for
// none, so that a page without commands stays as it always was.
std::string MarksScript(const std::vector<const ACTION_MARK*>& marks);
