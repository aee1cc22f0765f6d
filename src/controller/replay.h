#pragma once
// Replays a capture file (*.vxr) through a socketless DEVICE and the history recorder,
// as a live connection would have recorded it, with the owner's progress display.
#include "base/string16.h"

class DEVICE;
class HISTORY;
class HISTORY_OWNER;

// How a replay ended, for the user: a capture whose end is missing or damaged ends the
// replay early, and the report then holds only the steps read whole before it.
struct REPLAY_END {
    int steps = 0;      // steps that went into the recording
    bool early = false; // ended before the file's end: damaged, cut off, unreadable or
                        // past the device's limits
    // "The capture file is cut off at byte 96: the file ends inside a step. Steps replayed:
    // 9." when damaged or cut off; empty otherwise (a failed read and the device's limits
    // are shown as errors).
    STRING damage;
};

// 1 when the replay ended and the recorder wrote its report (`out_folder` set), else 0.
// Cancelled through the owner's progress display: no report, the recording is
// discarded. `end` (when given) tells how it ended.
int LoadCapture(HISTORY_OWNER& owner, DEVICE& device, const STRING& path, HISTORY& history,
                STRING& out_folder, REPLAY_END* end = nullptr);

// LoadCapture into a device of its own, released at the end.
int ReplayCapture(HISTORY_OWNER& owner, const STRING& path, HISTORY& history, STRING& out_folder,
                  REPLAY_END* end = nullptr);
