#include "http_get.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int Exchange(int port, const std::string& method, const std::string& target, int timeout_ms,
             const std::string& headers, std::string& bytes, std::size_t& body_at) {
    bytes.clear();
    body_at = 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    const sockaddr_in address = Loopback(port);
    const std::string request =
        method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        constexpr std::size_t kPiece = 65536;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd wait{fd, POLLIN, 0};
            if (left <= 0 || poll(&wait, 1, static_cast<int>(left)) <= 0) {
                bytes.clear(); // no complete answer
                break;
            }
            const std::size_t had = bytes.size();
            if (bytes.capacity() - had < kPiece)
                bytes.reserve(2 * bytes.capacity() + kPiece);
            bytes.resize(had + kPiece);
            const ssize_t count = recv(fd, bytes.data() + had, kPiece, 0);
            bytes.resize(had + static_cast<std::size_t>(count > 0 ? count : 0));
            if (count <= 0)
                break;
        }
    }
    close(fd);
    const std::size_t header_end = bytes.find("\r\n\r\n");
    int status = 0;
    if (header_end == std::string::npos || std::sscanf(bytes.c_str(), "HTTP/%*s %d", &status) != 1)
        return 0;
    body_at = header_end + 4;
    return status;
}

} // namespace

int HttpGetInto(int port, const std::string& target, int timeout_ms, const std::string& headers,
                std::string& bytes, std::size_t& body_at) {
    return Exchange(port, "GET", target, timeout_ms, headers, bytes, body_at);
}

HTTP_REPLY HttpRequest(int port, const std::string& method, const std::string& target,
                       const std::string& headers) {
    HTTP_REPLY reply;
    std::string bytes;
    std::size_t body_at = 0;
    reply.status = Exchange(port, method, target, 5000, headers, bytes, body_at);
    if (reply.status != 0) {
        reply.headers = bytes.substr(0, body_at);
        reply.body = bytes.substr(body_at);
    }
    return reply;
}

HTTP_REPLY HttpGet(int port, const std::string& target, int timeout_ms,
                   const std::string& headers) {
    HTTP_REPLY reply;
    std::string bytes;
    std::size_t body_at = 0;
    reply.status = HttpGetInto(port, target, timeout_ms, headers, bytes, body_at);
    if (reply.status != 0)
        reply.body = bytes.substr(body_at);
    return reply;
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose; getsockname then tells which port it was.
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

std::string UrlEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that the shift below stays within 0 to 15 for bytes above 127: '{' (0x7B)
    // becomes %7B.
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}
