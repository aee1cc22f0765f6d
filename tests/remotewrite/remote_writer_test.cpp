// The remote writer against a small receiver of the test's own that answers each request
// with the status it is told: retried on 5xx and 429, dropped and counted on other 4xx.
#include "../controller/temp_folder.h"
#include "remote_write.pb.h"
#include "remotewrite/remote_writer.h"
#include "remotewrite/write_request.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct REQUEST {
    std::string headers; // lower case
    std::string body;
};

// An HTTP/1.1 server on a free loopback port: answers each POST with the next of the
// statuses given (204 once they run out) and keeps what it got.
class RECEIVER {
public:
    explicit RECEIVER(std::vector<int> statuses) : answers(statuses.begin(), statuses.end()) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 4);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        thread = std::thread([this] { Serve(); });
    }
    ~RECEIVER() {
        stop = true;
        thread.join();
        close(listener);
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/api/v1/write"; }
    std::vector<REQUEST> Requests() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

private:
    bool Readable(int socket) {
        while (!stop) {
            pollfd ready{socket, POLLIN, 0};
            if (poll(&ready, 1, 50) > 0)
                return true;
        }
        return false;
    }

    void Serve() {
        while (Readable(listener)) {
            const int connection = accept(listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            std::string bytes;
            char chunk[65536];
            while (Readable(connection)) {
                const ssize_t got = read(connection, chunk, sizeof chunk);
                if (got <= 0)
                    break;
                bytes.append(chunk, static_cast<std::size_t>(got));
                // Every complete request in what came.
                for (;;) {
                    const std::size_t end = bytes.find("\r\n\r\n");
                    if (end == std::string::npos)
                        break;
                    std::string headers = bytes.substr(0, end);
                    for (char& c : headers)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    std::smatch match;
                    std::size_t length = 0;
                    if (std::regex_search(headers, match, std::regex("content-length: *([0-9]+)")))
                        length = std::stoul(match[1]);
                    if (bytes.size() < end + 4 + length)
                        break;
                    int status = 204;
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        requests.push_back({headers, bytes.substr(end + 4, length)});
                        if (!answers.empty()) {
                            status = answers.front();
                            answers.pop_front();
                        }
                    }
                    bytes.erase(0, end + 4 + length);
                    const std::string text = "no";
                    const std::string reply =
                        "HTTP/1.1 " + std::to_string(status) +
                        " X\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
                    if (write(connection, reply.data(), reply.size()) < 0)
                        break;
                }
            }
            close(connection);
        }
    }

    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::deque<int> answers;
    std::vector<REQUEST> requests;
    std::thread thread;
};

DEVICE_FIGURES Device(std::uint64_t second) {
    DEVICE_FIGURES d;
    d.device = "10.0.0.7:8291";
    d.up = true;
    d.has_sample = true;
    // 2025-01-01 00:00:00 UTC plus `second` seconds, as device time.
    d.sample_time = 133801632000000000ull + second * 10000000ull;
    d.process_count = 1;
    d.processes = {{12, "a", 1, 4096, 1, 0.5, false}};
    return d;
}

// The value of one of the writer's counters in the board's scrape.
double Counter(const FIGURE_BOARD& board, const std::string& name) {
    std::string text;
    board.Write(text);
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("\n" + name + " ([0-9]+)\n")))
        return -1;
    return std::stod(match[1]);
}

bool Eventually(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Time stamps of the requests' samples, in the order sent.
std::vector<std::int64_t> Times(const std::vector<REQUEST>& requests) {
    std::vector<std::int64_t> times;
    for (const REQUEST& r : requests) {
        vexaro::remotewrite::WriteRequest request;
        EXPECT_TRUE(DecodeWriteRequest(r.body, request));
        for (const auto& series : request.timeseries())
            if (series.labels(0).value() == "vexaro_device_up")
                times.push_back(series.samples(0).timestamp());
    }
    return times;
}

TEST(RemoteWriter, RetriesBusyAnswersInOrderAndDropsRefusedRequests) {
    // 503 and 429 are tried again; 400 is dropped; then all goes through.
    RECEIVER receiver({503, 429, 204, 400});
    TEMP_FOLDER folder;
    FIGURE_BOARD board(false);
    std::FILE* messages = std::tmpfile();
    const std::size_t per_sample = 1 + 7 + 4; // up, the other device series, one process
    {
        REMOTE_WRITER writer({receiver.Url(), folder.path / "q", 1 << 20, false}, messages);
        writer.Attach(board);
        board.Publish(0, Device(1));
        ASSERT_TRUE(Eventually([&] {
            return Counter(board, "vexaro_remote_write_samples_sent_total") == per_sample;
        }));
        board.Publish(0, Device(2)); // refused
        ASSERT_TRUE(Eventually([&] {
            return Counter(board, "vexaro_remote_write_samples_failed_total") == per_sample;
        }));
        board.Publish(0, Device(3));
        board.Publish(0, Device(3)); // the same sample again: sent once
        board.Publish(0, Device(2)); // the device clock went back: not sent
        board.Publish(0, Device(4));
        ASSERT_TRUE(Eventually([&] {
            return Counter(board, "vexaro_remote_write_samples_sent_total") >= 2 * per_sample &&
                   Counter(board, "vexaro_remote_write_samples_pending") == 0;
        }));
    }
    const std::vector<REQUEST> requests = receiver.Requests();
    ASSERT_GE(requests.size(), 5u);
    for (const REQUEST& r : requests) {
        EXPECT_NE(r.headers.find("post /api/v1/write http/1.1"), std::string::npos) << r.headers;
        EXPECT_NE(r.headers.find("content-encoding: snappy"), std::string::npos);
        EXPECT_NE(r.headers.find("content-type: application/x-protobuf"), std::string::npos);
        EXPECT_NE(r.headers.find("x-prometheus-remote-write-version: 0.1.0"), std::string::npos);
    }
    // The first request three times (two busy answers), the refused one once.
    const std::int64_t base = 1735689600000;
    std::vector<std::int64_t> times = Times(requests);
    ASSERT_GE(times.size(), 5u);
    EXPECT_EQ(std::vector<std::int64_t>(times.begin(), times.begin() + 4),
              (std::vector<std::int64_t>{base + 1000, base + 1000, base + 1000, base + 2000}));
    times.erase(times.begin(), times.begin() + 4);
    EXPECT_EQ(times, (std::vector<std::int64_t>{base + 3000, base + 4000}));

    std::rewind(messages);
    std::string text;
    char line[1024];
    while (std::fgets(line, sizeof line, messages))
        text += line;
    std::fclose(messages);
    EXPECT_NE(text.find("HTTP 503"), std::string::npos) << text;
    EXPECT_NE(text.find("refused a request of 12 samples (HTTP 400 no)"), std::string::npos)
        << text;
}

// `up 0` goes out at every gathering while the device is away; its time stamps and the
// samples' never go back, even where this machine's clock and the device's disagree.
TEST(RemoteWriter, UpZeroWhileAwayAndNoSeriesEverGoesBackInTime) {
    RECEIVER receiver({});
    TEMP_FOLDER folder;
    FIGURE_BOARD board(false);
    REMOTE_WRITER writer({receiver.Url(), folder.path / "q", 1 << 20, false}, nullptr);
    writer.Attach(board);
    // Not yet connected: up 0 at this machine's time, which is after the device's.
    DEVICE_FIGURES waiting;
    waiting.device = "10.0.0.7:8291";
    board.Publish(0, waiting);
    ASSERT_TRUE(Eventually([&] { return Times(receiver.Requests()).size() >= 2; }));
    const std::vector<std::int64_t> waiting_times = Times(receiver.Requests());
    EXPECT_LT(waiting_times[0], waiting_times[1]);
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    EXPECT_LT(std::llabs(waiting_times[0] - wall), 10000);

    // The device's samples carry its own (earlier) time: sent, but without `up`.
    board.Publish(0, Device(1));
    board.Publish(0, Device(2));
    ASSERT_TRUE(Eventually(
        [&] { return Counter(board, "vexaro_remote_write_samples_sent_total") >= 2 + 2 * 11; }));
    std::map<std::string, std::vector<std::int64_t>> by_series;
    for (const REQUEST& r : receiver.Requests()) {
        vexaro::remotewrite::WriteRequest request;
        ASSERT_TRUE(DecodeWriteRequest(r.body, request));
        for (const auto& series : request.timeseries()) {
            std::string key;
            for (const auto& label : series.labels())
                key += label.name() + "=" + label.value() + ",";
            for (const auto& sample : series.samples())
                by_series[key].push_back(sample.timestamp());
        }
    }
    for (const auto& [key, times] : by_series)
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_GT(times[i], times[i - 1]) << key;
    EXPECT_EQ(by_series["__name__=vexaro_device_memory_load_percent,device=10.0.0.7:8291,"].size(),
              2u);

    // Away: every series but up ends with a staleness marker after its last sample.
    DEVICE_FIGURES away = Device(2);
    MarkAway(away);
    board.Publish(0, away);
    auto markers = [&] {
        std::vector<std::int64_t> times;
        for (const REQUEST& r : receiver.Requests()) {
            vexaro::remotewrite::WriteRequest request;
            EXPECT_TRUE(DecodeWriteRequest(r.body, request));
            for (const auto& series : request.timeseries())
                for (const auto& sample : series.samples())
                    if (IsStaleMarker(sample.value()))
                        times.push_back(sample.timestamp());
        }
        return times;
    };
    ASSERT_TRUE(Eventually([&] { return !markers().empty(); }));
    const std::vector<std::int64_t> ended = markers();
    EXPECT_EQ(ended.size(), 11u);
    for (const std::int64_t time : ended)
        EXPECT_GT(time, 1735689602000);
}

TEST(RemoteWriter, WhatTheReceiverDidNotTakeIsSentByTheNextRun) {
    TEMP_FOLDER folder;
    {
        RECEIVER busy(std::vector<int>(1000, 503));
        FIGURE_BOARD board(false);
        REMOTE_WRITER writer({busy.Url(), folder.path / "q", 1 << 20, false}, nullptr);
        writer.Attach(board);
        board.Publish(0, Device(1));
        ASSERT_TRUE(Eventually([&] { return !busy.Requests().empty(); }));
        board.Publish(0, Device(2)); // still in memory when the writer stops
    }
    RECEIVER receiver({});
    FIGURE_BOARD board(false);
    REMOTE_WRITER writer({receiver.Url(), folder.path / "q", 1 << 20, false}, nullptr);
    writer.Attach(board);
    ASSERT_TRUE(Eventually([&] {
        return Counter(board, "vexaro_remote_write_samples_pending") == 0 &&
               Counter(board, "vexaro_remote_write_samples_sent_total") == 24;
    }));
    const std::int64_t base = 1735689600000;
    EXPECT_EQ(Times(receiver.Requests()), (std::vector<std::int64_t>{base + 1000, base + 2000}));
}

} // namespace
