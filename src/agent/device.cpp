#include "agent/device.h"

#include "base/string16.h"
#include "model/process.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Dotted-decimal address of a wide text, each unit narrowed to its low byte.
std::uint32_t ParseAddress(const char16_t* text) {
    char narrow[64] = {};
    for (int i = 0; text && i < 63 && text[i] != 0; ++i)
        narrow[i] = static_cast<char>(text[i] & 0xFF);
    return ParseIPv4(narrow);
}

} // namespace

DEVICE* DEVICE::Create(const char16_t* address_text, std::uint16_t port, SOCKET_HANDLE socket) {
    DEVICE* device = new (std::nothrow) DEVICE();
    if (!device)
        throw 0;
    device->address = ParseAddress(address_text);
    device->port = port;
    device->socket = socket;
    device->receive_buffer = new (std::nothrow) std::uint8_t[kReceiveCapacity];
    if (!device->receive_buffer) {
        delete device;
        throw 0;
    }
    device->receive_capacity = kReceiveCapacity;
    device->AddRef();
    return device;
}

DEVICE::~DEVICE() {
    Close();
    delete[] receive_buffer;
}

void DEVICE::SetReceiveSource(RECEIVE_SOURCE source, void* context) {
    receive_source = source;
    receive_context = context;
}

void DEVICE::LimitReceiveCapacity(std::int32_t capacity) {
    if (filled != 0)
        return;
    if (capacity < static_cast<std::int32_t>(RECORD_HEADER_SIZE))
        capacity = static_cast<std::int32_t>(RECORD_HEADER_SIZE);
    receive_capacity = capacity < kReceiveCapacity ? capacity : kReceiveCapacity;
}

void DEVICE::Close() {
    if (socket != 0) {
        SocketClose(socket);
        socket = 0;
    }
    processes.ReleaseAll();
    clock.ForgetNotes();
    thread_count = 0;
    memory_sample_count = 0;
    clock.now = memory_samples[0].now;
    clock.previous = 0;
    consumed = 0;
    filled = 0;
}

int DEVICE::ForgetEndedProcesses() {
    if (!has_process_record)
        return 0;
    if (process_record_time != forget_newest) {
        forget_before = forget_newest;
        forget_newest = process_record_time;
    }
    int forgotten = 0;
    // From the end, so that the indices still to visit stay where they are.
    for (int i = processes.GetCount() - 1; i >= 0; --i) {
        PROCESS* process = processes.GetProcess(i);
        if (process->GetLastSampleTime() >= forget_before)
            continue;
        thread_count -= process->threads.GetCount();
        processes.RemoveAt(i);
        process->Release();
        ++forgotten;
    }
    return forgotten;
}

bool DEVICE::GetNowAsSystemTime(SYSTEMTIME* out) const {
    return FileTimeToSystemTime(GetNow(), out);
}

const MEMORYSTATUS* DEVICE::GetMemoryStatus() const {
    return memory_sample_count ? &memory_samples[memory_sample_count].status : nullptr;
}

namespace {

// A clock step (NTP, a board without a real-time clock setting its time) shows as a sample
// an hour or more after the one before, or before it.
constexpr std::uint64_t kClockStep = std::uint64_t{3600} * 10'000'000;

template <typename Object> void ShiftStamps(Object& object, std::uint64_t delta) {
    for (int i = 0; i <= object.sample_count; ++i)
        object.sample_times[i] += delta;
}

} // namespace

void DEVICE::ShiftSampleTimes(std::uint64_t delta) {
    for (int i = 1; i <= memory_sample_count; ++i)
        memory_samples[i].now += delta;
    for (int i = 0, n = processes.GetCount(); i < n; ++i) {
        PROCESS& process = *processes.GetProcess(i);
        ShiftStamps(process, delta);
        for (int t = 0, m = process.threads.GetCount(); t < m; ++t)
            ShiftStamps(*process.threads.GetThread(t), delta);
    }
    if (clock.previous != 0)
        clock.previous += delta;
    clock.now += delta;
    ++clock_steps;
}

void DEVICE::AddMemorySample(const MEMORY_SAMPLE& sample) {
    // A step of the device's clock counts as one sample with no interval: everything known
    // moves with it, so that averages stay what they were instead of dropping to 0.
    // An agent asked for samples hours apart steps by three of its intervals at the least.
    const std::uint64_t step =
        std::max(kClockStep, std::uint64_t{3} * 10'000 *
                                 static_cast<std::uint64_t>(std::max(agent_interval_ms, 0)));
    if (memory_sample_count > 0 && (sample.now < clock.now || sample.now - clock.now >= step))
        ShiftSampleTimes(sample.now - clock.now);
    if (memory_sample_count == 2)
        memory_samples[1] = memory_samples[2];
    else
        ++memory_sample_count;
    memory_samples[memory_sample_count] = sample;
    if (sample.now != clock.now)
        clock.previous = clock.now;
    clock.now = sample.now;
    ++clock.generation;
}

void DEVICE::SetSystemInfo(const SYSTEM_INFO& info) {
    system_info = info;
    clock.processors = static_cast<std::int32_t>(info.dwNumberOfProcessors);
}

void DEVICE::SetProcessorCount(std::uint32_t count) {
    system_info.dwNumberOfProcessors = count;
    clock.processors = static_cast<std::int32_t>(count);
}

std::int32_t DEVICE::GetProcessCount(bool with_threads) const {
    std::int32_t count = processes.GetCount();
    if (with_threads) {
        for (int i = 0, n = processes.GetCount(); i < n; ++i)
            count += processes.GetProcess(i)->threads.GetCount();
    }
    return count;
}

PROCESS* DEVICE::GetProcess(int index) const {
    return processes.GetProcess(index);
}

PROCESS* DEVICE::FindProcess(std::uint32_t process_id) const {
    return processes.Find(process_id);
}

void DEVICE::SetThreadName(std::uint32_t thread_id, const char16_t* name) {
    for (int i = 0, n = processes.GetCount(); i < n; ++i) {
        if (THREAD* thread = processes.GetProcess(i)->threads.Find(thread_id)) {
            thread->SetName(name);
            ++mark_generation;
            return;
        }
    }
}

int DEVICE_LIST::Compare(const OBJECT* stored, const OBJECT* key) const {
    std::uint32_t a = static_cast<const DEVICE*>(stored)->address;
    std::uint32_t b = static_cast<const DEVICE*>(key)->address;
    return a > b ? 1 : (a < b ? -1 : 0);
}
