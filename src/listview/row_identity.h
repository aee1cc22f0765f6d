#pragma once
// What a row of the process table stands for, independent of where the row is: the
// table is re-sorted and refilled every tick, so a selection kept as row numbers would
// slide onto other processes.
#include "model/process.h"
#include <cstdint>
#include <functional>

struct ROW_IDENTITY {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0; // 0 for a process row
    bool thread = false;

    bool operator==(const ROW_IDENTITY&) const = default;
};

inline ROW_IDENTITY IdentityOfRow(const EXECOBJ& row) {
    if (row.kind == EXECOBJ_THREAD) {
        const auto& thread = static_cast<const THREAD&>(row);
        return {thread.process ? thread.process->GetProcessId() : 0, thread.GetThreadId(), true};
    }
    return {static_cast<const PROCESS&>(row).GetProcessId(), 0, false};
}

struct ROW_IDENTITY_HASH {
    std::size_t operator()(const ROW_IDENTITY& id) const {
        return std::hash<std::uint64_t>()((std::uint64_t(id.pid) << 32) ^ id.tid ^
                                          (id.thread ? 0x8000'0000'0000'0000ull : 0));
    }
};
