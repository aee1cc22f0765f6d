/*
 * Splits the time between two checks into the client's own work and time free for reading, and
 * adds only the latter to the silence that AgentSilent compares with the limit.
 */
#include "agent_silence.h"

#include <algorithm>
#include <cstdio>

void AGENT_SILENCE::Check(CLOCK::time_point now, CLOCK::duration busy, bool new_sample) {
    const CLOCK::duration passed = now - last_check;
    last_check = now;
    if (busy > limit)
        lag = std::max(lag, busy);
    // With 5 s passed and 3 s busy, 2 s are added; the floor at zero keeps a larger `busy` from
    // shrinking the silence.
    if (new_sample)
        silence = {};
    else
        silence += std::max(passed - busy, CLOCK::duration{});
}

AGENT_SILENCE::CLOCK::duration AGENT_SILENCE::TakeClientLag() {
    const CLOCK::duration taken = lag;
    lag = {};
    return taken;
}

std::string ClientLagText(AGENT_SILENCE::CLOCK::duration lag,
                          AGENT_SILENCE::CLOCK::duration limit) {
    using SECONDS = std::chrono::duration<double>;
    char text[200];
    std::snprintf(text, sizeof text,
                  "the client could not keep up: its own work took %.1f s at once, more than "
                  "the %.0f s a silent agent is given; that time is not counted against the "
                  "agent",
                  SECONDS(lag).count(), SECONDS(limit).count());
    return text;
}
