/*
 * Keeps one slot per agent and moves it between waiting, connecting and connected, all on the
 * thread that calls Run. A round first steps every slot by the clock, then sleeps in epoll_wait,
 * then reads the sockets that became ready. Changed figures go to the board under the slot's
 * index, the same number epoll hands back. Losses and failed connects end in Drop, which sets the
 * back-off. `open` counts attempts and devices together, so a path that ends either of them while
 * the loop lives has to lower it. SetAgents alters the slots and belongs between rounds.
 */
#include "export/watch_loop.h"

#include "agent/device.h"
#include "base/string16.h"
#include "base/utf8.h"
#include "export/exposition.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <system_error>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// Also the pause when the connection limit is reached or no connect worker could be started;
// neither counts as a failure.
constexpr milliseconds kFirstDelay{1000};
constexpr milliseconds kMaxDelay{30000};
// Connect workers report through memory, not a descriptor: looked at this often.
constexpr int kConnectCheckMs = 20;
constexpr int kStopCheckMs = 200;
constexpr milliseconds kConnectTimeout{CONNECT_TIMEOUT_MS};

// The time left, held to 0..kStopCheckMs, so the cast to int cannot overflow: 5000 ms left gives
// 200, a moment already past gives 0. Fractions are cut, so 0.4 ms left gives 0 and the next round
// looks again.
int MillisecondsUntil(WATCH_LOOP::CLOCK::time_point when, WATCH_LOOP::CLOCK::time_point now) {
    const auto left = std::chrono::duration_cast<milliseconds>(when - now).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, kStopCheckMs));
}

} // namespace

// 1 failure gives 1 s, 2 give 2 s, 5 give 16 s; 6 reach 32 s and are cut to 30 s. The loop ends
// once the cap is reached, so a large count cannot overflow the delay.
milliseconds ReconnectDelay(int failures) {
    milliseconds delay = kFirstDelay;
    for (int i = 1; i < failures && delay < kMaxDelay; ++i)
        delay *= 2;
    return std::min(delay, kMaxDelay);
}

// Nothing connects here: the agents only get their slots, in the order given, and the first round
// of Run starts the connects.
WATCH_LOOP::WATCH_LOOP(std::vector<AGENT_ADDRESS> agents, int interval, bool with_threads,
                       FIGURE_BOARD& figure_board, std::FILE* message_file)
    : ready_set(epoll_create1(EPOLL_CLOEXEC)), interval_ms(interval), threads(with_threads),
      board(figure_board), messages(message_file) {
    if (ready_set < 0)
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    for (AGENT_ADDRESS& agent : agents)
        Add(std::move(agent));
}

// Growing `watches` can move every WATCH, so no reference to one may be held across this call. The
// slot is published before any connect, so the board knows the device from the start.
void WATCH_LOOP::Add(AGENT_ADDRESS agent) {
    std::size_t index = watches.size();
    if (!free_slots.empty()) {
        index = free_slots.back();
        free_slots.pop_back();
    } else {
        watches.emplace_back();
    }
    WATCH& watch = watches[index];
    watch = WATCH();
    watch.listed = true;
    watch.address = std::move(agent);
    watch.figures.device = watch.address.Label();
    watch.figures.labels = watch.address.labels;
    Publish(index);
}

// A slot holds an attempt or a device, not both, so `open` falls by at most one. The message is
// printed before the reset because the name lives in the figures being cleared.
void WATCH_LOOP::Remove(std::size_t index) {
    WATCH& watch = watches[index];
    if (watch.attempt) {
        AbandonConnectAttempt(*watch.attempt);
        --open;
    }
    if (watch.device) {
        // Taken out of the epoll set while the descriptor is still open; after Close its number
        // may belong to another file.
        epoll_ctl(ready_set, EPOLL_CTL_DEL, static_cast<int>(watch.device->socket), nullptr);
        watch.device->Close();
        watch.device->Release();
        --open;
    }
    if (messages)
        std::fprintf(messages, "vexaro-cli: %s: no longer listed; closed\n",
                     watch.figures.device.c_str());
    // The fresh WATCH has `listed` false, by which Step, SetAgents and WaitMilliseconds pass over
    // the slot. Publishing it replaces the agent's figures with empty ones.
    watch = WATCH();
    free_slots.push_back(index);
    Publish(index);
}

// With a:1 and b:1 watched and b:1 and c:1 given, a:1 is removed, b:1 keeps its slot, c:1 gets the
// slot a:1 left, and {1, 1} is returned. Removing comes first so that freed slots can be reused at
// once.
std::pair<std::size_t, std::size_t> WATCH_LOOP::SetAgents(std::vector<AGENT_ADDRESS> agents) {
    std::size_t removed = 0;
    for (std::size_t i = 0; i < watches.size(); ++i) {
        if (!watches[i].listed)
            continue;
        const auto kept = std::find_if(agents.begin(), agents.end(), [&](const AGENT_ADDRESS& a) {
            return a.host == watches[i].address.host && a.port == watches[i].address.port;
        });
        if (kept == agents.end()) {
            Remove(i);
            ++removed;
            continue;
        }
        if (kept->labels != watches[i].address.labels) {
            watches[i].address.labels = kept->labels;
            watches[i].figures.labels = std::move(kept->labels);
            Publish(i);
        }
        kept->port = 0; // taken
    }
    std::size_t added = 0;
    for (AGENT_ADDRESS& agent : agents) {
        // Port 0 marks an entry matched to a watch above; an entry that came with port 0 is passed
        // over in the same way.
        if (agent.port == 0)
            continue;
        Add(std::move(agent));
        ++added;
    }
    return {added, removed};
}

WATCH_LOOP::~WATCH_LOOP() {
    for (WATCH& watch : watches) {
        if (watch.attempt)
            AbandonConnectAttempt(*watch.attempt);
        if (watch.device) {
            watch.device->Close();
            watch.device->Release();
        }
    }
    close(ready_set);
}

// The connections stay registered with one epoll set, so a round costs what is ready,
// not a pass of the kernel over every socket: with thousands of agents that pass was most
// of the work.
void WATCH_LOOP::Run(const std::function<bool()>& stop) {
    // The most taken from one wait, not a limit on agents. The sockets are level-triggered, so
    // those beyond 256, and those with bytes left unread, are reported again by the next wait.
    constexpr int kEvents = 256;
    epoll_event events[kEvents];
    while (!stop()) {
        CLOCK::time_point now = CLOCK::now();
        // Before the steps, since they judge stalls by `reading`.
        const CLOCK::duration lag = reading.Round(now);
        // Told once in the life of the loop. A round of 3.5 s gives a lag of 2.5 s; adding
        // kLongestRound back prints the whole 3.5 s.
        if (lag > CLOCK::duration::zero() && !lag_told && messages) {
            lag_told = true;
            std::fprintf(messages,
                         "vexaro-cli: the client could not keep up: one round of its own work "
                         "took %.1f s; that time is not counted against the agents\n",
                         std::chrono::duration<double>(lag + READING_CLOCK::kLongestRound).count());
        }
        for (std::size_t i = 0; i < watches.size(); ++i)
            Step(i, now);
        const int ready = epoll_wait(ready_set, events, kEvents, WaitMilliseconds(now));
        if (ready <= 0)
            continue; // timed out, or a signal: the next round looks at `stop`
        // Read again because the wait may have taken up to kStopCheckMs, and back-offs set by
        // Receive start from here.
        now = CLOCK::now();
        for (int k = 0; k < ready; ++k)
            Receive(static_cast<std::size_t>(events[k].data.u64), now);
    }
}

// A round of 4 s adds 1 s to `reading` and returns 3 s; one of 0.3 s adds 0.3 s and returns zero.
READING_CLOCK::CLOCK::duration READING_CLOCK::Round(CLOCK::time_point now) {
    const CLOCK::duration round = std::max(now - last, CLOCK::duration::zero());
    last = now;
    reading += std::min(round, kLongestRound);
    return round > kLongestRound ? round - kLongestRound : CLOCK::duration::zero();
}

void WATCH_LOOP::Step(std::size_t index, CLOCK::time_point now) {
    WATCH& watch = watches[index];
    if (!watch.listed)
        return;
    if (!watch.device && !watch.attempt && now >= watch.next_attempt) {
        if (open < max_open)
            StartConnect(watch, now);
        else
            watch.next_attempt = now + kFirstDelay;
    }
    if (watch.attempt) {
        // Loaded once, so that all the branches below judge the same state.
        const std::uint8_t state = watch.attempt->state.load(std::memory_order_acquire);
        // Only a connect still running times out; one that finished late is taken as it ended.
        if (state == CONNECT_RUNNING && now - watch.attempt_started > kConnectTimeout) {
            // The attempt is cleared and uncounted here because Drop lowers `open` only for a
            // device.
            AbandonConnectAttempt(*watch.attempt);
            watch.attempt.reset();
            --open;
            Drop(index, now,
                 "no answer to the connect within " + std::to_string(CONNECT_TIMEOUT_MS / 1000) +
                     " s");
        } else if (state == CONNECT_CONNECTED) {
            TakeConnection(index, now);
        } else if (state == CONNECT_FAILED) {
            STRING text;
            ConnectFailureText(watch.attempt->error, watch.attempt->resolve_error, text);
            watch.attempt.reset();
            --open;
            Drop(index, now, Utf8(text));
        }
        return;
    }
    if (!watch.device)
        return;
    // Three requested intervals, at least 10 s, as the other commands count a stall.
    const milliseconds stall{std::max(10000, 3 * interval_ms)};
    // Measured in reading time, not wall time. An interval of 1000 ms allows 10 s of silence, one
    // of 5000 ms allows 15 s.
    if (reading.Now() - watch.last_sample_at > stall) {
        Drop(index, now, "no sample for " + std::to_string(stall.count() / 1000) + " s");
        return;
    }
    if (now < watch.next_request)
        return;
    if (watch.device->RequestSample() <= 0) {
        Drop(index, now, "the connection failed");
        return;
    }
    // On one tick shared by every agent: their answers come together and are read in a
    // few rounds, instead of one round per agent spread over the interval.
    const milliseconds interval(interval_ms);
    const auto since = std::chrono::duration_cast<milliseconds>(now - tick_origin);
    // With a 5000 ms interval, 12300 ms after the origin the next tick is (2 + 1) * 5000 = 15000
    // ms. Ticks missed meanwhile are skipped, not made up. The interval must be above zero, as it
    // divides.
    watch.next_request = tick_origin + (since / interval + 1) * interval;
}

void WATCH_LOOP::StartConnect(WATCH& watch, CLOCK::time_point now) {
    watch.attempt_started = now;
    watch.attempt = StartConnectWorker(watch.address.host, watch.address.port);
    if (!watch.attempt) // no thread: tried again at the next step
        watch.next_attempt = CLOCK::now() + kFirstDelay;
    else
        ++open;
}

// The socket passes from the attempt to the device, and so does its place in `open`, which stays
// unchanged. If epoll refuses the socket, Drop closes the device and gives the place back.
void WATCH_LOOP::TakeConnection(std::size_t index, CLOCK::time_point now) {
    WATCH& watch = watches[index];
    const SOCKET_HANDLE socket = watch.attempt->socket;
    watch.attempt.reset();
    watch.device = DEVICE::Create(nullptr, watch.address.port, socket);
    epoll_event wanted{};
    wanted.events = EPOLLIN;
    wanted.data.u64 = index;
    if (epoll_ctl(ready_set, EPOLL_CTL_ADD, static_cast<int>(socket), &wanted) != 0) {
        Drop(index, now, "cannot wait on the connection: " + std::string(std::strerror(errno)));
        return;
    }
    watch.names_requested = false;
    watch.sample_time = 0;
    // Taken from the new device, so that Receive acts only on a change made over this connection.
    // `failures` is left alone: a connect without samples does not end the back-off.
    watch.generation = watch.device->sample_generation;
    watch.last_sample_at = reading.Now();
    watch.next_request = now; // the first request goes out at once
    Publish(index);
    if (messages)
        std::fprintf(messages, "vexaro-cli: %s: connected\n", watch.figures.device.c_str());
}

void WATCH_LOOP::Receive(std::size_t index, CLOCK::time_point now) {
    WATCH& watch = watches[index];
    if (!watch.device)
        return;
    DEVICE& device = *watch.device;
    STRING error;
    if (device.Receive(error) == -1) {
        Drop(index, now,
             error.GetLength() ? Utf8(error) : std::string("the agent closed the connection"));
        return;
    }
    // The bytes read completed nothing new to export.
    if (device.sample_generation == watch.generation)
        return;
    watch.generation = device.sample_generation;
    // A zero or repeated sample time still refreshes the figures below but does not count as a
    // sample, so the stall time keeps running.
    if (device.GetNow() != 0 && device.GetNow() != watch.sample_time) {
        watch.sample_time = device.GetNow();
        watch.last_sample_at = reading.Now();
        watch.failures = 0;
        ++watch.figures.samples_total;
        // Up means samples arrive: an agent that takes the connection and never answers
        // stays down rather than flipping at every reconnect.
        watch.figures.up = true;
    }
    // Names are asked for once the threads they name are known.
    if (device.has_thread_record && !watch.names_requested) {
        // Once per connection; TakeConnection clears it for the next one.
        watch.names_requested = true;
        if (device.RequestThreadNames() <= 0) {
            Drop(index, now, "the connection failed");
            return;
        }
    }
    TakeFigures(device, threads, watch.figures);
    // Trims the figures just taken, before they are published; `watch.top` is kept from one sample
    // to the next. The `::` is needed to reach the free function past the member of the same name.
    if (top > 0)
        ::KeepTop(watch.figures, top, watch.top);
    // Only present objects are exported: ended ones would hold memory for as long as the
    // agent runs.
    device.ForgetEndedProcesses();
    Publish(index);
}

// Serves both a lost device and a connect that came to nothing, whose attempt the caller has
// already cleared. The failure is counted first, so ReconnectDelay gets at least 1: a third
// failure in a row waits 4 s.
void WATCH_LOOP::Drop(std::size_t index, CLOCK::time_point now, const std::string& reason) {
    WATCH& watch = watches[index];
    if (watch.device) {
        epoll_ctl(ready_set, EPOLL_CTL_DEL, static_cast<int>(watch.device->socket), nullptr);
        watch.device->Close();
        watch.device->Release();
        watch.device = nullptr;
        --open;
    }
    ++watch.failures;
    const milliseconds delay = ReconnectDelay(watch.failures);
    watch.next_attempt = now + delay;
    MarkAway(watch.figures);
    Publish(index);
    if (messages)
        std::fprintf(messages, "vexaro-cli: %s: %s; next attempt in %lld s\n",
                     watch.figures.device.c_str(), reason.c_str(),
                     static_cast<long long>(delay.count() / 1000));
}

// A copy, made outside the board's lock: scrapes wait only for the hand-over.
void WATCH_LOOP::Publish(std::size_t index) {
    board.Publish(index, watches[index].figures);
}

// The nearest thing due over all slots: a request due in 70 ms gives 70, but any connect under way
// brings it down to 20. With no agents it is kStopCheckMs.
int WATCH_LOOP::WaitMilliseconds(CLOCK::time_point now) const {
    int wait = kStopCheckMs;
    for (const WATCH& watch : watches) {
        if (!watch.listed)
            continue;
        if (watch.attempt)
            wait = std::min(wait, kConnectCheckMs);
        else if (!watch.device)
            wait = std::min(wait, MillisecondsUntil(watch.next_attempt, now));
        else
            wait = std::min(wait, MillisecondsUntil(watch.next_request, now));
    }
    return wait;
}
