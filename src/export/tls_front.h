#pragma once
// TLS in front of `serve`'s HTTP server: accepts TLS connections on the listening
// address and passes each one's bytes, decrypted, to the HTTP server on a loopback port,
// and its answer back. Debian's CivetWeb cannot do TLS itself with OpenSSL 3 (it asks
// libssl for SSL_get_peer_certificate, gone from OpenSSL 3) and loads the unversioned
// libssl.so of the -dev package, so OpenSSL is linked and driven here instead.
// The HTTP server tells a connection from here by its loopback port (IsOurs).
#include "export/web_config.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class TLS_FRONT {
public:
    // Throws std::exception with the reason when it cannot listen on host:port or `tls`
    // cannot be set up.
    TLS_FRONT(const std::string& host, int port, const WEB_TLS& tls, int backend_port);
    ~TLS_FRONT();
    TLS_FRONT(const TLS_FRONT&) = delete;
    TLS_FRONT& operator=(const TLS_FRONT&) = delete;

    int Port() const { return port; }
    // The certificate, key and client rules for the connections that come next; false with
    // the reason, the old ones kept, when `tls` cannot be set up.
    bool SetTls(const WEB_TLS& tls, std::string& error);
    // Whether a loopback connection to the HTTP server from `remote_port` is one of ours.
    bool IsOurs(int remote_port) const;

private:
    void Accept();
    void Work();
    void Serve(int client);
    void Relay(struct ssl_st* ssl, int client, int backend);
    int ConnectBackend();

    using CONTEXT = std::shared_ptr<struct ssl_ctx_st>;
    static CONTEXT MakeContext(const WEB_TLS& tls, std::string& error);
    CONTEXT Context() const;

    mutable std::mutex context_mutex;
    CONTEXT context; // each connection keeps the one it started with
    int listener = -1;
    int port = 0;
    int backend_port = 0;
    std::atomic<bool> stopping{false};

    std::mutex queue_mutex;
    std::condition_variable queue_ready;
    std::deque<int> queue; // accepted, not yet taken by a worker

    mutable std::mutex ports_mutex;
    std::multiset<int> ports; // local ports of the relays' backend connections

    std::vector<std::thread> threads;
};
