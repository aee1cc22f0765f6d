#pragma once
// The texts shown after every processed tick: Device page, graph labels, column headers.
#include "agent/records.h"
#include "base/string16.h"

struct STATUS_TEXTS {
    STRING summary;        // Device page text 1024: the system summary as given
    STRING memory_and_cpu; // Device page text 1025: memory total, available, used; CPU load
    STRING cpu_label;      // Graphs page label 1030 and header of column 2: "CPU %0.02f%%"
    STRING memory_label;   // Graphs page label 1031 and header of column 4: "Memory %u%%"
};

// `memory` may be null (memory load 0); the three texts come from FormatSystemSummary.
void BuildStatusTexts(float cpu, const MEMORYSTATUS* memory, const STRING& summary,
                      const STRING& total, const STRING& available, STATUS_TEXTS& out);
