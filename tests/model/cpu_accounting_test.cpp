#include "agent/device.h"
#include "agent/record_writer.h"
#include "model/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kPid = 40;
constexpr std::uint32_t kTid = 400;

struct Step {
    std::uint64_t stamp;
    std::uint64_t cpu_time;
};

// A device whose clock is set by memory samples, with one process and one thread.
class CpuFixture : public ::testing::Test {
protected:
    void SetUp() override { device = DEVICE::Create(u"", 0, 0); }
    void TearDown() override { device->Release(); }

    void SetProcessors(std::uint32_t count) { device->SetProcessorCount(count); }
    void SetNow(std::uint64_t now) { device->AddMemorySample(MakeMemorySample(now, 10)); }

    // One agent sample: the clock moves to `stamp`, then the process and its threads.
    void Sample(std::uint64_t stamp, const std::vector<THREAD_ENTRY>& threads) {
        SetNow(stamp);
        device->processes.UpdateProcess(MakeProcessEntry(kPid, 4096, u"a.exe"), stamp,
                                        &device->clock);
        for (const THREAD_ENTRY& entry : threads)
            device->processes.UpdateThread(entry, stamp);
    }

    PROCESS* Process() { return device->FindProcess(kPid); }
    THREAD* Thread(std::uint32_t tid) { return Process()->threads.Find(tid); }

    DEVICE* device = nullptr;
};

struct CpuCase {
    const char* name;
    std::uint32_t processors;
    std::vector<Step> steps;
    std::uint64_t device_now; // 0: the last step's stamp
    float current;
    float average;
};

const CpuCase kCpuCases[] = {
    {"one sample only", 2, {{1'000'000, 500'000}}, 0, 0.0f, 0.0f},
    {"no processor count", 0, {{1'000'000, 0}, {2'000'000, 250'000}}, 0, 0.0f, 0.0f},
    {"processor count negative", 0xFFFFFFFF, {{1'000'000, 0}, {2'000'000, 250'000}}, 0, 0, 0},
    {"12.5 percent on two processors", 2, {{1'000'000, 0}, {2'000'000, 250'000}}, 0, 12.5f, 12.5f},
    {"capped at 100", 2, {{1'000'000, 0}, {2'000'000, 5'000'000}}, 0, 100.0f, 100.0f},
    {"counter going backwards", 1, {{1'000'000, 900'000}, {2'000'000, 100'000}}, 0, 0.0f, 0.0f},
    {"not present in the newest sample",
     1,
     {{1'000'000, 0}, {2'000'000, 500'000}},
     3'000'000,
     0.0f,
     0.0f},
    {"last interval against the whole life",
     2,
     {{1'000'000, 0}, {2'000'000, 250'000}, {3'000'000, 1'250'000}},
     0,
     50.0f,
     31.25f},
    {"time going backwards", 1, {{2'000'000, 0}, {1'000'000, 500'000}}, 0, 0.0f, 0.0f},
    {"no time passed", 1, {{1'000'000, 0}, {1'000'000, 500'000}}, 0, 0.0f, 0.0f},
    // 2^32 units of 100 ns are seven minutes of CPU: a busy thread passes that soon.
    {"CPU time across 32 bits",
     1,
     {{1'000'000, 0x1'0000'0000ull - 2'000'000}, {11'000'000, 0x1'0000'0000ull + 3'000'000}},
     0,
     50.0f,
     50.0f},
    {"years of CPU time on a recording's real clock",
     4,
     {{133'000'000'000'000'000ull, 0x7'0000'0000'0000ull},
      {133'000'000'010'000'000ull, 0x7'0000'0000'0000ull + 30'000'000}},
     0,
     75.0f,
     75.0f},
};

void PrintTo(const CpuCase& c, std::ostream* out) {
    *out << c.name;
}

class CpuCases : public CpuFixture, public ::testing::WithParamInterface<CpuCase> {};

TEST_P(CpuCases, ThreadAndProcessPercent) {
    const CpuCase& c = GetParam();
    SetProcessors(c.processors);
    for (const Step& step : c.steps)
        Sample(step.stamp, {MakeThreadEntry(kTid, kPid, step.cpu_time, 3)});
    if (c.device_now)
        SetNow(c.device_now);

    EXPECT_FLOAT_EQ(Thread(kTid)->GetCpu(false), c.current) << c.name;
    EXPECT_FLOAT_EQ(Thread(kTid)->GetCpu(true), c.average) << c.name;
    // A process with one thread shows that thread's figures.
    EXPECT_FLOAT_EQ(Process()->GetCpu(false), c.current) << c.name;
    EXPECT_FLOAT_EQ(Process()->GetCpu(true), c.average) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Accounting, CpuCases, ::testing::ValuesIn(kCpuCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST_F(CpuFixture, MemoryIsZeroUntilTheSecondSample) {
    Sample(1'000'000, {});
    EXPECT_EQ(Process()->GetMemory(), 0u);
    Sample(2'000'000, {});
    EXPECT_EQ(Process()->GetMemory(), 4096u);
}

// A thread the agent stops reporting keeps its last interval and its total, and both
// go on counting for its process, which is still reported.
TEST_F(CpuFixture, StoppedThreadStillAddsItsLastIntervalToItsProcess) {
    SetProcessors(1);
    const std::uint32_t kStopped = 401;
    Sample(1'000'000, {MakeThreadEntry(kTid, kPid, 0, 3), MakeThreadEntry(kStopped, kPid, 0, 3)});
    Sample(2'000'000,
           {MakeThreadEntry(kTid, kPid, 100'000, 3), MakeThreadEntry(kStopped, kPid, 200'000, 3)});
    Sample(3'000'000, {MakeThreadEntry(kTid, kPid, 400'000, 3)});

    EXPECT_FALSE(Thread(kStopped)->IsPresent());
    EXPECT_FLOAT_EQ(Thread(kStopped)->GetCpu(false), 0.0f);
    EXPECT_FLOAT_EQ(Thread(kTid)->GetCpu(false), 30.0f);
    // 300,000 of the running thread plus 200,000 kept by the stopped one, over 1,000,000.
    EXPECT_FLOAT_EQ(Process()->GetCpu(false), 50.0f);
    // 400,000 + 200,000 over 2,000,000.
    EXPECT_FLOAT_EQ(Process()->GetCpu(true), 30.0f);
}

TEST_F(CpuFixture, LateThreadAveragesFromItsOwnFirstSample) {
    SetProcessors(1);
    Sample(1'000'000, {});
    Sample(2'000'000, {MakeThreadEntry(kTid, kPid, 5'000'000, 3)});
    Sample(3'000'000, {MakeThreadEntry(kTid, kPid, 5'500'000, 3)});
    Sample(4'000'000, {MakeThreadEntry(kTid, kPid, 5'600'000, 3)});

    EXPECT_FLOAT_EQ(Thread(kTid)->GetCpu(true), 30.0f); // 600,000 over 2,000,000
    EXPECT_FLOAT_EQ(Thread(kTid)->GetCpu(false), 10.0f);
}

// A process's figure is asked for several times per tick and kept between asks; every
// change it depends on must show at the next ask.
TEST_F(CpuFixture, ProcessFigureFollowsEveryChangeItDependsOn) {
    SetProcessors(1);
    Sample(1'000'000, {MakeThreadEntry(kTid, kPid, 0, 3)});
    Sample(2'000'000, {MakeThreadEntry(kTid, kPid, 100'000, 3)});
    EXPECT_FLOAT_EQ(Process()->GetCpu(false), 10.0f);
    EXPECT_FLOAT_EQ(Process()->GetCpu(true), 10.0f);

    SetProcessors(2);
    EXPECT_FLOAT_EQ(Process()->GetCpu(false), 5.0f) << "processor count";
    // A thread's sample alone (the process's own comes first in a real sample).
    device->processes.UpdateThread(MakeThreadEntry(kTid + 1, kPid, 0, 3), 2'000'000);
    device->processes.UpdateThread(MakeThreadEntry(kTid + 1, kPid, 300'000, 3), 2'000'000);
    EXPECT_FLOAT_EQ(Process()->GetCpu(false), 20.0f) << "a thread's new sample";
    SetNow(3'000'000);
    EXPECT_FLOAT_EQ(Process()->GetCpu(false), 0.0f) << "no longer in the newest sample";
    Sample(3'000'000, {MakeThreadEntry(kTid, kPid, 500'000, 3)});
    // 400,000 + the stopped thread's last 300,000 over 1,000,000 on two processors; on
    // average 500,000 + 300,000 over 2,000,000.
    EXPECT_FLOAT_EQ(Process()->GetCpu(false), 35.0f) << "the process's new sample";
    EXPECT_FLOAT_EQ(Process()->GetCpu(true), 20.0f);
}

TEST_F(CpuFixture, PriorityAndLastSampleTimeFollowTheNewestSample) {
    Sample(1'000'000, {MakeThreadEntry(kTid, kPid, 0, 3)});
    EXPECT_EQ(Thread(kTid)->GetPriority(), 3);
    EXPECT_EQ(Thread(kTid)->GetLastSampleTime(), 1'000'000u);
    Sample(2'000'000, {MakeThreadEntry(kTid, kPid, 0, 7)});
    Sample(3'000'000, {MakeThreadEntry(kTid, kPid, 0, 9)});
    EXPECT_EQ(Thread(kTid)->GetPriority(), 9);
    EXPECT_EQ(Thread(kTid)->GetLastSampleTime(), 3'000'000u);
    EXPECT_EQ(Thread(kTid)->samples[1].priority, 7);
    EXPECT_EQ(Thread(kTid)->samples[0].priority, 3);
    EXPECT_EQ(Process()->GetLastSampleTime(), 3'000'000u);
}

} // namespace
