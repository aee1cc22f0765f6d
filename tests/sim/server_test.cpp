// The server over real sockets on the loopback interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "server.h"
#include "sim_device.h"
#include "wire_test_support.h"

namespace {

constexpr std::uint64_t kNow = 134100000000000000ull;

// A blocking client whose reads give up after two seconds.
class TestClient {
public:
    // `receive_buffer` > 0: a small socket buffer, so that unread answers soon back up.
    explicit TestClient(std::uint16_t port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{2, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (receive_buffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TestClient() { ::close(fd_); }

    bool Connected() const { return connected_; }
    void Send(const Bytes& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // The next `count` records; fewer when the server closes or goes quiet.
    std::vector<WireRecord> Read(std::size_t count) {
        std::vector<WireRecord> records;
        while (records.size() < count) {
            if (!Fill(12) || !Fill(ReadU32(buffer_.data() + 4)))
                break;
            const std::size_t length = ReadU32(buffer_.data() + 4);
            auto split = SplitRecords(Bytes(buffer_.begin(), buffer_.begin() + length));
            records.insert(records.end(), split.begin(), split.end());
            buffer_.erase(buffer_.begin(), buffer_.begin() + length);
        }
        return records;
    }
    // True when the server has closed the connection (and sent nothing more).
    bool SeesEnd() {
        std::uint8_t byte;
        return buffer_.empty() && ::recv(fd_, &byte, 1, 0) == 0;
    }

    // Reads whatever is waiting; true when the server has ended the connection.
    bool DrainToEnd() {
        std::uint8_t chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
            if (n < 0)
                return false;
        }
    }

private:
    bool Fill(std::size_t size) {
        if (size < 12 || size > (64u << 20))
            return false;
        std::uint8_t chunk[65536];
        while (buffer_.size() < size) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer_.insert(buffer_.end(), chunk, chunk + n);
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    Bytes buffer_;
};

// The server thread writes the log while the test reads it.
class LockedBuffer : public std::stringbuf {
public:
    std::string Text() {
        std::lock_guard lock(mutex_);
        return str();
    }

protected:
    int_type overflow(int_type c) override {
        std::lock_guard lock(mutex_);
        return std::stringbuf::overflow(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        return std::stringbuf::xsputn(s, n);
    }

private:
    std::recursive_mutex mutex_;
};

Bytes SampleRequests(int count) {
    Bytes requests;
    const Bytes request = ClientRecord(REC_REQUEST_SAMPLE, 0);
    for (int i = 0; i < count; ++i)
        requests.insert(requests.end(), request.begin(), request.end());
    return requests;
}

class ServerTest : public testing::Test {
protected:
    void Start(ServerConfig config) {
        config.port = 0;
        server_ = std::make_unique<Server>(config, agent_, log_, [] { return kNow; });
        std::string error;
        ASSERT_TRUE(server_->Listen(error)) << error;
        thread_ = std::thread([this] { server_->Run(stop_); });
    }
    void TearDown() override {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::string Log() { return log_buffer_.Text(); }
    bool LogShows(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    LockedBuffer log_buffer_;
    std::ostream log_stream_{&log_buffer_};
    EventLog log_{&log_stream_, nullptr};
    SimDevice device_{SimDeviceConfig{}};
    Agent agent_{device_, {}, log_};
    std::unique_ptr<Server> server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(ServerTest, GreetsThenAnswersASampleRequest) {
    Start({});
    TestClient client(server_->Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(TypesOf(client.Read(2)),
              (std::vector<std::uint32_t>{REC_AGENT_SETTINGS, REC_VERSION_INFO}));
    client.Send(
        Concat({ClientRecord(REC_REQUEST_SAMPLE, 0), ClientRecord(REC_REQUEST_THREAD_NAMES, 1)}));
    const auto answer = client.Read(4);
    EXPECT_EQ(TypesOf(answer), (std::vector<std::uint32_t>{REC_MEMORY_SAMPLES, REC_PROCESS_SAMPLES,
                                                           REC_THREAD_SAMPLES, REC_THREAD_NAMES}));
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(Field(answer[0].bytes, 12, 8), kNow);
}

TEST_F(ServerTest, ClientBeyondTheMaximumGetsClientsFullThenTheEnd) {
    ServerConfig config;
    config.max_clients = 2;
    Start(config);
    TestClient first(server_->Port()), second(server_->Port());
    ASSERT_EQ(first.Read(2).size(), 2u);
    ASSERT_EQ(second.Read(2).size(), 2u);

    TestClient third(server_->Port());
    // The refused client's request must not cost it the refusal.
    third.Send(ClientRecord(REC_REQUEST_SAMPLE, 0));
    const auto refusal = third.Read(1);
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(refusal[0].type, REC_CLIENTS_FULL);
    EXPECT_EQ(refusal[0].length, 12);
    EXPECT_EQ(refusal[0].value, 2u);
    EXPECT_TRUE(third.SeesEnd());

    // The clients already served are not disturbed, and a freed place is given again.
    first.Send(ClientRecord(REC_REQUEST_SAMPLE, 0));
    EXPECT_EQ(first.Read(3).size(), 3u);
    second.Send(ClientRecord(REC_DISCONNECT, 0));
    EXPECT_TRUE(second.SeesEnd());
    TestClient fourth(server_->Port());
    EXPECT_EQ(TypesOf(fourth.Read(2)),
              (std::vector<std::uint32_t>{REC_AGENT_SETTINGS, REC_VERSION_INFO}));
    EXPECT_TRUE(LogShows("refused 127.0.0.1:")) << Log();
}

TEST_F(ServerTest, BadRecordEndsOnlyThatConnection) {
    Start({});
    TestClient good(server_->Port()), bad(server_->Port());
    ASSERT_EQ(good.Read(2).size(), 2u);
    ASSERT_EQ(bad.Read(2).size(), 2u);
    bad.Send(ClientRecord(77, 0));
    EXPECT_TRUE(bad.SeesEnd());
    good.Send(ClientRecord(REC_REQUEST_SAMPLE, 0));
    EXPECT_EQ(good.Read(3).size(), 3u);
    EXPECT_TRUE(LogShows("closing: unknown record type 77")) << Log();
}

TEST_F(ServerTest, ClientThatNeverReadsIsDroppedWithoutBlockingOthers) {
    ServerConfig config;
    config.max_queued_bytes = 256 * 1024;
    config.stalled_ms = 300;
    Start(config);
    TestClient sleeper(server_->Port()), reader(server_->Port());
    ASSERT_EQ(reader.Read(2).size(), 2u);
    // Far more answers than the socket buffers and the queue can hold.
    sleeper.Send(SampleRequests(4000));
    for (int round = 0; round < 5; ++round) {
        reader.Send(ClientRecord(REC_REQUEST_SAMPLE, 0));
        ASSERT_EQ(reader.Read(3).size(), 3u) << "round " << round;
    }
    EXPECT_TRUE(LogShows("dropped: not reading")) << Log();
    EXPECT_TRUE(sleeper.DrainToEnd()) << "the server ended the connection";
}

// Sample requests that wait behind unsent answers are answered once: a client that asks
// far more often than it reads costs the agent one sample per read, not one per request.
TEST_F(ServerTest, RequestsBehindUnsentAnswersGetOneSample) {
    ServerConfig config;
    config.stalled_ms = 60'000;
    Start(config);
    TestClient greedy(server_->Port(), 4096);
    ASSERT_EQ(greedy.Read(2).size(), 2u);
    constexpr int kRequests = 2000; // more answers than any socket buffer holds
    greedy.Send(SampleRequests(kRequests));
    EXPECT_TRUE(LogShows("client 1: requests wait behind unread answers")) << Log();
    // Everything it is sent, until the agent has nothing more for it.
    std::size_t samples = 0;
    for (std::vector<WireRecord> got; !(got = greedy.Read(1)).empty();)
        samples += got[0].type == REC_MEMORY_SAMPLES;
    EXPECT_GE(samples, 1u);
    EXPECT_LT(samples, std::size_t(kRequests));
    // Once it reads again, each request is answered as before.
    greedy.Send(Concat({ClientRecord(REC_REQUEST_SAMPLE, 0), ClientRecord(REC_REQUEST_SAMPLE, 0)}));
    EXPECT_EQ(greedy.Read(6).size(), 6u);
}

// Every slot taken: a newcomer takes the place of the client quiet for longest, if that
// is long enough; that client is told the slots are full, and the agent says why.
TEST_F(ServerTest, TheLongestQuietClientGivesWayToANewcomer) {
    ServerConfig config;
    config.max_clients = 2;
    config.give_way_ms = 200;
    Start(config);
    TestClient quiet(server_->Port()), busy(server_->Port());
    ASSERT_EQ(quiet.Read(2).size(), 2u);
    ASSERT_EQ(busy.Read(2).size(), 2u);
    quiet.Send(ClientRecord(REC_REQUEST_SAMPLE, 0));
    ASSERT_EQ(quiet.Read(3).size(), 3u);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * config.give_way_ms));
    busy.Send(ClientRecord(REC_REQUEST_SAMPLE, 0));
    ASSERT_EQ(busy.Read(3).size(), 3u);

    TestClient newcomer(server_->Port());
    EXPECT_EQ(TypesOf(newcomer.Read(2)),
              (std::vector<std::uint32_t>{REC_AGENT_SETTINGS, REC_VERSION_INFO}));
    const auto told = quiet.Read(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].type, REC_CLIENTS_FULL);
    EXPECT_TRUE(quiet.SeesEnd());
    EXPECT_TRUE(LogShows("client 1: gave way to a new client: no request for")) << Log();
    // Right after its request the busy one is not quiet enough: the next newcomer is refused.
    busy.Send(ClientRecord(REC_REQUEST_SAMPLE, 0));
    ASSERT_EQ(busy.Read(3).size(), 3u);
    newcomer.Send(ClientRecord(REC_REQUEST_SAMPLE, 0));
    ASSERT_EQ(newcomer.Read(3).size(), 3u);
    TestClient refused(server_->Port());
    const auto refusal = refused.Read(1);
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(refusal[0].type, REC_CLIENTS_FULL);
}

// Silent connections (or ones that never finish a record) cannot hold the slots; a
// client that has sent a request stays however long it then waits.
TEST_F(ServerTest, ClientsWithoutACompleteRecordAreDroppedAfterTheIdleTime) {
    ServerConfig config;
    config.idle_ms = 300;
    config.max_clients = 2;
    Start(config);
    TestClient silent(server_->Port()), partial(server_->Port());
    ASSERT_EQ(silent.Read(2).size(), 2u);
    ASSERT_EQ(partial.Read(2).size(), 2u);
    const Bytes request = ClientRecord(REC_REQUEST_SAMPLE, 0);
    partial.Send(Bytes(request.begin(), request.begin() + 6));
    EXPECT_TRUE(silent.SeesEnd());
    EXPECT_TRUE(partial.SeesEnd());
    EXPECT_TRUE(LogShows("dropped: no complete record within")) << Log();

    TestClient live(server_->Port());
    EXPECT_EQ(TypesOf(live.Read(2)),
              (std::vector<std::uint32_t>{REC_AGENT_SETTINGS, REC_VERSION_INFO}));
    live.Send(request);
    ASSERT_EQ(live.Read(3).size(), 3u);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * config.idle_ms));
    live.Send(request);
    EXPECT_EQ(
        TypesOf(live.Read(3)),
        (std::vector<std::uint32_t>{REC_MEMORY_SAMPLES, REC_PROCESS_SAMPLES, REC_THREAD_SAMPLES}));
}

TEST_F(ServerTest, KeepAliveArrivesNowAndThen) {
    ServerConfig config;
    config.keep_alive_ms = 50;
    Start(config);
    TestClient client(server_->Port());
    const auto records = client.Read(4);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2].type, REC_KEEP_ALIVE);
    EXPECT_EQ(records[2].length, 12);
    EXPECT_EQ(records[3].type, REC_KEEP_ALIVE);
}

TEST_F(ServerTest, ResetDeviceEndsEveryConnection) {
    Start({});
    TestClient a(server_->Port()), b(server_->Port());
    ASSERT_EQ(a.Read(2).size(), 2u);
    ASSERT_EQ(b.Read(2).size(), 2u);
    a.Send(ClientRecord(REC_RESET_DEVICE, 0));
    EXPECT_TRUE(a.SeesEnd());
    EXPECT_TRUE(b.SeesEnd());
}

} // namespace
