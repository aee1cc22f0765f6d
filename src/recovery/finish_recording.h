#pragma once
// Finishes a recording folder that was never closed (the program killed, the power gone,
// a dropped session): merges its row files into the finished logs, as closing would
// have, then makes the report and the findings from the merged logs.
#include "base/string16.h"

#include <string>
#include <vector>

class HISTORY_OWNER;

struct FINISH_OUTCOME {
    bool already_finished = false;  // merged and reported before: nothing was done
    std::vector<std::string> notes; // what could not be recovered, one sentence each
};

// `folder` with or without its trailing separator. True when the report was written
// (or the folder was already finished); false with a one-line reason in `error`.
// The owner's FinishRecording makes the report, as for a recording closed in time.
bool FinishRecordingFolder(const STRING& folder, HISTORY_OWNER& owner, FINISH_OUTCOME& outcome,
                           std::string& error);
