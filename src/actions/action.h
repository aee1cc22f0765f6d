#pragma once
// The commands the client sends to the agent, and what a command aims at, copied when
// the command starts: a later tick may re-sort or replace every row of the table while
// a dialog is open, but cannot change what the command reaches.
#include <cstdint>
#include <string>

class EXECOBJ;

enum class ACTION : std::uint8_t {
    KILL_PROCESS,
    RESTART_PROCESS,
    CLONE_PROCESS,
    START_PROCESS,
    KILL_THREAD,
    SUSPEND_THREAD,
    RESUME_THREAD,
    SET_THREAD_PRIORITY,
    SET_AGENT_PRIORITY,
    RESET_DEVICE,
    RESTART_AGENT,
    RESTART_AGENT_WITH_SETTINGS,
};

// "kill-process", "set-thread-priority", ...: the name in the action log.
const char* ActionName(ACTION action);
// The action is sent to one process, or to one thread, the user chose.
bool TargetsProcess(ACTION action);
bool TargetsThread(ACTION action);

struct ACTION_TARGET {
    std::uint32_t pid = 0;
    std::u16string process_name;
    bool has_process = false;
    std::uint32_t tid = 0;
    std::u16string thread_name;
    bool has_thread = false;
};

// The process of a process row; the thread and its owning process of a thread row.
ACTION_TARGET TargetOfRow(const EXECOBJ& row);

// One command with its target and value, as chosen.
struct ACTION_REQUEST {
    ACTION action = ACTION::KILL_PROCESS;
    ACTION_TARGET target;
    std::int32_t priority = 0; // set-thread-priority, set-agent-priority
    std::u16string path;       // start-process
    std::int32_t capture = 0;  // restart-agent-with-settings, with priority
    std::int32_t interval_ms = 0;
};
