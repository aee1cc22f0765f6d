/*
 * Simulates a number of agents in one thread: each has a loopback listener, and clients that
 * connect are greeted and then answered with made-up processes and threads. Start opens the
 * listeners and launches Run, an epoll loop that passes new clients to Accept and readable ones to
 * Read. Read cuts the input into frames, Answer queues the replies, and Flush sends what the
 * socket takes and leaves the rest for a later wake-up. The connections are used by that thread
 * alone, without a lock, until the destructor stops it through stop_event.
 */
#include "fake_fleet.h"

#include "agent/record_writer.h"
#include "client_record.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kSecond = 10'000'000; // device time counts 100 ns
constexpr std::uint64_t kStart = 133'000'000'000'000'000ull;

// Listeners are told from connections by the low bit of their epoll data.
std::uint64_t ListenerKey(int fd) {
    // Descriptor 7 becomes 15, and 15 >> 1 gives 7 back. Connection pointers have a clear low bit
    // through their alignment, and 0 stays free for the stop event.
    return (static_cast<std::uint64_t>(fd) << 1) | 1;
}

} // namespace

struct FAKE_FLEET::CONNECTION {
    int fd = -1;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    // Bytes of output already handed to the socket; Flush resumes from here after a partial send.
    std::size_t sent = 0;
    std::uint64_t answered = 0;
};

FAKE_FLEET::FAKE_FLEET(int agent_count, int process_count, int threads)
    : agents(agent_count), processes(process_count), threads_per_process(threads) {}

FAKE_FLEET::~FAKE_FLEET() {
    if (thread.joinable()) {
        // The write makes stop_event readable, which wakes epoll_wait and ends Run. Joining comes
        // first because Run works on the connections deleted below.
        const std::uint64_t one = 1;
        if (write(stop_event, &one, sizeof one) == sizeof one)
            thread.join();
        else
            thread.detach();
    }
    for (CONNECTION* connection : connections) {
        close(connection->fd);
        delete connection;
    }
    for (int fd : listeners)
        close(fd);
    if (stop_event >= 0)
        close(stop_event);
    if (ready_set >= 0)
        close(ready_set);
}

bool FAKE_FLEET::Start(std::string& error) {
    ready_set = epoll_create1(EPOLL_CLOEXEC);
    stop_event = eventfd(0, EFD_CLOEXEC);
    if (ready_set < 0 || stop_event < 0) {
        error = std::strerror(errno);
        return false;
    }
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.u64 = 0;
    epoll_ctl(ready_set, EPOLL_CTL_ADD, stop_event, &stop);
    for (int i = 0; i < agents; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0 from the zeroed address, so bind picks a free one and getsockname reads
        // back which. ports[i] belongs to agent i.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(fd, 16) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size)) {
            error = "agent " + std::to_string(i) + ": " + std::strerror(errno);
            // This descriptor is not in listeners yet, so it is closed here; the earlier ones are
            // left to the destructor.
            if (fd >= 0)
                close(fd);
            return false;
        }
        listeners.push_back(fd);
        ports.push_back(ntohs(address.sin_port));
        epoll_event wanted{};
        wanted.events = EPOLLIN;
        wanted.data.u64 = ListenerKey(fd);
        epoll_ctl(ready_set, EPOLL_CTL_ADD, fd, &wanted);
    }
    // Started last, so that listeners and ports are complete and no longer change while the thread
    // runs.
    thread = std::thread([this] { Run(); });
    return true;
}

void FAKE_FLEET::Run() {
    epoll_event events[256];
    for (;;) {
        const int ready = epoll_wait(ready_set, events, 256, -1);
        for (int k = 0; k < ready; ++k) {
            const std::uint64_t key = events[k].data.u64;
            // Tested first, since 0 also has a clear low bit and would otherwise be taken for a
            // connection pointer.
            if (key == 0)
                return;
            if (key & 1) {
                Accept(static_cast<int>(key >> 1));
                continue;
            }
            CONNECTION* connection = static_cast<CONNECTION*>(events[k].data.ptr);
            if (events[k].events & (EPOLLHUP | EPOLLERR)) {
                Close(connection);
                continue;
            }
            // Flush has to come before Read: Read may delete the connection, while Flush never
            // does.
            if (events[k].events & EPOLLOUT)
                Flush(*connection);
            if (events[k].events & EPOLLIN)
                Read(*connection);
        }
    }
}

void FAKE_FLEET::Accept(int listener) {
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        CONNECTION* connection = new CONNECTION;
        connection->fd = fd;
        connections.push_back(connection);
        epoll_event wanted{};
        wanted.events = EPOLLIN;
        wanted.data.ptr = connection;
        // Registered before the greeting is sent, because Flush uses EPOLL_CTL_MOD, which fails
        // for a descriptor not yet in the set.
        epoll_ctl(ready_set, EPOLL_CTL_ADD, fd, &wanted);
        RecordWriter greeting;
        greeting.AgentSettings(0, 1000, 0);
        greeting.VersionInfo(PROTOCOL_VERSION, MakeSystemInfo(2));
        connection->output = greeting.Bytes();
        Flush(*connection);
    }
}

void FAKE_FLEET::Read(CONNECTION& connection) {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t count = recv(connection.fd, buffer, sizeof buffer, 0);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
            Close(&connection);
            return;
        }
        // On EAGAIN or EINTR the bytes read so far are processed. The set is level-triggered, so
        // anything left in the socket wakes Run again.
        if (count < 0)
            break;
        connection.input.insert(connection.input.end(), buffer, buffer + count);
    }
    std::size_t at = 0;
    for (;;) {
        const FrameCheck frame =
            CheckClientFrame(connection.input.data() + at, connection.input.size() - at);
        if (frame.status == FrameStatus::kIncomplete)
            break;
        if (frame.status != FrameStatus::kComplete) {
            Close(&connection);
            return;
        }
        Answer(connection, DecodeClientRecord(connection.input.data() + at).type);
        at += frame.length;
    }
    // Removes the answered frames at once and keeps a partial one: with two 12-byte requests and 6
    // bytes of a third, `at` is 24 and 6 bytes stay.
    connection.input.erase(connection.input.begin(),
                           connection.input.begin() + static_cast<std::ptrdiff_t>(at));
    Flush(connection);
}

void FAKE_FLEET::Answer(CONNECTION& connection, std::uint32_t type) {
    RecordWriter out;
    std::vector<THREAD_ENTRY> threads;
    if (type == REC_REQUEST_SAMPLE) {
        const std::uint64_t n = ++connection.answered;
        // Device time advances one second per answer on this connection, however quickly the
        // requests follow each other.
        out.MemorySamples(std::vector{MakeMemorySample(kStart + n * kSecond, 40)});
        std::vector<PROCESS_ENTRY> entries;
        for (int p = 0; p < processes; ++p) {
            const std::uint32_t pid = 1000 + 4 * static_cast<std::uint32_t>(p);
            entries.push_back(MakeProcessEntry(pid, 65536u * static_cast<std::uint32_t>(p + 1),
                                               u"process" + std::u16string(1, u'a' + p % 26)));
            // Thread identifiers are pid * 100 + t, so process 1 (pid 1004) has 100400, 100401 and
            // so on; the names below must use the same formula. CPU time grows by 1000 * (p % 7)
            // per sample, which leaves processes 0, 7 and 14 idle.
            for (int t = 0; t < threads_per_process; ++t)
                threads.push_back(MakeThreadEntry(pid * 100 + static_cast<std::uint32_t>(t), pid,
                                                  n * 1000 * static_cast<std::uint64_t>(p % 7), 8));
        }
        out.ProcessSamples(entries);
        out.ThreadSamples(threads);
        samples.fetch_add(1);
    } else if (type == REC_REQUEST_THREAD_NAMES) {
        std::vector<THREAD_NAME_ENTRY> names;
        for (int p = 0; p < processes; ++p)
            for (int t = 0; t < threads_per_process; ++t)
                names.push_back(
                    MakeThreadNameEntry((1000 + 4 * static_cast<std::uint32_t>(p)) * 100 +
                                            static_cast<std::uint32_t>(t),
                                        u"worker"));
        out.ThreadNames(names);
    } else {
        // Other requests get no answer, but the connection stays open.
        return;
    }
    connection.output.insert(connection.output.end(), out.Bytes().begin(), out.Bytes().end());
}

void FAKE_FLEET::Flush(CONNECTION& connection) {
    while (connection.sent < connection.output.size()) {
        // Without MSG_NOSIGNAL, sending to a client that has gone would raise SIGPIPE and by
        // default end the whole process.
        const ssize_t count = send(connection.fd, connection.output.data() + connection.sent,
                                   connection.output.size() - connection.sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            break;
        connection.sent += static_cast<std::size_t>(count);
    }
    const bool waiting = connection.sent < connection.output.size();
    if (!waiting) {
        connection.output.clear();
        connection.sent = 0;
    }
    // EPOLLOUT is asked for only while bytes wait; a writable socket would otherwise wake Run
    // without pause. MOD replaces the stored data too, so the pointer is set again.
    epoll_event wanted{};
    wanted.events = EPOLLIN | (waiting ? EPOLLOUT : 0u);
    wanted.data.ptr = &connection;
    epoll_ctl(ready_set, EPOLL_CTL_MOD, connection.fd, &wanted);
}

// The connection is gone afterwards, so callers must return or move on without touching it.
// Closing its only descriptor also takes it out of the epoll set.
void FAKE_FLEET::Close(CONNECTION* connection) {
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (*it == connection) {
            connections.erase(it);
            break;
        }
    }
    close(connection->fd);
    delete connection;
}
