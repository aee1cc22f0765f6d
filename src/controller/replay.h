#pragma once
// Replays a capture file (*.vxr) through a socketless DEVICE and the history recorder,
// as a live connection would have recorded it, with the owner's progress display.
#include "base/string16.h"

class DEVICE;
class HISTORY;
class HISTORY_OWNER;

// 1 when the replay ended and the recorder wrote its report (`out_folder` set), else 0.
// Cancelled through the owner's progress display: no report, the recording is
// discarded. A corrupt or cut-off block ends the replay like the end of the file:
// the report holds every step read whole before it.
int LoadCapture(HISTORY_OWNER& owner, DEVICE& device, const STRING& path, HISTORY& history,
                STRING& out_folder);

// LoadCapture into a device of its own, released at the end.
int ReplayCapture(HISTORY_OWNER& owner, const STRING& path, HISTORY& history, STRING& out_folder);
