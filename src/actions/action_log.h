#pragma once
// The record of every command sent or refused: one line each in "actions.csv" in the
// recording folder, UTF-8, tab-separated, and the text of the window's status line.
#include "actions/action.h"
#include "base/filetime.h"

#include <string>

class STRING;

inline constexpr char16_t kActionLogName[] = u"actions.csv";
inline constexpr char kActionLogHeader[] =
    "Time\tAction\tPID\tProcess\tTID\tThread\tValue\tOutcome\r\n";

// The priority, path or settings the command carries; empty when none.
std::u16string ActionValue(const ACTION_REQUEST& request);

// One line of the log with its line end. `time` is the device time of the newest
// sample; `refusal` empty means the command was sent.
std::string ActionLogLine(const SYSTEMTIME& time, const ACTION_REQUEST& request,
                          const std::u16string& refusal);

// What the status line says about it.
std::u16string ActionStatusText(const ACTION_REQUEST& request, const std::u16string& refusal);

// Appends `line` to the log in `folder` (ending with the path separator), writing the
// header first into a new or empty file. False when the file cannot be written.
bool AppendActionLog(const STRING& folder, const std::string& line);

// A field as UTF-8 that cannot break the table: control characters become spaces (as in
// the other tab-separated files) and unpaired surrogates U+FFFD.
std::string CleanField(std::u16string_view text);
