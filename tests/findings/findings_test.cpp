// Each kind of finding from a crafted capture replayed through the recorder, as a user
// gets it: findings.json and the Findings section of index.html.
#include "controller/replay.h"
#include "findings/findings.h"
#include "folder_fixture.h"
#include "recording/history.h"
#include "report/findings_section.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>

namespace {

using namespace findings_test;

constexpr int kTicks = 900; // 15 minutes at 1 s
constexpr std::uint32_t kMiB = 1u << 20;

struct SCRIPTED_PROCESS {
    std::uint32_t pid;
    std::u16string name;
    std::uint32_t memory;
    int threads;
    double cpu; // percent of the tick, on its first thread
};

// Builds the ticks of a 15-minute capture from each process's state at every second.
class CAPTURE_SCRIPT {
public:
    void Tick(int t, const std::vector<SCRIPTED_PROCESS>& processes) {
        TICK tick{Stamp(t), 40, {}, {}};
        for (const SCRIPTED_PROCESS& p : processes) {
            tick.processes.push_back({p.pid, p.name, p.memory});
            for (int k = 0; k < p.threads; ++k) {
                const std::uint32_t tid = p.pid * 1000 + static_cast<std::uint32_t>(k);
                std::uint64_t& busy = cpu_time[tid];
                if (k == 0)
                    busy += static_cast<std::uint64_t>(p.cpu * 100'000);
                tick.threads.push_back({p.pid, tid, busy, 100});
            }
        }
        ticks.push_back(std::move(tick));
    }

    // Replays the capture in the current directory; findings.json, or "" without one.
    std::string Replay() const {
        WriteBytes("run[cap].vxr", CaptureBytes(ticks));
        TEST_OWNER owner;
        HISTORY history(&owner);
        DEVICE_PTR device = MakeDevice(0);
        STRING folder;
        const STRING path = Text((fs::current_path() / "run[cap].vxr").u16string());
        EXPECT_EQ(LoadCapture(owner, *device, path, history, folder), 1);
        return ReadBytes(fs::path("logs") / "[cap]" / "findings.json");
    }

    std::vector<TICK> ticks;
    std::map<std::uint32_t, std::uint64_t> cpu_time;
};

// The finding of `kind` for the process `name` in findings.json, or "".
std::string FindingOf(const std::string& json, const std::string& kind, const std::string& name) {
    const std::string start = "{\"kind\": \"" + kind + "\", \"process\": \"" + name + "\"";
    const std::size_t at = json.find(start);
    return at == std::string::npos ? std::string() : json.substr(at, json.find('}', at) - at);
}

double Figure(const std::string& finding, const std::string& key) {
    std::smatch m;
    const std::regex number("\"" + key + "\": (-?[0-9.e+-]+)");
    return std::regex_search(finding, m, number) ? std::stod(m[1]) : std::nan("");
}

// Every kind in one capture, each with a process that must be found and one like it
// that must not.
TEST(Findings, EachKindFoundAndNotFoundInOneCapture) {
    SCRATCH_DIRECTORY scratch;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    CAPTURE_SCRIPT script;
    for (int t = 0; t < kTicks; ++t) {
        const double progress = static_cast<double>(t) / kTicks;
        const auto noisy = [&](double level, double spread) {
            return static_cast<std::uint32_t>(level + spread * noise(random));
        };
        std::vector<SCRIPTED_PROCESS> p = {
            // 2 MiB of leak under noise of +-3 MiB.
            {10, u"leaky", noisy(10 * kMiB + 2 * kMiB * progress, 3 * kMiB), 2, 1},
            // Six periods of 4 MiB that return to their level.
            {20, u"sawtooth", 8 * kMiB + static_cast<std::uint32_t>(4 * kMiB * (t % 150) / 150), 2,
             1},
            {30, u"flat", noisy(10 * kMiB, 3 * kMiB), 2, 1},
            // One thread more every minute; the other's count only wavers.
            {40, u"spawner", 4 * kMiB, 2 + t / 60, 1},
            {50, u"wavering", 4 * kMiB, 3 + (t / 7) % 3, 1},
            {60, u"hog", 4 * kMiB, 1, 96},
            {70, u"busy", 4 * kMiB, 1, 30},
        };
        // Gone for ten seconds, back under a new pid; its twin only changes memory.
        if (t < 300 || t >= 310)
            p.push_back({t < 300 ? 80u : 81u, u"crashy", 4 * kMiB, 1, 1});
        p.push_back({90, u"steady", static_cast<std::uint32_t>(4 * kMiB + t), 1, 1});
        script.Tick(t, p);
    }
    const std::string json = script.Replay();
    ASSERT_FALSE(json.empty());
    struct CASE {
        const char* kind;
        const char* process;
        bool found;
    };
    const CASE cases[] = {
        {"memory_growth", "leaky", true},     {"memory_growth", "sawtooth", false},
        {"memory_growth", "flat", false},     {"thread_growth", "spawner", true},
        {"thread_growth", "wavering", false}, {"cpu_hog", "hog", true},
        {"cpu_hog", "busy", false},           {"restart", "crashy", true},
        {"restart", "steady", false},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(!FindingOf(json, c.kind, c.process).empty(), c.found)
            << c.kind << " " << c.process << "\n"
            << json;

    const std::string leak = FindingOf(json, "memory_growth", "leaky");
    // 2 MiB in 15 minutes: 8 MiB per hour, give or take the noise.
    EXPECT_NEAR(Figure(leak, "slope_bytes_per_hour"), 8.0 * kMiB, 2.0 * kMiB) << leak;
    EXPECT_LT(Figure(leak, "p_value"), kTrendMaxPValue);
    EXPECT_NE(leak.find("\"thread\": null, \"tid\": null"), std::string::npos);
    const std::string threads = FindingOf(json, "thread_growth", "spawner");
    EXPECT_NEAR(Figure(threads, "slope_threads_per_hour"), 60, 8) << threads;
    const std::string hog = FindingOf(json, "cpu_hog", "hog");
    EXPECT_EQ(Figure(hog, "rank"), 1);
    EXPECT_NEAR(Figure(hog, "average_cpu_percent"), 96, 1);
    EXPECT_NEAR(Figure(hog, "share_above_red_percent"), 100, 1);
    // The hog's thread is ranked among the threads.
    EXPECT_NE(
        json.find("\"kind\": \"cpu_hog\", \"process\": \"hog\", \"pid\": 60, \"thread\": \"\", "
                  "\"tid\": 60000"),
        std::string::npos);
    const std::string restart = FindingOf(json, "restart", "crashy");
    EXPECT_EQ(Figure(restart, "restart_count"), 1);
    EXPECT_NE(restart.find("\"gone_at\": \"" + LogStamp(299) + "\", \"back_at\": \"" +
                           LogStamp(310) +
                           "\", \"old_pid\": 80, \"new_pid\": 81, \"gap_seconds\": "
                           "11.000"),
              std::string::npos)
        << restart;
    EXPECT_EQ(json.rfind("{\"version\": 1, \"thresholds\": {\"red_cpu_percent\": 90, ", 0), 0u);

    // The report shows them first, before the curves.
    const std::string index = ReadBytes(fs::path("logs") / "[cap]" / "index.html");
    const std::size_t section = index.find("<div class=\"findings\"");
    ASSERT_NE(section, std::string::npos);
    EXPECT_LT(section, index.find("canvas_cpu"));
    EXPECT_NE(index.find("<td>memory_growth</td><td><a href=\"pid10.html\">leaky [pid:10]</a>"),
              std::string::npos);
}

// The red threshold is plexa.cfg's when the findings are made, and is written with them.
TEST(Findings, RedThresholdComesFromTheSettingsFile) {
    SCRATCH_DIRECTORY scratch;
    CAPTURE_SCRIPT script;
    for (int t = 0; t < 60; ++t)
        script.Tick(t, {{10, u"warm", 4 * kMiB, 1, 45}});
    EXPECT_TRUE(FindingOf(script.Replay(), "cpu_hog", "warm").empty());
    WriteBytes("plexa.cfg", Utf16Bytes(u"redcpu:40\r\n"));
    const std::string json = script.Replay();
    EXPECT_NE(json.find("\"red_cpu_percent\": 40"), std::string::npos);
    EXPECT_NEAR(Figure(FindingOf(json, "cpu_hog", "warm"), "share_above_red_percent"), 100, 2)
        << json;
}

// Short recordings are too short to judge a trend, however steep.
TEST(Findings, NoTrendBelowTheMinimumSpan) {
    SCRATCH_DIRECTORY scratch;
    CAPTURE_SCRIPT script;
    for (int t = 0; t < kTrendMinSamples - 1; ++t)
        script.Tick(
            t, {{10, u"steep", 4 * kMiB + static_cast<std::uint32_t>(t) * kMiB / 8, 2 + t, 1}});
    const std::string json = script.Replay();
    EXPECT_EQ(json.find("\"kind\": \"memory_growth\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"kind\": \"thread_growth\""), std::string::npos) << json;
}

// An older folder (no memory.csv, no threads.csv) still gives the kinds it can judge.
TEST(Findings, OlderFolderJudgesCpuAndRestartsFromTheLog) {
    SCRATCH_DIRECTORY scratch;
    std::vector<std::pair<int, std::vector<std::string>>> rows;
    for (int t = 0; t < 60; ++t) {
        if (t < 20)
            rows.push_back({t, {"95.00", "1.00"}});
        else if (t < 30)
            rows.push_back({t, {"95.00", "0"}});
        else
            rows.push_back({t, {"95.00", "0", "1.00"}});
    }
    WriteLog("old", {u"[1]hog", u"[2]crashy", u"[3]crashy"}, rows);
    RECORDING_DATA data;
    std::string error;
    ASSERT_TRUE(ReadRecording(FolderPath("old"), data, error)) << error;
    const FINDINGS findings = MakeFindings(data, 90);
    std::vector<std::string> kinds;
    for (const FINDING& f : findings.list)
        kinds.push_back(f.kind + " " + std::string(f.process.begin(), f.process.end()));
    EXPECT_EQ(kinds, (std::vector<std::string>{"restart crashy", "cpu_hog hog"}));
    EXPECT_EQ(findings.notes.size(), 3u); // memory, threads, no thread block
    const std::string section = FindingsSection(findings);
    EXPECT_NE(section.find("memory columns left out"), std::string::npos);
}

} // namespace
