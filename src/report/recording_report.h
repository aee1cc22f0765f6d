#pragma once
// What a closed recording yields beside its logs: the HTML report with its Findings
// section, and findings.json.
#include "findings/findings.h"
#include "recording/history_owner.h"
#include "recording/progress.h"

#include <memory>

struct CLOSED_RECORDING;

// Findings made from the files just merged (as `vexaro-cli findings` reads them) with
// `red_cpu_percent`, then the report with their section on top, then findings.json
// beside it. True when the report was written; progress and cancel go through `owner`
// (null: none).
bool WriteRecordingReport(const CLOSED_RECORDING& recording, HISTORY_OWNER* owner,
                          int red_cpu_percent);

// Finishes recordings with their report, judged by the threshold it was given, and
// shows nothing: for tests, benchmarks and fuzzing.
class QUIET_REPORT_OWNER : public HISTORY_OWNER {
public:
    explicit QUIET_REPORT_OWNER(int red_cpu_percent = kDefaultRedCpuPercent)
        : red_cpu(red_cpu_percent) {}
    std::unique_ptr<PROGRESS> OpenProgress() override { return std::make_unique<QUIET_PROGRESS>(); }
    void ShowError(const STRING&) override {}
    bool FinishRecording(const CLOSED_RECORDING& recording) override {
        return WriteRecordingReport(recording, this, red_cpu);
    }

private:
    int red_cpu;
};
