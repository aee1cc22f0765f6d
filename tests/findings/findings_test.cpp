// Each kind of finding from a crafted capture replayed through the recorder, as a user
// gets it: findings.json and the Findings section of index.html.
#include "controller/replay.h"
#include "findings/findings.h"
#include "findings/findings_text.h"
#include "folder_fixture.h"
#include "recording/history.h"
#include "report/findings_section.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <random>

namespace {

using namespace findings_test;
using JSON = nlohmann::ordered_json;

constexpr int kTicks = 900; // 15 minutes at 1 s
constexpr std::uint32_t kMiB = 1u << 20;

struct SCRIPTED_PROCESS {
    std::uint32_t pid;
    std::u16string name;
    std::uint32_t memory;
    int threads;
    double cpu; // percent of one processor's tick, on its first thread
};

// The findings of `folder` streamed (as the recorder and `findings` make them) are those of
// the recording read whole into memory, byte for byte.
void ExpectStreamedAsReadWhole(const fs::path& folder, int red_cpu, const std::string& what) {
    RECORDING_DATA data;
    std::string read_error;
    const bool read = ReadRecording(FolderPath(folder), data, read_error);
    FINDINGS streamed;
    std::string error;
    ASSERT_EQ(FindFolder(FolderPath(folder), red_cpu, streamed, error), read)
        << what << ": " << error;
    if (read)
        EXPECT_EQ(FindingsJson(streamed), FindingsJson(MakeFindings(data, red_cpu))) << what;
    else
        EXPECT_EQ(error, read_error) << what;
}

// Builds the ticks of a 15-minute capture from each process's state at every second.
class CAPTURE_SCRIPT {
public:
    explicit CAPTURE_SCRIPT(std::uint32_t processors = 1) : processors(processors) {}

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

    // Replays the capture in the current directory; findings.json parsed, null without one.
    JSON Replay() const {
        WriteBytes("run[cap].vxr", CaptureBytes(ticks, 200, {}, processors));
        TEST_OWNER owner;
        HISTORY history(&owner);
        DEVICE_PTR device = MakeDevice(0);
        STRING folder;
        const STRING path = Text((fs::current_path() / "run[cap].vxr").u16string());
        EXPECT_EQ(LoadCapture(owner, *device, path, history, folder), 1);
        JSON json =
            JSON::parse(ReadBytes(fs::path("logs") / "[cap]" / "findings.json"), nullptr, false);
        if (json.is_object())
            ExpectStreamedAsReadWhole(fs::path("logs") / "[cap]",
                                      json.at("thresholds").at("red_cpu_percent"), "replayed");
        return json;
    }

    std::uint32_t processors;
    std::vector<TICK> ticks;
    std::map<std::uint32_t, std::uint64_t> cpu_time;
};

// The first finding of `kind` for the process `name` (a thread's, with `thread`), or null.
JSON FindingOf(const JSON& json, const std::string& kind, const std::string& name,
               bool thread = false) {
    for (const JSON& finding : json.at("findings")) {
        if (finding.at("kind") == kind && finding.at("process") == name &&
            finding.at("tid").is_null() != thread)
            return finding;
    }
    return JSON();
}

// Every kind in one capture of a 4-processor device, each with a process that must be
// found and one like it that must not.
TEST(Findings, EachKindFoundAndNotFoundInOneCapture) {
    SCRATCH_DIRECTORY scratch;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    CAPTURE_SCRIPT script(4);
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
            // Periods of 2 minutes (longer than a sixteenth) with 2 MiB of leak under them.
            {21, u"gcleak",
             8 * kMiB +
                 static_cast<std::uint32_t>(8 * kMiB * (t % 120) / 120 + 2 * kMiB * progress),
             2, 1},
            {30, u"flat", noisy(10 * kMiB, 3 * kMiB), 2, 1},
            // Leaks under 10 % of large processes: 2 MiB of 40 MiB; 8 MiB an hour of 100 MiB.
            {31, u"large", noisy(40 * kMiB + 2 * kMiB * progress, 3 * kMiB), 2, 1},
            {32, u"huge", noisy(100 * kMiB + 2 * kMiB * progress, 3 * kMiB), 2, 1},
            {33, u"hugeflat", noisy(100 * kMiB, 3 * kMiB), 2, 1},
            // One thread more every minute; the other's count only wavers.
            {40, u"spawner", 4 * kMiB, 2 + t / 60, 1},
            {50, u"wavering", 4 * kMiB, 3 + (t / 7) % 3, 1},
            // One processor of four kept busy: 24 % of the device.
            {60, u"hog", 4 * kMiB, 1, 96},
            {70, u"busy", 4 * kMiB, 1, 30},
            // Above red for 8 samples once; for 3 only.
            {71, u"spiky", 4 * kMiB, 1, t >= 400 && t < 408 ? 96.0 : 1.0},
            {72, u"blip", 4 * kMiB, 1, t >= 500 && t < 503 ? 96.0 : 1.0},
        };
        // A shell's commands: a new pid every 25 s, each living 20 s.
        if (t % 25 < 20)
            p.push_back({static_cast<std::uint32_t>(200 + t / 25), u"sleep", 4 * kMiB, 1, 1});
        // Gone for ten seconds, back under a new pid; its twin only changes memory.
        if (t < 300 || t >= 310)
            p.push_back({t < 300 ? 80u : 81u, u"crashy", 4 * kMiB, 1, 1});
        p.push_back({90, u"steady", static_cast<std::uint32_t>(4 * kMiB + t), 1, 1});
        script.Tick(t, p);
    }
    const JSON json = script.Replay();
    ASSERT_TRUE(json.is_object());
    struct CASE {
        const char* kind;
        const char* process;
        bool found;
    };
    const CASE cases[] = {
        {"memory_growth", "leaky", true},     {"memory_growth", "sawtooth", false},
        {"memory_growth", "gcleak", true},    {"memory_growth", "flat", false},
        {"memory_growth", "large", true},     {"memory_growth", "huge", true},
        {"memory_growth", "hugeflat", false}, {"thread_growth", "spawner", true},
        {"thread_growth", "wavering", false}, {"cpu_hog", "hog", true},
        {"cpu_hog", "busy", false},           {"cpu_spike", "spiky", true},
        {"cpu_spike", "blip", false},         {"cpu_spike", "hog", false},
        {"restart", "crashy", true},          {"restart", "steady", false},
        {"restart", "sleep", false},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(!FindingOf(json, c.kind, c.process).is_null(), c.found)
            << c.kind << " " << c.process << "\n"
            << json.dump(2);

    const JSON leak = FindingOf(json, "memory_growth", "leaky");
    // 2 MiB in 15 minutes: 8 MiB per hour, give or take the noise.
    EXPECT_NEAR(leak.value("slope_bytes_per_hour", 0.0), 8.0 * kMiB, 2.0 * kMiB) << leak;
    EXPECT_LT(leak.value("p_value", 1.0), kTrendMaxPValue);
    EXPECT_TRUE(leak.at("thread").is_null() && leak.at("tid").is_null());
    // The rise the summary gives is the floors' own.
    EXPECT_NEAR(leak.value("growth_bytes", 0.0),
                leak.value("last_floor_bytes", 0.0) - leak.value("first_floor_bytes", 0.0), 1)
        << leak;
    EXPECT_LT(FindingOf(json, "memory_growth", "gcleak").value("trend_windows", 16), 16);
    const JSON threads = FindingOf(json, "thread_growth", "spawner");
    EXPECT_NEAR(threads.value("slope_threads_per_hour", 0.0), 60, 8) << threads;
    const JSON hog = FindingOf(json, "cpu_hog", "hog");
    EXPECT_EQ(hog.value("rank", 0), 1);
    EXPECT_NEAR(hog.value("average_cpu_percent", 0.0), 24, 0.5);
    EXPECT_NEAR(hog.value("share_above_red_percent", 0.0), 0, 1);
    EXPECT_EQ(hog.value("processors", 0), 4);
    EXPECT_NEAR(hog.value("average_core_percent", 0.0), 96, 1);
    EXPECT_NEAR(hog.value("share_above_red_core_percent", 0.0), 100, 1);
    const JSON spike = FindingOf(json, "cpu_spike", "spiky");
    EXPECT_EQ(spike.value("spike_count", 0), 1);
    const JSON expected_spikes = JSON::array({{{"from", LogStamp(400)},
                                               {"to", LogStamp(407)},
                                               {"samples", 8},
                                               {"peak_cpu_percent", 24.0}}});
    EXPECT_EQ(spike.at("spikes"), expected_spikes) << spike;
    // The hog's thread is ranked among the threads.
    const JSON hog_thread = FindingOf(json, "cpu_hog", "hog", true);
    ASSERT_FALSE(hog_thread.is_null()) << json.dump(2);
    EXPECT_EQ(hog_thread.at("pid"), 60);
    EXPECT_EQ(hog_thread.at("thread"), "");
    EXPECT_EQ(hog_thread.at("tid"), 60000);
    const JSON restart = FindingOf(json, "restart", "crashy");
    EXPECT_EQ(restart.value("restart_count", 0), 1);
    const JSON expected_restarts = JSON::array({{{"gone_at", LogStamp(299)},
                                                 {"back_at", LogStamp(310)},
                                                 {"old_pid", 80},
                                                 {"new_pid", 81},
                                                 {"gap_seconds", 11.0}}});
    EXPECT_EQ(restart.at("restarts"), expected_restarts) << restart;
    EXPECT_EQ(json.at("version"), 2);
    // The keys keep their order: the version, the thresholds (red first), the findings.
    EXPECT_EQ(json.begin().key(), "version");
    EXPECT_EQ(json.at("thresholds").begin().key(), "red_cpu_percent");
    EXPECT_EQ(json.at("thresholds").at("red_cpu_percent"), 90);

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
    EXPECT_TRUE(FindingOf(script.Replay(), "cpu_hog", "warm").is_null());
    WriteBytes("plexa.cfg", Utf16Bytes(u"redcpu:40\r\n"));
    const JSON json = script.Replay();
    EXPECT_EQ(json.at("thresholds").at("red_cpu_percent"), 40);
    EXPECT_NEAR(FindingOf(json, "cpu_hog", "warm").value("share_above_red_percent", 0.0), 100, 2)
        << json;
}

// Short recordings are too short to judge a trend, however steep.
TEST(Findings, NoTrendBelowTheMinimumSpan) {
    SCRATCH_DIRECTORY scratch;
    CAPTURE_SCRIPT script;
    for (int t = 0; t < kTrendMinSamples - 1; ++t)
        script.Tick(
            t, {{10, u"steep", 4 * kMiB + static_cast<std::uint32_t>(t) * kMiB / 8, 2 + t, 1}});
    const JSON json = script.Replay();
    ASSERT_TRUE(json.is_object());
    for (const JSON& finding : json.at("findings")) {
        EXPECT_NE(finding.at("kind"), "memory_growth") << finding;
        EXPECT_NE(finding.at("kind"), "thread_growth") << finding;
    }
    // Said, not left to look like a healthy recording.
    const std::string index = ReadBytes(fs::path("logs") / "[cap]" / "index.html");
    EXPECT_NE(index.find("too short to judge memory and thread growth: 239 samples"),
              std::string::npos);
}

// An older folder (no memory.csv, no threads.csv) still gives the kinds it can judge.
// Programs that follow each other under one pid are instances of their own, each judged
// and linked on its own; the same name back under the same pid is no restart, the same
// name under a new pid is one.
TEST(Findings, ProgramsUnderAReusedPidAreInstancesNotRestarts) {
    SCRATCH_DIRECTORY scratch;
    CAPTURE_SCRIPT script;
    for (int t = 0; t < 540; ++t) {
        const int third = t / 180;
        std::vector<SCRIPTED_PROCESS> p = {{7, u"idle", kMiB, 1, 1}};
        if (third == 1)
            p.push_back({4, u"beta", kMiB, 1, 80});
        else
            p.push_back({4, u"alpha", kMiB, 1, 1});
        if (t < 180)
            p.push_back({9, u"gamma", kMiB, 1, 1});
        else if (t >= 200)
            p.push_back({10, u"gamma", kMiB, 1, 1});
        script.Tick(t, p);
    }
    const JSON json = script.Replay();
    ASSERT_TRUE(json.is_object());
    const JSON hog = FindingOf(json, "cpu_hog", "beta");
    ASSERT_TRUE(hog.is_object()) << json.dump(1);
    EXPECT_EQ(hog.at("pid"), 4);
    EXPECT_EQ(hog.at("instance"), 2);
    EXPECT_FALSE(FindingOf(json, "restart", "alpha").is_object()) << json.dump(1);
    const JSON restart = FindingOf(json, "restart", "gamma");
    ASSERT_TRUE(restart.is_object()) << json.dump(1);
    EXPECT_EQ(restart.at("restart_count"), 1);
    EXPECT_FALSE(restart.contains("instance"));

    const fs::path folder = fs::path("logs") / "[cap]";
    const std::string index = ReadBytes(folder / "index.html");
    EXPECT_NE(index.find("href=\"pid4-2.html\">beta [pid:4]"), std::string::npos);
    EXPECT_NE(index.find("href=\"pid4-2-tid4000.html\""), std::string::npos);
    EXPECT_TRUE(fs::exists(folder / "pid4-2-tid4000.html"));

    RECORDING_DATA data;
    std::string error;
    ASSERT_TRUE(ReadRecording(FolderPath("logs/[cap]"), data, error)) << error;
    std::vector<std::string> processes;
    for (const RECORDED_ENTRY& e : data.processes)
        processes.push_back(std::string(e.process.begin(), e.process.end()) + " " +
                            std::to_string(e.pid) + "/" + std::to_string(e.instance));
    EXPECT_EQ(processes, (std::vector<std::string>{"gamma 9/1", "idle 7/1", "alpha 4/1", "beta 4/2",
                                                   "gamma 10/1", "alpha 4/3"}));
    std::vector<std::uint32_t> threads;
    for (const RECORDED_ENTRY& e : data.threads)
        threads.push_back(e.instance);
    EXPECT_EQ(threads, (std::vector<std::uint32_t>{1, 1, 1, 2, 1, 3}));
}

TEST(Findings, OlderFolderJudgesCpuAndRestartsFromTheLog) {
    SCRATCH_DIRECTORY scratch;
    std::vector<std::pair<int, std::vector<std::string>>> rows;
    for (int t = 0; t < 120; ++t) {
        if (t < 70)
            rows.push_back({t, {"95.00", "1.00"}});
        else if (t < 80)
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
    EXPECT_EQ(findings.notes.size(), 5u); // device, memory, threads, no thread block, too short
    const std::string section = FindingsSection(findings);
    EXPECT_NE(section.find("memory columns left out"), std::string::npos);
    ExpectStreamedAsReadWhole("old", 90, "older folder");
}

// Streaming keeps a bounded state per process where the whole read keeps its series: the
// cases where what it keeps could differ from the series, each judged at several reds.
TEST(Findings, StreamedFindingsAreThoseOfTheWholeRecording) {
    SCRATCH_DIRECTORY scratch;
    constexpr int kPoints = 500;
    // Cells of one row of each file: cpu (log.csv), memory, threads.
    struct CELLS {
        std::vector<std::string> cpu;
        std::vector<std::string> memory;
        std::vector<std::string> threads;
    };
    using ROW = std::function<CELLS(int t, int repeat)>;
    struct CASE {
        const char* name;
        std::vector<std::u16string> titles;
        ROW row;
        int repeats = 1;            // rows per time stamp
        bool memory_matches = true; // false: memory.csv names other columns
    };
    const auto cpu = [](double value) { return FixedText(value, 2); };
    const auto bytes = [](double value) {
        return std::to_string(static_cast<std::uint64_t>(value));
    };
    const CASE cases[] = {
        // The later row of a time stamp decides presence both ways.
        {"rows sharing a time stamp",
         {u"[1]svc", u"[2]svc"},
         [&](int t, int repeat) {
             const bool first_present = (t % 3 == 0) != (repeat == 1);
             return CELLS{{first_present ? cpu(95) : "0", repeat ? cpu(96) : "0"},
                          {first_present ? bytes(1e6 + t * 9e4) : "", repeat ? bytes(2e6) : ""},
                          {first_present ? std::to_string(3 + t / 20) : "", "2"}};
         },
         2},
        // CPU present where memory is absent and the other way round: presence is memory's.
        {"memory and CPU present apart",
         {u"[1]gappy", u"[2]longer"},
         [&](int t, int) {
             return CELLS{{t % 50 < 40 ? cpu(97) : cpu(1), t < 200 ? cpu(60) : "0"},
                          {t % 50 < 35 ? bytes(4e6 + t * 1e5) : "", bytes(4e6 + t * 4e4)},
                          {t % 13 ? "4" : "", std::to_string(2 + t / 25)}};
         }},
        // No memory value at all: presence falls back to the CPU column.
        {"a column without memory",
         {u"[1]nomemory", u"[2]other"},
         [&](int t, int) {
             return CELLS{
                 {t < 250 ? cpu(t % 20 < 8 ? 95 : 2) : "0", cpu(1)}, {"", bytes(1e7)}, {"", "3"}};
         }},
        {"memory.csv of other columns",
         {u"[1]svc"},
         [&](int t, int) {
             return CELLS{{t % 40 < 6 ? cpu(99) : "0"}, {bytes(1e6 + t * 1e5)}, {"2"}};
         },
         1,
         false},
        // More spikes than are listed, of equal and of different lengths.
        {"many spikes",
         {u"[1]spiky"},
         [&](int t, int) {
             const int length = 5 + (t / 32) % 3;
             return CELLS{{t % 32 < length ? cpu(95) : cpu(3)}, {bytes(3e6)}, {"1"}};
         }},
        // Columns that start late; one that restarts under a new pid.
        {"late columns",
         {u"[1]early", u"[7]late", u"[8]late"},
         [&](int t, int) {
             CELLS cells{{cpu(1)}, {bytes(5e6 + t * 2e4)}, {"1"}};
             if (t >= 30) {
                 cells.cpu.push_back(t < 150 ? cpu(5) : "0");
                 cells.memory.push_back(t < 150 ? bytes(1e6) : "");
                 cells.threads.push_back(t < 150 ? "1" : "");
             }
             if (t >= 160) {
                 cells.cpu.push_back(cpu(55));
                 cells.memory.push_back(bytes(1e6 + (t - 160) * 3e5));
                 cells.threads.push_back(std::to_string(1 + (t - 160) / 10));
             }
             return cells;
         }},
    };
    int n = 0;
    for (const CASE& c : cases) {
        const fs::path folder = "case" + std::to_string(n++);
        std::vector<std::pair<int, std::vector<std::string>>> cpu_rows;
        std::vector<std::pair<int, std::vector<std::string>>> memory_rows;
        std::vector<std::pair<int, std::vector<std::string>>> thread_rows;
        for (int t = 0; t < kPoints; ++t) {
            for (int repeat = 0; repeat < c.repeats; ++repeat) {
                CELLS cells = c.row(t, repeat);
                cpu_rows.emplace_back(t, std::move(cells.cpu));
                memory_rows.emplace_back(t, std::move(cells.memory));
                thread_rows.emplace_back(t, std::move(cells.threads));
            }
        }
        WriteLog(folder, c.titles, cpu_rows);
        std::vector<std::string> titles;
        for (const std::u16string& title : c.titles)
            titles.push_back(c.memory_matches ? std::string(title.begin(), title.end()) : "[99]x");
        WriteFigures(folder / "memory.csv", titles, memory_rows);
        WriteFigures(folder / "threads.csv", titles, thread_rows);
        WriteBytes(folder / "device.json", "{\"version\": 1, \"processors\": 2}\n");
        for (const int red : {90, 40, 0, -1})
            ExpectStreamedAsReadWhole(folder, red,
                                      c.name + std::string(" at red ") + std::to_string(red));
    }
    // Of the 16 spikes, the ten longest are listed, the earlier of equal ones first.
    FINDINGS spiky;
    std::string error;
    ASSERT_TRUE(FindFolder(FolderPath("case4"), 90, spiky, error)) << error;
    ASSERT_EQ(spiky.list.size(), 1u);
    const JSON& spikes = spiky.list[0].figures;
    EXPECT_EQ(spikes.at("spike_count"), 16);
    std::vector<std::string> from;
    for (const JSON& spike : spikes.at("spikes"))
        from.push_back(spike.at("from").get<std::string>() + " " +
                       std::to_string(spike.at("samples").get<int>()));
    std::vector<std::string> expected;
    for (const int t : {64, 160, 256, 352, 448})
        expected.push_back(LogStamp(t) + " 7");
    for (const int t : {32, 128, 224, 320, 416})
        expected.push_back(LogStamp(t) + " 6");
    EXPECT_EQ(from, expected);
    // What streaming cannot read is said as a whole read says it.
    ExpectStreamedAsReadWhole("none", 90, "no folder");
}

} // namespace
