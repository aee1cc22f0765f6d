#pragma once
// Owner of a recorder run from the terminal (a replay, a folder finished): progress on
// the terminal, errors on standard error, the report with the configured threshold.
#include "controller/config_file.h"
#include "recording/history_owner.h"
#include "report/recording_report.h"
#include "terminal_progress.h"
#include "terminal_text.h"

#include <cstdio>
#include <memory>

class TERMINAL_OWNER : public HISTORY_OWNER {
public:
    std::unique_ptr<PROGRESS> OpenProgress() override {
        return std::make_unique<TERMINAL_PROGRESS>(stderr);
    }
    void ShowError(const STRING& text) override {
        std::fprintf(stderr, "vexaro-cli: %s\n", TerminalText(text).c_str());
        ++errors_shown;
    }
    bool FinishRecording(const CLOSED_RECORDING& recording) override {
        return WriteRecordingReport(recording, this, ConfiguredRedCpu());
    }

    int errors_shown = 0;
};

// Says on standard error that the findings could not be made, when so; true then.
inline bool TellFindingsFailure(const HISTORY_OWNER& owner) {
    if (owner.findings_failure.empty())
        return false;
    std::fprintf(stderr, "vexaro-cli: no findings could be made: %s\n",
                 TerminalText(owner.findings_failure).c_str());
    return true;
}
