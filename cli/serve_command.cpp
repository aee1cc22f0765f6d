// vexaro-cli serve: many agents at once, their figures served to Prometheus.
#include "agent/socket.h"
#include "commands.h"
#include "export/agents_file.h"
#include "export/exposition.h"
#include "export/metrics_server.h"
#include "export/watch_loop.h"
#include "export/web_config.h"
#include "interrupt.h"
#if VEXARO_HAVE_REMOTE_WRITE
#include "remotewrite/remote_writer.h"
#endif
#include "session.h"
#include "terminal_text.h"
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// The agents in the order given, each once. A name that does not resolve now is kept:
// it is exported as down and tried again, as an agent that went away, since a fleet
// should not stop for one board that is not yet in the name service.
std::vector<AGENT_ADDRESS> DistinctAgents(std::vector<AGENT_ADDRESS> given) {
    struct SEEN {
        std::string label;
        std::string key;
    };
    std::vector<SEEN> seen;
    std::vector<AGENT_ADDRESS> agents;
    for (AGENT_ADDRESS& candidate : given) {
        std::uint32_t address = 0;
        std::string key;
        if (const int code = SocketResolveIPv4(candidate.host.c_str(), address)) {
            std::fprintf(
                stderr, "vexaro-cli: unknown host \"%s\": %s; exported as down and tried again\n",
                TerminalText(candidate.host).c_str(), SocketResolveErrorText(code).c_str());
            key = "name " + candidate.Label();
        } else {
            key = std::to_string(address) + ":" + std::to_string(candidate.port);
        }
        const auto same =
            std::find_if(seen.begin(), seen.end(), [&](const SEEN& s) { return s.key == key; });
        if (same != seen.end()) {
            std::fprintf(stderr, "vexaro-cli: \"%s\" is the agent \"%s\" again; watched once\n",
                         TerminalText(candidate.Label()).c_str(),
                         TerminalText(same->label).c_str());
            continue;
        }
        seen.push_back({candidate.Label(), key});
        agents.push_back(std::move(candidate));
    }
    return agents;
}

// The command line's agents, then the agents file's; false with the file's fault said.
bool GivenAgents(const CLI_OPTIONS& options, std::vector<AGENT_ADDRESS>& agents) {
    agents.clear();
    for (const HOST_PORT& agent : options.agents)
        agents.push_back({agent.host, agent.port, {}});
    if (options.agents_file.empty())
        return true;
    std::vector<LISTED_AGENT> listed;
    std::string error;
    if (!ReadAgentsFile(options.agents_file, listed, error)) {
        std::fprintf(stderr, "vexaro-cli: %s\n", TerminalText(error).c_str());
        return false;
    }
    for (LISTED_AGENT& agent : listed)
        agents.push_back({std::move(agent.host), agent.port, std::move(agent.labels)});
    return true;
}

// With an agents file or a web configuration, SIGHUP re-reads them (as daemons re-read
// their configuration) instead of ending serve as it ends the other commands.
std::atomic<bool> reread_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnHangUp(int) {
    reread_asked.store(true);
}

void RereadOnHangUp() {
    struct sigaction action = {};
    action.sa_handler = OnHangUp;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, nullptr);
}

// A file that cannot be used leaves the agents as they are.
void Reread(const CLI_OPTIONS& options, WATCH_LOOP& loop) {
    std::vector<AGENT_ADDRESS> agents;
    if (!GivenAgents(options, agents)) {
        std::fprintf(stderr, "vexaro-cli: the agents stay as they were\n");
        return;
    }
    agents = DistinctAgents(std::move(agents));
    const std::size_t count = agents.size();
    const auto [added, removed] = loop.SetAgents(std::move(agents));
    std::fprintf(stderr, "vexaro-cli: %s re-read: %zu agents, %zu added, %zu removed\n",
                 TerminalText(options.agents_file).c_str(), count, added, removed);
}

// A web configuration that cannot be used leaves the one in force as it was.
void RereadWebConfig(const std::string& file_name, METRICS_SERVER& server) {
    WEB_CONFIG web;
    std::string error;
    if (!ReadWebConfig(file_name, web, error)) {
        std::fprintf(stderr, "vexaro-cli: %s\n", TerminalText(error).c_str());
    } else if (!server.Reconfigure(web, error)) {
        std::fprintf(stderr, "vexaro-cli: %s: %s\n", TerminalText(file_name).c_str(),
                     TerminalText(error).c_str());
    } else {
        std::fprintf(stderr, "vexaro-cli: %s re-read: %zu %s%s\n", TerminalText(file_name).c_str(),
                     web.users.size(), web.users.size() == 1 ? "user" : "users",
                     web.tls ? ", its certificate for new connections" : "");
        return;
    }
    std::fprintf(stderr, "vexaro-cli: the web configuration stays as it was\n");
}

// Each agent holds a descriptor: a fleet needs more than the usual soft limit of 1,024,
// and the hard limit is there to be used. Returns the limit in force (0: unknown).
std::size_t RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<std::size_t>(limit.rlim_cur);
}

// Descriptors kept for the exporter's scrapes and the process's own files.
constexpr std::size_t kReservedFiles = 64;

#if VEXARO_HAVE_REMOTE_WRITE
// systemd's StateDirectory= for a service; else the user's state folder.
std::string DefaultQueueFolder() {
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
        std::string first = state; // several folders are separated by colons
        return (std::filesystem::path(first.substr(0, first.find(':'))) / "remote-write").string();
    }
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return (std::filesystem::path(state) / "vexaro" / "remote-write").string();
    if (const char* home = std::getenv("HOME"); home && *home)
        return (std::filesystem::path(home) / ".local" / "state" / "vexaro" / "remote-write")
            .string();
    return "";
}

// Null with the reason said when the queue cannot be used.
std::unique_ptr<REMOTE_WRITER> StartRemoteWrite(const CLI_OPTIONS& options) {
    REMOTE_WRITE_OPTIONS remote;
    remote.url = options.remote_write;
    remote.queue_folder =
        options.remote_write_queue.empty() ? DefaultQueueFolder() : options.remote_write_queue;
    remote.queue_bytes = options.remote_write_queue_bytes;
    remote.threads = options.threads;
    if (remote.queue_folder.empty()) {
        std::fprintf(stderr, "vexaro-cli: no folder for the remote-write queue (no HOME): give "
                             "--remote-write-queue DIR\n");
        return nullptr;
    }
    try {
        return std::make_unique<REMOTE_WRITER>(std::move(remote), stderr);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vexaro-cli: the remote-write queue: %s\n",
                     TerminalText(failure.what()).c_str());
        return nullptr;
    }
}
#endif

} // namespace

int RunServe(const CLI_OPTIONS& options) {
    int interval_ms = 1000;
    if (!LoadInterval(options, stderr, interval_ms))
        return EXIT_USAGE;
    std::vector<AGENT_ADDRESS> agents;
    if (!GivenAgents(options, agents))
        return EXIT_USAGE;
    agents = DistinctAgents(std::move(agents));
    WEB_CONFIG web;
    std::string web_error;
    if (!options.web_config.empty() && !ReadWebConfig(options.web_config, web, web_error)) {
        std::fprintf(stderr, "vexaro-cli: %s\n", TerminalText(web_error).c_str());
        return EXIT_USAGE;
    }
    auto board = std::make_shared<FIGURE_BOARD>(options.threads);
#if VEXARO_HAVE_REMOTE_WRITE
    std::unique_ptr<REMOTE_WRITER> writer;
    if (!options.remote_write.empty()) {
        writer = StartRemoteWrite(options);
        if (!writer)
            return EXIT_FAILED;
        writer->Attach(*board);
    }
#else
    if (!options.remote_write.empty()) {
        std::fputs("vexaro-cli: --remote-write is not available in this build (it needs "
                   "protobuf, snappy and libcurl)\n",
                   stderr);
        return EXIT_FAILED;
    }
#endif
    const std::string listen = options.listen.host + ":" + std::to_string(options.listen.port);
    std::unique_ptr<METRICS_SERVER> server;
    if (!options.push_only) {
        try {
            server = std::make_unique<METRICS_SERVER>(listen, board, web);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "vexaro-cli: cannot listen on %s: %s\n", listen.c_str(),
                         failure.what());
            return EXIT_FAILED;
        }
    }
    const std::size_t agent_count = agents.size();
    WATCH_LOOP loop(std::move(agents), interval_ms, options.threads, *board, stderr);
    loop.KeepTop(static_cast<std::size_t>(options.top));
    if (const std::size_t files = RaiseOpenFileLimit(); files > 0) {
        const std::size_t most = files > kReservedFiles ? files - kReservedFiles : 1;
        loop.LimitConnections(most);
        if (agent_count > most)
            std::fprintf(stderr,
                         "vexaro-cli: the open-file limit (%zu) allows %zu agents at once; the "
                         "other %zu wait, down, until one closes (raise it with ulimit -n or "
                         "LimitNOFILE=)\n",
                         files, most, agent_count - most);
    }
    if (!options.agents_file.empty() || !options.web_config.empty())
        RereadOnHangUp();
    // The line tells scripts that /metrics answers with every agent (and SIGHUP re-reads).
    if (server) {
        const std::vector<int> ports = server->Ports();
        std::printf("vexaro-cli listening on %s:%d\n", options.listen.host.c_str(),
                    ports.empty() ? 0 : ports.front());
    } else {
#if VEXARO_HAVE_REMOTE_WRITE
        std::printf("vexaro-cli pushing to %s\n",
                    TerminalText(UrlToShow(options.remote_write)).c_str());
#endif
    }
    std::fflush(stdout);
    loop.Run([&] {
        if (reread_asked.exchange(false)) {
            if (!options.agents_file.empty())
                Reread(options, loop);
            if (!options.web_config.empty() && server)
                RereadWebConfig(options.web_config, *server);
        }
        return Interrupted();
    });
    server.reset(); // no scrape may run while the loop closes its devices
    // The writer outlives the loop, whose last figures it takes; what the receiver has not
    // taken waits in the queue for the next run.
    return EXIT_DONE;
}
