// A remote-write request decoded back as a receiver decodes it: the series the scrape
// would show, each with the protocol's sorted labels and the device's time stamp.
#include "export/exposition.h"
#include "remote_write.pb.h"
#include "remotewrite/remote_writer.h"
#include "remotewrite/write_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <snappy.h>
#include <string>
#include <vector>

namespace {

using vexaro::remotewrite::WriteRequest;

DEVICE_FIGURES Reporting() {
    DEVICE_FIGURES d;
    d.device = "10.0.0.7:8291";
    d.labels = {{"site", "plant-4"}, {"rack", "b \"2\"\n"}};
    d.up = true;
    d.has_sample = true;
    d.cpu_percent = 12.5;
    d.memory_load_percent = 40;
    d.memory_total_bytes = 1 << 30;
    d.memory_available_bytes = 1 << 29;
    d.samples_total = 9;
    d.process_count = 3;
    d.processes = {{4294967295u, "svc\\host", 0.5, 4096, 2, 1.25, false},
                   {12, "über.exe", 0, 8192, 1, 0, false},
                   {0, "other", 1.5, 65536, 7, 3.5, true}};
    d.threads = {{12, 13, "über.exe", "", 0.25, 251, 0.125},
                 {12, 14, "über.exe", "worker", 0, -2, 0}};
    return d;
}

// name{label="value",...} with labels in the order given: a series as text, to compare.
std::string SeriesText(const std::string& name, const LABELS& labels) {
    std::string text = name + "{";
    for (const auto& [label, value] : labels)
        text += label + "=\"" + value + "\",";
    return text + "}";
}

// What the encoder must give: ForEachSeries's series, labels sorted, empty ones left out.
std::multimap<std::string, double> Expected(const DEVICE_FIGURES& d, bool threads) {
    std::multimap<std::string, double> series;
    ForEachSeries(d, threads, [&](const char* name, const LABELS& labels, double value) {
        LABELS sorted;
        for (const auto& label : labels)
            if (!label.second.empty())
                sorted.push_back(label);
        std::sort(sorted.begin(), sorted.end());
        series.emplace(SeriesText(name, sorted), value);
    });
    return series;
}

// The request as series text; every label list checked for the protocol's rules.
std::multimap<std::string, double> Decoded(const WriteRequest& request,
                                           std::vector<std::int64_t>& times) {
    std::multimap<std::string, double> series;
    for (const auto& ts : request.timeseries()) {
        EXPECT_GE(ts.labels_size(), 2);
        EXPECT_EQ(ts.labels(0).name(), "__name__");
        LABELS rest;
        for (int i = 1; i < ts.labels_size(); ++i) {
            EXPECT_LT(ts.labels(i - 1).name(), ts.labels(i).name()) << "sorted, no repeats";
            EXPECT_FALSE(ts.labels(i).value().empty()) << ts.labels(i).name();
            rest.emplace_back(ts.labels(i).name(), ts.labels(i).value());
        }
        EXPECT_EQ(ts.samples_size(), 1);
        for (const auto& sample : ts.samples()) {
            series.emplace(SeriesText(ts.labels(0).value(), rest), sample.value());
            times.push_back(sample.timestamp());
        }
    }
    return series;
}

TEST(WriteRequest, DecodesToTheScrapesSeriesAtTheDeviceTime) {
    // 2025-01-01 00:00:00.250 UTC as device time.
    const std::uint64_t filetime = 133801632002500000ull;
    const std::int64_t ms = UnixMilliseconds(filetime);
    EXPECT_EQ(ms, 1735689600250);
    for (const bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "with threads" : "without threads");
        const DEVICE_FIGURES d = Reporting();
        WRITE_BATCH batch(threads);
        batch.Add(d, ms);
        const std::multimap<std::string, double> expected = Expected(d, threads);
        EXPECT_EQ(batch.Samples(), expected.size());
        const std::string body = batch.Take();
        EXPECT_EQ(batch.Samples(), 0u);

        WriteRequest request;
        ASSERT_TRUE(DecodeWriteRequest(body, request));
        std::vector<std::int64_t> times;
        EXPECT_EQ(Decoded(request, times), expected);
        EXPECT_EQ(times, std::vector<std::int64_t>(expected.size(), ms));
        // Spot checks against the figures themselves, not only against ForEachSeries.
        EXPECT_EQ(expected.count("vexaro_process_memory_bytes{device=\"10.0.0.7:8291\",name="
                                 "\"svc\\host\",pid=\"-1\",rack=\"b \"2\"\n\",site=\"plant-4\",}"),
                  1u);
        EXPECT_EQ(expected.count("vexaro_process_cpu_seconds_total{device=\"10.0.0.7:8291\","
                                 "name=\"other\",rack=\"b \"2\"\n\",site=\"plant-4\",}"),
                  1u);
        EXPECT_EQ(
            expected.count("vexaro_thread_priority{device=\"10.0.0.7:8291\",name=\"über."
                           "exe\",pid=\"12\",rack=\"b \"2\"\n\",site=\"plant-4\",tid=\"13\",}"),
            threads ? 1u : 0u);
    }
}

TEST(WriteRequest, ADeviceAwayHasOnlyUpZeroAndBatchesAddUp) {
    DEVICE_FIGURES away = Reporting();
    MarkAway(away);
    DEVICE_FIGURES second = Reporting();
    second.device = "10.0.0.8:8291";
    second.labels.clear();
    WRITE_BATCH batch(false);
    batch.Add(away, 1000);
    batch.Add(second, 2000);
    batch.Add(DEVICE_FIGURES{}, 3000); // a slot left free: nothing
    WriteRequest request;
    ASSERT_TRUE(DecodeWriteRequest(batch.Take(), request));
    std::vector<std::int64_t> times;
    const auto decoded = Decoded(request, times);
    EXPECT_EQ(decoded.count("vexaro_device_up{device=\"10.0.0.7:8291\",rack=\"b \"2\"\n\",site="
                            "\"plant-4\",}"),
              1u);
    std::size_t of_away = 0;
    for (const auto& [text, value] : decoded)
        if (text.find("10.0.0.7") != std::string::npos) {
            ++of_away;
            EXPECT_EQ(value, 0) << text;
        }
    EXPECT_EQ(of_away, 1u);
    EXPECT_EQ(decoded.size(), 1 + Expected(second, false).size());
    EXPECT_EQ(std::count(times.begin(), times.end(), 1000), 1);
    // An empty batch is still a valid request.
    WRITE_BATCH empty(false);
    ASSERT_TRUE(DecodeWriteRequest(empty.Take(), request));
    EXPECT_EQ(request.timeseries_size(), 0);
}

// The series that left: a process ended, a thread ended, the whole device away.
TEST(WriteRequest, SeriesThatLeftEndWithAStalenessMarker) {
    const DEVICE_FIGURES before = Reporting();
    DEVICE_FIGURES ended = before;
    ended.processes.erase(ended.processes.begin()); // pid -1 ended
    ended.threads.pop_back();                       // tid 14 ended
    ended.cpu_percent = 99;                         // a value change ends nothing
    DEVICE_FIGURES away = before;
    MarkAway(away);
    struct CASE {
        const char* name;
        const DEVICE_FIGURES& now;
        bool threads;
        std::size_t markers;
    };
    const CASE cases[] = {
        {"the same objects", before, true, 0},
        {"a process and a thread ended", ended, true, 4 + 3},
        {"a process ended, threads not exported", ended, false, 4},
        {"the device away", away, true, Expected(before, true).size() - 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        WRITE_BATCH batch(c.threads);
        batch.AddEnded(before, c.now, 5000);
        EXPECT_EQ(batch.Samples(), c.markers);
        WriteRequest request;
        ASSERT_TRUE(DecodeWriteRequest(batch.Take(), request));
        std::vector<std::int64_t> times;
        const auto decoded = Decoded(request, times);
        for (const auto& [text, value] : decoded) {
            EXPECT_TRUE(IsStaleMarker(value)) << text;
            EXPECT_EQ(text.find("vexaro_device_up{"), std::string::npos);
            if (c.now.up) {
                EXPECT_TRUE(text.find("pid=\"-1\"") != std::string::npos ||
                            text.find("tid=\"14\"") != std::string::npos)
                    << text;
            }
        }
    }
    EXPECT_FALSE(IsStaleMarker(std::nan("")));
}

TEST(WriteRequest, ABodyThatIsNotSnappyOrNotARequestIsRefused) {
    WriteRequest request;
    EXPECT_FALSE(DecodeWriteRequest("not snappy at all", request));
    std::string compressed;
    const std::string garbage = "\x0a\xff\xff\xff\xff\x0f";
    snappy::Compress(garbage.data(), garbage.size(), &compressed);
    EXPECT_FALSE(DecodeWriteRequest(compressed, request));
}

TEST(UrlToShow, LeavesOutAPasswordOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://m:8428/api/v1/write", "http://m:8428/api/v1/write"},
        {"https://u:secret@m:8428/api/v1/write", "https://u:***@m:8428/api/v1/write"},
        {"https://u@m/w", "https://u@m/w"},
        {"http://m/w?at=a@b:c", "http://m/w?at=a@b:c"},
        {"http://u:p@ss@m/w", "http://u:***@m/w"},
        {"http://m?to=u:p@q", "http://m?to=u:p@q"},
        {"not a url", "not a url"},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(UrlToShow(url), shown) << url;
}

TEST(RemoteWriteDelay, DoublesFromAQuarterSecondToTenSeconds) {
    const std::pair<int, long> cases[] = {{1, 250},      {2, 500},  {3, 1000},  {4, 2000},
                                          {5, 4000},     {6, 8000}, {7, 10000}, {8, 10000},
                                          {1000, 10000}, {0, 250},  {-5, 250}};
    for (const auto& [failures, ms] : cases)
        EXPECT_EQ(RemoteWriteDelay(failures).count(), ms) << failures;
}

} // namespace
