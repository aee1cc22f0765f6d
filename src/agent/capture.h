#pragma once
// Replays a capture file (*.vxr) made by the agent on the device through a socketless
// DEVICE and the history recorder, as a live connection would have recorded it.
//
// Layout: blocks, each an i32 little-endian length followed by that many bytes; block 0
// is skipped, block 1 is REC_VERSION_INFO, block 2 REC_THREAD_NAMES, then steps of
// three blocks: REC_MEMORY_SAMPLES, REC_PROCESS_SAMPLES, REC_THREAD_SAMPLES. Blocks are
// known by position; a block's entry count is its record's value (offset 8), its entries
// start at offset 12.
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
