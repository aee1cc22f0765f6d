// vexaro-cli serve --remote-write between a real tarvik-sim and a real remote-write
// receiver (Prometheus, VictoriaMetrics), each on a free loopback port with its own
// storage: the series arrive with their labels, and a receiver stopped for a minute
// still gets every sample of that minute from serve's queue.
#include "../controller/temp_folder.h"
#include "child_process.h"
#include "http_get.h"
#include "programs.h"
#include "simulated_agent.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
namespace fs = std::filesystem;
using json = nlohmann::json;

// One series as the receiver stored it: its labels and its raw samples, oldest first.
struct STORED {
    std::map<std::string, std::string> labels;
    std::vector<std::pair<std::int64_t, double>> samples; // ms, value
};

// A receiver program, started (and started again) on one port with one storage folder.
class RECEIVER {
public:
    virtual ~RECEIVER() = default;
    virtual std::string Program() const = 0;
    virtual std::vector<std::string> Arguments() const = 0;
    virtual std::string ReadyPath() const = 0;
    virtual std::string WritePath() const = 0;
    // Every series `selector` names, with every sample of the last 10 minutes.
    virtual std::vector<STORED> Stored(const std::string& selector) = 0;

    void Start() {
        process = std::make_unique<CHILD_PROCESS>(Program(), Arguments(), directory,
                                                  "receiver" + std::to_string(++starts));
    }
    bool WaitReady() {
        return Eventually(milliseconds(60000),
                          [&] {
                              return !process->Running() ||
                                     HttpGet(port, ReadyPath(), 2000).status == 200;
                          }) &&
               process->Running();
    }
    void Stop() {
        process->Kill(SIGTERM);
        EXPECT_EQ(process->Wait(milliseconds(30000)), 0) << process->Errors();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + WritePath(); }

    fs::path directory;
    int port = FreePort();
    std::unique_ptr<CHILD_PROCESS> process;
    int starts = 0;
};

class PROMETHEUS_RECEIVER : public RECEIVER {
public:
    std::string Program() const override { return FindProgram("prometheus"); }
    std::vector<std::string> Arguments() const override {
        std::ofstream(directory / "prometheus.yml") << "global:\n  scrape_interval: 15s\n";
        return {"--config.file=prometheus.yml", "--storage.tsdb.path=data",
                "--web.listen-address=127.0.0.1:" + std::to_string(port),
                "--web.enable-remote-write-receiver", "--log.level=warn"};
    }
    std::string ReadyPath() const override { return "/-/ready"; }
    std::string WritePath() const override { return "/api/v1/write"; }
    std::vector<STORED> Stored(const std::string& selector) override {
        // A range selector in an instant query gives the raw samples.
        const HTTP_REPLY reply =
            HttpGet(port, "/api/v1/query?query=" + UrlEncode(selector + "[10m]"));
        std::vector<STORED> stored;
        if (reply.status != 200)
            return stored;
        const json answer = json::parse(reply.body);
        for (const json& series : answer["data"]["result"]) {
            STORED s;
            for (const auto& [name, value] : series["metric"].items())
                s.labels[name] = value.get<std::string>();
            for (const json& point : series["values"])
                s.samples.emplace_back(std::llround(point[0].get<double>() * 1000),
                                       std::stod(point[1].get<std::string>()));
            stored.push_back(std::move(s));
        }
        return stored;
    }
};

class VICTORIA_METRICS_RECEIVER : public RECEIVER {
public:
    std::string Program() const override { return FindProgram("victoria-metrics"); }
    std::vector<std::string> Arguments() const override {
        return {"-httpListenAddr",  "127.0.0.1:" + std::to_string(port),
                "-storageDataPath", "data",
                "-loggerLevel",     "ERROR"};
    }
    std::string ReadyPath() const override { return "/health"; }
    std::string WritePath() const override { return "/api/v1/write"; }
    std::vector<STORED> Stored(const std::string& selector) override {
        // The export gives raw samples, one JSON line per series part: merged here.
        const HTTP_REPLY reply = HttpGet(port, "/api/v1/export?match[]=" + UrlEncode(selector));
        std::map<std::map<std::string, std::string>, STORED> merged;
        if (reply.status != 200)
            return {};
        std::istringstream lines(reply.body);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty())
                continue;
            const json series = json::parse(line);
            std::map<std::string, std::string> labels;
            for (const auto& [name, value] : series["metric"].items())
                labels[name] = value.get<std::string>();
            STORED& s = merged[labels];
            s.labels = labels;
            for (std::size_t i = 0; i < series["values"].size(); ++i)
                s.samples.emplace_back(series["timestamps"][i].get<std::int64_t>(),
                                       series["values"][i].get<double>());
        }
        std::vector<STORED> stored;
        for (auto& [labels, s] : merged) {
            std::sort(s.samples.begin(), s.samples.end());
            stored.push_back(std::move(s));
        }
        return stored;
    }
};

// The samples counter's stored samples: one per agent sample, so a gap shows as a step
// of more than 1 between neighbours.
std::vector<std::pair<std::int64_t, double>> Counted(RECEIVER& receiver,
                                                     const std::string& device) {
    const std::vector<STORED> stored =
        receiver.Stored("vexaro_device_samples_total{device=\"" + device + "\"}");
    return stored.size() == 1 ? stored.front().samples
                              : std::vector<std::pair<std::int64_t, double>>{};
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The whole path for one receiver: labels, then a one-minute outage.
void ServeThroughAnOutage(RECEIVER& receiver, bool push_only) {
    TEMP_FOLDER folder;
    receiver.directory = folder.path;
    receiver.Start();
    ASSERT_TRUE(receiver.WaitReady()) << receiver.process->Errors();

    const fs::path home = folder.path / "agent";
    fs::create_directories(home);
    SIMULATED_AGENT agent(home, {"--processes", "5"});
    const std::string device = "127.0.0.1:" + agent.port;
    std::ofstream(folder.path / "agents.txt") << device << " site=plant-4\n";
    std::vector<std::string> arguments = {"serve",
                                          "--agents-file",
                                          "agents.txt",
                                          "--interval",
                                          "500",
                                          "--remote-write",
                                          receiver.Url(),
                                          "--remote-write-queue",
                                          "queue",
                                          "--listen",
                                          push_only ? "none" : "127.0.0.1:0"};
    CHILD_PROCESS serve(VEXARO_CLI, arguments, folder.path, "serve");
    ASSERT_TRUE(serve.WaitForOutput("\n", milliseconds(20000))) << serve.Errors();
    EXPECT_EQ(
        serve.Output().rfind(push_only ? "vexaro-cli pushing to " : "vexaro-cli listening on ", 0),
        0u)
        << serve.Output();

    // The series arrive with the device's labels and their own.
    ASSERT_TRUE(Eventually(milliseconds(30000), [&] {
        return Counted(receiver, device).size() >= 4;
    })) << serve.Errors();
    const std::vector<STORED> up = receiver.Stored("vexaro_device_up{device=\"" + device + "\"}");
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].labels,
              (std::map<std::string, std::string>{
                  {"__name__", "vexaro_device_up"}, {"device", device}, {"site", "plant-4"}}));
    EXPECT_EQ(up[0].samples.back().second, 1);
    const std::vector<STORED> memory =
        receiver.Stored("vexaro_process_memory_bytes{device=\"" + device + "\",site=\"plant-4\"}");
    EXPECT_EQ(memory.size(), 5u);
    for (const STORED& s : memory) {
        EXPECT_TRUE(s.labels.count("pid") && s.labels.count("name")) << s.labels.size();
        EXPECT_GT(s.samples.back().second, 0);
    }
    // Device time stamps, in milliseconds: the simulated device's clock is this machine's.
    const std::int64_t newest = Counted(receiver, device).back().first;
    EXPECT_LT(std::llabs(newest - NowMs()), 60000) << newest;

    // A minute away, then back on the same port with the same storage.
    receiver.Stop();
    const std::int64_t away_from = NowMs();
    const auto back_at = std::chrono::steady_clock::now() + seconds(60);
    EXPECT_TRUE(Eventually(milliseconds(70000), [&] {
        return std::chrono::steady_clock::now() >= back_at || !serve.Running();
    }));
    ASSERT_TRUE(serve.Running()) << serve.Errors();
    receiver.Start();
    ASSERT_TRUE(receiver.WaitReady()) << receiver.process->Errors();
    const std::int64_t back_from = NowMs();

    // Every sample of the minute: the counter goes up by one from sample to sample across
    // the whole outage, and samples from after it arrive too.
    std::vector<std::pair<std::int64_t, double>> counted;
    EXPECT_TRUE(Eventually(milliseconds(60000), [&] {
        counted = Counted(receiver, device);
        return !counted.empty() && counted.back().first > back_from + 2000;
    })) << serve.Errors();
    ASSERT_GE(counted.size(), 2u);
    std::size_t during = 0;
    for (std::size_t i = 1; i < counted.size(); ++i) {
        ASSERT_EQ(counted[i].second, counted[i - 1].second + 1)
            << "a gap after " << counted[i - 1].first << " ms";
        ASSERT_GT(counted[i].first, counted[i - 1].first);
        if (counted[i].first > away_from && counted[i].first < back_from)
            ++during;
    }
    EXPECT_GE(during, 100u) << "a minute at 500 ms";
    EXPECT_NE(serve.Errors().find("tried again"), std::string::npos) << serve.Errors();
    EXPECT_NE(serve.Errors().find("takes requests again"), std::string::npos) << serve.Errors();

    serve.Kill(SIGTERM);
    EXPECT_EQ(serve.Wait(milliseconds(20000)), 0) << serve.Errors();
    receiver.Stop();
}

TEST(RemoteWriteEndToEnd, PrometheusGetsTheSeriesAndEverySampleOfAMinuteAway) {
    PROMETHEUS_RECEIVER prometheus;
    if (prometheus.Program().empty())
        GTEST_SKIP() << "no Prometheus server on PATH (scripts/setup.sh installs Debian's "
                        "prometheus package): remote write cannot be tested against it";
    ServeThroughAnOutage(prometheus, false);
}

TEST(RemoteWriteEndToEnd, VictoriaMetricsGetsTheSeriesAndEverySampleOfAMinuteAwayPushOnly) {
    VICTORIA_METRICS_RECEIVER victoria;
    if (victoria.Program().empty())
        GTEST_SKIP() << "no victoria-metrics on PATH (scripts/setup.sh installs Debian's "
                        "victoria-metrics package): remote write cannot be tested against it";
    ServeThroughAnOutage(victoria, true);
}

TEST(RemoteWriteEndToEnd, BadCommandLinesAndAnUnusableQueueEndWithAStatus) {
    TEMP_FOLDER folder;
    std::ofstream(folder.path / "file") << "x";
    struct CASE {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const CASE cases[] = {
        {{"--listen", "none"}, 2, "--listen none needs --remote-write URL"},
        {{"--remote-write", "ftp://x"}, 2, "--remote-write needs an http:// or https:// URL"},
        {{"--remote-write-queue-size", "1MiB"}, 2, "need --remote-write URL"},
        {{"--remote-write", "http://127.0.0.1:1/w", "--remote-write-queue-size", "12parsecs"},
         2,
         "--remote-write-queue-size needs a size"},
        {{"--remote-write", "http://127.0.0.1:1/w", "--remote-write-queue", "file/q", "--listen",
          "none"},
         1,
         "the remote-write queue: cannot make the folder"},
    };
    for (const CASE& c : cases) {
        std::vector<std::string> arguments = {"serve", "--agent", "127.0.0.1:1"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        CHILD_PROCESS serve(VEXARO_CLI, arguments, folder.path, "serve");
        EXPECT_EQ(serve.Wait(milliseconds(20000)), c.status) << c.message;
        EXPECT_NE(serve.Errors().find(c.message), std::string::npos) << serve.Errors();
    }
}

} // namespace
