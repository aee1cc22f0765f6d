/*
 * Plays a fixed byte stream to a DEVICE in place of a socket and writes the resulting model as
 * text that tests can compare. The device's reads reach Receive, which passes them on to Next;
 * that hands out bytes up to the end of the current tick, then reports that it would block and
 * moves to the next tick. ReceiveAll drives the device until the agent is done, and DescribeModel
 * prints what a device holds, in index order.
 */
#include "scripted_agent.h"

#include "base/string16.h"
#include "model/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>

ScriptedAgent::ScriptedAgent(std::vector<std::uint8_t> bytes, std::vector<std::size_t> ends,
                             std::vector<std::size_t> sizes)
    : stream(std::move(bytes)), tick_ends(std::move(ends)), chunks(std::move(sizes)) {}

int ScriptedAgent::Receive(void* context, void* buffer, int capacity) {
    return static_cast<ScriptedAgent*>(context)->Next(static_cast<std::uint8_t*>(buffer), capacity);
}

// With no tick ends, or after the last of them, the rest of the stream is one tick; an end beyond
// the stream is cut to its size.
std::size_t ScriptedAgent::TickEnd() const {
    return tick < tick_ends.size() && tick_ends[tick] < stream.size() ? tick_ends[tick]
                                                                      : stream.size();
}

int ScriptedAgent::Next(std::uint8_t* buffer, int capacity) {
    if (fail_with_errno) {
        SocketSetLastError(fail_with_errno);
        return -1;
    }
    const std::size_t end = TickEnd();
    if (position >= end) {
        // Only the end of the whole stream can close the connection; at the end of an earlier tick
        // the agent still blocks.
        if (close_at_end && position == stream.size())
            return 0;
        ++tick;
        return SOCKET_WOULD_BLOCK;
    }
    std::size_t count = end - position;
    // Sizes are used in rotation: 1 and 5 give 1, 5, 1, 5. A size of 0 would return 0, the value
    // that stands for a closed connection.
    if (!chunks.empty())
        count = std::min(count, chunks[chunk++ % chunks.size()]);
    count = std::min(count, static_cast<std::size_t>(capacity));
    std::memcpy(buffer, stream.data() + position, count);
    position += count;
    return static_cast<int>(count);
}

namespace {

void DescribeThread(std::ostringstream& out, const THREAD& thread) {
    // The name enters as its length, so equal texts do not prove equal names.
    out << "  thread " << thread.GetThreadId() << " n" << int(thread.sample_count) << " name "
        << std::u16string(thread.name).size();
    for (int slot = 0; slot < 3; ++slot)
        out << " [" << thread.sample_times[slot] << ' ' << thread.samples[slot].cpu_time << ' '
            << thread.samples[slot].priority << ']';
    out << '\n';
}

void DescribeProcess(std::ostringstream& out, const PROCESS& process) {
    out << "process " << process.GetProcessId() << " n" << int(process.sample_count);
    for (int slot = 0; slot < 3; ++slot)
        out << " [" << process.sample_times[slot] << ' ' << process.samples[slot].memory << ']';
    out << '\n';
    for (int i = 0; i < process.threads.GetCount(); ++i)
        DescribeThread(out, *process.threads.GetThread(i));
}

} // namespace

std::string DescribeModel(const DEVICE& device) {
    std::ostringstream out;
    out << "settings " << device.pending_priority << ' ' << device.pending_interval << ' '
        << device.pending_capture << "\nprocessors " << device.system_info.dwNumberOfProcessors
        << " page " << device.system_info.dwPageSize << "\nmemory "
        << int(device.memory_sample_count);
    for (const MEMORY_SAMPLE& sample : device.memory_samples)
        out << " [" << sample.now << ' ' << sample.status.dwMemoryLoad << ']';
    out << '\n';
    for (int i = 0; i < device.GetProcessCount(false); ++i)
        DescribeProcess(out, *device.GetProcess(i));
    return out.str();
}

std::vector<int> ReceiveAll(DEVICE* device, ScriptedAgent& agent) {
    std::vector<int> results;
    STRING error;
    // Tells whether to go on: -1 is an ended connection and 0 a full buffer, and neither gets
    // better by calling again.
    auto receive = [&] {
        results.push_back(device->Receive(error));
        return results.back() != -1 && results.back() != 0;
    };
    while (receive() && !agent.Done()) {
    }
    if (results.back() != -1 && results.back() != 0)
        receive(); // a tick with nothing new
    if (results.back() == -1)
        ADD_FAILURE() << "Receive ended the connection";
    if (results.back() == 0)
        ADD_FAILURE() << "Receive stalled on a full buffer";
    return results;
}
