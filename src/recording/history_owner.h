#pragma once
#include "base/string16.h"
#include "recording/progress.h"
#include <cstdint>
#include <memory>
#include <string>

struct CLOSED_RECORDING;

// What the recorder, the report and the capture replay need from the window that
// owns them.
class HISTORY_OWNER {
public:
    virtual ~HISTORY_OWNER() = default;

    // A progress display for one piece of long work, closed when released; null when
    // it can't be shown (the work is then not done).
    virtual std::unique_ptr<PROGRESS> OpenProgress() = 0;
    // Tells the user of a failure, in a box captioned "Error" with a warning icon.
    virtual void ShowError(const STRING& text) = 0;
    // Makes what a closed recording yields beside its logs (the report, the findings);
    // true when the report was written. HISTORY::Close calls it once the logs are merged.
    virtual bool FinishRecording(const CLOSED_RECORDING& recording) = 0;

    // Ticks per minute of recording; the queues hold m_historyLength * 60 items.
    std::int32_t m_historyLength = 60;
    // Why the findings of the last finished recording could not be made; empty when they
    // were (the report then says so in its Findings section).
    std::string findings_failure;
};
