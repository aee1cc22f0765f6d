/*
 * Runs the clients' connections on one thread, in rounds driven by poll. A round reads what has
 * arrived, lets sessions answer complete records, admits newcomers, runs the timers and last
 * removes finished connections. Answers go through Queue, which sends what the socket takes and
 * keeps the rest for a later POLLOUT. Two flags steer a connection's end: `closing` still delivers
 * queued output, while `dead` gives the rest up and leaves the descriptor to Retire. Listen has to
 * succeed before the first round.
 */
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Bytes of one client's records held at a time; beyond them its socket is not read, so a
// client that floods the agent is held back by TCP instead of by the agent's memory.
constexpr std::size_t kMaxInput = 64 * 1024;
// Records handled per client and round, so that one busy client cannot starve the rest.
constexpr std::size_t kRecordsPerRound = 32;

// A time already past gives 0 and a distant one 60,000, which fits the int that poll takes.
// Fractions are cut off, so 1.9 ms gives 1.
int MillisUntil(std::chrono::steady_clock::time_point when,
                std::chrono::steady_clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

std::string PeerText(const sockaddr_in& peer) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

} // namespace

Server::Server(const ServerConfig& config, Agent& agent, EventLog& log, Clock clock)
    : config_(config), agent_(agent), log_(log), clock_(std::move(clock)) {}

Server::~Server() {
    for (const auto& c : connections_)
        ::close(c->fd);
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
}

bool Server::Listen(std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config_.port);
    if (inet_pton(AF_INET, config_.address.c_str(), &address.sin_addr) != 1) {
        error = "invalid IPv4 address \"" + config_.address + "\"";
        return false;
    }
    // Non-blocking, because AcceptAll accepts until the queue is empty and would otherwise hang
    // there and hold up the connected clients.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    // Lets a restarted agent bind its port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
        error = "cannot listen on " + config_.address + ":" + std::to_string(config_.port) + ": " +
                std::strerror(errno);
        return false;
    }
    // With port 0 configured the kernel picks a free one; reading the address back gives Port and
    // Endpoint the real number.
    socklen_t length = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    next_keep_alive_ =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.keep_alive_ms);
    return true;
}

std::string Server::Endpoint() const {
    return config_.address + ":" + std::to_string(port_);
}

// Refused and closing connections do not count, so connections_ can be longer than max_clients
// while goodbyes are being delivered.
int Server::OpenClients() const {
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                          [](const auto& c) { return c->session && !c->closing; }));
}

void Server::Run(const std::atomic<bool>& stop) {
    while (!stop.load())
        RunOnce(250);
}

void Server::RunOnce(int max_wait_ms) {
    std::vector<pollfd> fds;
    // During a pause the listening socket stays in the list with no events asked for, so
    // connection i is at fds[i + 1] either way.
    const bool accepting = std::chrono::steady_clock::now() >= accept_paused_until_;
    fds.push_back({listen_fd_, static_cast<short>(accepting ? POLLIN : 0), 0});
    for (const auto& c : connections_) {
        const short in = c->input.size() < kMaxInput ? POLLIN : 0;
        const short out = c->output.size() > c->sent ? POLLOUT : 0;
        fds.push_back({c->fd, static_cast<short>(in | out), 0});
    }
    const int wait = WaitTime(max_wait_ms, std::chrono::steady_clock::now());
    if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR)
        log_.Event(std::string("poll failed: ") + std::strerror(errno));

    // Connections admitted below are not in `fds`; they are polled next round.
    const std::size_t polled = connections_.size();
    for (std::size_t i = 0; i < polled; ++i) {
        Connection& c = *connections_[i];
        const short revents = fds[i + 1].revents;
        // poll reports POLLHUP and POLLERR without being asked; the read then finds the end of the
        // stream or the error and marks the connection.
        if (!c.dead && (revents & (POLLIN | POLLHUP | POLLERR)))
            ReadFrom(c);
        if (!c.dead && (revents & POLLOUT))
            Flush(c);
    }
    // Serving comes before accepting, so a request served in this round already counts as recent
    // when Admit looks for the longest quiet client.
    for (std::size_t i = 0; i < polled; ++i)
        Serve(*connections_[i]);
    if (fds[0].revents & POLLIN)
        AcceptAll();
    // Taken anew, since reading and serving may have used up time since the wait was computed.
    const auto now = std::chrono::steady_clock::now();
    RunTimers(now);
    Retire(now);
}

// The shortest of the pending waits wins: with 250 ms allowed, a keep-alive due in 4000 ms and a
// capture wait of 100 ms, poll sleeps 100 ms. A time counted by a timer but left out here would be
// noticed late.
int Server::WaitTime(int max_wait_ms, SteadyTime now) const {
    int wait = std::min(max_wait_ms, MillisUntil(next_keep_alive_, now));
    if (capture_wait_ms_ >= 0)
        wait = std::min(wait, capture_wait_ms_);
    for (const auto& c : connections_) {
        if (c->closing || !c->heard)
            wait = std::min(wait, MillisUntil(c->deadline, now));
        if (!c->closing && c->sent < c->output.size())
            wait = std::min(
                wait,
                MillisUntil(c->last_progress + std::chrono::milliseconds(config_.stalled_ms), now));
        // Records beyond a round's share are already in our own buffer, where poll cannot see
        // them, so the next round must not sleep.
        if (!c->closing && HasWork(*c))
            wait = 0;
    }
    return std::max(wait, 0);
}

void Server::AcceptAll() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            // Out of descriptors, say: waiting clients stay queued for a second.
            log_.Event(std::string("accept failed: ") + std::strerror(errno));
            // The queued connection keeps the listening socket readable; without the pause poll
            // would return at once and the same failure would be logged round after round.
            accept_paused_until_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            return;
        }
        Admit(fd, PeerText(peer));
    }
}

void Server::Admit(int fd, const std::string& peer) {
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->client = next_client_++;
    RecordWriter greeting;
    const SteadyTime now = std::chrono::steady_clock::now();
    // The count is taken twice because closing a quiet client frees its slot at once. With 4 slots
    // taken and one client silent for 75 s, that one is told why and begins to close, the second
    // count is 3, and the newcomer gets in. If the longest silence is 40 s, nobody gives way and
    // the newcomer is refused.
    if (OpenClients() >= config_.max_clients) {
        if (Connection* quiet = LongestQuiet(now)) {
            const auto quiet_s =
                std::chrono::duration_cast<std::chrono::seconds>(now - quiet->last_request);
            log_.ClientEvent(quiet->client, "gave way to a new client: no request for " +
                                                std::to_string(quiet_s.count()) + " s");
            RecordWriter why;
            why.ClientsFull(static_cast<std::uint32_t>(config_.max_clients));
            Queue(*quiet, why.Bytes());
            BeginClose(*quiet);
        }
    }
    if (OpenClients() >= config_.max_clients) {
        log_.ClientEvent(c->client, "refused " + peer + ": " + std::to_string(config_.max_clients) +
                                        " clients already connected");
        greeting.ClientsFull(static_cast<std::uint32_t>(config_.max_clients));
        // Closing does not stop Queue, so the refusal below is still delivered within the grace
        // period. Without a session, nothing this connection sends is served.
        BeginClose(*c);
    } else {
        log_.ClientEvent(c->client, "connected from " + peer);
        c->session = std::make_unique<AgentSession>(agent_, log_, c->client);
        c->deadline = now + std::chrono::milliseconds(config_.idle_ms);
        c->last_request = now;
        agent_.AppendGreeting(greeting);
    }
    // Set before queueing: if the socket takes nothing yet, the stall time has to count from now
    // and not from the clock's epoch.
    c->last_progress = now;
    Queue(*c, greeting.Bytes());
    connections_.push_back(std::move(c));
}

Server::Connection* Server::LongestQuiet(SteadyTime now) const {
    Connection* quiet = nullptr;
    for (const auto& c : connections_)
        if (c->session && !c->closing && !c->dead &&
            (!quiet || c->last_request < quiet->last_request))
            quiet = c.get();
    // Only the longest silence needs the check: if that one is under give_way_ms, the others are
    // too. Silences of 20, 90 and 70 s pick the 90 s client under the default of 60 s.
    if (quiet && now - quiet->last_request < std::chrono::milliseconds(config_.give_way_ms))
        return nullptr;
    return quiet;
}

// Reads until the socket has nothing more, the input holds enough for now, or this round's
// share has been read. A closing connection's bytes are read and dropped.
void Server::ReadFrom(Connection& c) {
    std::uint8_t chunk[kReadChunk];
    // `total` bounds the round for a closing connection, whose input stays empty however much it
    // sends.
    for (std::size_t total = 0; !c.dead && total < kMaxInput && c.input.size() < kMaxInput;) {
        // Never 0, as the loop condition leaves room, so a result of 0 from recv can only mean the
        // end of the stream. With 60 KiB held, at most 4 KiB are read.
        const std::size_t room = c.closing ? sizeof chunk : kMaxInput - c.input.size();
        const ssize_t n = ::recv(c.fd, chunk, std::min(room, sizeof chunk), 0);
        total += n > 0 ? static_cast<std::size_t>(n) : 0;
        if (n == 0) {
            if (!c.closing)
                log_.ClientEvent(c.client, "disconnected");
            c.dead = true;
        } else if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            log_.ClientEvent(c.client, std::string("receive failed: ") + std::strerror(errno));
            c.dead = true;
        } else if (!c.closing) {
            c.input.insert(c.input.end(), chunk, chunk + n);
        }
    }
}

// Any verdict but incomplete counts as a record, so a frame the check objects to also reaches the
// session instead of waiting for more bytes.
bool Server::HasRecord(const Connection& c) const {
    return c.session && !c.closing && !c.dead &&
           CheckClientFrame(c.input.data(), c.input.size()).status != FrameStatus::kIncomplete;
}

// A client that does not read its answers gets no more until it does, so that one
// client's backlog cannot take the time of the others' samples.
bool Server::HasWork(const Connection& c) const {
    return c.sent == c.output.size() && HasRecord(c);
}

void Server::Serve(Connection& c) {
    if (!HasWork(c)) {
        // A record that has to wait still counts as heard, which spares the client the connect
        // deadline. `waited` stays set until the backlog is out and is then passed to Receive.
        if (HasRecord(c) && !c.waited) {
            c.heard = true;
            c.waited = true;
            if (!c.told_waiting)
                log_.ClientEvent(c.client, "requests wait behind unread answers; the sample "
                                           "requests among them get one answer");
            c.told_waiting = true;
        }
        return;
    }
    c.heard = true;
    c.last_request = std::chrono::steady_clock::now();
    RecordWriter answers;
    const SessionAction action =
        c.session->Receive(c.input, clock_(), answers, kRecordsPerRound, c.waited);
    c.waited = false;
    // Queued before the action is handled, so answers that come with a close go out first.
    Queue(c, answers.Bytes());
    Handle(c, action);
}

void Server::Handle(Connection& c, SessionAction action) {
    if (action == SessionAction::kClose) {
        BeginClose(c);
    } else if (action == SessionAction::kCloseAll) {
        for (const auto& other : connections_)
            BeginClose(*other);
    }
}

// Sends before checking the bound, so only what the socket did not take counts: of 9 MiB with 3
// MiB taken, 6 MiB wait, within the default 8 MiB. May mark the connection dead but does not
// remove it, so callers may be looping over connections_.
void Server::Queue(Connection& c, const Bytes& bytes) {
    if (c.dead || bytes.empty())
        return;
    c.output.insert(c.output.end(), bytes.begin(), bytes.end());
    Flush(c);
    CheckQueue(c);
}

void Server::CheckQueue(Connection& c) {
    const std::size_t pending = c.output.size() - c.sent;
    if (c.dead || pending <= config_.max_queued_bytes)
        return;
    log_.ClientEvent(c.client,
                     "dropped: not reading, " + std::to_string(pending) + " bytes waiting");
    c.dead = true;
}

void Server::Flush(Connection& c) {
    while (!c.dead && c.sent < c.output.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error here, whatever the
        // process does about SIGPIPE.
        const ssize_t n =
            ::send(c.fd, c.output.data() + c.sent, c.output.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            c.last_progress = std::chrono::steady_clock::now();
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            break;
        } else {
            log_.ClientEvent(c.client, std::string("send failed: ") + std::strerror(errno));
            c.dead = true;
        }
    }
    if (c.sent == c.output.size()) {
        c.output.clear();
        c.sent = 0;
        c.last_progress = std::chrono::steady_clock::now();
    } else if (c.sent > (1u << 20)) {
        c.output.erase(c.output.begin(), c.output.begin() + static_cast<std::ptrdiff_t>(c.sent));
        c.sent = 0;
    }
}

// A second call changes nothing; otherwise repeated closes would push the deadline on. Unserved
// requests are dropped, queued output is kept.
void Server::BeginClose(Connection& c) {
    if (c.closing)
        return;
    c.closing = true;
    c.input.clear();
    c.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.linger_ms);
}

void Server::RunTimers(SteadyTime now) {
    if (now >= next_keep_alive_) {
        RecordWriter keep_alive;
        keep_alive.KeepAlive();
        for (const auto& c : connections_)
            if (c->session && !c->closing)
                Queue(*c, keep_alive.Bytes());
        // Counted from now and not from the missed time, so a long round is not followed by a
        // burst of keep-alives.
        next_keep_alive_ = now + std::chrono::milliseconds(config_.keep_alive_ms);
    }
    // Kept for the next WaitTime; a negative value sets no limit there.
    capture_wait_ms_ = agent_.CaptureTick(clock_());
}

// A closing connection shuts its write side once its answers are out, then waits for the
// client to hang up, so that the client reads everything before the socket goes. Each of
// the two waits lasts at most the grace period.
void Server::Retire(SteadyTime now) {
    for (const auto& c : connections_) {
        if (!c->dead && !c->closing && !c->heard && now >= c->deadline) {
            log_.ClientEvent(c->client, "dropped: no complete record within " +
                                            std::to_string(config_.idle_ms / 1000) +
                                            " s of connecting");
            BeginClose(*c);
        }
        if (!c->dead && !c->closing && c->sent < c->output.size() &&
            now - c->last_progress >= std::chrono::milliseconds(config_.stalled_ms)) {
            log_.ClientEvent(c->client, "dropped: not reading for " +
                                            std::to_string(config_.stalled_ms / 1000) + " s, " +
                                            std::to_string(c->output.size() - c->sent) +
                                            " bytes waiting");
            c->dead = true;
        }
        if (c->dead || !c->closing)
            continue;
        // With the default 2000 ms: closing at 0 s, answers out at 1.5 s, write side shut, and the
        // client has until 3.5 s to hang up. If the answers are not out by 2 s, the rest is given
        // up.
        if (now >= c->deadline) {
            c->dead = true;
        } else if (!c->write_shut && c->sent == c->output.size()) {
            ::shutdown(c->fd, SHUT_WR);
            c->write_shut = true;
            c->deadline = now + std::chrono::milliseconds(config_.linger_ms);
        }
    }
    // Connections leave the list only here, at the end of a round, so the loops before it can mark
    // one dead without upsetting their iteration.
    std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) {
        if (c->dead)
            ::close(c->fd);
        return c->dead;
    });
}
