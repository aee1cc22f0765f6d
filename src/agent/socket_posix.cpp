// POSIX implementation of the socket transport.
#include "agent/socket.h"

#include "base/system_error.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Set by the first successful switch to non-blocking mode; never cleared by the client.
std::atomic<bool> socket_non_blocking{false};

namespace {

// The budget of one SocketSend call as a whole, not of each wait in it.
constexpr int kWritableWaitMs = 10000;

int ToDescriptor(SOCKET_HANDLE socket) {
    return static_cast<int>(socket);
}

bool IsWouldBlock(int error) {
    // EAGAIN and EWOULDBLOCK may differ between systems. EINPROGRESS is what connect reports on a
    // non-blocking socket, so SocketConnect can share this test.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}

// Handle 0 means "no socket", so descriptor 0 is moved out of the way.
int AvoidDescriptorZero(int fd) {
    if (fd != 0)
        return fd;
    // Takes the lowest free descriptor from 1 up and keeps it close-on-exec, which a plain dup
    // would lose.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    // close may overwrite errno, and the caller traces it if the duplication failed. Descriptor 0
    // is closed in either case.
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

// Milliseconds left until `deadline`, at least 0.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without limit, hence the floor of 0. Fractions are
    // dropped: 0.9 ms left becomes 0.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// 1 writable, 0 timed out, -1 failed.
int WaitWritable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        // The time left is worked out again on each pass, so interrupting signals can't stretch
        // the wait past the deadline.
        int ready = poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        // A socket in error also makes poll return above 0; the send that follows then reports the
        // actual error.
        return ready > 0 ? 1 : ready;
    }
}

} // namespace

int SocketStartup() {
    // Success is 1, as on Windows, where a failed start returns another nonzero code. Compare with
    // 1 rather than testing for nonzero.
    return 1;
}

SOCKET_HANDLE SocketCreate() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd >= 0)
        fd = AvoidDescriptorZero(fd);
    // Catches both a failed socket call and a failed move off descriptor 0.
    if (fd < 0) {
        Trace("can not create socket %i\n", errno);
        return 0;
    }
    return fd;
}

std::uint32_t ParseIPv4(const char* text) {
    return text ? inet_addr(text) : INADDR_NONE;
}

int SocketResolveIPv4(const char* name, std::uint32_t& address) {
    if (name == nullptr || *name == 0)
        return EAI_NONAME;
    // Numeric text is settled here without asking the resolver. The address is written only on
    // success.
    const std::uint32_t numeric = ParseIPv4(name);
    if (numeric != INADDR_NONE) {
        address = numeric;
        return 0;
    }
    addrinfo hints{};
    // Limiting the results to IPv4 is what makes the cast to sockaddr_in below valid. Only the
    // first result is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int code = getaddrinfo(name, nullptr, &hints, &found);
    if (code != 0)
        return code;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return 0;
}

std::string SocketResolveErrorText(int code) {
    // For EAI_SYSTEM the real cause is in errno, so call this before anything else can change it.
    return code == EAI_SYSTEM ? SystemErrorText(errno) : gai_strerror(code);
}

int SocketConnect(SOCKET_HANDLE socket, const char* address, std::uint16_t port, int& error,
                  int* resolve_error) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    std::uint32_t resolved = 0;
    const int resolving = SocketResolveIPv4(address, resolved);
    // Also set to 0 on success, which lets a caller tell a failed lookup from a failed connect,
    // where only the latter sets error.
    if (resolve_error)
        *resolve_error = resolving;
    if (resolving != 0) {
        Trace("inet_addr() error\n");
        return 0;
    }
    target.sin_addr.s_addr = resolved;
    if (connect(ToDescriptor(socket), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0)
        return 1;
    error = errno;
    // A return of 1 can thus mean a connection still being made, whose outcome shows up later.
    if (IsWouldBlock(error))
        return 1; // under way
    Trace("connect() failed %i\n", error);
    return 0;
}

int SocketSetNonBlocking(SOCKET_HANDLE socket) {
    int fd = ToDescriptor(socket);
    // F_SETFL replaces the whole set of flags, so the present ones are read and kept.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        Trace("ioctlsocket() failed %i\n", errno);
        return 0;
    }
    socket_non_blocking.store(true);
    return 1;
}

// Sends the whole record: a partial send would leave the agent's stream out of step,
// so the rest goes out within the same 10-second writability wait. -1 when the wait
// ends first.
int SocketSend(SOCKET_HANDLE socket, const void* bytes, int length) {
    if (socket == 0 || length < 0) {
        errno = EBADF;
        return -1;
    }
    // Read once, so one call keeps to one mode even if another thread switches a socket meanwhile.
    const bool non_blocking = socket_non_blocking.load();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWritableWaitMs);
    const auto* next = static_cast<const char*>(bytes);
    int sent = 0;
    // The body runs at least once, so a length of 0 still makes one send call.
    do {
        if (non_blocking) {
            int writable = WaitWritable(ToDescriptor(socket), deadline);
            if (writable <= 0) {
                if (writable < 0)
                    Trace("send() failed %i\n", errno);
                return -1;
            }
        }
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which ends the
        // process by default.
        ssize_t count = send(ToDescriptor(socket), next + sent, length - sent, MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (non_blocking && IsWouldBlock(errno)) {
                // Reported only while no byte has left, so the caller may send the whole record
                // again. With 40 of 100 bytes gone, the loop goes on from byte 40 instead. A
                // return of -1 doesn't tell how much went out.
                if (sent == 0)
                    return SOCKET_WOULD_BLOCK;
                continue; // keep waiting for room for the rest
            }
            Trace("send() failed %i\n", errno);
            return -1;
        }
        sent += static_cast<int>(count);
    } while (sent < length);
    return sent;
}

int SocketReceive(SOCKET_HANDLE socket, void* buffer, int capacity) {
    if (socket == 0 || capacity < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        ssize_t count = recv(ToDescriptor(socket), buffer, capacity, 0);
        // TCP keeps no record bounds: the count may cover part of a record or several. For a
        // nonzero capacity, 0 means the peer closed its side.
        if (count >= 0)
            return static_cast<int>(count);
        if (errno == EINTR)
            continue;
        if (socket_non_blocking.load() && IsWouldBlock(errno))
            return SOCKET_WOULD_BLOCK;
        Trace("recv() failed %i\n", errno);
        return -1;
    }
}

void SocketClose(SOCKET_HANDLE socket) {
    // The handle is passed by value, so the caller must reset its own copy to 0 or risk closing a
    // descriptor since reused.
    if (socket != 0)
        close(ToDescriptor(socket));
}

int SocketLastError() {
    // Read it right after the failed call, since later library calls may change errno.
    return errno;
}

void SocketSetLastError(int error) {
    errno = error;
}
