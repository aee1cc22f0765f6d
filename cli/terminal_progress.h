#pragma once
// Progress of long work (the report, a replay) as one redrawn line on a terminal:
// "text [#####.....]  50%". Off a terminal only the text lines are written.
// Cancelled by a Ctrl-C that comes after the display was opened.
#include "recording/progress.h"
#include <cstdio>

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
