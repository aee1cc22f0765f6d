#pragma once
// A recording's series in OpenMetrics text, each sample at its device time stamp, so that
// `promtool tsdb create-blocks-from openmetrics` turns a recording into Prometheus blocks.
// The families and labels are those `serve` exports, with `recording` (the folder's name)
// in place of `device`.
#include <cstdio>
#include <string>

struct RECORDING_DATA;

// Writes every process (and thread) series of `data` to `file`. A process is present
// where memory.csv has its column filled, or, in a folder without it, from its first
// point on; a process or thread listed twice under one pid and name (a restart) makes one
// series, the newer entry's values winning where both are present. False when writing
// failed.
bool WriteOpenMetrics(const RECORDING_DATA& data, const std::string& recording, std::FILE* file);
