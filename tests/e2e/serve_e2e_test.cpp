// vexaro-cli serve between real tarvik-sim agents and a real Prometheus server, which
// the test starts on a free port with its own configuration and storage.
#include "../controller/temp_folder.h"
#include "../export/test_certificate.h"
#include "base/id_text.h"
#include "child_process.h"
#include "exit_case.h"
#include "findings/recording_reader.h"
#include "http_get.h"
#include "programs.h"
#include "simulated_agent.h"
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

const std::string kCli = VEXARO_CLI;

std::string FindPrometheus() {
    return FindProgram("prometheus");
}

// `serve` with its listening port read from its first line.
class SERVE {
public:
    // Starts the process, then blocks until its first full line is out. ASSERT_ macros cannot be
    // used in a constructor, so a failed start leaves `port` at 0 and the tests check for that
    // before they go on.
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
    // `more_jobs`: scrape_configs entries after the plain job on target_port.
    PROMETHEUS(const std::string& program, const fs::path& directory, int target_port,
               const std::string& more_jobs = "")
        : port(FreePort()), process(program, Arguments(directory, target_port, port, more_jobs),
                                    directory, "prometheus") {}

    static std::vector<std::string> Arguments(const fs::path& directory, int target, int port,
                                              const std::string& more_jobs) {
        std::ofstream(directory / "prometheus.yml") << "global:\n"
                                                       "  scrape_interval: 1s\n"
                                                       "  scrape_timeout: 900ms\n"
                                                       "  evaluation_interval: 1s\n"
                                                       "scrape_configs:\n"
                                                       "  - job_name: vexaro\n"
                                                       "    static_configs:\n"
                                                       "      - targets: ['127.0.0.1:"
                                                    << target << "']\n"
                                                    << more_jobs;
        return {"--config.file=prometheus.yml", "--storage.tsdb.path=data",
                "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"};
    }

    // Gives up early when the process has ended, for instance over a bad configuration. One probe
    // may take 2 s, so the wait can run past `limit` by about that much.
    bool WaitReady(milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline && process.Running()) {
            if (HttpGet(port, "/-/ready", 2000).status == 200)
                return true;
            std::this_thread::sleep_for(milliseconds(200));
        }
        return false;
    }

    // The value of an instant query that selects at most one series, now or at `time`
    // (seconds since 1970); none when empty.
    std::optional<double> Value(const std::string& query, const std::string& time = "") {
        const HTTP_REPLY reply = HttpGet(port, "/api/v1/query?query=" + UrlEncode(query) +
                                                   (time.empty() ? "" : "&time=" + time));
        std::smatch match;
        if (reply.status != 200 ||
            !std::regex_search(reply.body, match, std::regex("\"value\":\\[[^,]+,\"([^\"]*)\"\\]")))
            return std::nullopt;
        return std::strtod(match[1].str().c_str(), nullptr);
    }

    // Must stay declared before `process`: members are initialised in this order, and the
    // arguments of `process` are built from `port`.
    int port;
    CHILD_PROCESS process;
};

std::string Of(const std::string& device) {
    return "{device=\"" + device + "\"}";
}

// An absent series equals nothing, not even 0, so a check for "up is 0" cannot pass because the
// series is gone.
bool Equals(const std::optional<double>& value, double expected) {
    return value && *value == expected;
}

// Three agents are read back through Prometheus in stages that build on each other: all report,
// one is killed, it returns on its old port, and after the shutdown the agents' own logs show what
// serve asked of them.
TEST(ServeEndToEnd, PrometheusSeesEveryAgentAndOneThatGoesAndComesBack) {
    const std::string prometheus = FindPrometheus();
    if (prometheus.empty())
        GTEST_SKIP() << "no Prometheus server on PATH (scripts/setup.sh installs Debian's "
                        "prometheus package): serve cannot be tested against the real thing";
    // Declared before the child processes that work in it, so it is destroyed after them.
    TEMP_FOLDER folder;
    std::vector<fs::path> homes;
    std::vector<std::unique_ptr<SIMULATED_AGENT>> agents;
    std::vector<std::string> devices;
    std::vector<std::string> arguments = {"--listen", "127.0.0.1:0", "--interval", "500",
                                          "--threads"};
    for (int i = 0; i < 3; ++i) {
        // A home for each agent keeps their commands.log files apart; they are read one by one at
        // the end.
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

    // Wants both `up` at 1 and a process count above 0, so that the checks on the per-process
    // series below do not start before there is data.
    auto reporting = [&](const std::string& d) {
        const auto processes = server.Value("vexaro_device_processes" + Of(d));
        return Equals(server.Value("vexaro_device_up" + Of(d)), 1) && processes && *processes > 0;
    };
    // Ends the test on failure, since each later check compares against values that must have
    // arrived by now.
    ASSERT_TRUE(Eventually(milliseconds(30000), [&] {
        return reporting(devices[0]) && reporting(devices[1]) && reporting(devices[2]);
    })) << serve.process.Errors();
    for (const std::string& d : devices) {
        SCOPED_TRACE(d);
        // Each difference in one query, so that both sides come from the same scrape.
        const std::string on_device = " - on (device) ";
        // The count of memory series less the reported number of processes: 0 means exactly one
        // series for each process. If either side is absent the join is empty and Value gives
        // none, which is not equal to 0 and fails as well.
        EXPECT_EQ(server.Value("count by (device) (vexaro_process_memory_bytes" + Of(d) + ")" +
                               on_device + "vexaro_device_processes" + Of(d)),
                  0);
        EXPECT_EQ(server.Value("count by (device) (vexaro_process_cpu_percent" + Of(d) + ")" +
                               on_device + "vexaro_device_processes" + Of(d)),
                  0);
        // Here the number of threads is spread over the processes, so it is summed by device
        // before the comparison: processes with 3 and 5 threads need 8 priority series.
        EXPECT_EQ(server.Value("count by (device) (vexaro_thread_priority" + Of(d) + ")" +
                               on_device + "sum by (device) (vexaro_process_threads" + Of(d) + ")"),
                  0);
        EXPECT_GT(server.Value("count(vexaro_thread_cpu_percent" + Of(d) + ")").value_or(0), 0);
        EXPECT_GT(server.Value("max(vexaro_process_memory_bytes" + Of(d) + ")").value_or(0), 0);
        // The fallback of -1 lies outside the accepted range, so an absent series fails the check
        // instead of passing as 0.
        const double cpu = server.Value("vexaro_device_cpu_percent" + Of(d)).value_or(-1);
        EXPECT_TRUE(cpu >= 0 && cpu <= 100) << cpu;
        const double load = server.Value("vexaro_device_memory_load_percent" + Of(d)).value_or(-1);
        EXPECT_TRUE(load >= 0 && load <= 100) << load;
        // Total falls back to 0 and available to -1, each of which breaks the condition below when
        // its series is missing.
        const double total = server.Value("vexaro_device_memory_total_bytes" + Of(d)).value_or(0);
        const double available =
            server.Value("vexaro_device_memory_available_bytes" + Of(d)).value_or(-1);
        EXPECT_TRUE(total > 0 && available >= 0 && available <= total) << total << " " << available;
        EXPECT_GT(server.Value("vexaro_device_samples_total" + Of(d)).value_or(0), 0);
    }

    // Killed: its up goes to 0 and its other series go, while the others keep reporting.
    const std::string lost = devices[1];
    const std::string lost_port = agents[1]->port;
    // SIGKILL leaves the agent no chance to say goodbye: serve has to notice the loss from the
    // connection alone.
    agents[1]->process.Kill(SIGKILL);
    agents[1]->process.Wait(milliseconds(10000));
    // All three must hold in the same round: `up` still exported, as 0, and both the device's
    // process count and its per-process series gone.
    EXPECT_TRUE(Eventually(milliseconds(20000), [&] {
        return Equals(server.Value("vexaro_device_up" + Of(lost)), 0) &&
               !server.Value("vexaro_device_processes" + Of(lost)) &&
               !server.Value("count(vexaro_process_cpu_percent" + Of(lost) + ")");
    })) << serve.process.Errors();
    for (const std::string& d : {devices[0], devices[2]}) {
        // A counter that rises past this value shows that new samples still arrive; an unchanged
        // `up` and process count could be old values.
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

    // serve goes first and must end with status 0 on SIGTERM. Prometheus is only stopped; its
    // status is not checked.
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
            // Only lines that start with "client " and name a record count; other lines of the log
            // are passed over.
            if (line.rfind("client ", 0) != 0 || line.find(": REC_") == std::string::npos)
                continue;
            ++records;
            EXPECT_TRUE(line.find("REC_REQUEST_SAMPLE") != std::string::npos ||
                        line.find("REC_REQUEST_THREAD_NAMES") != std::string::npos)
                << home << ": " << line;
        }
        // Without this, an empty or absent log would pass, since the loop above would have checked
        // nothing.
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
    std::ofstream(folder.path / "bad-agents.txt") << "board1:8291 site=a\nboard2:8291 job=x\n";
    std::ofstream(folder.path / "bad-web.yml") << "basic_auth_users:\n  alice: secret\n";
    const EXIT_CASE cases[] = {
        {"no agent", {"serve"}, 2, "serve needs at least one --agent"},
        {"a reserved label in the agents file",
         {"serve", "--agents-file", "bad-agents.txt"},
         2,
         "vexaro-cli: bad-agents.txt:2: label \"job\" is one serve or Prometheus sets itself"},
        {"no agents file",
         {"serve", "--agents-file", "missing.txt"},
         2,
         "missing.txt: cannot be read"},
        {"a password where its hash belongs",
         {"serve", "--agent", "127.0.0.1:1", "--web-config", "bad-web.yml"},
         2,
         "vexaro-cli: bad-web.yml:2: the hash of user \"alice\" is not bcrypt"},
        {"no web configuration",
         {"serve", "--agent", "127.0.0.1:1", "--web-config", "missing.yml"},
         2,
         "vexaro-cli: missing.yml: cannot be read"},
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

// Moves on by one character after a hit, so overlapping hits count: "aa" is found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The value of `series` (a name and its labels as served) in a scrape; -1 when absent.
double ValueOf(const std::string& metrics, const std::string& series) {
    const std::string line = "\n" + series + " ";
    const std::size_t at = metrics.find(line);
    return at == std::string::npos ? -1 : std::strtod(metrics.c_str() + at + line.size(), nullptr);
}

// SIGHUP re-reads the agents file: an agent that stays keeps its connection and counter
// and takes its new labels, an added one starts, a removed one closes and its series go.
// A file that cannot be used is said and changes nothing.
TEST(ServeEndToEnd, SighupRereadsTheAgentsFile) {
    TEMP_FOLDER folder;
    std::vector<std::unique_ptr<SIMULATED_AGENT>> agents;
    std::vector<std::string> devices;
    for (int i = 0; i < 3; ++i) {
        agents.push_back(std::make_unique<SIMULATED_AGENT>(folder.path, std::vector<std::string>{},
                                                           "sim" + std::to_string(i)));
        devices.push_back("127.0.0.1:" + agents.back()->port);
    }
    const fs::path file = folder.path / "agents.txt";
    std::ofstream(file) << "# the fleet\n"
                        << devices[0] << " site=plant-4\n"
                        << devices[1] << " site=plant-4 rack=\"B 2\"\n";
    SERVE serve(folder.path,
                {"--listen", "127.0.0.1:0", "--interval", "500", "--agents-file", "agents.txt"});
    ASSERT_GT(serve.port, 0);
    const std::string stays = "{device=\"" + devices[0] + "\",site=\"plant-4\"}";
    const std::string goes = "{device=\"" + devices[1] + "\",site=\"plant-4\",rack=\"B 2\"}";
    std::string metrics;
    auto scrape = [&] { return metrics = HttpGet(serve.port, "/metrics", 3000).body; };
    ASSERT_TRUE(Eventually(milliseconds(20000),
                           [&] {
                               scrape();
                               return ValueOf(metrics, "vexaro_device_up" + stays) == 1 &&
                                      ValueOf(metrics, "vexaro_device_up" + goes) == 1;
                           }))
        << metrics << serve.process.Errors();

    std::ofstream(file) << devices[0] << " site=plant-5\n" << devices[2] << "\n";
    const double samples_before = ValueOf(metrics, "vexaro_device_samples_total" + stays);
    serve.process.Kill(SIGHUP);
    const std::string reread = "agents.txt re-read: 2 agents, 1 added, 1 removed\n";
    ASSERT_TRUE(Eventually(milliseconds(10000), [&] {
        return serve.process.Errors().find(reread) != std::string::npos;
    })) << serve.process.Errors();
    const std::string moved = "{device=\"" + devices[0] + "\",site=\"plant-5\"}";
    const std::string added = "{device=\"" + devices[2] + "\"}";
    EXPECT_TRUE(Eventually(milliseconds(20000), [&] {
        scrape();
        return ValueOf(metrics, "vexaro_device_up" + moved) == 1 &&
               ValueOf(metrics, "vexaro_device_up" + added) == 1;
    })) << metrics;
    EXPECT_EQ(metrics.find(devices[1]), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("site=\"plant-4\""), std::string::npos) << metrics;
    EXPECT_GE(ValueOf(metrics, "vexaro_device_samples_total" + moved), samples_before);
    const std::string log = serve.process.Errors();
    EXPECT_EQ(Count(log, devices[0] + ": connected\n"), 1u) << log;
    EXPECT_NE(log.find(devices[1] + ": no longer listed; closed\n"), std::string::npos) << log;

    std::ofstream(file) << devices[0] << "\n" << devices[1] << " __name__=x\n";
    serve.process.Kill(SIGHUP);
    const std::string refused = "vexaro-cli: agents.txt:2: label name \"__name__\" starts with __";
    EXPECT_TRUE(Eventually(milliseconds(10000), [&] {
        const std::string errors = serve.process.Errors();
        return errors.find(refused) != std::string::npos &&
               errors.find("the agents stay as they were\n") != std::string::npos;
    })) << serve.process.Errors();
    scrape();
    EXPECT_EQ(ValueOf(metrics, "vexaro_device_up" + moved), 1) << metrics;
    EXPECT_EQ(ValueOf(metrics, "vexaro_device_up" + added), 1) << metrics;
    EXPECT_EQ(metrics.find(devices[1]), std::string::npos) << metrics;

    serve.process.Kill(SIGTERM);
    EXPECT_EQ(serve.process.Wait(milliseconds(10000)), 0) << serve.process.Errors();
}

// What a scrape of a fleet serves passes promtool's check, with thread series, agents
// file labels, --top's "other" and names that need escaping; / is a page that links to
// it; HEAD is answered, other methods and paths refused.
TEST(ServeEndToEnd, TheScrapePassesPromtoolAndTheLandingPageLinksToIt) {
    const std::string promtool = FindProgram("promtool");
    if (promtool.empty())
        GTEST_SKIP() << "no promtool on PATH (scripts/setup.sh installs Debian's prometheus "
                        "package): the exposition cannot be checked by the real tool";
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path);
    std::ofstream(folder.path / "agents.txt")
        << "127.0.0.1:" << agent.port << " site=\"plant \\\"4\\\"\" rack=b2\n";
    SERVE serve(folder.path, {"--listen", "127.0.0.1:0", "--interval", "500", "--threads", "--top",
                              "3", "--agents-file", "agents.txt"});
    ASSERT_GT(serve.port, 0);
    std::string metrics;
    ASSERT_TRUE(Eventually(milliseconds(20000),
                           [&] {
                               metrics = HttpGet(serve.port, "/metrics").body;
                               return metrics.find("name=\"other\"") != std::string::npos &&
                                      metrics.find("vexaro_thread_cpu_seconds_total{") !=
                                          std::string::npos;
                           }))
        << metrics << serve.process.Errors();
    std::ofstream(folder.path / "metrics.txt") << metrics;
    CHILD_PROCESS check("/bin/sh", {"-c", "exec \"$0\" check metrics < metrics.txt", promtool},
                        folder.path, "promtool");
    EXPECT_EQ(check.Wait(milliseconds(30000)), 0) << check.Output() << check.Errors();
    EXPECT_EQ(check.Output() + check.Errors(), "");
    EXPECT_LE(Count(metrics, "\nvexaro_process_memory_bytes{"), 7u) << metrics;

    const HTTP_REPLY page = HttpRequest(serve.port, "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers.find("Content-Type: text/html"), std::string::npos) << page.headers;
    EXPECT_NE(page.body.find("<a href=\"/metrics\">"), std::string::npos) << page.body;
    for (const char* target : {"/", "/metrics"}) {
        SCOPED_TRACE(target);
        const HTTP_REPLY head = HttpRequest(serve.port, "HEAD", target);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.body, "");
        EXPECT_NE(head.headers.find("Content-Length: "), std::string::npos) << head.headers;
    }
    const HTTP_REPLY packed =
        HttpRequest(serve.port, "GET", "/metrics", "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(packed.status, 200);
    EXPECT_NE(packed.headers.find("Content-Encoding: gzip"), std::string::npos) << packed.headers;
    EXPECT_EQ(packed.body.substr(0, 2), "\x1f\x8b") << "a gzip stream";
    EXPECT_EQ(HttpRequest(serve.port, "POST", "/metrics").status, 405);
    EXPECT_EQ(HttpRequest(serve.port, "GET", "/other").status, 404);

    serve.process.Kill(SIGTERM);
    EXPECT_EQ(serve.process.Wait(milliseconds(10000)), 0) << serve.process.Errors();
}

// A port that takes connects and never answers: the kernel completes them in its backlog.
// With `backlog_full`, one connect fills the backlog first, so that every later SYN is
// dropped unanswered, as by a host behind a firewall.
class LISTENER {
public:
    // Any failure leaves `port` at 0, which the tests check before they use the device.
    explicit LISTENER(bool backlog_full) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // sin_port is still 0 in the bind, so the kernel picks the port and getsockname writes it
        // into `address`. With a backlog of 0, Linux still queues one connection, which is the
        // place the filler takes.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(fd, backlog_full ? 0 : 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
        if (backlog_full) {
            filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(filler, reinterpret_cast<const sockaddr*>(&address), size) != 0)
                port = 0;
        }
    }
    ~LISTENER() {
        close(fd);
        if (filler >= 0)
            close(filler);
    }
    // A copy would close the same descriptors a second time.
    LISTENER(const LISTENER&) = delete;
    LISTENER& operator=(const LISTENER&) = delete;

    std::string Device() const { return "127.0.0.1:" + std::to_string(port); }

    int fd;
    // Stays open as long as the listener, for its connection is what keeps the backlog full; -1
    // when there is none.
    int filler = -1;
    int port = 0;
};

// The value of one device's vexaro_device_up in a scrape; -1 when absent.
int UpOf(const std::string& metrics, const std::string& device) {
    // The closing quote keeps port 80 from matching 8080, and the newline keeps the match at the
    // start of a line. The one character after the space is read as a digit, so "} 1" gives 1.
    const std::string line = "\nvexaro_device_up{device=\"" + device + "\"} ";
    const std::size_t at = metrics.find(line);
    return at == std::string::npos ? -1 : metrics[at + line.size()] - '0';
}

// `up` says that samples arrive: an agent that takes the connection and never answers
// stays 0 through its connects and stalls. A name that does not resolve, a connect that
// gets no answer and a second spelling of one agent neither stop serve nor flip anything.
TEST(ServeEndToEnd, UpMeansSamplesArrive) {
    TEMP_FOLDER folder;
    const LISTENER silent(false);
    const LISTENER deaf(true);
    ASSERT_GT(silent.port, 0);
    ASSERT_GT(deaf.port, 0);
    SIMULATED_AGENT agent(folder.path);
    const std::string live = "127.0.0.1:" + agent.port;
    const std::string unknown = "no-such-host.invalid:8291";
    // Five --agent arguments but four devices: the last is the live agent under another name.
    SERVE serve(folder.path, {"--listen", "127.0.0.1:0", "--interval", "500", "--agent",
                              silent.Device(), "--agent", unknown, "--agent", deaf.Device(),
                              "--agent", live, "--agent", "localhost:" + agent.port});
    ASSERT_GT(serve.port, 0);
    // Read once, without polling: both messages must be out by the time the listening line is.
    const std::string errors = serve.process.Errors();
    EXPECT_NE(errors.find("unknown host \"no-such-host.invalid\""), std::string::npos) << errors;
    EXPECT_NE(errors.find("\"localhost:" + agent.port + "\" is the agent \"" + live +
                          "\" again; watched once"),
              std::string::npos)
        << errors;

    // Through the silent agent's connect, its stall 10 s later and its second connect.
    const std::string connected = "vexaro-cli: " + silent.Device() + ": connected\n";
    int scrapes = 0;
    bool live_up = false;
    // The expectations inside run on each scrape that answers, so a single moment of `up` at 1 for
    // the silent agent fails the test, even if it is 0 again at the next poll.
    EXPECT_TRUE(Eventually(milliseconds(40000), [&] {
        const HTTP_REPLY reply = HttpGet(serve.port, "/metrics", 3000);
        if (reply.status == 200) {
            ++scrapes;
            EXPECT_EQ(UpOf(reply.body, silent.Device()), 0) << "scrape " << scrapes;
            EXPECT_EQ(UpOf(reply.body, unknown), 0);
            EXPECT_EQ(UpOf(reply.body, deaf.Device()), 0);
            // The second spelling must not turn up as a device of its own.
            EXPECT_EQ(reply.body.find("localhost:"), std::string::npos);
            // Kept once seen, because the live agent needs some time before its first sample and
            // may be down in the early scrapes.
            live_up = live_up || UpOf(reply.body, live) == 1;
        }
        // A second "connected" line means that the first connection was given up and made again,
        // so the scrapes have covered the whole cycle.
        return Count(serve.process.Errors(), connected) >= 2;
    })) << serve.process.Errors();
    EXPECT_TRUE(live_up);
    // Guards the checks above: if scrapes had mostly failed, they would have looked at too few
    // moments to prove anything.
    EXPECT_GT(scrapes, 10);
    const std::string log = serve.process.Errors();
    EXPECT_NE(log.find(silent.Device() + ": no sample for 10 s"), std::string::npos) << log;
    EXPECT_NE(log.find(deaf.Device() + ": no answer to the connect within 10 s"), std::string::npos)
        << log;
    EXPECT_NE(log.find(unknown + ": Failed to connect."), std::string::npos) << log;

    serve.process.Kill(SIGTERM);
    EXPECT_EQ(serve.process.Wait(milliseconds(10000)), 0) << serve.process.Errors();
}

// Under a low open-file limit: agents past what it allows wait, down, with one message,
// and the scrapes keep their descriptors.
TEST(ServeEndToEnd, AgentsPastTheOpenFileLimitWaitAndScrapesAnswer) {
    TEMP_FOLDER folder;
    std::vector<std::unique_ptr<LISTENER>> agents;
    // The limit is set in the shell and inherited through exec, which also keeps the process id:
    // the signal and the wait at the end reach serve itself. "$0" is the first argument after the
    // command string, here the path of the program.
    std::string command = "ulimit -n 90 && exec \"$0\" serve --listen 127.0.0.1:0";
    for (int i = 0; i < 30; ++i) {
        agents.push_back(std::make_unique<LISTENER>(false));
        ASSERT_GT(agents.back()->port, 0);
        command += " --agent " + agents.back()->Device();
    }
    CHILD_PROCESS serve("/bin/sh", {"-c", command, kCli}, folder.path, "serve");
    ASSERT_TRUE(serve.WaitForOutput("\n", milliseconds(20000))) << serve.Errors();
    std::smatch match;
    const std::string line = serve.Output();
    ASSERT_TRUE(std::regex_search(line, match, std::regex("listening on .*:([0-9]+)\n"))) << line;
    const int port = std::stoi(match[1]);
    // Of the 30 agents 26 may connect under this limit, which leaves 4 waiting; the message must
    // carry these very numbers.
    EXPECT_NE(serve.Errors().find("the open-file limit (90) allows 26 agents at once; the other 4 "
                                  "wait, down, until one closes"),
              std::string::npos)
        << serve.Errors();
    // Waits until the allowed agents hold their descriptors, so that the scrapes below are made
    // when the fewest are left.
    ASSERT_TRUE(Eventually(milliseconds(20000), [&] {
        return Count(serve.Errors(), ": connected\n") >= 26;
    })) << serve.Errors();
    for (int scrape = 0; scrape < 5; ++scrape) {
        const HTTP_REPLY reply = HttpGet(port, "/metrics", 3000);
        ASSERT_EQ(reply.status, 200) << "scrape " << scrape;
        // All 30 devices are exported, the 4 waiting ones among them, so an agent held back by the
        // limit does not vanish from the metrics.
        EXPECT_EQ(Count(reply.body, "\nvexaro_device_up{"), 30u);
    }
    serve.Kill(SIGTERM);
    EXPECT_EQ(serve.Wait(milliseconds(10000)), 0) << serve.Errors();
}

// The README's alert on an agent that is down fires for what serve exports for a silent
// agent, and only because that value no longer flips at every reconnect.
TEST(PrometheusRules, TheReadmeAlertsLoadAndAgentDownFires) {
    const std::string promtool = FindProgram("promtool");
    if (promtool.empty())
        GTEST_SKIP() << "no promtool on PATH (scripts/setup.sh installs Debian's prometheus "
                        "package): the README's alerting rules cannot be checked";
    std::ifstream readme(VEXARO_README);
    std::stringstream text;
    text << readme.rdbuf();
    const std::string whole = text.str();
    const std::size_t start = whole.find("```yaml\ngroups:");
    ASSERT_NE(start, std::string::npos) << "the README's rules block";
    const std::size_t body = start + std::string("```yaml\n").size();
    const std::size_t end = whole.find("```", body);
    ASSERT_NE(end, std::string::npos);
    TEMP_FOLDER folder;
    std::ofstream(folder.path / "vexaro-rules.yml") << whole.substr(body, end - body);
    std::ofstream(folder.path / "test.yml") << R"(rule_files: [vexaro-rules.yml]
evaluation_interval: 15s
tests:
  - interval: 15s
    input_series:
      - series: 'vexaro_device_up{device="silent:8291"}'
        values: '0x40'
      - series: 'vexaro_device_up{device="flipping:8291"}'
        values: '1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0'
      - series: 'vexaro_device_up{device="steady:8291"}'
        values: '1x40'
    alert_rule_test:
      - eval_time: 4m
        alertname: VexaroAgentDown
        exp_alerts: []
      - eval_time: 6m
        alertname: VexaroAgentDown
        exp_alerts:
          - exp_labels: {device: 'silent:8291'}
)";
    CHILD_PROCESS check(promtool, {"test", "rules", "test.yml"}, folder.path, "promtool");
    EXPECT_EQ(check.Wait(milliseconds(60000)), 0) << check.Output() << check.Errors();
    // The other rule groups (the recording rules for federation) load too.
    int groups = 0;
    for (std::size_t at = whole.find("```yaml\ngroups:", end); at != std::string::npos;
         at = whole.find("```yaml\ngroups:", at + 1)) {
        const std::size_t from = at + std::string("```yaml\n").size();
        const std::string file = "group" + std::to_string(++groups) + ".yml";
        std::ofstream(folder.path / file) << whole.substr(from, whole.find("```", from) - from);
        CHILD_PROCESS load(promtool, {"check", "rules", file}, folder.path, "promtool-" + file);
        EXPECT_EQ(load.Wait(milliseconds(60000)), 0) << file << load.Output() << load.Errors();
    }
    EXPECT_GE(groups, 1) << "the README's recording rules";
}

// A client that sends half a request and then waits, holding one of the server's workers.
class SLOW_CLIENT {
public:
    explicit SLOW_CLIENT(int port) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The empty line that ends the headers is left out, so the request stays incomplete and
        // the server has to wait for more.
        const std::string half = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // True only when the whole half was handed over, so a test can tell a client that really
        // occupies the server from one that failed to connect.
        connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    send(fd, half.data(), half.size(), MSG_NOSIGNAL) == ssize_t(half.size());
    }
    ~SLOW_CLIENT() { close(fd); }
    // A copy would close the descriptor twice.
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
        // One request and no retry: a refused connection or a 404 just after the line fails at
        // once. Twenty starts give such a race more chances to show.
        ASSERT_EQ(HttpGet(serve.port, "/metrics").status, 200) << "start " << start;
        serve.process.Kill(SIGINT);
        ASSERT_EQ(serve.process.Wait(milliseconds(10000)), 0) << serve.process.Errors();
    }
    SERVE serve(folder.path, {"--agent", "127.0.0.1:1", "--listen", "127.0.0.1:0"});
    ASSERT_GT(serve.port, 0);
    // Keeps the clients, and so their connections, open until the end of the test.
    std::vector<std::unique_ptr<SLOW_CLIENT>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<SLOW_CLIENT>(serve.port));
        ASSERT_TRUE(slow.back()->connected);
    }
    // The limit of 3 s is part of the check: an answer that comes only after the slow clients have
    // been dropped would be too late if that takes longer.
    EXPECT_EQ(HttpGet(serve.port, "/metrics", 3000).status, 200)
        << "a scrape waited behind clients that never finished their request";
    // The slow clients are still connected here, so this also checks that their unfinished
    // requests do not hold up the shutdown beyond 10 s.
    serve.process.Kill(SIGINT);
    EXPECT_EQ(serve.process.Wait(milliseconds(10000)), 0) << serve.process.Errors();
}

// A recording loaded into Prometheus: exported as OpenMetrics, turned into blocks by
// promtool and queried, at the recording's own times, from a Prometheus started on them.
TEST(PrometheusImport, ARecordingExportedAsOpenMetricsAnswersQueriesWithItsValues) {
    const std::string promtool = FindProgram("promtool");
    const std::string prometheus = FindPrometheus();
    if (promtool.empty() || prometheus.empty())
        GTEST_SKIP() << "no promtool or Prometheus server on PATH (scripts/setup.sh installs "
                        "Debian's prometheus package): the import cannot be tested";
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path);
    CHILD_PROCESS record(kCli,
                         {"record", "--port", agent.port, "--samples", "4", "--interval", "500"},
                         folder.path, "record");
    ASSERT_EQ(record.Wait(milliseconds(60000)), 0) << record.Errors();
    std::string index = record.Output();
    index = index.substr(0, index.find_last_not_of('\n') + 1);
    index = index.substr(index.find_last_of('\n') + 1);
    const fs::path recording = fs::path(index).parent_path();
    RECORDING_DATA data;
    std::string error;
    ASSERT_TRUE(ReadRecording(recording.u16string() + u"/", data, error, true)) << error;
    ASSERT_TRUE(data.has_memory);
    ASSERT_FALSE(data.threads.empty());

    CHILD_PROCESS exporting(kCli, {"export", recording.string(), "--openmetrics", "rec.om"},
                            folder.path, "export");
    ASSERT_EQ(exporting.Wait(milliseconds(60000)), 0) << exporting.Errors();
    EXPECT_EQ(exporting.Output(), "rec.om\n");
    CHILD_PROCESS blocks(promtool, {"tsdb", "create-blocks-from", "openmetrics", "rec.om", "data"},
                         folder.path, "promtool");
    ASSERT_EQ(blocks.Wait(milliseconds(60000)), 0) << blocks.Output() << blocks.Errors();
    PROMETHEUS server(prometheus, folder.path, FreePort());
    ASSERT_TRUE(server.WaitReady(milliseconds(30000))) << server.process.Errors();

    auto at = [&](std::size_t point) {
        const std::int64_t ms = data.times_ms[point];
        char text[32];
        std::snprintf(text, sizeof text, "%lld.%03d", static_cast<long long>(ms / 1000),
                      static_cast<int>(ms % 1000));
        return std::string(text);
    };
    const std::string name = recording.filename().string();
    int checked = 0;
    for (const RECORDED_ENTRY& p : data.processes) {
        const std::string series = "{recording=\"" + name + "\",pid=\"" + IdText(p.pid) + "\"}";
        for (std::size_t i = p.first_point; i < data.times_ms.size() && checked < 12; ++i) {
            const std::uint32_t memory = p.memory[i - p.first_point];
            if (memory == RECORDED_ENTRY::kAbsent)
                continue;
            SCOPED_TRACE(series + " at " + at(i));
            EXPECT_EQ(server.Value("vexaro_process_memory_bytes" + series, at(i)), memory);
            const auto cpu = server.Value("vexaro_process_cpu_percent" + series, at(i));
            ASSERT_TRUE(cpu);
            EXPECT_EQ(static_cast<float>(*cpu), p.cpu[i - p.first_point]);
            ++checked;
        }
    }
    EXPECT_GE(checked, 4);
    const RECORDED_ENTRY& t = data.threads.back();
    const std::size_t last = data.times_ms.size() - 1;
    const auto thread_cpu = server.Value("vexaro_thread_cpu_percent{recording=\"" + name +
                                             "\",tid=\"" + IdText(t.tid) + "\"}",
                                         at(last));
    ASSERT_TRUE(thread_cpu) << IdText(t.tid);
    EXPECT_EQ(static_cast<float>(*thread_cpu), t.cpu[last - t.first_point]);
}

// --web-config: a bcrypt hash as the documentation makes it (htpasswd from apache2-utils);
// empty when htpasswd is missing. The password never goes to a file.
std::string BcryptHash(const std::string& user, const std::string& password) {
    if (FindProgram("htpasswd").empty())
        return "";
    std::string line;
    if (std::FILE* pipe = popen(("htpasswd -nbBC 10 " + user + " " + password).c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            line += buffer;
        pclose(pipe);
    }
    const std::size_t colon = line.find(':');
    const std::size_t end = line.find('\n');
    return colon == std::string::npos ? "" : line.substr(colon + 1, end - colon - 1);
}

// curl's HTTP status for `url` with `options`, or minus its exit status when it had none
// (-60: a certificate it does not trust).
int CurlStatus(const fs::path& folder, const std::string& options, const std::string& url) {
    const std::string command = "cd '" + folder.string() + "' && curl -sS -o curl.body -w " +
                                "'%{http_code}' --max-time 10 " + options + " '" + url +
                                "' > curl.code 2> curl.err";
    const int status = std::system(command.c_str());
    if (status != 0)
        return WIFEXITED(status) ? -WEXITSTATUS(status) : -1;
    int code = 0;
    std::ifstream(folder / "curl.code") >> code;
    return code;
}

// The TCP ports process `pid` listens on, from its socket descriptors and /proc/net/tcp.
std::set<int> ListeningPorts(pid_t pid) {
    std::set<std::string> inodes;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(fd.path(), error).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<int> ports;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (state == "0A" && inodes.count(inode))
            ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
    return ports;
}

struct WEB_SERVE_FIXTURE {
    explicit WEB_SERVE_FIXTURE(const std::string& web_config) {
        std::ofstream(folder.path / "web.yml") << web_config;
        agent = std::make_unique<SIMULATED_AGENT>(folder.path);
        device = "127.0.0.1:" + agent->port;
        serve = std::make_unique<SERVE>(
            folder.path, std::vector<std::string>{"--agent", device, "--listen", "127.0.0.1:0",
                                                  "--interval", "500", "--web-config", "web.yml"});
    }
    ~WEB_SERVE_FIXTURE() {
        serve->process.Kill(SIGTERM);
        EXPECT_EQ(serve->process.Wait(milliseconds(10000)), 0) << serve->process.Errors();
        EXPECT_EQ(serve->process.Errors().find("secret"), std::string::npos)
            << "a password in serve's messages: " << serve->process.Errors();
    }

    TEMP_FOLDER folder;
    std::unique_ptr<SIMULATED_AGENT> agent;
    std::string device;
    std::unique_ptr<SERVE> serve;
};

const char kAlice[] = "Authorization: Basic YWxpY2U6c2VjcmV0\r\n";       // alice:secret
const char kAliceWrong[] = "Authorization: Basic YWxpY2U6U2VjcmV0\r\n";  // alice:Secret
const char kMallory[] = "Authorization: Basic bWFsbG9yeTpzZWNyZXQ=\r\n"; // mallory:secret

// Every page is behind the password; with it, the pages answer as without a web
// configuration: the landing page, HEAD, gzip and the refusals of other paths and methods.
TEST(ServeWebConfig, BasicAuthGuardsEveryPageAndKeepsItsAnswers) {
    const std::string hash = BcryptHash("alice", "secret");
    if (hash.empty())
        GTEST_SKIP() << "no htpasswd on PATH (scripts/setup.sh installs Debian's apache2-utils)";
    WEB_SERVE_FIXTURE fixture("basic_auth_users:\n  alice: " + hash + "\n");
    const int port = fixture.serve->port;
    ASSERT_GT(port, 0);
    struct CASE {
        const char* name;
        const char* method;
        const char* target;
        std::string headers;
        int status;
        const char* header; // one the answer must hold
    };
    const CASE cases[] = {
        {"no credentials", "GET", "/metrics", "", 401, "WWW-Authenticate: Basic"},
        {"a wrong password", "GET", "/metrics", kAliceWrong, 401, "WWW-Authenticate: Basic"},
        {"an unknown user", "GET", "/metrics", kMallory, 401, "WWW-Authenticate: Basic"},
        {"the landing page without", "GET", "/", "", 401, "WWW-Authenticate: Basic"},
        {"HEAD without", "HEAD", "/metrics", "", 401, "WWW-Authenticate: Basic"},
        {"the right password", "GET", "/metrics", kAlice, 200, "Content-Type: text/plain"},
        {"gzip", "GET", "/metrics", kAlice + std::string("Accept-Encoding: gzip\r\n"), 200,
         "Content-Encoding: gzip"},
        {"the landing page", "GET", "/", kAlice, 200, "Content-Type: text/html"},
        {"HEAD", "HEAD", "/", kAlice, 200, "Content-Length:"},
        {"another path", "GET", "/nope", kAlice, 404, "Content-Type: text/plain"},
        {"another method", "POST", "/metrics", kAlice, 405, "Allow: GET, HEAD"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const HTTP_REPLY reply = HttpRequest(port, c.method, c.target, c.headers);
        EXPECT_EQ(reply.status, c.status) << reply.headers;
        EXPECT_NE(reply.headers.find(c.header), std::string::npos) << reply.headers;
        if (c.status == 401 || std::string(c.method) == "HEAD") {
            EXPECT_EQ(reply.body.find("vexaro_device_up"), std::string::npos) << reply.body;
        }
    }
    const std::string up = "vexaro_device_up{device=\"" + fixture.device + "\"} 1\n";
    EXPECT_TRUE(Eventually(milliseconds(20000), [&] {
        return HttpGet(port, "/metrics", 5000, kAlice).body.find(up) != std::string::npos;
    }));
}

// TLS with a certificate made now: curl refuses it until told the CA, then gets 401
// without the password and the figures with it; plain HTTP gets no answer.
TEST(ServeWebConfig, TlsWithACertificateTheClientChecks) {
    const std::string hash = BcryptHash("alice", "secret");
    if (hash.empty() || FindProgram("curl").empty() || FindProgram("openssl").empty())
        GTEST_SKIP() << "no htpasswd, curl or openssl on PATH (scripts/setup.sh installs them)";
    TEMP_FOLDER certificates;
    ASSERT_TRUE(MakeTestCertificate(certificates.path, "serve"));
    WEB_SERVE_FIXTURE fixture(
        "tls_server_config:\n  cert_file: " + (certificates.path / "serve.pem").string() +
        "\n  key_file: " + (certificates.path / "serve-key.pem").string() +
        "\nbasic_auth_users:\n  alice: " + hash + "\n");
    ASSERT_GT(fixture.serve->port, 0);
    const fs::path& here = fixture.folder.path;
    const std::string url = "https://127.0.0.1:" + std::to_string(fixture.serve->port);
    const std::string ca = "--cacert '" + (certificates.path / "serve.pem").string() + "' ";
    EXPECT_EQ(CurlStatus(here, "", url + "/metrics"), -60) << "a certificate curl cannot trust";
    EXPECT_EQ(CurlStatus(here, ca, url + "/metrics"), 401);
    EXPECT_EQ(CurlStatus(here, ca + "-u alice:Secret", url + "/metrics"), 401);
    EXPECT_EQ(CurlStatus(here, ca + "-u alice:secret", url + "/"), 200);
    EXPECT_EQ(CurlStatus(here, ca + "-u alice:secret -I", url + "/metrics"), 200);
    EXPECT_LT(CurlStatus(here, "", "http://127.0.0.1:" + std::to_string(fixture.serve->port)), 0);
    const std::string up = "vexaro_device_up{device=\"" + fixture.device + "\"} 1\n";
    auto body = [&] {
        std::ifstream in(here / "curl.body");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(Eventually(milliseconds(20000), [&] {
        return CurlStatus(here, ca + "--compressed -u alice:secret", url + "/metrics") == 200 &&
               body().find(up) != std::string::npos;
    })) << body();
    EXPECT_EQ(HttpGet(fixture.serve->port, "/metrics", 3000, kAlice).status, 0);
    // The HTTP server behind the TLS port, on loopback, answers no one but the relay.
    std::set<int> behind = ListeningPorts(fixture.serve->process.Pid());
    ASSERT_EQ(behind.erase(fixture.serve->port), 1u);
    ASSERT_EQ(behind.size(), 1u);
    const HTTP_REPLY around = HttpRequest(*behind.begin(), "GET", "/metrics", kAlice);
    EXPECT_EQ(around.status, 403) << around.headers;
    EXPECT_EQ(around.body.find("vexaro_device_up"), std::string::npos) << around.body;
}

// RequireAndVerifyClientCert: only a client with a certificate of client_ca_file is
// answered; one with none or with another is refused in the handshake.
TEST(ServeWebConfig, ClientCertificatesAreCheckedAgainstTheirCa) {
    if (FindProgram("curl").empty() || FindProgram("openssl").empty())
        GTEST_SKIP() << "no curl or openssl on PATH (scripts/setup.sh installs them)";
    TEMP_FOLDER certificates;
    for (const char* name : {"serve", "client", "stranger"})
        ASSERT_TRUE(MakeTestCertificate(certificates.path, name)) << name;
    auto file = [&](const std::string& name) { return (certificates.path / name).string(); };
    WEB_SERVE_FIXTURE fixture("tls_server_config:\n  cert_file: " + file("serve.pem") +
                              "\n  key_file: " + file("serve-key.pem") +
                              "\n  client_auth_type: RequireAndVerifyClientCert"
                              "\n  client_ca_file: " +
                              file("client.pem") + "\n");
    ASSERT_GT(fixture.serve->port, 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(fixture.serve->port) + "/";
    const std::string ca = "--cacert '" + file("serve.pem") + "' ";
    auto as = [&](const std::string& name) {
        return ca + "--cert '" + file(name + ".pem") + "' --key '" + file(name + "-key.pem") + "' ";
    };
    EXPECT_EQ(CurlStatus(fixture.folder.path, as("client"), url), 200);
    EXPECT_LT(CurlStatus(fixture.folder.path, ca, url), 0) << "no client certificate";
    EXPECT_LT(CurlStatus(fixture.folder.path, as("stranger"), url), 0) << "another CA's";
}

// SIGHUP takes a new certificate and new users; a file that cannot be used, or one that
// turns TLS off, is said and leaves the configuration in force.
TEST(ServeWebConfig, SighupTakesANewCertificateAndUsersAndKeepsThemOnAFault) {
    const std::string alice = BcryptHash("alice", "secret");
    const std::string bob = BcryptHash("bob", "letmein");
    if (alice.empty() || FindProgram("curl").empty() || FindProgram("openssl").empty())
        GTEST_SKIP() << "no htpasswd, curl or openssl on PATH (scripts/setup.sh installs them)";
    TEMP_FOLDER certificates;
    ASSERT_TRUE(MakeTestCertificate(certificates.path, "first"));
    ASSERT_TRUE(MakeTestCertificate(certificates.path, "second"));
    auto config = [&](const std::string& certificate, const std::string& key,
                      const std::string& users) {
        return "tls_server_config:\n  cert_file: " + (certificates.path / certificate).string() +
               "\n  key_file: " + (certificates.path / key).string() + "\nbasic_auth_users:\n" +
               users;
    };
    WEB_SERVE_FIXTURE fixture(config("first.pem", "first-key.pem", "  alice: " + alice + "\n"));
    ASSERT_GT(fixture.serve->port, 0);
    const fs::path& here = fixture.folder.path;
    const std::string url = "https://127.0.0.1:" + std::to_string(fixture.serve->port) + "/";
    auto ca = [&](const std::string& name) {
        return "--cacert '" + (certificates.path / name).string() + "' ";
    };
    EXPECT_EQ(CurlStatus(here, ca("first.pem") + "-u alice:secret", url), 200);

    auto reread = [&](const std::string& text, const std::string& said) {
        std::ofstream(here / "web.yml") << text;
        const std::size_t before = fixture.serve->process.Errors().size();
        fixture.serve->process.Kill(SIGHUP);
        return Eventually(milliseconds(10000), [&] {
            return fixture.serve->process.Errors().find(said, before) != std::string::npos;
        });
    };
    ASSERT_TRUE(reread(config("second.pem", "second-key.pem", "  bob: " + bob + "\n"),
                       "web.yml re-read: 1 user, its certificate for new connections\n"))
        << fixture.serve->process.Errors();
    EXPECT_EQ(CurlStatus(here, ca("first.pem") + "-u bob:letmein", url), -60);
    EXPECT_EQ(CurlStatus(here, ca("second.pem") + "-u bob:letmein", url), 200);
    EXPECT_EQ(CurlStatus(here, ca("second.pem") + "-u alice:secret", url), 401);

    ASSERT_TRUE(reread(config("second.pem", "first-key.pem", "  alice: " + alice + "\n"),
                       "does not match cert_file"));
    ASSERT_TRUE(reread("basic_auth_users:\n  alice: " + alice + "\n",
                       "web.yml: TLS is turned off only by starting serve again\n"));
    EXPECT_NE(
        fixture.serve->process.Errors().find("vexaro-cli: the web configuration stays as it was\n"),
        std::string::npos);
    EXPECT_EQ(CurlStatus(here, ca("second.pem") + "-u bob:letmein", url), 200);
    EXPECT_EQ(CurlStatus(here, ca("second.pem") + "-u alice:secret", url), 401);
}

// The README's example web configuration, with certificate files of its names, is one
// serve starts with.
TEST(ServeWebConfig, TheReadmeExampleIsOneServeTakes) {
    if (FindProgram("openssl").empty())
        GTEST_SKIP() << "no openssl on PATH (scripts/setup.sh installs it)";
    std::ifstream readme(VEXARO_README);
    std::stringstream text;
    text << readme.rdbuf();
    const std::string whole = text.str();
    const std::string opening = "```yaml\n# /etc/vexaro/web.yml\n";
    const std::size_t start = whole.find(opening);
    ASSERT_NE(start, std::string::npos) << "the README's web configuration";
    const std::size_t body = start + opening.size();
    TEMP_FOLDER folder;
    ASSERT_TRUE(MakeTestCertificate(folder.path, "serve"));
    std::ofstream(folder.path / "web.yml") << whole.substr(body, whole.find("```", body) - body);
    SERVE serve(folder.path,
                {"--agent", "127.0.0.1:1", "--listen", "127.0.0.1:0", "--web-config", "web.yml"});
    EXPECT_GT(serve.port, 0);
    serve.process.Kill(SIGTERM);
    EXPECT_EQ(serve.process.Wait(milliseconds(10000)), 0) << serve.process.Errors();
}

// The real Prometheus scraping over TLS with basic_auth and tls_config: its job with the
// password is up with the agent's figures, the one with a wrong password is down.
TEST(ServeWebConfig, PrometheusScrapesOverTlsWithItsPassword) {
    const std::string prometheus = FindPrometheus();
    const std::string hash = BcryptHash("alice", "secret");
    if (prometheus.empty() || hash.empty() || FindProgram("openssl").empty())
        GTEST_SKIP() << "no Prometheus server, htpasswd or openssl on PATH (scripts/setup.sh "
                        "installs them): serve's TLS cannot be tested against the real thing";
    TEMP_FOLDER certificates;
    ASSERT_TRUE(MakeTestCertificate(certificates.path, "serve"));
    const std::string certificate = (certificates.path / "serve.pem").string();
    WEB_SERVE_FIXTURE fixture("tls_server_config:\n  cert_file: " + certificate +
                              "\n  key_file: " + (certificates.path / "serve-key.pem").string() +
                              "\nbasic_auth_users:\n  alice: " + hash + "\n");
    ASSERT_GT(fixture.serve->port, 0);
    const std::string target =
        "      - targets: ['127.0.0.1:" + std::to_string(fixture.serve->port) + "']\n";
    auto job = [&](const std::string& name, const std::string& password) {
        return "  - job_name: " + name +
               "\n    scheme: https\n    tls_config:\n      ca_file: " + certificate +
               "\n"
               "    basic_auth:\n      username: alice\n      password: " +
               password + "\n    static_configs:\n" + target;
    };
    PROMETHEUS server(prometheus, fixture.folder.path, FreePort(),
                      job("tls", "secret") + job("wrong", "Secret"));
    ASSERT_TRUE(server.WaitReady(milliseconds(30000))) << server.process.Errors();
    EXPECT_TRUE(Eventually(milliseconds(30000),
                           [&] {
                               return Equals(server.Value("up{job=\"tls\"}"), 1) &&
                                      Equals(server.Value("up{job=\"wrong\"}"), 0) &&
                                      Equals(server.Value("vexaro_device_up{job=\"tls\",device=\"" +
                                                          fixture.device + "\"}"),
                                             1);
                           }))
        << server.process.Errors() << fixture.serve->process.Errors();
    EXPECT_FALSE(server.Value("vexaro_device_up{job=\"wrong\"}")) << "served without a password";
    server.process.Kill(SIGTERM);
    server.process.Wait(milliseconds(10000));
}

} // namespace
