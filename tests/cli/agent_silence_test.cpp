// The agent counts as silent only for time the client could read: a consumer slowed by
// its own work (each step below is a check after so much time, that much of it busy)
// never blames the agent, and says that it could not keep up.
#include "agent_silence.h"
#include "cli_view.h"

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

// A consumer whose every tick takes 12 s of its own work, on a clock of the test's: the
// timers count that work as busy, and the time they wait for the next timer as not.
class SLOW_VIEW : public CLI_VIEW {
public:
    SLOW_VIEW() : CLI_VIEW(stderr) {
        now = [this] { return clock; };
        wait = [this](CLOCK::duration pause) { clock += pause; };
    }
    void RedrawRows() override { clock += milliseconds(12'000); }

    CLOCK::time_point clock{};
};

TEST(AgentSilence, TheTimersCountTheClientsOwnWorkAsBusy) {
    SLOW_VIEW view;
    MONITOR monitor(view);
    view.StartTimer(POLL_TIMER, 250);
    AGENT_SILENCE silence(milliseconds(10'000), view.clock);
    CLOCK::duration seen{};
    view.RunTimers(monitor, [&] {
        silence.Check(view.clock, view.busy - seen, false);
        seen = view.busy;
        return view.busy < milliseconds(4 * 12'000);
    });
    EXPECT_EQ(view.busy, milliseconds(4 * 12'000)) << "four ticks of 12 s";
    // The first tick came after 250 ms of waiting; each later one was due at once.
    EXPECT_EQ(view.clock, CLOCK::time_point{} + milliseconds(250 + 4 * 12'000));
    EXPECT_FALSE(silence.AgentSilent()) << "the agent had 250 ms of the 48 s to answer";
    EXPECT_EQ(silence.TakeClientLag(), milliseconds(12'000));
}

} // namespace
