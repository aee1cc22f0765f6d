#pragma once
// Snapshot export: the process table of a device as a tab-separated UTF-16 file.
#include "base/filetime.h"
#include "base/string16.h"

class DEVICE;
class FILEIO;

// "snapshot[YYYY-MM-DD--hh-mm-ss-mmm].csv" of a UTC moment (relative name).
void SnapshotFileName(const SYSTEMTIME& utc, STRING& out);

// Writes the header and one group per process (a lone LF, the process line, its thread
// lines) in the device's process order. `device` null writes nothing. The memory column
// holds the process's bytes only with `show_memory`; otherwise "-".
void WriteSnapshot(FILEIO& file, const DEVICE* device, float overall_cpu, bool show_memory);
