#include "remotewrite/write_request.h"

#include "export/exposition.h"
#include "remote_write.pb.h"

#include <algorithm>
#include <snappy.h>

namespace {

// FILETIME of 1970-01-01 UTC.
constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;

} // namespace

std::int64_t UnixMilliseconds(std::uint64_t filetime) {
    if (filetime < kUnixEpoch)
        return 0;
    return static_cast<std::int64_t>((filetime - kUnixEpoch) / 10000);
}

WRITE_BATCH::WRITE_BATCH(bool with_threads)
    : request(std::make_unique<vexaro::remotewrite::WriteRequest>()), threads(with_threads) {}

WRITE_BATCH::~WRITE_BATCH() = default;

void WRITE_BATCH::Add(const DEVICE_FIGURES& device, std::int64_t time_ms, bool with_up) {
    std::vector<std::pair<std::string_view, std::string_view>> sorted;
    ForEachSeries(device, threads, [&](const char* name, const LABELS& labels, double value) {
        if (!with_up && std::string_view(name) == "vexaro_device_up")
            return;
        sorted.clear();
        sorted.emplace_back("__name__", name);
        for (const auto& [label, text] : labels)
            if (!text.empty())
                sorted.emplace_back(label, text);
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
    });
}

std::string WRITE_BATCH::Take() {
    std::string encoded;
    request->SerializeToString(&encoded);
    request->Clear();
    samples = 0;
    std::string body;
    snappy::Compress(encoded.data(), encoded.size(), &body);
    return body;
}

bool DecodeWriteRequest(const std::string& body, vexaro::remotewrite::WriteRequest& out) {
    std::string encoded;
    return snappy::Uncompress(body.data(), body.size(), &encoded) && out.ParseFromString(encoded);
}
