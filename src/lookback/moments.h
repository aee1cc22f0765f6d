#pragma once
// A recording that can be shown as it stood at any of its samples: the device rebuilt
// whole (every process and thread with its figures, names, priorities and states, the
// memory and the system information), as the live monitor held it at that sample.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class DEVICE;
class LOOKBACK_WRITER;

class MOMENTS {
public:
    virtual ~MOMENTS() = default;

    // Samples that can be shown now; a recording still being written grows by Refresh.
    virtual std::size_t Count() const = 0;
    // Device time of sample i < Count(): 100 ns units since 1601-01-01 UTC.
    virtual std::uint64_t TimeAt(std::size_t i) const = 0;
    // The last sample at or before `time`; 0 for a time before the first. Where the
    // device's clock was set back, the samples' times rise in stretches, and a time may
    // lie in several: the latest stretch that holds it is taken; a time that none holds
    // goes to the latest sample of the greatest time before it.
    virtual std::size_t IndexAt(std::uint64_t time) const = 0;
    // The overall CPU load (the present processes' current CPU summed, as the live graph
    // sums it before capping at 100) and memory load of sample i < Count(), without
    // rebuilding it; false when the data does not hold them (older data).
    virtual bool Figures(std::size_t i, float& cpu, std::uint32_t& memory) const {
        (void)i;
        (void)cpu;
        (void)memory;
        return false;
    }
    // How many stretches of rising times hold `time` (more than 1 only after the device's
    // clock was set back).
    virtual std::size_t Stretches(std::uint64_t time) const {
        (void)time;
        return 1;
    }
    // The device as it stood at sample i: a new socketless DEVICE holding one reference
    // (the caller releases it), or null with a one-line reason in `error`.
    virtual DEVICE* Load(std::size_t i, std::string& error) = 0;
    // Takes in what a recording still being written added since it was opened or last
    // refreshed; false, with a reason, when what follows is damaged.
    virtual bool Refresh(std::string& error) = 0;
    // From the next Refresh on, the moments that `writer` (the one writing this data, in
    // this process; null for none) holds but has not written yet are counted too.
    virtual void Follow(const LOOKBACK_WRITER* writer) { (void)writer; }
    // What was cut off or damaged at the end ("the last frame is incomplete: ..."),
    // empty when the data is whole.
    virtual std::string Damage() const = 0;
};

// A recording folder (with or without its trailing separator) or a capture file (*.vxr).
// Null, with a one-line reason in `error`, when it holds no look-back data or another
// version of it.
std::unique_ptr<MOMENTS> OpenMoments(const std::u16string& path, std::string& error);
