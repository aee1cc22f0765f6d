/*
 * Reads a capture step by step into a device, logs the device into the history after each step
 * that returns a positive value, and closes the history at the end. The history is opened before
 * the capture, so every path past that point closes it again: with the device for a report, with
 * null when the user cancels.
 */
#include "controller/replay.h"

#include "agent/capture.h"
#include "agent/device.h"
#include "recording/history.h"
#include "recording/history_owner.h"

#include <memory>

int LoadCapture(HISTORY_OWNER& owner, DEVICE& device, const STRING& path, HISTORY& history,
                STRING& out_folder, REPLAY_END* end) {
    REPLAY_END unused_end;
    REPLAY_END& ended = end ? *end : unused_end;
    // Reset before the first return, so that a caller's struct holds no result of an earlier
    // replay even when there is no progress display.
    ended = REPLAY_END();
    std::unique_ptr<PROGRESS> progress = owner.OpenProgress();
    if (!progress)
        return 0;
    STRING text;
    text.Format(u"Loading \"%s\". Please wait...", path);
    progress->SetText(text);

    history.Open(path.GetText());
    history.KeepRowFilesOpen();
    CAPTURE capture;
    STRING error;
    if (capture.Open(path, device, error)) {
        for (;;) {
            const int step = capture.Step(device, error);
            if (step > 0) {
                history.LogSample(&device, &owner);
                ++ended.steps;
            } else if (step < 0) {
                ended.early = true;
                if (error.GetLength() > 0)
                    owner.ShowError(error);
                else
                    ended.damage.Format(u"The capture file is %s. Steps replayed: %i.",
                                        capture.Damage(), ended.steps);
            }
            progress->SetPosition(capture.Position());
            progress->PumpOneEvent();
            if (progress->IsCancelled()) {
                // No report; the recording is dropped so the recorder is free again.
                STRING unused;
                history.Close(nullptr, unused, &owner);
                return 0;
            }
            // A step of 0 logs nothing and the loop goes on; a negative one ends it but still
            // leads to the report below.
            if (capture.AtEnd() || step < 0)
                break;
        }
    } else if (error.GetLength() > 0) {
        owner.ShowError(error);
    }
    progress.reset();
    // Also reached when the capture did not open: the history is then closed without a single
    // logged step.
    return history.Close(&device, out_folder, &owner) ? 1 : 0;
}

int ReplayCapture(HISTORY_OWNER& owner, const STRING& path, HISTORY& history, STRING& out_folder,
                  REPLAY_END* end) {
    DEVICE* device = DEVICE::Create(nullptr, 0, 0);
    const int replayed = LoadCapture(owner, *device, path, history, out_folder, end);
    device->Release();
    return replayed;
}
