#pragma once
// A closed recording as its recorder hands it on to be finished: its folder with the
// merged logs, the entries with their series, and the time labels and overall curves.
// The queues' texts are read back once (their files then deleted).
#include "base/list.h"
#include "base/string16.h"

class DATA_QUE;
class DEVICE;

struct CLOSED_RECORDING {
    DEVICE* device;       // the device recorded, for its system figures
    const STRING& folder; // ends with the path separator
    LIST* entries;        // [0] processes, [1] threads: HISTORY_DATA in order of first sight
    DATA_QUE& labels;
    DATA_QUE& cpu;
    DATA_QUE& memory;
};
