// Command records: each built byte by byte in a local buffer and sent in one call.
#include "agent/device.h"

#include "model/process.h"

namespace {

// A plain command is a bare header; its single argument, if it has one, travels in the header's
// value.
constexpr std::size_t kCommandSize = RECORD_HEADER_SIZE;

// The length counts the header itself as well as what follows it.
void PutHeader(std::uint8_t* record, std::uint32_t type, std::size_t length, std::uint32_t value) {
    EncodeHeader(record, RECORD_HEADER{type, static_cast<std::int32_t>(length), value});
}

} // namespace

int DEVICE::SendCommand(std::uint32_t type, std::uint32_t value) {
    std::uint8_t record[kCommandSize];
    PutHeader(record, type, kCommandSize, value);
    // Commands go to the socket even when SetReceiveSource has replaced the reading side.
    return SocketSend(socket, record, static_cast<int>(kCommandSize));
}

int DEVICE::RequestThreadNames() {
    return SendCommand(REC_REQUEST_THREAD_NAMES, 1);
}

int DEVICE::SendDisconnect() {
    return SendCommand(REC_DISCONNECT, 0);
}

int DEVICE::RequestSample() {
    return SendCommand(REC_REQUEST_SAMPLE, 0);
}

int DEVICE::SetMemoryReporting(bool on) {
    return SendCommand(REC_SET_MEMORY_REPORTING, on ? 1 : 0);
}

int DEVICE::KillProcess(const PROCESS* process) {
    // Null sends nothing and gives -1. The model is left alone: the process stays listed after the
    // command is sent.
    return process ? SendCommand(REC_KILL_PROCESS, process->GetProcessId()) : -1;
}

// The path is cut to 1023 units so that the record always carries its terminator.
int DEVICE::StartProcess(const char16_t* path) {
    // The whole fixed-size record is sent whatever the path's length, so the zero fill supplies
    // both the terminator and the padding.
    std::uint8_t record[START_PROCESS_RECORD_SIZE] = {};
    PutHeader(record, REC_START_PROCESS, START_PROCESS_RECORD_SIZE, 0);
    // A null path sends an empty one. Units take two bytes after the header, so unit 5 is written
    // at offset 12 + 10 = 22.
    for (int i = 0; path && i < START_PATH_UNITS - 1 && path[i] != 0; ++i)
        WriteU16(record + RECORD_HEADER_SIZE + 2 * i, path[i]);
    return SocketSend(socket, record, static_cast<int>(START_PROCESS_RECORD_SIZE));
}

int DEVICE::CloneProcess(const PROCESS* process) {
    return process ? SendCommand(REC_CLONE_PROCESS, process->GetProcessId()) : -1;
}

int DEVICE::RestartProcess(const PROCESS* process) {
    return process ? SendCommand(REC_RESTART_PROCESS, process->GetProcessId()) : -1;
}

int DEVICE::KillThread(const THREAD* thread) {
    return thread ? SendCommand(REC_KILL_THREAD, thread->GetThreadId()) : -1;
}

int DEVICE::SuspendThread(THREAD* thread) {
    if (!thread)
        return -1;
    int result = SendCommand(REC_SUSPEND_THREAD, thread->GetThreadId());
    if (result > 0) {
        thread->suspended = 1;
        ++mark_generation;
    }
    return result;
}

int DEVICE::ResumeThread(THREAD* thread) {
    if (!thread)
        return -1;
    int result = SendCommand(REC_RESUME_THREAD, thread->GetThreadId());
    if (result > 0) {
        thread->suspended = 0;
        ++mark_generation;
    }
    return result;
}

int DEVICE::SetThreadPriority(std::uint32_t thread_id, std::int32_t priority) {
    std::uint8_t record[SET_THREAD_PRIORITY_RECORD_SIZE];
    // The header's value carries the thread identifier, so only the priority needs room after the
    // header.
    PutHeader(record, REC_SET_THREAD_PRIORITY, SET_THREAD_PRIORITY_RECORD_SIZE, thread_id);
    // The cast keeps the bit pattern, so a priority of -2 is written as 0xFFFFFFFE.
    WriteU32(record + 12, static_cast<std::uint32_t>(priority));
    return SocketSend(socket, record, static_cast<int>(SET_THREAD_PRIORITY_RECORD_SIZE));
}

int DEVICE::ResetDevice() {
    return SendCommand(REC_RESET_DEVICE, 0);
}

int DEVICE::RestartAgent() {
    return SendCommand(REC_RESTART_AGENT, 0);
}

int DEVICE::RestartAgentWithSettings(std::int32_t priority, std::int32_t capture,
                                     std::int32_t interval_ms) {
    std::uint8_t record[RESTART_WITH_SETTINGS_RECORD_SIZE];
    // The header's value is 0 here; the three settings follow the header in the order priority,
    // capture, interval, four bytes each, and must keep these offsets.
    PutHeader(record, REC_RESTART_AGENT_WITH_SETTINGS, RESTART_WITH_SETTINGS_RECORD_SIZE, 0);
    WriteU32(record + 12, static_cast<std::uint32_t>(priority));
    WriteU32(record + 16, static_cast<std::uint32_t>(capture));
    WriteU32(record + 20, static_cast<std::uint32_t>(interval_ms));
    return SocketSend(socket, record, static_cast<int>(RESTART_WITH_SETTINGS_RECORD_SIZE));
}
