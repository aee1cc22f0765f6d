/*
 * Ends TLS for the HTTP server: it accepts clients, does the handshake and relays the decrypted
 * bytes over a loopback connection, and the answers back. One thread accepts and queues sockets,
 * and a fixed set of workers takes them, one connection at a time. The local ports of the loopback
 * connections are kept in `ports`, by which METRICS_SERVER tells relayed requests from others
 * through IsOurs. The context can be replaced at run time; a connection keeps the one it started
 * with.
 */
#include "export/tls_front.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// As many at once as the HTTP server has workers; more wait in the queue, and beyond
// that a new connection is closed at once rather than held.
constexpr int kWorkers = 16;
constexpr std::size_t kQueued = 64;
// A client that stops mid-handshake or mid-record frees its worker after this.
constexpr int kStallSeconds = 5;
constexpr int kTickMs = 250; // how soon a worker sees that serve ends

// Takes numeric IPv4 only: a name such as localhost is not resolved and throws.
sockaddr_in Address(const std::string& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + host);
    return address;
}

// The limit holds for a single blocking call, not for the whole connection: a client that keeps
// sending a little can stay longer.
void SetTimeouts(int fd) {
    const timeval stall{kStallSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &stall, sizeof stall);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
}

// send may take part of the data, so it is repeated from where it stopped: 1000 bytes of which 600
// went leave 400 for the next round. An error or a timeout gives false, with part of the data
// possibly sent.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

int LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace

TLS_FRONT::TLS_FRONT(const std::string& host, int wanted_port, const WEB_TLS& tls, int backend)
    : backend_port(backend) {
    // SSL_write writes to the socket itself: a client gone must not end serve.
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    context = MakeContext(tls, error);
    if (!context)
        throw std::runtime_error(error);
    // Context and address come before the socket, so that a failure in either throws with no
    // descriptor open.
    const sockaddr_in address = Address(host, wanted_port);
    // Not blocking: a client gone between poll and accept leaves the loop free.
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Lets serve bind its port again right after a restart, while old connections still linger in
    // TIME_WAIT.
    const int on = 1;
    if (listener >= 0)
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        // Taken before close, which may change errno.
        const std::string reason = std::strerror(errno);
        if (listener >= 0)
            close(listener);
        throw std::runtime_error(reason);
    }
    // Read back from the socket, because with a wanted port of 0 the system chose it.
    port = LocalPort(listener);
    // The threads start last, as they use the listener and the context from the outset.
    threads.emplace_back(&TLS_FRONT::Accept, this);
    for (int i = 0; i < kWorkers; ++i)
        threads.emplace_back(&TLS_FRONT::Work, this);
}

TLS_FRONT::~TLS_FRONT() {
    stopping = true;
    queue_ready.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    // With the threads joined, the queue needs no mutex. What is left in it was accepted but not
    // served; the listener too is closed only now, since Accept polls it.
    for (const int fd : queue)
        close(fd);
    close(listener);
}

TLS_FRONT::CONTEXT TLS_FRONT::MakeContext(const WEB_TLS& tls, std::string& error) {
    CONTEXT made(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!made) {
        error = "OpenSSL cannot make a TLS context";
        return nullptr;
    }
    return SetUpTlsContext(made.get(), tls, error) ? made : nullptr;
}

TLS_FRONT::CONTEXT TLS_FRONT::Context() const {
    std::lock_guard<std::mutex> lock(context_mutex);
    return context;
}

bool TLS_FRONT::SetTls(const WEB_TLS& tls, std::string& error) {
    // Built and checked outside the lock: a bad certificate or key leaves the current context in
    // place, and new connections do not wait for the files.
    CONTEXT made = MakeContext(tls, error);
    if (!made)
        return false;
    std::lock_guard<std::mutex> lock(context_mutex);
    context = std::move(made);
    return true;
}

bool TLS_FRONT::IsOurs(int remote_port) const {
    std::lock_guard<std::mutex> lock(ports_mutex);
    return ports.count(remote_port) != 0;
}

void TLS_FRONT::Accept() {
    while (!stopping) {
        pollfd wait{listener, POLLIN, 0};
        // A timeout or an error leads back to the test of `stopping`, so the thread ends within
        // about a tick.
        if (poll(&wait, 1, kTickMs) <= 0)
            continue;
        // The accepted socket does not inherit the listener's non-blocking mode on Linux. It
        // blocks, which the timeouts and the plain SSL calls in Serve count on.
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard<std::mutex> lock(queue_mutex);
        if (queue.size() >= kQueued) {
            close(client);
            continue;
        }
        queue.push_back(client);
        queue_ready.notify_one();
    }
}

void TLS_FRONT::Work() {
    for (;;) {
        int client = -1;
        {
            std::unique_lock<std::mutex> lock(queue_mutex);
            // The condition is tested before sleeping and after each wakeup, so a client queued
            // while the workers were busy is not missed.
            queue_ready.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            client = queue.front();
            queue.pop_front();
        }
        // Outside the lock, or one connection would hold up the other workers and Accept.
        Serve(client);
        close(client);
    }
}

void TLS_FRONT::Serve(int client) {
    SetTimeouts(client);
    // Holds a share of the context, so SetTls can replace it during this connection.
    const CONTEXT started = Context();
    SSL* ssl = SSL_new(started.get());
    if (!ssl)
        return;
    // The loopback connection is opened only after the handshake, so a client that stalls in it
    // takes up no worker of the HTTP server.
    if (SSL_set_fd(ssl, client) == 1 && SSL_accept(ssl) == 1) {
        if (const int backend = ConnectBackend(); backend >= 0) {
            const int local = LocalPort(backend);
            {
                // Entered before a byte is relayed, so the port is known by the time the HTTP
                // server asks about the request. A connection made from local port 40112 shows
                // there as remote port 40112.
                std::lock_guard<std::mutex> lock(ports_mutex);
                ports.insert(local);
            }
            Relay(ssl, client, backend);
            {
                // Removed while the socket is still open: once closed, the system could give the
                // port to another program, which would then pass for the front.
                std::lock_guard<std::mutex> lock(ports_mutex);
                ports.erase(ports.find(local));
            }
            close(backend);
        }
    }
    // SSL_set_fd leaves the descriptor with the caller, so Work still closes the client.
    SSL_free(ssl);
    ERR_clear_error(); // the thread's queue, so that the next connection starts clean
}

int TLS_FRONT::ConnectBackend() {
    const int backend = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Address("127.0.0.1", backend_port);
    if (backend >= 0 &&
        connect(backend, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        SetTimeouts(backend);
        return backend;
    }
    if (backend >= 0)
        close(backend);
    return -1;
}

// Until the HTTP server closes (it answers with Connection: close and times out a slow
// request itself), or the client goes, or serve ends.
void TLS_FRONT::Relay(SSL* ssl, int client, int backend) {
    char buffer[16384];
    bool client_open = true;
    while (!stopping) {
        pollfd waits[2] = {{backend, POLLIN, 0}, {client, POLLIN, 0}};
        // Bytes that OpenSSL has already decrypted do not make the socket readable, and poll could
        // wait although there is data to pass on. In that case poll is skipped, revents stays 0
        // and the backend gets its turn in a later round.
        const bool pending = client_open && SSL_pending(ssl) > 0;
        if (!pending && poll(waits, client_open ? 2 : 1, kTickMs) <= 0)
            continue;
        if (pending || (client_open && waits[1].revents)) {
            const int read = SSL_read(ssl, buffer, sizeof buffer);
            if (read > 0 && !SendAll(backend, buffer, static_cast<std::size_t>(read)))
                return;
            if (read <= 0) {
                // Zero return means that the client ended its side properly and may still be
                // reading. Its end is passed on with SHUT_WR while the answer keeps flowing, and
                // the client leaves the poll set, where its closed side would wake the loop again
                // and again.
                if (SSL_get_error(ssl, read) != SSL_ERROR_ZERO_RETURN)
                    return; // a broken or stalled client
                client_open = false;
                shutdown(backend, SHUT_WR);
            }
        }
        if (waits[0].revents) {
            const ssize_t got = recv(backend, buffer, sizeof buffer, 0);
            if (got <= 0) {
                SSL_shutdown(ssl);
                return;
            }
            // In OpenSSL's default mode a blocking SSL_write succeeds only once the whole buffer
            // is written, so a different count means the client is lost.
            if (SSL_write(ssl, buffer, static_cast<int>(got)) != got)
                return;
        }
    }
}
