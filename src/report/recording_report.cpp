#include "report/recording_report.h"

#include "agent/device.h"
#include "findings/findings.h"
#include "recording/closed_recording.h"
#include "report/findings_section.h"
#include "report/raphael.h"

#include <string>

bool WriteRecordingReport(const CLOSED_RECORDING& recording, HISTORY_OWNER* owner,
                          int red_cpu_percent) {
    const std::u16string folder(recording.folder.GetText(),
                                static_cast<std::size_t>(recording.folder.GetLength()));
    // The findings judge CPU per processor too; the logs do not hold the count.
    if (recording.device)
        WriteDeviceFile(folder, recording.device->system_info.dwNumberOfProcessors);
    FINDINGS findings;
    std::string error;
    const bool found = FindFolder(folder, red_cpu_percent, findings, error);
    if (owner)
        owner->findings_failure = found ? std::string() : error;
    Raphael report;
    report.index_top = found ? FindingsSection(findings) : FindingsFailureSection(error);
    if (!report.Generate(recording, owner))
        return false;
    // Beside the report, not part of it: a report without it is still whole.
    if (found)
        WriteFindingsJson(folder, findings);
    return true;
}
