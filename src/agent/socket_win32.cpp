// Windows Sockets 2 implementation of the socket transport.
#include "agent/socket.h"

#include "base/system_error.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <string>

// Set by the first successful switch to non-blocking mode; never cleared by the client.
std::atomic<bool> socket_non_blocking{false};

namespace {

// One SocketSend call spends this across all its waits, as they share a deadline.
constexpr int kWritableWaitMs = 10000;

SOCKET ToSocket(SOCKET_HANDLE socket) {
    // SOCKET is unsigned and the handle signed, but both are pointer-sized, so the value survives
    // the trip both ways.
    return static_cast<SOCKET>(socket);
}

int StartLibrary() {
    WSADATA data{};
    // Returns 0 on success, else the error code directly.
    return WSAStartup(MAKEWORD(2, 2), &data);
}

// The library counts its starts, so a second start costs nothing. Sockets made by
// callers that never ran SocketStartup (tools, tests) still find it started.
bool EnsureStarted() {
    // A static local is initialized once, even with several threads arriving together. A failed
    // start is remembered too and not tried again.
    static const int code = StartLibrary();
    return code == 0;
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Held at 0 or above because select rejects a negative timeout.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// 1 writable, 0 timed out, -1 failed.
int WaitWritable(SOCKET socket, std::chrono::steady_clock::time_point deadline) {
    // select overwrites the set, so it is built afresh for each wait. On Windows it is a list of
    // handles, so a large handle value is no problem.
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket, &writable);
    const int left = MillisecondsLeft(deadline);
    // Splits milliseconds into seconds and microseconds: 2345 becomes 2 and 345000.
    timeval timeout{left / 1000, (left % 1000) * 1000};
    // Windows ignores the first argument, which POSIX needs as the highest descriptor plus one.
    const int ready = select(0, nullptr, &writable, nullptr, &timeout);
    if (ready == SOCKET_ERROR)
        return -1;
    return ready > 0 ? 1 : 0;
}

} // namespace

int SocketStartup() {
    const int code = StartLibrary();
    if (code != 0) {
        Trace("WSAStartup err %i\n", code);
        // This code is nonzero as well, so only a result of exactly 1 means success.
        return code;
    }
    return 1;
}

SOCKET_HANDLE SocketCreate() {
    // Starts the library on first use; later calls only look at the stored result.
    if (!EnsureStarted()) {
        Trace("can not create socket %i\n", WSAGetLastError());
        return 0;
    }
    const SOCKET created = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (created == INVALID_SOCKET) {
        Trace("can not create socket %i\n", WSAGetLastError());
        return 0;
    }
    // Kernel handles are never 0, so 0 stays free to mean "no socket".
    return static_cast<SOCKET_HANDLE>(created);
}

std::uint32_t ParseIPv4(const char* text) {
    // Gives network byte order, ready for sin_addr. The broadcast address equals INADDR_NONE and
    // can't be told from a failure.
    return text ? inet_addr(text) : INADDR_NONE;
}

int SocketResolveIPv4(const char* name, std::uint32_t& address) {
    // An empty name is refused here, as getaddrinfo on Windows would otherwise resolve it to the
    // local machine's addresses.
    if (name == nullptr || *name == 0)
        return WSAHOST_NOT_FOUND;
    const std::uint32_t numeric = ParseIPv4(name);
    if (numeric != INADDR_NONE) {
        address = numeric;
        return 0;
    }
    // Only a real name lookup gets this far; a numeric address has already returned. The code goes
    // back like the resolver's own, so SocketResolveErrorText can describe it.
    if (!EnsureStarted())
        return WSANOTINITIALISED;
    addrinfo hints{};
    // Asks for IPv4 only, so the first result can be read as a sockaddr_in.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int code = getaddrinfo(name, nullptr, &hints, &found);
    if (code != 0)
        return code;
    // The address is copied out before the list that holds it is freed.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return 0;
}

// getaddrinfo's codes are Windows Sockets error codes.
std::string SocketResolveErrorText(int code) {
    return SystemErrorText(code);
}

int SocketConnect(SOCKET_HANDLE socket, const char* address, std::uint16_t port, int& error,
                  int* resolve_error) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    std::uint32_t resolved = 0;
    const int resolving = SocketResolveIPv4(address, resolved);
    // Written whether or not the lookup worked; error stays as it was when the lookup fails.
    if (resolve_error)
        *resolve_error = resolving;
    if (resolving != 0) {
        Trace("inet_addr() error\n");
        return 0;
    }
    target.sin_addr.s_addr = resolved;
    if (connect(ToSocket(socket), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0)
        return 1;
    // Fetched straight after connect, before another call can replace it.
    error = WSAGetLastError();
    // A non-blocking connect reports this where POSIX has EINPROGRESS. The 1 returned then means
    // started, not connected.
    if (error == WSAEWOULDBLOCK)
        return 1; // under way
    Trace("connect() failed %i\n", error);
    return 0;
}

int SocketSetNonBlocking(SOCKET_HANDLE socket) {
    // Any nonzero value turns non-blocking mode on.
    u_long on = 1;
    if (ioctlsocket(ToSocket(socket), FIONBIO, &on) != 0) {
        Trace("ioctlsocket() failed %i\n", WSAGetLastError());
        return 0;
    }
    // Set only after the switch worked, and it changes how SocketSend and SocketReceive treat
    // every socket, not just this one.
    socket_non_blocking.store(true);
    return 1;
}

// Sends the whole record: a partial send would leave the agent's stream out of step,
// so the rest goes out within the same 10-second writability wait. -1 when the wait
// ends first.
int SocketSend(SOCKET_HANDLE socket, const void* bytes, int length) {
    if (socket == 0 || length < 0) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    // Taken once, so the mode can't change between the passes of one call.
    const bool non_blocking = socket_non_blocking.load();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWritableWaitMs);
    const auto* next = static_cast<const char*>(bytes);
    int sent = 0;
    do {
        // A blocking socket skips the wait, so the deadline plays no part and send itself may
        // block for longer.
        if (non_blocking) {
            const int writable = WaitWritable(ToSocket(socket), deadline);
            if (writable <= 0) {
                if (writable < 0)
                    Trace("send() failed %i\n", WSAGetLastError());
                return -1;
            }
        }
        // Windows raises no signal for a closed connection, so no flag is needed here.
        const int count = send(ToSocket(socket), next + sent, length - sent, 0);
        if (count == SOCKET_ERROR) {
            // Saved first, because the tests and the trace below need the code of this send.
            const int error = WSAGetLastError();
            if (non_blocking && error == WSAEWOULDBLOCK) {
                // Nothing has been sent yet, so the caller can retry from the first byte. Once
                // part is out, returning this would lead to those bytes being sent twice, so the
                // loop waits for room instead.
                if (sent == 0)
                    return SOCKET_WOULD_BLOCK;
                continue; // keep waiting for room for the rest
            }
            Trace("send() failed %i\n", error);
            return -1;
        }
        sent += count;
    } while (sent < length);
    return sent;
}

int SocketReceive(SOCKET_HANDLE socket, void* buffer, int capacity) {
    if (socket == 0 || capacity < 0) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    const int count = recv(ToSocket(socket), static_cast<char*>(buffer), capacity, 0);
    // May be less than the capacity, even in the middle of a record; callers must collect the
    // rest. 0 is an orderly close by the peer when capacity is above 0.
    if (count >= 0)
        return count;
    const int error = WSAGetLastError();
    // SOCKET_WOULD_BLOCK differs from -1, so a caller can tell "no data yet" from a failure.
    if (socket_non_blocking.load() && error == WSAEWOULDBLOCK)
        return SOCKET_WOULD_BLOCK;
    Trace("recv() failed %i\n", error);
    return -1;
}

void SocketClose(SOCKET_HANDLE socket) {
    // Closing "no socket" does nothing, but the caller's copy of a real handle stays set and must
    // be cleared there.
    if (socket != 0)
        closesocket(ToSocket(socket));
}

int SocketLastError() {
    // Windows Sockets keeps this value per thread, so ask on the thread whose call failed.
    return WSAGetLastError();
}

void SocketSetLastError(int error) {
    WSASetLastError(error);
}
