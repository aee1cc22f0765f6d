// The end of the monitor's recordings: report and findings with the window's setting.
#include "controller/monitor.h"

#include "report/recording_report.h"

bool MONITOR::FinishRecording(const CLOSED_RECORDING& recording) {
    return WriteRecordingReport(recording, this, m_redCpu);
}
