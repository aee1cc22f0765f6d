/*
 * Turns a command and its outcome into a log line and a status text, and appends the line to the
 * log file. An empty refusal means the command was sent. ActionLogLine builds the whole line with
 * its line end, so AppendActionLog only has to decide whether the header goes in front.
 */
#include "actions/action_log.h"

#include "actions/target_check.h"
#include "base/field_text.h"
#include "base/fileio.h"
#include "base/id_text.h"
#include "base/number_text.h"
#include "base/string16.h"
#include "base/utf8.h"

namespace {

void AppendId(std::string& out, std::uint32_t id) {
    out += IdText(id);
}

} // namespace

std::string CleanField(std::u16string_view text) {
    // A view need not end in a null, so the text is copied before its bare pointer is passed on;
    // anything after an embedded null is lost.
    const std::u16string terminated(text);
    return EncodeUtf8Text(FieldText(terminated.c_str()));
}

std::u16string ActionValue(const ACTION_REQUEST& request) {
    auto decimal = [](std::int32_t value) {
        const std::string digits = std::to_string(value);
        return std::u16string(digits.begin(), digits.end());
    };
    switch (request.action) {
    case ACTION::SET_THREAD_PRIORITY:
    case ACTION::SET_AGENT_PRIORITY:
        return decimal(request.priority);
    case ACTION::START_PROCESS:
        return request.path;
    case ACTION::RESTART_AGENT_WITH_SETTINGS:
        // Priority 100, capture 1 and interval 500 give "priority=100 capture=1 interval=500".
        return u"priority=" + decimal(request.priority) + u" capture=" + decimal(request.capture) +
               u" interval=" + decimal(request.interval_ms);
    default:
        return {};
    }
}

std::string ActionLogLine(const SYSTEMTIME& time, const ACTION_REQUEST& request,
                          const std::u16string& refusal) {
    const ACTION_TARGET& target = request.target;
    std::string line;
    AppendLogTimeStamp(line, time);
    line += '\t';
    line += ActionName(request.action);
    line += '\t';
    // Only the id is conditional, not the tab after it: a line keeps its eight columns, and an
    // absent process shows as an empty field instead of 0.
    if (target.has_process)
        AppendId(line, target.pid);
    line += '\t';
    line += CleanField(target.process_name);
    line += '\t';
    if (target.has_thread)
        AppendId(line, target.tid);
    line += '\t';
    line += CleanField(target.thread_name);
    line += '\t';
    line += CleanField(ActionValue(request));
    line += '\t';
    line += refusal.empty() ? std::string("sent") : "refused: " + CleanField(refusal);
    line += "\r\n";
    return line;
}

std::u16string ActionStatusText(const ACTION_REQUEST& request, const std::u16string& refusal) {
    if (!refusal.empty())
        return refusal + u"; nothing was sent";
    const std::string name = ActionName(request.action);
    std::u16string text = u"Sent " + std::u16string(name.begin(), name.end());
    const std::u16string value = ActionValue(request);
    if (!value.empty())
        text += u" " + value;
    // A priority of 251 for a thread reads "Sent set-thread-priority 251 to thread worker [tid:7]
    // of calc.exe [pid:1234]"; start-process ends after its path.
    if (request.target.has_process)
        text += u" to " + DescribeTarget(request.target);
    return text;
}

bool AppendActionLog(const STRING& folder, const std::string& line) {
    STRING path;
    path.Format(u"%s%s", folder, kActionLogName);
    FILEIO file;
    if (!file.Open(path.GetText(), FILEIO_READ | FILEIO_WRITE | FILEIO_OPEN_ALWAYS))
        return false;
    char first = 0;
    // Reading one byte tells whether the file already has content; if none comes back, header and
    // line go out in one write.
    std::string bytes = file.Read(&first, 1) == 1 ? line : kActionLogHeader + line;
    // The position is still near the start after that read, so writing without this seek would
    // overwrite older lines.
    if (file.Seek(0, 2) != 1)
        return false;
    return file.Write(bytes.data(), static_cast<std::int32_t>(bytes.size())) ==
           static_cast<std::int32_t>(bytes.size());
}
