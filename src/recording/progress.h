#pragma once
#include "base/string16.h"
#include <vector>

// What long work (report generation, capture replay) reports through. The GUI shows
// it in its progress dialog; tests and the command-line tool bring their own.
class PROGRESS {
public:
    virtual ~PROGRESS() = default;

    virtual void SetText(const STRING& text) = 0;
    // Percent done, 0..100; a larger value means done.
    virtual void SetPosition(int percent) = 0;
    // Lets at most one pending user event through (a Cancel click among them).
    virtual void PumpOneEvent() = 0;
    virtual bool IsCancelled() const = 0;
};

// Shows nothing and is never cancelled.
class QUIET_PROGRESS : public PROGRESS {
public:
    void SetText(const STRING&) override {}
    void SetPosition(int) override {}
    void PumpOneEvent() override {}
    bool IsCancelled() const override { return false; }
};

// Keeps every text and position it was given; turns cancelled during the
// `cancel_at_pump`-th PumpOneEvent (1-based; 0 never).
class PROGRESS_TRACE : public PROGRESS {
public:
    explicit PROGRESS_TRACE(int cancel_at_pump = 0) : cancel_at(cancel_at_pump) {}

    void SetText(const STRING& text) override { texts.push_back(text); }
    void SetPosition(int percent) override { positions.push_back(percent); }
    void PumpOneEvent() override {
        ++pumps;
        if (pumps == cancel_at)
            cancelled = true;
    }
    bool IsCancelled() const override { return cancelled; }

    std::vector<STRING> texts;
    std::vector<int> positions;
    int pumps = 0;
    int cancel_at;
    bool cancelled = false;
};
