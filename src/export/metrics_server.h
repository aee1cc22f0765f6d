#pragma once
// The HTTP side of `serve`: prometheus-cpp's CivetWeb-based exposer for the listening,
// the workers and the timeouts, with the pages answered by our own request hook: a
// landing page at /, and /metrics written from the board (gzip when the client asks, as
// Prometheus does). GET and HEAD are answered; other methods get 405, other paths 404.
// With a web configuration, every page is behind its basic authentication, and with TLS
// the exposer listens on loopback behind a TLS_FRONT on the address asked for.
#include "export/basic_auth.h"
#include "export/exposition.h"
#include "export/tls_front.h"
#include "export/web_config.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace prometheus {
class Exposer;
}

class METRICS_SERVER {
public:
    // Throws std::exception with the reason when it cannot listen on `listen` (ADDR:PORT).
    METRICS_SERVER(const std::string& listen, std::shared_ptr<const FIGURE_BOARD> board,
                   const WEB_CONFIG& web = {});
    ~METRICS_SERVER();
    METRICS_SERVER(const METRICS_SERVER&) = delete;
    METRICS_SERVER& operator=(const METRICS_SERVER&) = delete;

    std::vector<int> Ports() const;
    // A web configuration read again: its users from the next request on, its certificate
    // and key from the next connection. False with the reason, nothing changed, when it
    // cannot be taken (TLS is turned on or off only by starting serve again).
    bool Reconfigure(const WEB_CONFIG& web, std::string& error);

    // For the request hook.
    int Answer(struct mg_connection* connection);

private:
    std::shared_ptr<const FIGURE_BOARD> board;
    std::shared_ptr<const BASIC_AUTH> Auth() const;

    mutable std::mutex auth_mutex;
    std::shared_ptr<const BASIC_AUTH> auth; // null: no users, every client is served
    std::unique_ptr<prometheus::Exposer> exposer;
    std::unique_ptr<TLS_FRONT> front;      // null: the exposer listens itself
    std::atomic<std::size_t> last_size{0}; // of the text, to reserve at once
};
