/*
 * Turns device figures into the body of a Prometheus remote-write request. Add and AddEnded both
 * walk ForEachSeries and pass what they keep to AddSeries, which fills one protobuf message. Take
 * serializes and compresses that message, then empties it, so a batch can be filled again.
 * DecodeWriteRequest runs the same two steps backwards.
 */
#include "remotewrite/write_request.h"

#include "export/exposition.h"
#include "remote_write.pb.h"

#include <algorithm>
#include <bit>
#include <snappy.h>
#include <unordered_set>

namespace {

// FILETIME of 1970-01-01 UTC.
constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;

// The NaN Prometheus marks a series' end with (bits 0x7ff0000000000002).
const double kStaleMarker = std::bit_cast<double>(std::uint64_t{0x7ff0000000000002});

} // namespace

bool IsStaleMarker(double value) {
    // The bits are compared because a NaN is unequal even to itself, and because an ordinary NaN
    // must not pass for the marker.
    return std::bit_cast<std::uint64_t>(value) == 0x7ff0000000000002;
}

std::int64_t UnixMilliseconds(std::uint64_t filetime) {
    // The subtraction below is unsigned and would wrap to a huge value for an earlier time.
    if (filetime < kUnixEpoch)
        return 0;
    // FILETIME counts units of 100 ns, 10000 to the millisecond; the rest is cut off, so 25000
    // units past the epoch give 2.
    return static_cast<std::int64_t>((filetime - kUnixEpoch) / 10000);
}

WRITE_BATCH::WRITE_BATCH(bool with_threads)
    : request(std::make_unique<vexaro::remotewrite::WriteRequest>()), threads(with_threads) {}

// Defined here, where WriteRequest is a complete type: the header only declares it, and unique_ptr
// can't delete an incomplete type.
WRITE_BATCH::~WRITE_BATCH() = default;

void WRITE_BATCH::AddSeries(const char* name, const LABELS& labels, double value,
                            std::int64_t time_ms) {
    // The entries are views of the caller's name and labels, so they mean nothing after this call;
    // only the vector's room is reused.
    sorted.clear();
    sorted.emplace_back("__name__", name);
    for (const auto& [label, text] : labels)
        if (!text.empty())
            sorted.emplace_back(label, text);
    // The metric name is sorted in with the labels by byte value: "Zone" would come before
    // "__name__", "pid" after it.
    std::sort(sorted.begin(), sorted.end());
    vexaro::remotewrite::TimeSeries& series = *request->add_timeseries();
    for (const auto& [label, text] : sorted) {
        vexaro::remotewrite::Label& added = *series.add_labels();
        added.set_name(label.data(), label.size());
        added.set_value(text.data(), text.size());
    }
    vexaro::remotewrite::Sample& sample = *series.add_samples();
    sample.set_value(value);
    sample.set_timestamp(time_ms);
    ++samples;
}

void WRITE_BATCH::Add(const DEVICE_FIGURES& device, std::int64_t time_ms, bool with_up) {
    ForEachSeries(device, threads, [&](const char* name, const LABELS& labels, double value) {
        if (with_up || std::string_view(name) != "vexaro_device_up")
            AddSeries(name, labels, value, time_ms);
    });
}

namespace {

// Compares entry by entry in order, so the same objects in another order count as different. That
// costs AddEnded its full comparison but gives no false marker.
bool SameObjects(const DEVICE_FIGURES& a, const DEVICE_FIGURES& b, bool threads) {
    if (a.up != b.up || a.has_sample != b.has_sample || a.device != b.device ||
        a.labels != b.labels || a.processes.size() != b.processes.size() ||
        (threads && a.threads.size() != b.threads.size()))
        return false;
    for (std::size_t i = 0; i < a.processes.size(); ++i)
        if (a.processes[i].pid != b.processes[i].pid ||
            a.processes[i].name != b.processes[i].name ||
            a.processes[i].others != b.processes[i].others)
            return false;
    if (threads)
        for (std::size_t i = 0; i < a.threads.size(); ++i)
            if (a.threads[i].tid != b.threads[i].tid || a.threads[i].pid != b.threads[i].pid ||
                a.threads[i].name != b.threads[i].name ||
                a.threads[i].thread != b.threads[i].thread)
                return false;
    return true;
}

// A series' identity: its name and labels, in the order ForEachSeries gives them.
std::string SeriesKey(const char* name, const LABELS& labels) {
    std::string key = name;
    for (const auto& [label, value] : labels) {
        // The zero bytes keep label "ab" with value "c" apart from label "a" with value "bc".
        key += '\0';
        key += label;
        key += '\0';
        key += value;
    }
    return key;
}

} // namespace

void WRITE_BATCH::AddEnded(const DEVICE_FIGURES& before, const DEVICE_FIGURES& now,
                           std::int64_t time_ms) {
    // Most samples have the objects of the one before: nothing ended.
    if (SameObjects(before, now, threads))
        return;
    std::unordered_set<std::string> present;
    // Values are ignored: a series is present by its name and labels alone, whatever its figure.
    ForEachSeries(now, threads, [&](const char* name, const LABELS& labels, double) {
        present.insert(SeriesKey(name, labels));
    });
    ForEachSeries(before, threads, [&](const char* name, const LABELS& labels, double) {
        if (!present.count(SeriesKey(name, labels)))
            AddSeries(name, labels, kStaleMarker, time_ms);
    });
}

std::string WRITE_BATCH::Take() {
    std::string encoded;
    request->SerializeToString(&encoded);
    // The message and the sample count are reset together, so that Samples() speaks of the next
    // request.
    request->Clear();
    samples = 0;
    std::string body;
    snappy::Compress(encoded.data(), encoded.size(), &body);
    return body;
}

bool DecodeWriteRequest(const std::string& body, vexaro::remotewrite::WriteRequest& out) {
    std::string encoded;
    // When decompression fails, `out` is left untouched, as parsing is not reached.
    return snappy::Uncompress(body.data(), body.size(), &encoded) && out.ParseFromString(encoded);
}
