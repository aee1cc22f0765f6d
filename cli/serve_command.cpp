// vexaro-cli serve: many agents at once, their figures served to Prometheus.
#include "agent/socket.h"
#include "commands.h"
#include "export/exposition.h"
#include "export/watch_loop.h"
#include "interrupt.h"
#include "session.h"
#include "terminal_text.h"
#include <exception>
#include <memory>
#include <prometheus/exposer.h>
#include <string>
#include <vector>

namespace {

// Enough workers that a few clients which never finish their request leave scrapes
// answered, and a timeout that frees each such worker again.
std::vector<std::string> ExposerOptions(const std::string& listen) {
    return {"listening_ports", listen, "num_threads", "16", "request_timeout_ms", "5000"};
}

} // namespace

int RunServe(const CLI_OPTIONS& options) {
    int interval_ms = 1000;
    if (!LoadInterval(options, stderr, interval_ms))
        return EXIT_USAGE;
    std::vector<AGENT_ADDRESS> agents;
    for (const HOST_PORT& agent : options.agents) {
        std::uint32_t address = 0;
        if (const int code = SocketResolveIPv4(agent.host.c_str(), address)) {
            std::fprintf(stderr, "vexaro-cli: unknown host \"%s\": %s\n",
                         TerminalText(agent.host).c_str(), SocketResolveErrorText(code).c_str());
            return EXIT_USAGE;
        }
        agents.push_back({agent.host, agent.port});
    }
    auto board =
        std::make_shared<FIGURE_BOARD>(std::vector<DEVICE_FIGURES>(agents.size()), options.threads);
    const std::string listen = options.listen.host + ":" + std::to_string(options.listen.port);
    std::unique_ptr<prometheus::Exposer> exposer;
    try {
        exposer = std::make_unique<prometheus::Exposer>(ExposerOptions(listen));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vexaro-cli: cannot listen on %s: %s\n", listen.c_str(),
                     failure.what());
        return EXIT_FAILED;
    }
    WATCH_LOOP loop(std::move(agents), interval_ms, options.threads, *board, stderr);
    // The line tells scripts that /metrics answers: only once it exists.
    exposer->RegisterCollectable(board);
    const std::vector<int> ports = exposer->GetListeningPorts();
    std::printf("vexaro-cli listening on %s:%d\n", options.listen.host.c_str(),
                ports.empty() ? 0 : ports.front());
    std::fflush(stdout);
    loop.Run([] { return Interrupted(); });
    exposer.reset(); // no scrape may run while the loop closes its devices
    return EXIT_DONE;
}
