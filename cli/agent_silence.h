#pragma once
// How long the agent has sent no sample, counted only in the time the client was free to
// read: a tick the client itself spent seconds on (a device of thousands of processes, a
// slow disk) is not the agent's silence, and the bytes waiting meanwhile are read next.
#include <chrono>
#include <string>

class AGENT_SILENCE {
public:
    using CLOCK = std::chrono::steady_clock;

    AGENT_SILENCE(CLOCK::duration limit, CLOCK::time_point start)
        : limit(limit), last_check(start) {}

    // A check at `now`, after a read: `busy` is the client's own work since the last
    // check, `new_sample` whether a sample came since.
    void Check(CLOCK::time_point now, CLOCK::duration busy, bool new_sample);
    // Longer than the limit without a sample while the client could read.
    bool AgentSilent() const { return silence > limit; }
    // The longest stretch of the client's own work past the limit since the last call;
    // zero when none.
    CLOCK::duration TakeClientLag();

private:
    CLOCK::duration limit;
    CLOCK::time_point last_check;
    CLOCK::duration silence{};
    CLOCK::duration lag{};
};

// What the client says when its own work took `lag` at once, more than `limit`.
std::string ClientLagText(AGENT_SILENCE::CLOCK::duration lag, AGENT_SILENCE::CLOCK::duration limit);
