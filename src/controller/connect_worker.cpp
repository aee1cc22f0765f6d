/*
 * Runs one connection attempt on a detached thread so that the caller need not wait for it. Worker
 * and caller share a CONNECT_ATTEMPT and settle its outcome through one atomic state: whoever
 * moves it away from CONNECT_RUNNING first decides. When an attempt is abandoned, the side that
 * comes second closes an open socket.
 */
#include "controller/connect_worker.h"

#include "base/string16.h"
#include "base/system_error.h"
#include "base/utf8.h"

#include <system_error>
#include <thread>

namespace {

void Publish(CONNECT_ATTEMPT& attempt, std::uint8_t outcome) {
    std::uint8_t expected = CONNECT_RUNNING;
    // Release order makes the socket and error fields written before visible to a thread that
    // reads the new state with acquire.
    if (attempt.state.compare_exchange_strong(expected, outcome, std::memory_order_release,
                                              std::memory_order_acquire))
        return;
    // Abandoned meanwhile: nothing of this attempt may reach the monitor.
    if (attempt.socket != 0)
        SocketClose(attempt.socket);
    attempt.socket = 0;
}

void ConnectWorker(std::shared_ptr<CONNECT_ATTEMPT> attempt) {
    attempt->socket = SocketCreate();
    // Out of descriptors, say: the cause goes to the user, not "Error: 0".
    attempt->error = attempt->socket == 0 ? SocketLastError() : 0;
    attempt->resolve_error = 0;
    bool connected = false;
    if (attempt->socket != 0) {
        // A socket that connects but cannot be made non-blocking counts as failed and is closed
        // below.
        connected = SocketConnect(attempt->socket, attempt->address.c_str(), attempt->port,
                                  attempt->error, &attempt->resolve_error) != 0 &&
                    SocketSetNonBlocking(attempt->socket) != 0;
    }
    if (!connected && attempt->socket != 0) {
        SocketClose(attempt->socket);
        attempt->socket = 0;
    }
    Publish(*attempt, connected ? CONNECT_CONNECTED : CONNECT_FAILED);
}

} // namespace

std::shared_ptr<CONNECT_ATTEMPT> StartConnectWorker(const std::string& address,
                                                    std::uint16_t port) {
    auto attempt = std::make_shared<CONNECT_ATTEMPT>();
    attempt->address = address;
    attempt->port = port;
    try {
        // The thread gets its own shared_ptr, so the attempt outlives a caller that drops its own.
        std::thread(ConnectWorker, attempt).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return attempt;
}

void AbandonConnectAttempt(CONNECT_ATTEMPT& attempt) {
    std::uint8_t expected = CONNECT_RUNNING;
    if (attempt.state.compare_exchange_strong(expected, CONNECT_ABANDONED,
                                              std::memory_order_acq_rel))
        return;
    // The failed exchange has put the real state in expected. CONNECT_CONNECTED means that the
    // worker is done with the socket, so closing it falls to this side.
    if (expected == CONNECT_CONNECTED && attempt.socket != 0)
        SocketClose(attempt.socket);
    attempt.socket = 0;
    attempt.state.store(CONNECT_ABANDONED, std::memory_order_relaxed);
}

void ConnectFailureText(int error, int resolve_error, STRING& out) {
    std::string reason;
    if (error != 0)
        reason = SystemErrorText(error);
    else if (resolve_error != 0)
        reason = "unknown host: " + SocketResolveErrorText(resolve_error);
    STRING words;
    DecodeUtf8(reason.c_str(), words);
    // With error 0 and a resolve error, the message shows 0 and then the reason in brackets.
    if (words.GetLength() > 0)
        out.Format(u"Failed to connect. Error: %i (%s)", error, words);
    else
        out.Format(u"Failed to connect. Error: %i", error);
}
