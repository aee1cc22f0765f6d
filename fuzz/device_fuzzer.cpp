// Feeds arbitrary agent bytes, in arbitrary receive sizes and ticks, through
// DEVICE::Receive, then asks the model every question the client asks of it.
#include "agent/device.h"
#include "base/string16.h"
#include "fuzz_input.h"
#include "model/process.h"

#include <cstring>

namespace {

struct Feed {
    FuzzControl control;
    std::size_t position = 0;
    std::size_t receives = 0;
    bool tick_over = false;
};

int FeedReceive(void* context, void* buffer, int capacity) {
    Feed& feed = *static_cast<Feed*>(context);
    if (feed.tick_over || feed.position == feed.control.stream_size) {
        feed.tick_over = false;
        return SOCKET_WOULD_BLOCK;
    }
    std::size_t count = feed.control.stream_size - feed.position;
    if (feed.control.chunk_count) {
        std::uint8_t chunk = feed.control.chunks[feed.receives % feed.control.chunk_count];
        count = std::min<std::size_t>(count, (chunk & 0x7F) + 1u);
        feed.tick_over = (chunk & 0x80) != 0;
    }
    count = std::min<std::size_t>(count, static_cast<std::size_t>(capacity));
    std::memcpy(buffer, feed.control.stream + feed.position, count);
    feed.position += count;
    ++feed.receives;
    return static_cast<int>(count);
}

volatile float sink;

void AskThread(const THREAD& thread) {
    sink = thread.GetCpu(false) + thread.GetCpu(true) + float(thread.GetPriority()) +
           float(thread.GetLastSampleTime()) + float(thread.IsPresent()) +
           float(std::char_traits<char16_t>::length(thread.name));
}

void AskModel(const DEVICE& device) {
    for (int i = 0; i < device.GetProcessCount(false); ++i) {
        const PROCESS& process = *device.GetProcess(i);
        sink = process.GetCpu(false) + process.GetCpu(true) + float(process.GetMemory()) +
               float(process.IsPresent()) +
               float(std::char_traits<char16_t>::length(process.GetName()));
        for (int t = 0; t < process.threads.GetCount(); ++t)
            AskThread(*process.threads.GetThread(t));
    }
    sink = float(device.GetProcessCount(true));
    if (const MEMORYSTATUS* status = device.GetMemoryStatus())
        sink = float(status->dwMemoryLoad);
    SYSTEMTIME time;
    sink = float(device.GetNowAsSystemTime(&time));
}

// One device for the whole run: a fresh 5 MiB buffer per input would cost more than
// the decoding. Everything decoding can change is put back as Create leaves it.
DEVICE* FreshDevice() {
    static DEVICE* device = DEVICE::Create(u"", 0, 0);
    device->Close();
    device->SetReceiveSource(nullptr, nullptr);
    std::memset(device->memory_samples, 0, sizeof device->memory_samples);
    device->SetSystemInfo({});
    device->pending_priority = device->pending_interval = device->pending_capture = -1;
    device->receive_capacity = DEVICE::kReceiveCapacity;
    return device;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Feed feed{ParseFuzzInput(data, size)};
    DEVICE* device = FreshDevice();
    if (feed.control.capacity)
        device->LimitReceiveCapacity(feed.control.capacity);
    device->SetReceiveSource(FeedReceive, &feed);
    STRING error;
    // Each call reads a byte or decodes a record, so this ends; one more once all is in.
    for (std::size_t calls = 0; calls <= 2 * feed.control.stream_size + 2; ++calls) {
        bool all_in = feed.position == feed.control.stream_size;
        std::int32_t result = device->Receive(error);
        if (device->consumed < 0 || device->consumed > device->filled ||
            device->filled > device->receive_capacity)
            __builtin_trap();
        AskModel(*device);
        if (result == -1 || all_in)
            break;
    }
    device->Close();
    return 0;
}
