#include "remotewrite/remote_writer.h"

#include "remotewrite/write_request.h"

#include <algorithm>
#include <curl/curl.h>

using std::chrono::milliseconds;
using CLOCK = std::chrono::steady_clock;

namespace {

// Requests are gathered this often; an agent's samples wait at most this long in memory.
constexpr milliseconds kGatherEvery{1000};
// A request is closed past this many samples (a device is never split over two).
constexpr std::size_t kMostSamplesPerRequest = 10000;
constexpr long kConnectTimeoutMs = 5000;
constexpr long kRequestTimeoutMs = 30000;

std::int64_t WallMilliseconds() {
    return std::chrono::duration_cast<milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::size_t KeepReply(char* data, std::size_t size, std::size_t count, void* into) {
    auto& reply = *static_cast<std::string*>(into);
    const std::size_t length = size * count;
    // Only the start of a refusal is said; the rest is not kept.
    reply.append(data,
                 std::min(length, std::size_t{400} - std::min<std::size_t>(reply.size(), 400)));
    return length;
}

int StopWhenAsked(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// One line of a reply: no line breaks or control bytes into the messages.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

std::string UrlToShow(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const std::size_t host = scheme + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", host), url.size());
    const std::size_t at = url.rfind('@', end);
    if (at == std::string::npos || at < host)
        return url;
    const std::size_t colon = url.find(':', host);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon) + ":***" + url.substr(at);
}

milliseconds RemoteWriteDelay(int failures) {
    const int doublings = std::clamp(failures - 1, 0, 6);
    return std::min(milliseconds(250 << doublings), milliseconds(10000));
}

REMOTE_WRITER::REMOTE_WRITER(REMOTE_WRITE_OPTIONS given, std::FILE* message_file)
    : options(std::move(given)), shown_url(UrlToShow(options.url)), messages(message_file),
      queue(options.queue_folder, options.queue_bytes, message_file), batch(options.threads) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    curl = curl_easy_init();
    pending = queue.PendingSamples();
    dropped = queue.DroppedSamples();
    queue_bytes = queue.Bytes();
    if (pending > 0)
        Say(std::to_string(pending.load()) + " samples of an earlier run wait in the queue");
}

REMOTE_WRITER::~REMOTE_WRITER() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    stop_sending = true;
    wake.notify_all();
    if (thread.joinable())
        thread.join();
    curl_easy_cleanup(static_cast<CURL*>(curl));
}

void REMOTE_WRITER::Attach(FIGURE_BOARD& board) {
    board.Listen([this](std::size_t index, const FIGURES& figures) {
        std::lock_guard<std::mutex> lock(mutex);
        published.push_back({index, figures, CLOCK::now()});
    });
    board.AddText([this](std::string& out) { WriteCounters(out); });
    thread = std::thread([this] { Run(); });
}

void REMOTE_WRITER::Say(const std::string& line) {
    if (messages)
        std::fprintf(messages, "vexaro-cli: remote write to %s: %s\n", shown_url.c_str(),
                     line.c_str());
}

void REMOTE_WRITER::WriteCounters(std::string& out) const {
    struct FAMILY {
        const char* name;
        const char* help;
        const char* type;
        std::uint64_t value;
    };
    const FAMILY families[] = {
        {"vexaro_remote_write_samples_sent_total", "Samples the remote-write receiver took",
         "counter", sent.load()},
        {"vexaro_remote_write_samples_failed_total",
         "Samples of requests the receiver refused (HTTP 4xx but 429), dropped untried", "counter",
         failed.load()},
        {"vexaro_remote_write_samples_dropped_total",
         "Samples dropped from the remote-write queue, oldest first, to keep it within its "
         "size, or found damaged in it",
         "counter", dropped.load()},
        {"vexaro_remote_write_samples_pending", "Samples in the remote-write queue not yet sent",
         "gauge", pending.load()},
        {"vexaro_remote_write_queue_bytes", "Size of the remote-write queue's files", "gauge",
         queue_bytes.load()},
    };
    for (const FAMILY& f : families) {
        out += "# HELP ";
        out += f.name;
        out += ' ';
        out += f.help;
        out += "\n# TYPE ";
        out += f.name;
        out += ' ';
        out += f.type;
        out += '\n';
        out += f.name;
        out += ' ';
        out += std::to_string(f.value);
        out += '\n';
    }
}

// The queue's figures, for the scrape and for the messages.
void REMOTE_WRITER::Note() {
    pending = queue.PendingSamples();
    queue_bytes = queue.Bytes();
    if (queue.DroppedSamples() > dropped && !drop_said) {
        drop_said = true;
        Say("the queue is full: the oldest samples are dropped (counted in "
            "vexaro_remote_write_samples_dropped_total)");
    }
    dropped = queue.DroppedSamples();
}

void REMOTE_WRITER::Run() {
    CLOCK::time_point next_gather = CLOCK::now() + kGatherEvery;
    CLOCK::time_point next_try = CLOCK::now();
    std::string body;
    for (;;) {
        const CLOCK::time_point now = CLOCK::now();
        bool stop = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = stopping;
        }
        if (stop || now >= next_gather) {
            Gather(now);
            next_gather = now + kGatherEvery;
        }
        if (stop)
            return; // everything gathered is in the queue
        std::uint32_t samples = 0;
        const bool have = queue.Front(body, samples);
        Note();
        if (have && now >= next_try) {
            if (Send(body, samples)) {
                queue.Pop();
                Note();
                next_try = CLOCK::now();
                continue; // a backlog goes out as fast as the receiver takes it
            }
            next_try = CLOCK::now() + RemoteWriteDelay(failures);
        }
        std::unique_lock<std::mutex> lock(mutex);
        const CLOCK::time_point until = have ? std::min(next_gather, next_try) : next_gather;
        wake.wait_until(lock, until, [this] { return stopping; });
    }
}

// The figures published since the last time as requests, in the order they came. A device
// away (or connected but not yet sampling) shows `up 0` at every gathering, as each
// scrape would, at its own clock's time estimated from its last sample.
void REMOTE_WRITER::Gather(CLOCK::time_point now) {
    std::vector<PUBLISHED> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        taken.swap(published);
    }
    auto close_batch = [&] {
        if (batch.Samples() == 0)
            return;
        const auto samples = static_cast<std::uint32_t>(batch.Samples());
        queue.Push(batch.Take(), samples);
    };
    auto close_if_full = [&] {
        if (batch.Samples() >= kMostSamplesPerRequest)
            close_batch();
    };
    // Each series' time stamps only grow: a receiver refuses a whole request for one
    // sample out of order. A sample at or before the device's previous one (its clock was
    // set back) is left out; `up` is left out of one at or before an estimated `up 0`.
    auto add_sample = [&](DEVICE_STATE& state, std::int64_t time_ms, CLOCK::time_point at) {
        if (time_ms <= state.sample_ms)
            return;
        if (state.sent)
            batch.AddEnded(*state.sent, *state.latest, time_ms);
        batch.Add(*state.latest, time_ms, time_ms > state.up_ms);
        state.sent = state.latest;
        state.sample_ms = time_ms;
        state.sample_at = at;
        state.up_ms = std::max(state.up_ms, time_ms);
        close_if_full();
    };
    // Only `up` (0) is there while away: at the device's time estimated from its last
    // sample, or this machine's before any.
    auto add_away = [&](DEVICE_STATE& state) {
        const std::int64_t time_ms =
            state.sample_ms == 0
                ? WallMilliseconds()
                : state.sample_ms +
                      std::chrono::duration_cast<milliseconds>(now - state.sample_at).count();
        // Its other series end here, once, after their last sample.
        if (state.sent && time_ms > state.sample_ms) {
            batch.AddEnded(*state.sent, *state.latest, time_ms);
            state.sent = state.latest;
        }
        if (time_ms <= state.up_ms)
            return;
        batch.Add(*state.latest, time_ms);
        state.up_ms = time_ms;
        close_if_full();
    };
    for (PUBLISHED& p : taken) {
        if (p.index >= device_of_index.size())
            device_of_index.resize(p.index + 1);
        std::string& key = device_of_index[p.index];
        if (p.figures->device.empty()) { // no longer watched
            if (!key.empty())
                devices.erase(key);
            key.clear();
            continue;
        }
        if (key != p.figures->device && !key.empty())
            devices.erase(key);
        key = p.figures->device;
        DEVICE_STATE& state = devices[key];
        state.latest = std::move(p.figures);
        const DEVICE_FIGURES& f = *state.latest;
        if (f.up && f.has_sample && f.sample_time != 0)
            add_sample(state, UnixMilliseconds(f.sample_time), p.at);
    }
    for (auto& [key, state] : devices)
        if (!(state.latest->up && state.latest->has_sample))
            add_away(state);
    close_batch();
}

bool REMOTE_WRITER::Send(const std::string& body, std::uint32_t samples) {
    CURL* handle = static_cast<CURL*>(curl);
    std::string reply;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Encoding: snappy");
    headers = curl_slist_append(headers, "Content-Type: application/x-protobuf");
    headers = curl_slist_append(headers, "X-Prometheus-Remote-Write-Version: 0.1.0");
    headers = curl_slist_append(headers, "User-Agent: vexaro-cli");
    // No wait for "100 Continue": receivers take the body at once.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle, CURLOPT_URL, options.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, KeepReply);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, StopWhenAsked);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop_sending);
    const CURLcode code = curl_easy_perform(handle);
    curl_slist_free_all(headers);
    long status = 0;
    if (code == CURLE_OK)
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);

    const bool retry = code != CURLE_OK || status == 429 || status >= 500 || status < 200;
    if (retry) {
        if (stop_sending)
            return false; // cut short by the stop: tried again by the next run
        if (failures++ == 0)
            Say((code != CURLE_OK ? std::string(curl_easy_strerror(code))
                                  : "HTTP " + std::to_string(status) + " " + OneLine(reply)) +
                "; tried again, doubling the wait up to 10 s, while the samples wait in the "
                "queue");
        return false;
    }
    if (failures > 0)
        Say("the receiver takes requests again after " + std::to_string(failures) +
            " failed attempts");
    failures = 0;
    if (status >= 300) {
        failed += samples;
        if (!refusal_said) {
            refusal_said = true;
            Say("the receiver refused a request of " + std::to_string(samples) + " samples (HTTP " +
                std::to_string(status) + " " + OneLine(reply) +
                "); dropped, as every refused request from now on (counted in "
                "vexaro_remote_write_samples_failed_total)");
        }
        return true;
    }
    sent += samples;
    return true;
}
