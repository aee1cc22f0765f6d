#pragma once
// The connect worker: creates, connects and switches to non-blocking one socket on its
// own thread, so the interface never waits for a TCP connect.
#include "agent/socket.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class MONITOR;
class STRING;

// States of an attempt's state byte.
enum : std::uint8_t {
    CONNECT_IDLE = 0,
    CONNECT_RUNNING = 1,   // the worker is connecting
    CONNECT_CONNECTED = 2, // `socket` is connected and waits for the hand-over
    CONNECT_FAILED = 3,    // `error` holds the error code (0: no socket or unknown address)
    CONNECT_ABANDONED = 4, // cancelled; the worker closes whatever it still opens
};

// One attempt, shared by the worker and the monitor. The worker writes `socket` and
// `error`, then publishes them by moving `state` away from CONNECT_RUNNING (release);
// the monitor reads `state` (acquire) before reading them. The move is a compare-and-
// swap, so an attempt the monitor abandoned never hands anything over: the worker
// closes its socket itself.
struct CONNECT_ATTEMPT {
    std::string address; // narrow dotted-decimal text or host name
    std::uint16_t port = 0;
    SOCKET_HANDLE socket = 0;
    int error = 0;
    int resolve_error = 0; // the resolver's code when the address named no host
    std::atomic<std::uint8_t> state{CONNECT_RUNNING};
};

// How long a command waits for an agent to take a TCP connect: a host that drops the
// connect would otherwise hold it for the system's two minutes and more.
inline constexpr int CONNECT_TIMEOUT_MS = 10000;

// Starts the worker; null when no thread could be started.
std::shared_ptr<CONNECT_ATTEMPT> StartConnectWorker(const std::string& address, std::uint16_t port);

// Abandons the attempt at once without waiting for it. A socket that was already handed
// over but not yet taken is closed here.
void AbandonConnectAttempt(CONNECT_ATTEMPT& attempt);

// The status text of a failed attempt: the code as the status line has always shown it,
// then the cause in words ("Failed to connect. Error: 111 (Connection refused)").
void ConnectFailureText(int error, int resolve_error, STRING& out);

// The hand-over record between the connect worker and the poll tick. Only the thread
// that drives the monitor touches it; the worker touches only its CONNECT_ATTEMPT.
struct CONNECT_INFO {
    char16_t ip_text[64] = {};
    std::uint16_t port = 0;
    SOCKET_HANDLE socket = 0;
    std::uint8_t state = CONNECT_IDLE; // 0 idle, 1 worker running, 2 waiting for hand-over
    MONITOR* owner = nullptr;
    std::shared_ptr<CONNECT_ATTEMPT> thread; // the running attempt, or null

    void Clear() { *this = CONNECT_INFO(); }
};
