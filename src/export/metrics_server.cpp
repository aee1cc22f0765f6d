/*
 * Answers HTTP requests for the landing page and the metrics through a hook in CivetWeb, which
 * runs inside the prometheus exposer. The hook finds its server by the CivetWeb context and passes
 * the request to Answer, which checks where it came from, then the user, the path and the method,
 * before it writes a page. With TLS the exposer takes a loopback port and a TLS_FRONT relays to
 * it, so the exposer has to start first. The users can be replaced while requests run, and each
 * request works with the set it fetched.
 */
#include "export/metrics_server.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <cstring>
#include <map>
#include <mutex>
#include <prometheus/exposer.h>
#include <stdexcept>
#include <string_view>
#include <zlib.h>

namespace {

// Enough workers that a few clients which never finish their request leave scrapes
// answered, and a timeout that frees each such worker again.
std::vector<std::string> ExposerOptions(const std::string& listen) {
    return {"listening_ports", listen, "num_threads", "16", "request_timeout_ms", "5000"};
}

const char kLandingPage[] = "<!DOCTYPE html>\n"
                            "<html><head><meta charset=\"utf-8\"><title>vexaro-cli serve</title>"
                            "</head>\n<body><h1>vexaro-cli serve</h1>\n"
                            "<p>The figures of the watched agents: <a href=\"/metrics\">/metrics"
                            "</a></p>\n</body></html>\n";

// CivetWeb hands its hooks a context, not ours: each server is found by its context,
// recorded while the exposer starts it on the constructing thread.
std::mutex servers_mutex;
// An entry lasts from the context's start to its end; the hooks run on different threads, so it is
// read and changed under servers_mutex.
std::map<const mg_context*, METRICS_SERVER*> servers;
// One per thread, so that servers constructed at the same time on two threads do not record each
// other's contexts.
thread_local METRICS_SERVER* starting = nullptr;

void OnContextStart(const mg_context* context) {
    std::lock_guard<std::mutex> lock(servers_mutex);
    if (starting)
        servers[context] = starting;
}

void OnContextEnd(const mg_context* context) {
    std::lock_guard<std::mutex> lock(servers_mutex);
    // Without this, a later context at the same address could be matched with a server that is
    // gone.
    servers.erase(context);
}

// The mutex covers the lookup alone, so scrapes are answered side by side. A result of 0 leaves
// the request to CivetWeb's own handling; a status code tells it that the reply has been sent.
int OnRequest(mg_connection* connection) {
    METRICS_SERVER* server = nullptr;
    {
        std::lock_guard<std::mutex> lock(servers_mutex);
        const auto found = servers.find(mg_get_context(connection));
        if (found != servers.end())
            server = found->second;
    }
    return server ? server->Answer(connection) : 0;
}

// `more_headers` goes straight into the header block, so each header in it must end with \r\n. A
// HEAD reply carries the Content-Length of the body it leaves out.
void Reply(mg_connection* connection, int status, const char* reason, const char* type,
           std::string_view body, bool head, const char* more_headers = "") {
    mg_printf(connection,
              "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%s"
              "Connection: close\r\n\r\n",
              status, reason, type, body.size(), more_headers);
    if (!head && !body.empty())
        mg_write(connection, body.data(), body.size());
}

// gzip at the fastest level: a fleet's text is large and mostly the same labels again.
bool Gzip(const std::string& text, std::string& out) {
    // zlib counts its input in 32 bits, so a longer text would be cut short by the cast below.
    if (text.size() > 0xFFFFFFFFu)
        return false; // sent as it is
    z_stream stream{};
    // Window bits of 15 are the largest window, and the added 16 asks zlib for a gzip wrapper
    // instead of its own.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // Room for the worst case, so that a single deflate call with Z_FINISH can take the whole
    // text; the string is cut to the real length afterwards.
    out.resize(deflateBound(&stream, static_cast<uLong>(text.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // With another result the output is incomplete, and Answer then sends the plain text.
    return result == Z_STREAM_END;
}

bool AcceptsGzip(const mg_connection* connection) {
    const char* accepted = mg_get_header(connection, "Accept-Encoding");
    return accepted && std::strstr(accepted, "gzip") != nullptr;
}

} // namespace

METRICS_SERVER::METRICS_SERVER(const std::string& listen, std::shared_ptr<const FIGURE_BOARD> b,
                               const WEB_CONFIG& web)
    : board(std::move(b)) {
    // Set before the exposer starts, since requests can arrive as soon as it listens.
    if (!web.users.empty())
        auth = std::make_shared<const BASIC_AUTH>(web.users);
    CivetCallbacks callbacks;
    callbacks.begin_request = OnRequest;
    callbacks.init_context = OnContextStart;
    callbacks.exit_context = OnContextEnd;
    // Read by OnContextStart during the exposer's construction. It is cleared on both ways out, or
    // a later context started on this thread would be recorded for this server.
    starting = this;
    try {
        exposer = std::make_unique<prometheus::Exposer>(
            ExposerOptions(web.tls ? "127.0.0.1:0" : listen), &callbacks);
    } catch (...) {
        starting = nullptr;
        throw;
    }
    starting = nullptr;
    if (web.tls) {
        // The last colon parts address and port: ADDR:9100 gives ADDR and 9100.
        const std::size_t colon = listen.rfind(':');
        const std::vector<int> backend = exposer->GetListeningPorts();
        if (colon == std::string::npos || backend.empty())
            throw std::runtime_error("no ADDR:PORT to listen on: " + listen);
        front = std::make_unique<TLS_FRONT>(listen.substr(0, colon),
                                            std::stoi(listen.substr(colon + 1)), web.tls_server,
                                            backend.front());
    }
}

// Defined here because the header only declares prometheus::Exposer, and unique_ptr needs the
// complete type to delete it.
METRICS_SERVER::~METRICS_SERVER() = default;

bool METRICS_SERVER::Reconfigure(const WEB_CONFIG& web, std::string& error) {
    if (web.tls != (front != nullptr)) {
        error = web.tls ? "TLS is turned on only by starting serve again"
                        : "TLS is turned off only by starting serve again";
        return false;
    }
    // The step that can be refused comes before the users are replaced, so a bad certificate
    // leaves the old users in force too.
    if (front && !front->SetTls(web.tls_server, error))
        return false;
    std::shared_ptr<const BASIC_AUTH> users;
    if (!web.users.empty())
        users = std::make_shared<const BASIC_AUTH>(web.users);
    std::lock_guard<std::mutex> lock(auth_mutex);
    // A request that already fetched the old users keeps them alive through its own pointer.
    auth = std::move(users);
    return true;
}

std::shared_ptr<const BASIC_AUTH> METRICS_SERVER::Auth() const {
    std::lock_guard<std::mutex> lock(auth_mutex);
    return auth;
}

std::vector<int> METRICS_SERVER::Ports() const {
    return front ? std::vector<int>{front->Port()} : exposer->GetListeningPorts();
}

int METRICS_SERVER::Answer(mg_connection* connection) {
    const mg_request_info* request = mg_get_request_info(connection);
    const std::string_view method = request->request_method ? request->request_method : "";
    const std::string_view path = request->local_uri ? request->local_uri : "";
    const bool head = method == "HEAD";
    // With TLS, the loopback port is for the front alone: no way around TLS for the host.
    if (front && (std::strcmp(request->remote_addr, "127.0.0.1") != 0 ||
                  !front->IsOurs(request->remote_port))) {
        Reply(connection, 403, "Forbidden", "text/plain; charset=utf-8",
              "Forbidden: serve answers on its TLS port\n", head);
        return 403;
    }
    // Comes before the path and method checks, so a client without a valid login gets 401 for
    // unknown paths as well.
    if (const auto users = Auth();
        users && !users->Allows(mg_get_header(connection, "Authorization"))) {
        Reply(connection, 401, "Unauthorized", "text/plain; charset=utf-8",
              "Unauthorized: a user name and password are needed\n", head,
              "WWW-Authenticate: Basic realm=\"vexaro-cli serve\", charset=\"UTF-8\"\r\n");
        return 401;
    }
    const bool landing = path == "/";
    if (!landing && path != "/metrics") {
        Reply(connection, 404, "Not Found", "text/plain; charset=utf-8", "Not found: see /\n",
              head);
        return 404;
    }
    if (!head && method != "GET") {
        Reply(connection, 405, "Method Not Allowed", "text/plain; charset=utf-8",
              "Only GET and HEAD\n", false, "Allow: GET, HEAD\r\n");
        return 405;
    }
    if (landing) {
        Reply(connection, 200, "OK", "text/html; charset=utf-8", kLandingPage, head);
        return 200;
    }
    std::string text;
    // An eighth more than last time: after a text of 800000 bytes, 900000 are reserved. The first
    // scrape reserves nothing and grows as it goes.
    text.reserve(last_size.load() + last_size.load() / 8);
    board->Write(text);
    last_size = text.size();
    const char* type = "text/plain; version=0.0.4; charset=utf-8";
    std::string packed;
    if (AcceptsGzip(connection) && Gzip(text, packed)) {
        // Frees the plain text before the send, which may take long with a slow client. A HEAD
        // request comes through here too, so its length matches what GET would send.
        std::string().swap(text);
        Reply(connection, 200, "OK", type, packed, head, "Content-Encoding: gzip\r\n");
    } else {
        Reply(connection, 200, "OK", type, text, head);
    }
    return 200;
}
