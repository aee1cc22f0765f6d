#pragma once
// Capture files (*.vxr): a sequence of blocks, each an i32 length followed by one agent
// record exactly as it travels on the wire. Block 0 holds the agent settings, block 1
// the version and system information, block 2 the thread names; then every step is a
// memory, a process and a thread block.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/record_writer.h"
#include "device_source.h"

// "capture[2026-12-16--10-00-00-000].vxr" for a FILETIME, in UTC.
std::string CaptureFileName(std::uint64_t now);

struct CaptureHeader {
    AGENT_SETTINGS settings{};
    std::uint32_t version = PROTOCOL_VERSION;
    SYSTEM_INFO system_info{};
    std::vector<THREAD_NAME_ENTRY> thread_names;
};

class CaptureWriter {
public:
    CaptureWriter() = default;
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;
    ~CaptureWriter() { Close(); }

    // Creates (or truncates) the file and writes the three header blocks.
    bool Open(const std::string& path, const CaptureHeader& header, std::string& error);
    bool WriteStep(const DeviceSample& sample);
    // Flushes and closes; false when anything written since Open failed.
    bool Close();

    bool IsOpen() const { return file_ != nullptr; }
    // Bytes written since Open, header included.
    std::uint64_t Written() const { return written_; }
    const std::string& Path() const { return path_; }

private:
    bool WriteBlock(const std::vector<std::uint8_t>& record);

    std::FILE* file_ = nullptr;
    std::string path_;
    bool failed_ = false;
    std::uint64_t written_ = 0;
    RecordWriter scratch_;
};

// The bytes WriteStep adds for `sample`.
std::uint64_t CaptureStepSize(const DeviceSample& sample);

// Writes `steps` samples of `source`, one every `interval` (100 ns units) from `start`,
// without any network. A convenience for tests and benchmarks.
bool WriteCaptureFile(const std::string& path, DeviceSource& source, const CaptureHeader& header,
                      int steps, std::uint64_t start, std::uint64_t interval, std::string& error);
