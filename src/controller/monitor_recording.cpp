// The end of the monitor's recordings: report and findings with the window's setting;
// the replay of a capture through its recorder.
#include "controller/monitor.h"

#include "controller/replay.h"
#include "report/recording_report.h"

bool MONITOR::FinishRecording(const CLOSED_RECORDING& recording) {
    return WriteRecordingReport(recording, this, m_redCpu);
}

int MONITOR::ReplayCapture(const STRING& path, STRING& out_folder, REPLAY_END* end) {
    return ::ReplayCapture(*this, path, m_history, out_folder, end);
}
