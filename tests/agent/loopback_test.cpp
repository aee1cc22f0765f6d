// The transport and the command records over a real TCP connection on the loopback
// interface, with a tiny in-test peer standing in for the agent.
#include "agent/device.h"
#include "agent/record_writer.h"
#include "agent/socket.h"
#include "base/string16.h"
#include "model/process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
TEST(LoopbackTest, NeedsAPosixPeer) {
    GTEST_SKIP() << "the in-test peer is written on POSIX sockets; tests/windows covers the "
                    "transport over Winsock";
}
#else

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Listening socket on 127.0.0.1 with a kernel-chosen port.
class Peer {
public:
    // The zeroed address holds port 0, which makes bind pick a free port; getsockname then reads
    // back which one, so it has to come after bind.
    Peer() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), size);
        // Once the socket is listening, the kernel completes a connection before accept is called.
        // That lets SetUp connect first and accept afterwards on one thread.
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~Peer() {
        if (connection >= 0)
            close(connection);
        close(listener);
    }
    void Accept() { connection = accept(listener, nullptr, nullptr); }
    void Hangup() {
        close(connection);
        // Keeps the destructor from closing the descriptor a second time.
        connection = -1;
    }
    // Reads exactly `count` bytes, or fewer when nothing more comes within a second.
    std::vector<std::uint8_t> Read(std::size_t count) {
        std::vector<std::uint8_t> bytes(count);
        std::size_t got = 0;
        // TCP keeps no record boundaries, so one record may come in pieces. The 1000 ms wait
        // starts anew for each piece and is no limit on the whole read.
        while (got < count) {
            pollfd entry{connection, POLLIN, 0};
            if (poll(&entry, 1, 1000) <= 0)
                break;
            ssize_t n = recv(connection, bytes.data() + got, count - got, 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }
    void Write(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(send(connection, bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
    }

    int listener = -1;
    int connection = -1;
    std::uint16_t port = 0;
};

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SocketStartup(), 1);
        SOCKET_HANDLE handle = SocketCreate();
        ASSERT_NE(handle, 0);
        int error = 0;
        ASSERT_EQ(SocketConnect(handle, "127.0.0.1", peer.port, error), 1);
        // Set after connecting, since a non-blocking connect could return before the connection is
        // made.
        ASSERT_EQ(SocketSetNonBlocking(handle), 1);
        peer.Accept();
        ASSERT_GE(peer.connection, 0);
        device = DEVICE::Create(u"127.0.0.1", peer.port, handle);
    }
    void TearDown() override { device->Release(); }

    // A device with one process (id 0x01020304) holding one thread (id 0xA0B0C0D0).
    void AddProcessAndThread() {
        // The process has to exist before its thread is added. The bytes within each identifier
        // differ, so a wrong byte order would show in the records.
        device->processes.UpdateProcess(MakeProcessEntry(0x01020304, 0, u"x.exe"), 1,
                                        &device->clock);
        device->processes.UpdateThread(MakeThreadEntry(0xA0B0C0D0, 0x01020304, 0, 3), 1);
    }
    PROCESS* Process() { return device->FindProcess(0x01020304); }
    THREAD* Thread() { return Process()->threads.Find(0xA0B0C0D0); }

    Peer peer;
    DEVICE* device = nullptr;
};

// Builds the expected record: a 12-byte header of type, length and value, then the fields. Bytes
// not written stay zero. The length must cover the fields: three of them need 12 + 3 * 4 = 24.
std::vector<std::uint8_t> Record(std::uint32_t type, std::uint32_t length, std::uint32_t value,
                                 std::vector<std::uint32_t> fields = {}) {
    std::vector<std::uint8_t> bytes(length);
    WriteU32(bytes.data(), type);
    WriteU32(bytes.data() + 4, length);
    WriteU32(bytes.data() + 8, value);
    for (std::size_t i = 0; i < fields.size(); ++i)
        WriteU32(bytes.data() + 12 + 4 * i, fields[i]);
    return bytes;
}

TEST_F(LoopbackTest, IdleSocketWouldBlockAndReceiveReportsAllDecoded) {
    std::uint8_t byte;
    EXPECT_EQ(SocketReceive(device->socket, &byte, 1), SOCKET_WOULD_BLOCK);
    STRING error;
    EXPECT_EQ(device->Receive(error), 1);
}

TEST_F(LoopbackTest, EveryCommandRecordIsByteExact) {
    AddProcessAndThread();
    // This record has a fixed size: 12 bytes of header and 1024 UTF-16 units make 2060. The path
    // fills the start, and the zeros after it serve as terminator and padding.
    std::vector<std::uint8_t> start = Record(12, 2060, 0);
    // Each hexadecimal escape ends at the first character that is no hex digit, here the t and the
    // full stop.
    const char16_t path[] = u"\\Windows\\\x00E9t\x4E2D.exe";
    for (std::size_t i = 0; path[i]; ++i)
        WriteU16(start.data() + 12 + 2 * i, path[i]);

    struct Case {
        const char* name;
        std::function<int()> send;
        std::vector<std::uint8_t> expected;
    };
    // The calls run later, in table order, so suspend has to stand before resume for the flag
    // checks below. A priority of -2 travels as its 32-bit two's complement, 0xFFFFFFFE.
    const Case cases[] = {
        {"request thread names", [&] { return device->RequestThreadNames(); }, Record(4, 12, 1)},
        {"disconnect", [&] { return device->SendDisconnect(); }, Record(6, 12, 0)},
        {"request sample", [&] { return device->RequestSample(); }, Record(9, 12, 0)},
        {"memory reporting on", [&] { return device->SetMemoryReporting(true); },
         Record(10, 12, 1)},
        {"memory reporting off", [&] { return device->SetMemoryReporting(false); },
         Record(10, 12, 0)},
        {"kill process", [&] { return device->KillProcess(Process()); },
         Record(11, 12, 0x01020304)},
        {"start process", [&] { return device->StartProcess(path); }, start},
        {"clone process", [&] { return device->CloneProcess(Process()); },
         Record(13, 12, 0x01020304)},
        {"restart process", [&] { return device->RestartProcess(Process()); },
         Record(14, 12, 0x01020304)},
        {"kill thread", [&] { return device->KillThread(Thread()); }, Record(15, 12, 0xA0B0C0D0)},
        {"suspend thread", [&] { return device->SuspendThread(Thread()); },
         Record(16, 12, 0xA0B0C0D0)},
        {"resume thread", [&] { return device->ResumeThread(Thread()); },
         Record(17, 12, 0xA0B0C0D0)},
        {"thread priority 255", [&] { return device->SetThreadPriority(0xA0B0C0D0, 255); },
         Record(18, 16, 0xA0B0C0D0, {255})},
        {"negative thread priority", [&] { return device->SetThreadPriority(7, -2); },
         Record(18, 16, 7, {0xFFFFFFFE})},
        {"reset device", [&] { return device->ResetDevice(); }, Record(21, 12, 0)},
        {"restart agent", [&] { return device->RestartAgent(); }, Record(22, 12, 0)},
        {"restart agent with settings",
         [&] { return device->RestartAgentWithSettings(130, 1, 2500); },
         Record(23, 24, 0, {130, 1, 2500})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.send(), static_cast<int>(c.expected.size())) << c.name;
        // Surplus bytes from one command would stay in the stream and fail the next case.
        EXPECT_EQ(peer.Read(c.expected.size()), c.expected) << c.name;
        // The peer sends no reply, so the flag is set by the sending call itself.
        if (std::string(c.name) == "suspend thread") {
            EXPECT_EQ(Thread()->suspended, 1) << c.name;
        }
        if (std::string(c.name) == "resume thread") {
            EXPECT_EQ(Thread()->suspended, 0) << c.name;
        }
    }
}

TEST_F(LoopbackTest, StartProcessCutsAnOverlongPathAndKeepsItsTerminator) {
    // Of 2000 units 1023 fit: the last is at index 1022, and index 1023, the final two bytes of
    // the record, holds the terminator.
    std::u16string path(2000, u'a');
    EXPECT_EQ(device->StartProcess(path.c_str()), 2060);
    std::vector<std::uint8_t> bytes = peer.Read(2060);
    ASSERT_EQ(bytes.size(), 2060u);
    EXPECT_EQ(ReadU16(bytes.data() + 12 + 2 * 1022), u'a');
    EXPECT_EQ(ReadU16(bytes.data() + 12 + 2 * 1023), 0);
}

TEST_F(LoopbackTest, RecordsFromThePeerAreDecoded) {
    RecordWriter out;
    const MEMORY_SAMPLE memory[] = {MakeMemorySample(1234, 55)};
    out.MemorySamples(memory);
    peer.Write(out.Bytes());
    STRING error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (device->GetNow() == 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_NE(device->Receive(error), -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(device->GetNow(), 1234u);
}

// A record larger than the socket buffers goes out whole: send keeps going within its
// writability wait while the peer drains the other end.
TEST_F(LoopbackTest, LargeSendIsCompletedNotCut) {
    std::vector<std::uint8_t> bytes(16 << 20);
    // The pattern shifts by one every 65,536 bytes, so neighbouring blocks of that size in the
    // wrong order would not compare equal.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 16));
    std::vector<std::uint8_t> received;
    // The reader has to run during the send: the record exceeds what the socket buffers take, and
    // with nobody draining them the send could not finish.
    std::thread reader([&] { received = peer.Read(bytes.size()); });
    int sent = SocketSend(device->socket, bytes.data(), static_cast<int>(bytes.size()));
    reader.join();
    EXPECT_EQ(sent, static_cast<int>(bytes.size()));
    EXPECT_TRUE(received == bytes);
}

TEST_F(LoopbackTest, PeerClosingEndsWithAnEmptyText) {
    peer.Hangup();
    STRING error;
    std::int32_t result = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        result = device->Receive(error);
        if (result == -1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error.GetLength(), 0);
}

TEST(SocketConnect, Failures) {
    Peer peer;
    const std::uint16_t closed_port = peer.port;
    close(peer.listener); // nothing listens there any more
    // The closed listener gave up its port. Peer gets a new, unbound socket in its place so that
    // the destructor closes a descriptor it still owns.
    peer.listener = socket(AF_INET, SOCK_STREAM, 0);
    struct Case {
        const char* name;
        const char* address;
        int expected_error;
        bool resolved;
    };
    const Case cases[] = {
        // An unknown name leaves the error code alone.
        {"unknown host name", "no-such-host.invalid", -7, false},
        {"refused", "127.0.0.1", ECONNREFUSED, true},
        {"host name resolved, then refused", "localhost", ECONNREFUSED, true},
    };
    for (const Case& c : cases) {
        SOCKET_HANDLE handle = SocketCreate();
        // The value -7 marks a variable as untouched: a failed lookup must leave error as it is,
        // while a successful one sets resolve_error to 0 even when the connection is then refused.
        int error = -7;
        int resolve_error = -7;
        EXPECT_EQ(SocketConnect(handle, c.address, closed_port, error, &resolve_error), 0)
            << c.name;
        EXPECT_EQ(error, c.expected_error) << c.name;
        EXPECT_EQ(resolve_error == 0, c.resolved) << c.name;
        SocketClose(handle);
    }
}

// POSIX gives out the lowest free descriptor, so with 0 closed the next socket would get it.
// SocketCreate must return another, as handle 0 stands for no socket. The saved standard input is
// put back at the end.
TEST(SocketCreate, NeverHandsOutDescriptorZero) {
    int saved = dup(0);
    close(0);
    SOCKET_HANDLE handle = SocketCreate();
    EXPECT_GT(handle, 0);
    SocketClose(handle);
    dup2(saved, 0);
    close(saved);
}

// Handle 0 fails with -1 and not with SOCKET_WOULD_BLOCK, so a caller can tell it from a
// connection that is merely idle.
TEST(SocketHandleZero, MeansNoSocket) {
    std::uint8_t byte = 0;
    EXPECT_EQ(SocketSend(0, &byte, 1), -1);
    EXPECT_EQ(SocketReceive(0, &byte, 1), -1);
}

} // namespace

#endif // _WIN32
