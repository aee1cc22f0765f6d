#pragma once
// serve --remote-write: every device's series, as the scrape shows them, pushed to a
// Prometheus remote-write receiver (protocol 1.0). The figures the watch loop publishes
// are gathered each second into requests, which go through a queue on disk and are
// posted oldest first; a receiver that is away or busy (connection errors, 5xx, 429) is
// tried again after a back-off, one that refuses a request (other 4xx) has it dropped
// and counted. One thread does it all, so that the watch loop only hands over pointers.
#include "export/exposition.h"
#include "remotewrite/disk_queue.h"
#include "remotewrite/write_request.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// The wait before retry `failures` (1 for the first): 250 ms, doubling, at most 10 s.
std::chrono::milliseconds RemoteWriteDelay(int failures);
// `url` with a password it holds (http://user:password@host/) left out, for messages.
std::string UrlToShow(const std::string& url);

struct REMOTE_WRITE_OPTIONS {
    std::string url; // http:// or https://
    std::filesystem::path queue_folder;
    std::uint64_t queue_bytes = 256ull << 20;
    bool threads = false; // the thread series too, as the scrape has them
};

class REMOTE_WRITER {
public:
    // Throws std::runtime_error with the reason when the queue cannot be used.
    REMOTE_WRITER(REMOTE_WRITE_OPTIONS options, std::FILE* messages);
    // Stops; what the receiver has not taken stays in the queue for the next run.
    ~REMOTE_WRITER();
    REMOTE_WRITER(const REMOTE_WRITER&) = delete;
    REMOTE_WRITER& operator=(const REMOTE_WRITER&) = delete;

    // Takes every figures published on `board` and adds the writer's counters to its
    // scrapes; before the board is first published to. Starts the writer's thread.
    void Attach(FIGURE_BOARD& board);
    // The writer's counters as exposition text.
    void WriteCounters(std::string& out) const;

private:
    struct PUBLISHED {
        std::size_t index;
        FIGURES figures;
        std::chrono::steady_clock::time_point at;
    };
    struct DEVICE_STATE {
        FIGURES latest;
        FIGURES sent;               // whose series went last: those absent since end with a marker
        std::int64_t sample_ms = 0; // the newest sample's time stamp put in a request
        std::chrono::steady_clock::time_point sample_at{};
        // vexaro_device_up's newest: also sent, at estimated times, while away.
        std::int64_t up_ms = 0;
    };

    void Run();
    void Gather(std::chrono::steady_clock::time_point now);
    // False when the request should be tried again later.
    bool Send(const std::string& body, std::uint32_t samples);
    void Note();
    void Say(const std::string& line);

    REMOTE_WRITE_OPTIONS options;
    std::string shown_url;
    std::FILE* messages;
    DISK_QUEUE queue;

    std::mutex mutex; // guards `published` and `stopping`
    std::condition_variable wake;
    std::vector<PUBLISHED> published;
    bool stopping = false;

    // The writer thread's own. The batch is kept: its messages' room serves every request.
    WRITE_BATCH batch;
    std::unordered_map<std::string, DEVICE_STATE> devices;
    std::vector<std::string> device_of_index;
    void* curl = nullptr;
    int failures = 0;
    bool refusal_said = false;
    bool drop_said = false;

    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> pending{0};
    std::atomic<std::uint64_t> queue_bytes{0};
    std::atomic<bool> stop_sending{false};
    std::thread thread;
};
