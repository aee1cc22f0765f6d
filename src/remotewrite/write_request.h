#pragma once
// One remote-write request: the series a scrape would show of each device, every sample
// at its device's time, as a snappy-compressed WriteRequest ready to be posted.
#include "export/device_figures.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexaro::remotewrite {
class WriteRequest;
}

// Prometheus's staleness marker: a NaN no arithmetic gives.
bool IsStaleMarker(double value);

// Milliseconds since 1970 of a device time (FILETIME); 0 for times before 1970.
std::int64_t UnixMilliseconds(std::uint64_t filetime);

class WRITE_BATCH {
public:
    explicit WRITE_BATCH(bool with_threads);
    ~WRITE_BATCH();
    WRITE_BATCH(const WRITE_BATCH&) = delete;
    WRITE_BATCH& operator=(const WRITE_BATCH&) = delete;

    // Every series of `device` (as ForEachSeries gives them) with one sample at `time_ms`,
    // vexaro_device_up among them only `with_up`. Labels are sorted by name as the
    // protocol asks; those with an empty value are left out, as a scrape leaves them out.
    void Add(const DEVICE_FIGURES& device, std::int64_t time_ms, bool with_up = true);
    // A staleness marker at `time_ms` for every series of `before` that `now` lacks (an
    // ended process or thread, a device gone away), as a scraping Prometheus writes one
    // for a series that leaves the scrape: queries stop showing its last value at once.
    void AddEnded(const DEVICE_FIGURES& before, const DEVICE_FIGURES& now, std::int64_t time_ms);
    std::size_t Samples() const { return samples; }
    // The request body (protobuf, snappy block format); empties the batch.
    std::string Take();

private:
    void AddSeries(const char* name, const LABELS& labels, double value, std::int64_t time_ms);

    std::unique_ptr<vexaro::remotewrite::WriteRequest> request;
    std::vector<std::pair<std::string_view, std::string_view>> sorted; // room kept
    std::size_t samples = 0;
    bool threads;
};

// The request a body holds; false when it is not snappy or not a WriteRequest.
bool DecodeWriteRequest(const std::string& body, vexaro::remotewrite::WriteRequest& out);
