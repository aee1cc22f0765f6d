#pragma once
// Progress of long work (the report, a replay) as one redrawn line on a terminal:
// "text [#####.....]  50%". Off a terminal only the text lines are written.
// Cancelled by a Ctrl-C that comes after the display was opened.
#include "recording/progress.h"
#include <chrono>
#include <cstdio>
#include <string>

class TERMINAL_PROGRESS : public PROGRESS {
public:
    explicit TERMINAL_PROGRESS(std::FILE* stream);
    ~TERMINAL_PROGRESS() override;

    void SetText(const STRING& text) override;
    void SetPosition(int percent) override;
    void PumpOneEvent() override {}
    bool IsCancelled() const override;

    static constexpr int kBarWidth = 40;

private:
    void Draw();

    std::FILE* stream;
    bool terminal;
    bool drawn = false;
    int position = -1;
    int interrupts_at_start;
};

// The state of a recording as one line redrawn on a terminal: the samples so far, the
// time recorded and the age of the last sample. Off a terminal it writes nothing, so
// that a log of standard error holds only the messages. Erased when destroyed.
class RECORDING_PROGRESS_LINE {
public:
    RECORDING_PROGRESS_LINE(std::FILE* stream, bool terminal);
    ~RECORDING_PROGRESS_LINE();
    RECORDING_PROGRESS_LINE(const RECORDING_PROGRESS_LINE&) = delete;
    RECORDING_PROGRESS_LINE& operator=(const RECORDING_PROGRESS_LINE&) = delete;

    using CLOCK = std::chrono::steady_clock;

    // Redraws the line when its text changed; `last_sample` counts once `samples` > 0.
    void Show(long samples, CLOCK::time_point started, CLOCK::time_point last_sample,
              CLOCK::time_point now = CLOCK::now());

private:
    std::FILE* stream;
    bool terminal;
    std::string shown;
};

// "12 samples, 0:00:15 recorded, last sample 1 s ago" (whole seconds); a negative age
// reads "no sample yet".
std::string RecordingProgressText(long samples, double elapsed_seconds,
                                  double last_sample_age_seconds);
