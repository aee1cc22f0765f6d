/*
 * Gives each command its log name, sorts commands by what they aim at, and copies a table row's
 * identity into a target. The target holds ids and strings of its own, so it stays usable after
 * the row is gone.
 */
#include "actions/action.h"

#include "model/process.h"

const char* ActionName(ACTION action) {
    switch (action) {
    case ACTION::KILL_PROCESS:
        return "kill-process";
    case ACTION::RESTART_PROCESS:
        return "restart-process";
    case ACTION::CLONE_PROCESS:
        return "clone-process";
    case ACTION::START_PROCESS:
        return "start-process";
    case ACTION::KILL_THREAD:
        return "kill-thread";
    case ACTION::SUSPEND_THREAD:
        return "suspend-thread";
    case ACTION::RESUME_THREAD:
        return "resume-thread";
    case ACTION::SET_THREAD_PRIORITY:
        return "set-thread-priority";
    case ACTION::SET_AGENT_PRIORITY:
        return "set-agent-priority";
    case ACTION::RESET_DEVICE:
        return "reset-device";
    case ACTION::RESTART_AGENT:
        return "restart-agent";
    case ACTION::RESTART_AGENT_WITH_SETTINGS:
        return "restart-agent-with-settings";
    }
    // Reached only by a value outside the enumeration, since each enumerator has a case above.
    return "";
}

bool TargetsProcess(ACTION action) {
    return action == ACTION::KILL_PROCESS || action == ACTION::RESTART_PROCESS ||
           action == ACTION::CLONE_PROCESS;
}

bool TargetsThread(ACTION action) {
    return action == ACTION::KILL_THREAD || action == ACTION::SUSPEND_THREAD ||
           action == ACTION::RESUME_THREAD || action == ACTION::SET_THREAD_PRIORITY;
}

ACTION_TARGET TargetOfRow(const EXECOBJ& row) {
    ACTION_TARGET target;
    const PROCESS* process = nullptr;
    if (row.kind == EXECOBJ_THREAD) {
        // The cast checks nothing, so `kind` must be right; a row of any other kind is taken for a
        // PROCESS.
        const auto& thread = static_cast<const THREAD&>(row);
        target.tid = thread.GetThreadId();
        target.thread_name = thread.name;
        target.has_thread = true;
        process = thread.process;
    } else {
        process = &static_cast<const PROCESS&>(row);
    }
    // A thread row without an owner leaves has_process false, and CheckTarget refuses such a
    // target.
    if (process) {
        target.pid = process->GetProcessId();
        target.process_name = process->GetName();
        target.has_process = true;
    }
    return target;
}
