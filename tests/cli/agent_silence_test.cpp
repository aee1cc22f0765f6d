// The agent counts as silent only for time the client could read: a consumer slowed by
// its own work (each step below is a check after so much time, that much of it busy)
// never blames the agent, and says that it could not keep up.
#include "agent_silence.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using CLOCK = AGENT_SILENCE::CLOCK;
using std::chrono::milliseconds;

struct STEP {
    int passed_ms;
    int busy_ms;
    bool sample;
};

TEST(AgentSilence, OnlyTimeTheClientCouldReadCounts) {
    struct CASE {
        const char* name;
        std::vector<STEP> steps;
        bool silent;
        int lag_ms; // the client lag told, 0 for none
    };
    const CASE cases[] = {
        {"samples every second", {{1000, 20, true}, {1000, 20, true}, {1000, 20, true}}, false, 0},
        {"an agent silent for 10.5 s",
         {{1000, 20, true}, {5000, 0, false}, {5500, 0, false}},
         true,
         0},
        {"just at the limit", {{10'000, 0, false}}, false, 0},
        {"one tick of 12 s, its sample next",
         {{1000, 20, true}, {12'000, 12'000, false}, {100, 0, true}},
         false,
         12'000},
        {"ticks of 4 s without a sample between",
         {{4000, 3900, false}, {4000, 3900, false}, {4000, 3900, false}, {4000, 3900, false}},
         false,
         0},
        {"busy, then really silent",
         {{12'000, 12'000, false}, {6000, 0, false}, {4100, 0, false}},
         true,
         12'000},
        {"a sample resets the silence",
         {{9000, 0, false}, {100, 0, true}, {9000, 0, false}},
         false,
         0},
    };
    for (const CASE& c : cases) {
        CLOCK::time_point now{};
        AGENT_SILENCE silence(milliseconds(10'000), now);
        CLOCK::duration lag{};
        for (const STEP& step : c.steps) {
            now += milliseconds(step.passed_ms);
            silence.Check(now, milliseconds(step.busy_ms), step.sample);
            lag = std::max(lag, silence.TakeClientLag());
        }
        EXPECT_EQ(silence.AgentSilent(), c.silent) << c.name;
        EXPECT_EQ(lag, milliseconds(c.lag_ms)) << c.name;
    }
}

TEST(AgentSilence, TheLagIsToldOnceInTheClientsOwnWords) {
    AGENT_SILENCE silence(milliseconds(10'000), CLOCK::time_point{});
    silence.Check(CLOCK::time_point{} + milliseconds(12'300), milliseconds(12'300), false);
    const CLOCK::duration lag = silence.TakeClientLag();
    EXPECT_EQ(silence.TakeClientLag(), CLOCK::duration{});
    EXPECT_EQ(ClientLagText(lag, milliseconds(10'000)),
              "the client could not keep up: its own work took 12.3 s at once, more than the "
              "10 s a silent agent is given; that time is not counted against the agent");
}

} // namespace
