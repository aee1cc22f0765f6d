// The socket transport over Winsock on the loopback interface, with a small Winsock peer
// standing in for the agent.
#include "agent/socket.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <thread>
#include <vector>

namespace {

// Listening socket on 127.0.0.1 with a system-chosen port.
class Peer {
public:
    // Winsock has to be started before the first socket call. The port in the zeroed address is 0,
    // which lets the system pick one at bind; getsockname then reads it back, in network byte
    // order. Calling it before bind would yield no port.
    Peer() {
        EXPECT_EQ(SocketStartup(), 1);
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), size);
        // Once the socket listens, the system completes a connection by itself and queues it. The
        // fixture can therefore connect first and call Accept() afterwards on the same thread.
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~Peer() {
        // Hangup() resets the member to INVALID_SOCKET, so a connection it closed is not closed a
        // second time here.
        if (connection != INVALID_SOCKET)
            closesocket(connection);
        closesocket(listener);
    }
    void Accept() { connection = accept(listener, nullptr, nullptr); }
    void Hangup() {
        closesocket(connection);
        connection = INVALID_SOCKET;
    }
    // Reads exactly `count` bytes, or fewer when nothing more comes within a second.
    std::vector<char> Read(std::size_t count) {
        std::vector<char> bytes(count);
        std::size_t got = 0;
        while (got < count) {
            // select overwrites the set with its result, so it is filled anew on each pass.
            // Winsock ignores the first argument. The second of waiting starts again after each
            // piece received, so a long transfer may take longer in total.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(connection, &readable);
            timeval second{1, 0};
            if (select(0, &readable, nullptr, nullptr, &second) <= 0)
                break;
            const int n = recv(connection, bytes.data() + got, static_cast<int>(count - got), 0);
            // Zero means that the other side closed the connection, a negative value an error;
            // both end the loop and keep what has arrived.
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }
    int Write(const std::vector<char>& bytes) {
        return send(connection, bytes.data(), static_cast<int>(bytes.size()), 0);
    }

    SOCKET listener = INVALID_SOCKET;
    SOCKET connection = INVALID_SOCKET;
    std::uint16_t port = 0;
};

class WinsockTransportTest : public ::testing::Test {
protected:
    // The connection is made while the socket still blocks, so the result is final when
    // SocketConnect returns; only then is it switched to non-blocking. The peer is a member and
    // already listens by the time this runs.
    void SetUp() override {
        handle = SocketCreate();
        ASSERT_NE(handle, 0);
        int error = 0;
        ASSERT_EQ(SocketConnect(handle, "127.0.0.1", peer.port, error), 1);
        ASSERT_EQ(SocketSetNonBlocking(handle), 1);
        peer.Accept();
        ASSERT_NE(peer.connection, INVALID_SOCKET);
    }
    void TearDown() override { SocketClose(handle); }

    // Polls the non-blocking socket for up to a second until something other than
    // would-block comes back.
    int ReceiveWithin(char* buffer, int capacity) {
        int result = SOCKET_WOULD_BLOCK;
        // One hundred tries with a pause of 10 ms make up the second. A hangup (0) or an error
        // ends the loop at once, just as data does.
        for (int i = 0; i < 100 && result == SOCKET_WOULD_BLOCK; ++i) {
            result = SocketReceive(handle, buffer, capacity);
            if (result == SOCKET_WOULD_BLOCK)
                Sleep(10);
        }
        return result;
    }

    Peer peer;
    SOCKET_HANDLE handle = 0;
};

TEST_F(WinsockTransportTest, IdleReceiveIsWouldBlockWithTheWinsockCode) {
    char byte = 0;
    EXPECT_EQ(SocketReceive(handle, &byte, 1), SOCKET_WOULD_BLOCK);
    // The code is negated so that it cannot be mistaken for a byte count or for the 0 of a hangup.
    EXPECT_EQ(SOCKET_WOULD_BLOCK, -WSAEWOULDBLOCK);
}

TEST_F(WinsockTransportTest, BytesGoBothWaysAndAHangupReadsAsZero) {
    // The zero bytes inside the command show that sending goes by the given length and does not
    // stop as it would for a C string.
    const char command[] = {1, 0, 0, 0, 12, 0, 0, 0, 7, 0, 0, 0};
    ASSERT_EQ(SocketSend(handle, command, sizeof command), static_cast<int>(sizeof command));
    EXPECT_EQ(peer.Read(sizeof command), std::vector<char>(command, command + sizeof command));

    ASSERT_EQ(peer.Write({'a', 'b', 'c'}), 3);
    char buffer[16] = {};
    ASSERT_EQ(ReceiveWithin(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");

    // All data has been read by now, so the next result can only be about the closed connection.
    peer.Hangup();
    EXPECT_EQ(ReceiveWithin(buffer, sizeof buffer), 0);
}

// More than the socket buffers hold: the send keeps going within its writability wait
// while the peer drains the other end, and nothing is cut.
TEST_F(WinsockTransportTest, LargeSendGoesOutWhole) {
    // 4 << 20 is 4,194,304 bytes. The term i * 7 repeats every 256 bytes, so i >> 16 is added to
    // alter the pattern every 65,536 bytes; a lost or swapped block of that size would show in the
    // comparison.
    std::vector<char> bytes(4 << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + (i >> 16));
    std::vector<char> received;
    // The peer must read on another thread, as the send cannot finish until someone drains the
    // data. The join comes before the comparison because both threads use the same vector.
    std::thread reader([&] { received = peer.Read(bytes.size()); });
    const int sent = SocketSend(handle, bytes.data(), static_cast<int>(bytes.size()));
    reader.join();
    EXPECT_EQ(sent, static_cast<int>(bytes.size()));
    EXPECT_TRUE(received == bytes);
}

TEST(WinsockConnect, FailuresLeaveOrStoreTheWinsockError) {
    // Opening a listener and closing it again yields a port on which nobody listens. Its
    // constructor also starts Winsock for the sockets below. The member is reset so that the
    // destructor does not close a handle value that may have been given out again.
    Peer closed;
    const std::uint16_t closed_port = closed.port;
    closesocket(closed.listener);
    closed.listener = INVALID_SOCKET;
    struct Case {
        const char* name;
        const char* address;
        int expected_error;
        bool resolved;
    };
    const Case cases[] = {
        // An address that names no host leaves the error code alone.
        {"unknown host name", "no-such-host.invalid", -7, false},
        {"empty address", "", -7, false},
        {"refused", "127.0.0.1", WSAECONNREFUSED, true},
        {"host name resolved, then refused", "localhost", WSAECONNREFUSED, true},
    };
    for (const Case& c : cases) {
        const SOCKET_HANDLE handle = SocketCreate();
        ASSERT_NE(handle, 0) << c.name;
        // The value -7 marks a variable that was not written to, which tells an untouched error
        // code from a stored one.
        int error = -7;
        int resolve_error = -7;
        EXPECT_EQ(SocketConnect(handle, c.address, closed_port, error, &resolve_error), 0)
            << c.name;
        EXPECT_EQ(error, c.expected_error) << c.name;
        // Only 0 counts as resolved; a resolver error and an untouched -7 both count as not
        // resolved.
        EXPECT_EQ(resolve_error == 0, c.resolved) << c.name;
        SocketClose(handle);
    }
}

TEST(WinsockHandleZero, MeansNoSocket) {
    char byte = 0;
    // The result is a plain -1 and not SOCKET_WOULD_BLOCK, so a loop that retries on would-block,
    // such as ReceiveWithin(), ends at once.
    EXPECT_EQ(SocketSend(0, &byte, 1), -1);
    EXPECT_EQ(SocketReceive(0, &byte, 1), -1);
    SocketClose(0); // nothing to close, and no crash
}

} // namespace
