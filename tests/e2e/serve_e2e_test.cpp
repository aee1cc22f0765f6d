// vexaro-cli serve between real tarvik-sim agents and a real Prometheus server, which
// the test starts on a free port with its own configuration and storage.
#include "../controller/temp_folder.h"
#include "child_process.h"
#include "exit_case.h"
#include "http_get.h"
#include "simulated_agent.h"
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

const std::string kCli = VEXARO_CLI;

// The Prometheus server on PATH (Debian installs /usr/bin/prometheus); empty when none.
std::string FindPrometheus() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path program = fs::path(folder) / "prometheus";
        if (!folder.empty() && access(program.c_str(), X_OK) == 0)
            return program;
    }
    return "";
}

// `serve` with its listening port read from its first line.
class SERVE {
public:
    SERVE(const fs::path& directory, std::vector<std::string> arguments)
        : process(kCli, WithServe(std::move(arguments)), directory, "serve") {
        EXPECT_TRUE(process.WaitForOutput("\n", milliseconds(20000))) << process.Errors();
        std::smatch match;
        const std::string first_line = process.Output();
        if (std::regex_search(first_line, match,
                              std::regex("^vexaro-cli listening on .*:([0-9]+)\n")))
            port = std::stoi(match[1]);
        EXPECT_GT(port, 0) << first_line << process.Errors();
    }

    static std::vector<std::string> WithServe(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "serve");
        return arguments;
    }

    CHILD_PROCESS process;
    int port = 0;
};

class PROMETHEUS {
public:
    PROMETHEUS(const std::string& program, const fs::path& directory, int target_port)
        : port(FreePort()),
          process(program, Arguments(directory, target_port, port), directory, "prometheus") {}

    static std::vector<std::string> Arguments(const fs::path& directory, int target, int port) {
        std::ofstream(directory / "prometheus.yml") << "global:\n"
                                                       "  scrape_interval: 1s\n"
                                                       "  scrape_timeout: 900ms\n"
                                                       "  evaluation_interval: 1s\n"
                                                       "scrape_configs:\n"
                                                       "  - job_name: vexaro\n"
                                                       "    static_configs:\n"
                                                       "      - targets: ['127.0.0.1:"
                                                    << target << "']\n";
        return {"--config.file=prometheus.yml", "--storage.tsdb.path=data",
                "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"};
    }

    bool WaitReady(milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline && process.Running()) {
            if (HttpGet(port, "/-/ready", 2000).status == 200)
                return true;
            std::this_thread::sleep_for(milliseconds(200));
        }
        return false;
    }

    // The value of an instant query that selects at most one series; none when empty.
    std::optional<double> Value(const std::string& query) {
        const HTTP_REPLY reply = HttpGet(port, "/api/v1/query?query=" + UrlEncode(query));
        std::smatch match;
        if (reply.status != 200 ||
            !std::regex_search(reply.body, match, std::regex("\"value\":\\[[^,]+,\"([^\"]*)\"\\]")))
            return std::nullopt;
        return std::strtod(match[1].str().c_str(), nullptr);
    }

    int port;
    CHILD_PROCESS process;
};

// Polls `ready` every 250 ms until it holds or `limit` passes.
bool Eventually(milliseconds limit, const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(250));
    }
    return true;
}

std::string Of(const std::string& device) {
    return "{device=\"" + device + "\"}";
}

bool Equals(const std::optional<double>& value, double expected) {
    return value && *value == expected;
}

TEST(ServeEndToEnd, PrometheusSeesEveryAgentAndOneThatGoesAndComesBack) {
    const std::string prometheus = FindPrometheus();
    if (prometheus.empty())
        GTEST_SKIP() << "no Prometheus server on PATH (scripts/setup.sh installs Debian's "
                        "prometheus package): serve cannot be tested against the real thing";
    TEMP_FOLDER folder;
    std::vector<fs::path> homes;
    std::vector<std::unique_ptr<SIMULATED_AGENT>> agents;
    std::vector<std::string> devices;
    std::vector<std::string> arguments = {"--listen", "127.0.0.1:0", "--interval", "500",
                                          "--threads"};
    for (int i = 0; i < 3; ++i) {
        homes.push_back(folder.path / ("agent" + std::to_string(i)));
        fs::create_directories(homes.back());
        agents.push_back(std::make_unique<SIMULATED_AGENT>(
            homes.back(),
            std::vector<std::string>{"--log", "commands.log", "--seed", std::to_string(i + 1)}));
        devices.push_back("127.0.0.1:" + agents.back()->port);
        arguments.insert(arguments.end(), {"--agent", devices.back()});
    }
    SERVE serve(folder.path, arguments);
    ASSERT_GT(serve.port, 0);
    PROMETHEUS server(prometheus, folder.path, serve.port);
    ASSERT_TRUE(server.WaitReady(milliseconds(30000))) << server.process.Errors();

    auto reporting = [&](const std::string& d) {
        const auto processes = server.Value("vexaro_device_processes" + Of(d));
        return Equals(server.Value("vexaro_device_up" + Of(d)), 1) && processes && *processes > 0;
    };
    ASSERT_TRUE(Eventually(milliseconds(30000), [&] {
        return reporting(devices[0]) && reporting(devices[1]) && reporting(devices[2]);
    })) << serve.process.Errors();
    for (const std::string& d : devices) {
        SCOPED_TRACE(d);
        // Each difference in one query, so that both sides come from the same scrape.
        const std::string on_device = " - on (device) ";
        EXPECT_EQ(server.Value("count by (device) (vexaro_process_memory_bytes" + Of(d) + ")" +
                               on_device + "vexaro_device_processes" + Of(d)),
                  0);
        EXPECT_EQ(server.Value("count by (device) (vexaro_process_cpu_percent" + Of(d) + ")" +
                               on_device + "vexaro_device_processes" + Of(d)),
                  0);
        EXPECT_EQ(server.Value("count by (device) (vexaro_thread_priority" + Of(d) + ")" +
                               on_device + "sum by (device) (vexaro_process_threads" + Of(d) + ")"),
                  0);
        EXPECT_GT(server.Value("count(vexaro_thread_cpu_percent" + Of(d) + ")").value_or(0), 0);
        EXPECT_GT(server.Value("max(vexaro_process_memory_bytes" + Of(d) + ")").value_or(0), 0);
        const double cpu = server.Value("vexaro_device_cpu_percent" + Of(d)).value_or(-1);
        EXPECT_TRUE(cpu >= 0 && cpu <= 100) << cpu;
        const double load = server.Value("vexaro_device_memory_load_percent" + Of(d)).value_or(-1);
        EXPECT_TRUE(load >= 0 && load <= 100) << load;
        const double total = server.Value("vexaro_device_memory_total_bytes" + Of(d)).value_or(0);
        const double available =
            server.Value("vexaro_device_memory_available_bytes" + Of(d)).value_or(-1);
        EXPECT_TRUE(total > 0 && available >= 0 && available <= total) << total << " " << available;
        EXPECT_GT(server.Value("vexaro_device_samples_total" + Of(d)).value_or(0), 0);
    }

    // Killed: its up goes to 0 and its other series go, while the others keep reporting.
    const std::string lost = devices[1];
    const std::string lost_port = agents[1]->port;
    agents[1]->process.Kill(SIGKILL);
    agents[1]->process.Wait(milliseconds(10000));
    EXPECT_TRUE(Eventually(milliseconds(20000), [&] {
        return Equals(server.Value("vexaro_device_up" + Of(lost)), 0) &&
               !server.Value("vexaro_device_processes" + Of(lost)) &&
               !server.Value("count(vexaro_process_cpu_percent" + Of(lost) + ")");
    })) << serve.process.Errors();
    for (const std::string& d : {devices[0], devices[2]}) {
        const double before = server.Value("vexaro_device_samples_total" + Of(d)).value_or(0);
        EXPECT_TRUE(Eventually(milliseconds(10000), [&] {
            return reporting(d) &&
                   server.Value("vexaro_device_samples_total" + Of(d)).value_or(0) > before;
        })) << d;
    }

    // Back on the same port: reconnected after the back-off, reporting again.
    agents[1] = std::make_unique<SIMULATED_AGENT>(
        homes[1], std::vector<std::string>{"--log", "commands.log"}, "sim-again", lost_port);
    EXPECT_TRUE(Eventually(milliseconds(45000), [&] { return reporting(lost); }))
        << serve.process.Errors();

    serve.process.Kill(SIGTERM);
    EXPECT_EQ(serve.process.Wait(milliseconds(10000)), 0) << serve.process.Errors();
    server.process.Kill(SIGTERM);
    server.process.Wait(milliseconds(10000));
    EXPECT_FALSE(fs::exists(folder.path / "logs")) << "serve records nothing";
    // Every record the agents received was a sample or a thread-name request.
    for (const fs::path& home : homes) {
        std::ifstream log(home / "commands.log");
        std::string line;
        int records = 0;
        while (std::getline(log, line)) {
            if (line.rfind("client ", 0) != 0 || line.find(": REC_") == std::string::npos)
                continue;
            ++records;
            EXPECT_TRUE(line.find("REC_REQUEST_SAMPLE") != std::string::npos ||
                        line.find("REC_REQUEST_THREAD_NAMES") != std::string::npos)
                << home << ": " << line;
        }
        EXPECT_GT(records, 0) << home;
    }
}

TEST(ServeEndToEnd, FailuresEndWithAMessageAndAStatus) {
    TEMP_FOLDER folder;
    SERVE first(folder.path, {"--agent", "127.0.0.1:1", "--listen", "127.0.0.1:0"});
    ASSERT_GT(first.port, 0);
    const HTTP_REPLY metrics = HttpGet(first.port, "/metrics");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.body.find("\nvexaro_device_up{device=\"127.0.0.1:1\"} 0\n"),
              std::string::npos)
        << metrics.body;
    const EXIT_CASE cases[] = {
        {"no agent", {"serve"}, 2, "serve needs at least one --agent"},
        {"unknown host", {"serve", "--agent", "no-such-host.invalid:8291"}, 2, "unknown host"},
        {"listening port taken",
         {"serve", "--agent", "127.0.0.1:1", "--listen", "127.0.0.1:" + std::to_string(first.port)},
         1,
         "cannot listen on"},
    };
    for (const EXIT_CASE& c : cases)
        ExpectExit(kCli, c, folder.path);
    first.process.Kill(SIGINT);
    EXPECT_EQ(first.process.Wait(milliseconds(10000)), 0) << first.process.Errors();
}

// A client that sends half a request and then waits, holding one of the server's workers.
class SLOW_CLIENT {
public:
    explicit SLOW_CLIENT(int port) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string half = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    send(fd, half.data(), half.size(), MSG_NOSIGNAL) == ssize_t(half.size());
    }
    ~SLOW_CLIENT() { close(fd); }
    SLOW_CLIENT(const SLOW_CLIENT&) = delete;
    SLOW_CLIENT& operator=(const SLOW_CLIENT&) = delete;

    int fd;
    bool connected = false;
};

TEST(ServeEndToEnd, MetricsAnswerFromTheListeningLineOnAndPastSlowClients) {
    TEMP_FOLDER folder;
    // The line is what scripts wait for: a scrape right after it must find /metrics.
    for (int start = 0; start < 20; ++start) {
        // A folder each: a new start must not read the previous one's line.
        const fs::path home = folder.path / std::to_string(start);
        fs::create_directories(home);
        SERVE serve(home, {"--agent", "127.0.0.1:1", "--listen", "127.0.0.1:0"});
        ASSERT_GT(serve.port, 0);
        ASSERT_EQ(HttpGet(serve.port, "/metrics").status, 200) << "start " << start;
        serve.process.Kill(SIGINT);
        ASSERT_EQ(serve.process.Wait(milliseconds(10000)), 0) << serve.process.Errors();
    }
    SERVE serve(folder.path, {"--agent", "127.0.0.1:1", "--listen", "127.0.0.1:0"});
    ASSERT_GT(serve.port, 0);
    std::vector<std::unique_ptr<SLOW_CLIENT>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<SLOW_CLIENT>(serve.port));
        ASSERT_TRUE(slow.back()->connected);
    }
    EXPECT_EQ(HttpGet(serve.port, "/metrics", 3000).status, 200)
        << "a scrape waited behind clients that never finished their request";
    serve.process.Kill(SIGINT);
    EXPECT_EQ(serve.process.Wait(milliseconds(10000)), 0) << serve.process.Errors();
}

} // namespace
