#pragma once
// Test double for the receive side of a connection: hands a prepared byte stream to
// DEVICE::Receive tick by tick, in chunks of chosen sizes.
#include "agent/device.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ScriptedAgent {
public:
    // `tick_ends`: stream offsets at which a tick's data ends (the stream's end is one
    // implicitly). `chunks`: sizes of successive receives, used in a cycle; empty means
    // as much as fits.
    ScriptedAgent(std::vector<std::uint8_t> stream, std::vector<std::size_t> tick_ends = {},
                  std::vector<std::size_t> chunks = {});

    void Attach(DEVICE* device) { device->SetReceiveSource(&ScriptedAgent::Receive, this); }
    bool Done() const { return position == stream.size(); }

    bool close_at_end = false; // report the peer closing once everything is delivered
    int fail_with_errno = 0;   // fail every receive with this errno

private:
    static int Receive(void* context, void* buffer, int capacity);
    int Next(std::uint8_t* buffer, int capacity);
    std::size_t TickEnd() const;

    std::vector<std::uint8_t> stream;
    std::vector<std::size_t> tick_ends;
    std::vector<std::size_t> chunks;
    std::size_t position = 0;
    std::size_t tick = 0;
    std::size_t chunk = 0;
};

// Everything a device holds that decoding can change, as text, for comparisons.
std::string DescribeModel(const DEVICE& device);

// Runs Receive until the agent has delivered everything, then once more; fails the
// current test on -1 (connection ended) or 0 (stalled on a full buffer). Returns the
// results of every call.
std::vector<int> ReceiveAll(DEVICE* device, ScriptedAgent& agent);
