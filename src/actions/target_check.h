#pragma once
// The check made right before a command is sent: its target must appear, with the
// same identifier and name (a thread: under the same process), in the newest process
// (thread) record the agent sent. A tick that brought the memory record but not yet
// the process record still counts as the old record's.
#include "actions/action.h"

#include <string>

class DEVICE;
class PROCESS;
class THREAD;

struct TARGET_CHECK {
    PROCESS* process = nullptr; // set when the target may be acted on
    THREAD* thread = nullptr;   // set too for a thread target
    std::u16string refusal;     // why not, in words; empty when it may
};

TARGET_CHECK CheckTarget(const DEVICE& device, const ACTION_TARGET& target);

// "calc.exe [pid:1234]", "thread worker [tid:7] of calc.exe [pid:1234]".
std::u16string DescribeTarget(const ACTION_TARGET& target);
