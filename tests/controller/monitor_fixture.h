/*
 * Drives a monitor tick by tick through real descriptors: HandOver gives it one end of the pair
 * and ticks once, Send puts encoded records into the other end, and the caller's next PollDevices
 * reads them. Received and Commands go the opposite way and consume what they read, so a test
 * calls Commands once to discard old records before it checks new ones. A fake view collects what
 * the monitor shows. Both ends are non-blocking, so a missing answer gives an empty result rather
 * than a hanging test.
 */
#pragma once
// A monitor whose connection is one end of a POSIX socket pair; the test plays the agent
// on the other end.
#include "agent/record_writer.h"
#include "controller/monitor.h"
#include "fake_view.h"
#include "monitor_access.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

inline constexpr std::uint64_t kStart = 130'000'000'000'000'000ull;
// Times count units of 100 ns, ten million to a second; one percent of a second's CPU time is
// 100,000 units.
inline constexpr std::uint64_t kSecond = 10'000'000;
inline constexpr std::uint64_t kPercent = kSecond / 100;

inline bool Contains(const std::vector<std::string>& events, const std::string& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

inline int IndexOf(const std::vector<std::string>& events, const std::string& event) {
    const auto it = std::find(events.begin(), events.end(), event);
    return it == events.end() ? -1 : static_cast<int>(it - events.begin());
}

class MONITOR_RIG {
public:
    MONITOR_RIG() : monitor(view) {
        int fds[2];
        // ASSERT_EQ returns from its function, which a constructor does not allow.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        client = fds[0];
        agent = fds[1];
        SocketSetNonBlocking(client);
        fcntl(agent, F_SETFL, O_NONBLOCK);
        monitor.SetRecording(false);
    }
    ~MONITOR_RIG() {
        // After HandOver the monitor owns the client end; a second close here could hit a
        // descriptor number already reused.
        if (!handed_over)
            close(client);
        if (agent >= 0)
            close(agent);
    }

    void HandOver() {
        MONITOR_TEST_ACCESS::HandOverSocket(monitor, client);
        handed_over = true;
        monitor.PollDevices();
    }

    void Send(const RecordWriter& records) {
        const auto& bytes = records.Bytes();
        ASSERT_EQ(write(agent, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Headers of the command records the client sent since the last call.
    std::vector<RECORD_HEADER> Received() {
        std::uint8_t buffer[65536];
        const ssize_t count = read(agent, buffer, sizeof(buffer));
        std::vector<RECORD_HEADER> headers;
        for (ssize_t at = 0; count > 0 && at + 12 <= count;) {
            RECORD_HEADER header;
            DecodeHeader(buffer + at, header);
            headers.push_back(header);
            // A length shorter than the header itself could keep the walk from advancing, so it
            // ends there.
            if (header.length < 12)
                break;
            at += header.length;
        }
        return headers;
    }

    // Types of the command records the client sent since the last call.
    std::vector<std::uint32_t> Commands() {
        std::vector<std::uint32_t> types;
        for (const RECORD_HEADER& header : Received())
            types.push_back(header.type);
        return types;
    }

    // Version info, then two samples one second apart: tarvik.exe (threads 51 at 50 %
    // and 52 idle) and app.exe (thread 61 at 70 %).
    void SendTwoSamples() {
        RecordWriter records;
        records.VersionInfo(PROTOCOL_VERSION, MakeSystemInfo(1));
        const PROCESS_ENTRY processes[] = {MakeProcessEntry(50, 1000, u"tarvik.exe"),
                                           MakeProcessEntry(60, 2000, u"app.exe")};
        // Thread CPU times are running totals: thread 51 goes from 0 to 5,000,000 units within
        // 10,000,000, which is 50 %. Both samples travel in one write.
        for (std::uint64_t step = 0; step < 2; ++step) {
            const MEMORY_SAMPLE memory[] = {MakeMemorySample(kStart + step * kSecond, 40)};
            const THREAD_ENTRY threads[] = {MakeThreadEntry(51, 50, step * 50 * kPercent, 1),
                                            MakeThreadEntry(52, 50, 0, 2),
                                            MakeThreadEntry(61, 60, step * 70 * kPercent, 3)};
            records.MemorySamples(memory);
            records.ProcessSamples(processes);
            records.ThreadSamples(threads);
        }
        Send(records);
    }

    // Declared before the monitor that takes it, so it is built first and destroyed last.
    FAKE_VIEW view;
    MONITOR monitor;
    int client = -1;
    int agent = -1;
    bool handed_over = false;
};

class MonitorTest : public ::testing::Test, public MONITOR_RIG {};
