#pragma once
// What a row of the process table stands for, independent of where the row is: the
// table is re-sorted and refilled every tick, so a selection kept as row numbers would
// slide onto other processes.
#include "agent/device.h"
#include "model/process.h"
#include <cstdint>
#include <functional>

// A process's name as a number: another program that takes a known pid is another row,
// live and in a moment rebuilt from the look-back data alike.
inline std::uint64_t ProgramOfName(const char16_t* name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (; *name; ++name)
        hash = (hash ^ *name) * 1099511628211ull;
    return hash;
}

struct ROW_IDENTITY {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0; // 0 for a process row
    bool thread = false;
    std::uint64_t program = 0; // ProgramOfName of the process

    bool operator==(const ROW_IDENTITY&) const = default;
};

inline ROW_IDENTITY IdentityOfRow(const EXECOBJ& row) {
    if (row.kind == EXECOBJ_THREAD) {
        const auto& thread = static_cast<const THREAD&>(row);
        if (!thread.process)
            return {0, thread.GetThreadId(), true, 0};
        return {thread.process->GetProcessId(), thread.GetThreadId(), true,
                ProgramOfName(thread.process->GetName())};
    }
    const auto& process = static_cast<const PROCESS&>(row);
    return {process.GetProcessId(), 0, false, ProgramOfName(process.GetName())};
}

// The process of a row on `device`, also when it has ended since (another program took
// its pid); null when the device has none.
inline PROCESS* ProcessOfRow(const DEVICE& device, const ROW_IDENTITY& id) {
    PROCESS* process = device.FindProcess(id.pid);
    if (process && ProgramOfName(process->GetName()) == id.program)
        return process;
    for (PROCESS* ended : device.ended_processes)
        if (ended->GetProcessId() == id.pid && ProgramOfName(ended->GetName()) == id.program)
            return ended;
    return nullptr;
}

struct ROW_IDENTITY_HASH {
    std::size_t operator()(const ROW_IDENTITY& id) const {
        return std::hash<std::uint64_t>()((std::uint64_t(id.pid) << 32) ^ id.tid ^
                                          (id.thread ? 0x8000'0000'0000'0000ull : 0) ^ id.program);
    }
};
