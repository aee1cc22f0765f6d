// The exposition of a device fed through DEVICE::Receive, as `serve` feeds it, and
// written as a scrape receives it.
#include "../agent/scripted_agent.h"
#include "agent/record_writer.h"
#include "export/exposition.h"
#include "export/watch_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kSecond = 10'000'000; // device time counts 100 ns
constexpr std::uint64_t kStart = 130'000'000'000'000'000ull;
const std::string kDevice = "10.0.0.7:8291";

// What the agent reports at one moment. Thread names default to none, so most tests give just
// processes and threads.
struct SAMPLE {
    std::vector<PROCESS_ENTRY> processes;
    std::vector<THREAD_ENTRY> threads;
    std::vector<THREAD_NAME_ENTRY> names = {};
};

// Each test gets a fresh device, feeds it samples with Feed and reads the result with Scrape. The
// counter `samples` links the two: it sets the device time of the next sample and is also the
// total that a scrape reports.
class ExpositionTest : public ::testing::Test {
protected:
    void SetUp() override { device = DEVICE::Create(u"10.0.0.7", 8291, 0); }
    void TearDown() override { device->Release(); }

    // One agent sample, a second after the previous one, on a device with `processors`.
    void Feed(const SAMPLE& sample, std::uint32_t processors = 1) {
        RecordWriter writer;
        // The version record goes out once, ahead of the first sample, so `processors` has an
        // effect only in a test's first Feed; later calls may leave it out.
        if (samples == 0)
            writer.VersionInfo(PROTOCOL_VERSION, MakeSystemInfo(processors));
        // The time moves on by exactly one second per call, which lets tests read thread times as
        // shares of a second: 6'000'000 units are 0.6 s. The 37 is the memory load in percent.
        writer.MemorySamples(std::vector{MakeMemorySample(kStart + samples * kSecond, 37)});
        writer.ProcessSamples(sample.processes);
        writer.ThreadSamples(sample.threads);
        if (!sample.names.empty())
            writer.ThreadNames(sample.names);
        ScriptedAgent agent(writer.Bytes());
        agent.Attach(device);
        ReceiveAll(device, agent);
        ++samples;
    }

    // Builds the figures in the order the tests rely on: address, labels and state first, then
    // TakeFigures for what the device holds, and MarkAway last, because it strips figures that
    // have already been taken. `threads` must be the same for taking and for writing.
    std::string Scrape(bool threads, bool up = true, LABELS labels = {}) {
        DEVICE_FIGURES figures;
        figures.device = kDevice;
        figures.labels = std::move(labels);
        figures.up = up;
        figures.samples_total = samples;
        TakeFigures(*device, threads, figures);
        if (!up)
            MarkAway(figures);
        std::string text;
        WriteExposition({std::make_shared<DEVICE_FIGURES>(figures)}, threads, text);
        return text;
    }

    DEVICE* device = nullptr;
    std::uint64_t samples = 0;
};

// Matches a whole line, newlines included, so an expected value of 9 is not satisfied by 90. The
// very first line of a text has no newline before it and can never match; that is no loss, as the
// exposition opens with a HELP line.
bool Has(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(ExpositionTest, NamesFromTheDeviceAreEscapedAsTheFormatRequires) {
    // A quote, a backslash and a line break would each end the label value or the line early if
    // written as they are.
    const std::u16string hostile = u"a\"b\\c\nd";
    const SAMPLE sample{{MakeProcessEntry(7, 4096, hostile),
                         MakeProcessEntry(8, 1, std::u16string{u'x', char16_t(0xD800)})},
                        {MakeThreadEntry(70, 7, 0, 11)},
                        {MakeThreadNameEntry(70, u"worker \"1\"\\")}};
    Feed(sample);
    Feed(sample);
    const std::string text = Scrape(true);
    EXPECT_TRUE(Has(text, "vexaro_process_memory_bytes{device=\"10.0.0.7:8291\",pid=\"7\","
                          "name=\"a\\\"b\\\\c\\nd\"} 4096"))
        << text;
    // An unpaired surrogate cannot travel in UTF-8: it becomes U+FFFD.
    EXPECT_TRUE(Has(text, "vexaro_process_threads{device=\"10.0.0.7:8291\",pid=\"8\","
                          "name=\"x\xEF\xBF\xBD\"} 0"))
        << text;
    EXPECT_TRUE(Has(text, "vexaro_thread_priority{device=\"10.0.0.7:8291\",pid=\"7\",tid=\"70\","
                          "name=\"a\\\"b\\\\c\\nd\",thread=\"worker \\\"1\\\"\\\\\"} 11"))
        << text;
}

TEST_F(ExpositionTest, FiguresAreThoseOfTheNewestSample) {
    // Two processors; over one second process 1 uses 0.6 s and process 2 1.2 s.
    Feed({{MakeProcessEntry(1, 1000, u"one"), MakeProcessEntry(2, 2000, u"two")},
          {MakeThreadEntry(10, 1, 0, 5), MakeThreadEntry(20, 2, 0, 5),
           MakeThreadEntry(21, 2, 0, 5)}},
         2);
    // The processor count stays at 2 from the first sample. Two processors offer 20'000'000 units
    // in the second: process 1 uses 6'000'000 (30 percent), process 2 uses 2 x 6'000'000 (60
    // percent), and the device shows their sum, 90.
    Feed({{MakeProcessEntry(1, 1500, u"one"), MakeProcessEntry(2, 2500, u"two")},
          {MakeThreadEntry(10, 1, 6'000'000, 5), MakeThreadEntry(20, 2, 6'000'000, 5),
           MakeThreadEntry(21, 2, 6'000'000, 5)}});
    const std::string text = Scrape(false);
    const std::string d = "{device=\"10.0.0.7:8291\"}";
    EXPECT_TRUE(Has(text, "vexaro_device_up" + d + " 1")) << text;
    EXPECT_TRUE(Has(text, "vexaro_device_cpu_percent" + d + " 90")) << text;
    EXPECT_TRUE(Has(text, "vexaro_device_memory_load_percent" + d + " 37")) << text;
    EXPECT_TRUE(Has(text, "vexaro_device_memory_total_bytes" + d + " 67108864")) << text;
    EXPECT_TRUE(Has(text, "vexaro_device_memory_available_bytes" + d + " 33554432")) << text;
    EXPECT_TRUE(Has(text, "vexaro_device_processes" + d + " 2")) << text;
    EXPECT_TRUE(Has(text, "vexaro_device_samples_total" + d + " 2")) << text;
    EXPECT_NE(text.find("# TYPE vexaro_device_samples_total counter"), std::string::npos);
    const std::string two = "{device=\"10.0.0.7:8291\",pid=\"2\",name=\"two\"}";
    EXPECT_TRUE(Has(text, "vexaro_process_cpu_percent" + two + " 60")) << text;
    EXPECT_TRUE(Has(text, "vexaro_process_memory_bytes" + two + " 2500")) << text;
    EXPECT_TRUE(Has(text, "vexaro_process_threads" + two + " 2")) << text;
    // The search does not trip over vexaro_process_threads, which is a figure of the process and
    // is written in either case.
    EXPECT_EQ(text.find("vexaro_thread_"), std::string::npos) << "threads only when asked";
}

// The labels carry identifiers as the table, the logs and the report show them.
TEST_F(ExpositionTest, IdentifiersAreSignedDecimalAsEverywhere) {
    // Both identifiers have the top bit set: 3334219832 - 4294967296 = -960747464, and 0xFFFFFFFE
    // reads as -2.
    const SAMPLE sample = {{MakeProcessEntry(3334219832u, 1000, u"wlan.exe")},
                           {MakeThreadEntry(0xFFFFFFFEu, 3334219832u, 0, 5)}};
    Feed(sample);
    Feed(sample);
    const std::string text = Scrape(true);
    EXPECT_NE(text.find("pid=\"-960747464\",name=\"wlan.exe\"}"), std::string::npos) << text;
    EXPECT_NE(text.find("pid=\"-960747464\",tid=\"-2\""), std::string::npos) << text;
    // The unsigned form must not turn up in any series, not just in the two looked at above.
    EXPECT_EQ(text.find("3334219832"), std::string::npos) << text;
}

TEST_F(ExpositionTest, DeviceCpuIsCappedAt100AsTheTableCapsIt) {
    // One processor, two processes each busy 0.8 s of the second.
    Feed({{MakeProcessEntry(1, 1, u"one"), MakeProcessEntry(2, 1, u"two")},
          {MakeThreadEntry(10, 1, 0, 5), MakeThreadEntry(20, 2, 0, 5)}});
    // 1.6 s of work in a second of one processor would be 160 percent.
    Feed({{MakeProcessEntry(1, 1, u"one"), MakeProcessEntry(2, 1, u"two")},
          {MakeThreadEntry(10, 1, 8'000'000, 5), MakeThreadEntry(20, 2, 8'000'000, 5)}});
    EXPECT_TRUE(Has(Scrape(false), "vexaro_device_cpu_percent{device=\"10.0.0.7:8291\"} 100"));
}

TEST_F(ExpositionTest, EndedProcessesAndThreadsDropOutOfTheNextScrape) {
    Feed({{MakeProcessEntry(1, 1, u"stays"), MakeProcessEntry(2, 1, u"ends")},
          {MakeThreadEntry(10, 1, 0, 5), MakeThreadEntry(11, 1, 0, 5),
           MakeThreadEntry(20, 2, 0, 5)}});
    // This first scrape proves that process 2 and thread 11 were shown, without which their
    // absence later would mean nothing.
    std::string text = Scrape(true);
    EXPECT_NE(text.find("pid=\"2\""), std::string::npos) << text;
    EXPECT_NE(text.find("tid=\"11\""), std::string::npos) << text;
    Feed({{MakeProcessEntry(1, 1, u"stays")}, {MakeThreadEntry(10, 1, 0, 5)}});
    text = Scrape(true);
    EXPECT_EQ(text.find("pid=\"2\""), std::string::npos) << text;
    EXPECT_EQ(text.find("tid=\"11\""), std::string::npos) << text;
    // The counts follow the newest sample too: process 1 goes from two threads to one when thread
    // 11 ends.
    EXPECT_TRUE(Has(text, "vexaro_device_processes{device=\"10.0.0.7:8291\"} 1")) << text;
    EXPECT_TRUE(Has(text, "vexaro_process_threads{device=\"10.0.0.7:8291\",pid=\"1\","
                          "name=\"stays\"} 1"))
        << text;
}

// CPU counters for rate(): a thread that ends takes nothing away from its process. An
// agent that carries ended threads' time in a thread of their own (id 0x40000000 + pid)
// is not counted twice. A 32-bit memory figure at its maximum is flagged.
TEST_F(ExpositionTest, CpuCountersNeverFallAndSaturatedMemoryIsFlagged) {
    constexpr std::uint32_t kCarrier = 0x40000000u | 2;
    Feed({{MakeProcessEntry(1, 1000, u"plain"), MakeProcessEntry(2, 1000, u"carried")},
          {MakeThreadEntry(10, 1, 10'000'000, 5), MakeThreadEntry(11, 1, 20'000'000, 5),
           MakeThreadEntry(20, 2, 10'000'000, 5), MakeThreadEntry(21, 2, 20'000'000, 5)}});
    std::string text = Scrape(true);
    EXPECT_TRUE(Has(text, "vexaro_device_memory_saturated{device=\"" + kDevice + "\"} 0")) << text;
    // Thread 11 is gone from process 1 with 2 s on its account, thread 21 likewise from process 2.
    // Only process 2 has a carrier thread, whose 4 s take in the 2 s of thread 21.
    Feed({{MakeProcessEntry(1, 1000, u"plain"), MakeProcessEntry(2, 1000, u"carried"),
           MakeProcessEntry(3, MEMORY_SIZE_SATURATED, u"huge")},
          {MakeThreadEntry(10, 1, 30'000'000, 5), MakeThreadEntry(20, 2, 10'000'000, 5),
           MakeThreadEntry(kCarrier, 2, 40'000'000, 5)}});
    text = Scrape(true);
    EXPECT_NE(text.find("# TYPE vexaro_process_cpu_seconds_total counter"), std::string::npos);
    // Thread 10 now stands at 3 s and the ended thread 11 keeps its 2 s, which makes 5. Adding up
    // the living threads alone would give 3.
    EXPECT_TRUE(Has(text, "vexaro_process_cpu_seconds_total{device=\"10.0.0.7:8291\",pid=\"1\","
                          "name=\"plain\"} 5"))
        << text;
    // Thread 20 has 1 s and the carrier 4 s, so 5 again; counting the ended thread 21 once more on
    // top would give 7.
    EXPECT_TRUE(Has(text, "vexaro_process_cpu_seconds_total{device=\"10.0.0.7:8291\",pid=\"2\","
                          "name=\"carried\"} 5"))
        << text;
    EXPECT_TRUE(Has(text, "vexaro_thread_cpu_seconds_total{device=\"10.0.0.7:8291\",pid=\"1\","
                          "tid=\"10\",name=\"plain\",thread=\"\"} 3"))
        << text;
    // One process at the maximum is enough to set the flag for the whole device; it was 0 in the
    // first scrape, when no process was.
    EXPECT_TRUE(Has(text, "vexaro_device_memory_saturated{device=\"" + kDevice + "\"} 1")) << text;
}

TEST_F(ExpositionTest, OnlyUpIsShownWhileTheDeviceIsAwayOrHasNotSentASample) {
    struct CASE {
        const char* what;
        bool fed;
        bool up;
        const char* up_line;
    };
    // The order matters, since both cases use the same device: the one without a sample has to run
    // before the other feeds it.
    const CASE cases[] = {
        {"connected, no sample yet", false, true, "vexaro_device_up{device=\"10.0.0.7:8291\"} 1"},
        {"away after samples", true, false, "vexaro_device_up{device=\"10.0.0.7:8291\"} 0"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fed)
            Feed({{MakeProcessEntry(1, 1, u"one")}, {MakeThreadEntry(10, 1, 0, 5)}});
        const std::string text = Scrape(true, c.up);
        EXPECT_TRUE(Has(text, c.up_line)) << text;
        // Every series carries the address, so a single occurrence means that `up` is the only
        // series written.
        EXPECT_EQ(Count(text, kDevice), 1u) << text;
    }
}

// The agents file's labels follow `device` on every series of that device, the away
// device's `up` included.
TEST_F(ExpositionTest, ListedLabelsGoOnEverySeriesOfTheirDevice) {
    const SAMPLE sample = {{MakeProcessEntry(1, 1000, u"one")}, {MakeThreadEntry(10, 1, 0, 5)}};
    Feed(sample);
    Feed(sample);
    const LABELS labels = {{"site", "plant-4"}, {"rack", "B \"2\""}};
    // The closing brace is left off on purpose: process and thread series go on with pid and other
    // labels after the listed ones.
    const std::string with = "{device=\"" + kDevice + "\",site=\"plant-4\",rack=\"B \\\"2\\\"\"";
    for (const bool up : {true, false}) {
        SCOPED_TRACE(up);
        const std::string text = Scrape(true, up, labels);
        std::size_t series = 0, labelled = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // Each comparison adds 0 or 1. Equal totals mean that no line naming the device lacks
            // the labels.
            series += line.find(kDevice) != std::string::npos;
            labelled += line.find(with) != std::string::npos;
        }
        EXPECT_EQ(labelled, series) << text;
        // With one process and one thread there are 8 device series, 4 for the process and 3 for
        // the thread; an away device keeps just `up`.
        EXPECT_EQ(series, up ? 8u + 4u + 3u : 1u) << text;
        EXPECT_TRUE(Has(text, "vexaro_process_threads" + with + ",pid=\"1\",name=\"one\"} 1") ||
                    !up)
            << text;
    }
}

// One process for the KeepTop tests. `seconds` is the CPU time used since the process began, not
// since the last sample.
struct TOP_ROW {
    std::uint32_t pid;
    double cpu;
    std::uint64_t memory;
    double seconds;
};

// Builds figures directly, without a device. The pid doubles as the thread count, so a sum of
// threads tells which processes went into it, and each process has one listed thread with the id
// pid * 10.
DEVICE_FIGURES TopFleet(const std::vector<TOP_ROW>& rows) {
    DEVICE_FIGURES figures;
    figures.device = kDevice;
    figures.up = figures.has_sample = true;
    figures.process_count = static_cast<std::uint32_t>(rows.size());
    for (const TOP_ROW& row : rows) {
        figures.processes.push_back(
            {row.pid, "p" + std::to_string(row.pid), row.cpu, row.memory, row.pid, row.seconds});
        figures.threads.push_back({row.pid, row.pid * 10, "p", "", row.cpu, 0, row.seconds});
    }
    return figures;
}

// Threads are always written here, so that a test can see whether the threads of a process were
// kept along with it.
std::string Serialized(const DEVICE_FIGURES& figures) {
    std::string text;
    WriteExposition({std::make_shared<DEVICE_FIGURES>(figures)}, true, text);
    return text;
}

// Values as Prometheus reads them back, in their shortest exact form; a slot left free
// and a device not yet published write nothing.
// The remote writer pushes what ForEachSeries gives: the scrape's series, line for line.
TEST_F(ExpositionTest, ForEachSeriesGivesEverySeriesOfTheScrapeAndNoOther) {
    const SAMPLE sample{{MakeProcessEntry(7, 4096, u"a\"b\\c\nd"), MakeProcessEntry(8, 1, u"x")},
                        {MakeThreadEntry(70, 7, 0, 11), MakeThreadEntry(80, 8, 0, 3)},
                        {MakeThreadNameEntry(70, u"worker")}};
    Feed(sample);
    Feed(sample);
    // ForEachSeries hands out label values as they are, while the scrape holds them escaped. The
    // test does its own escaping rather than borrow the exposition's, so an error there would show
    // up as a difference.
    auto escaped = [](const std::string& value) {
        std::string out;
        for (const char c : value)
            out += c == '\n'               ? std::string("\\n")
                   : c == '"' || c == '\\' ? std::string("\\") + c
                                           : std::string(1, c);
        return out;
    };
    for (const bool threads : {false, true})
        for (const bool up : {true, false}) {
            SCOPED_TRACE(std::string(threads ? "threads" : "no threads") +
                         (up ? ", up" : ", away"));
            const LABELS labels = {{"site", "plant-4"}};
            std::vector<std::string> scraped;
            std::istringstream text(Scrape(threads, up, labels));
            for (std::string line; std::getline(text, line);)
                if (!line.empty() && line[0] != '#')
                    scraped.push_back(line);

            // The same steps as in Scrape, on the same device with no sample in between, so both
            // sides start from equal figures.
            DEVICE_FIGURES figures;
            figures.device = kDevice;
            figures.labels = labels;
            figures.up = up;
            figures.samples_total = samples;
            TakeFigures(*device, threads, figures);
            if (!up)
                MarkAway(figures);
            std::vector<std::string> visited;
            ForEachSeries(figures, threads, [&](const char* name, const LABELS& l, double value) {
                std::string line = std::string(name) + "{";
                for (std::size_t i = 0; i < l.size(); ++i)
                    line += (i ? "," : "") + l[i].first + "=\"" + escaped(l[i].second) + "\"";
                char number[32];
                // to_chars writes the shortest digits that read back as the same double and sets
                // no terminating zero, hence the string made from the start and the returned end.
                // No double needs all 32 characters.
                visited.push_back(
                    line + "} " +
                    std::string(number, std::to_chars(number, number + 32, value).ptr));
            });
            // Sorting takes the order out of the comparison, but a series given twice or left out
            // still fails it.
            std::sort(scraped.begin(), scraped.end());
            std::sort(visited.begin(), visited.end());
            EXPECT_EQ(visited, scraped);
            // Guards against two empty lists passing as equal. Two processes with a thread each
            // give 8 + 2 * 4 + 2 * 3 = 22 series with threads and 16 without.
            EXPECT_EQ(scraped.size(), up ? 8u + 2 * 4 + (threads ? 2 * 3 : 0) : 1u);
        }
}

TEST(Exposition, ValuesAreShortestAndFreeSlotsAreLeftOut) {
    DEVICE_FIGURES figures;
    figures.device = kDevice;
    figures.up = figures.has_sample = true;
    // The ull suffix makes this a 64-bit product, 17179869180; the total must come out whole
    // though it does not fit in 32 bits.
    figures.memory_total_bytes = 0xFFFFFFFFull * 4;
    // As doubles, 0.1 + 0.2 is not 0.3, so the exact value needs all its 17 digits, whereas 0.69
    // must not grow any.
    figures.processes.push_back({7, "p", 0.69, 4294967295u, 1, 0.1 + 0.2});
    figures.processes.push_back({8, "q", 1e-7, 0, 1, 123456789.25});
    std::string text;
    WriteExposition(
        {nullptr, std::make_shared<DEVICE_FIGURES>(), std::make_shared<DEVICE_FIGURES>(figures)},
        false, text);
    const std::string p = "{device=\"" + kDevice + "\",pid=\"7\",name=\"p\"}";
    const std::string q = "{device=\"" + kDevice + "\",pid=\"8\",name=\"q\"}";
    EXPECT_TRUE(Has(text, "vexaro_process_cpu_percent" + p + " 0.69")) << text;
    EXPECT_TRUE(Has(text, "vexaro_process_memory_bytes" + p + " 4294967295")) << text;
    EXPECT_TRUE(Has(text, "vexaro_process_cpu_seconds_total" + p + " 0.30000000000000004")) << text;
    EXPECT_TRUE(Has(text, "vexaro_process_cpu_percent" + q + " 1e-07")) << text;
    EXPECT_TRUE(Has(text, "vexaro_process_cpu_seconds_total" + q + " 123456789.25")) << text;
    EXPECT_TRUE(
        Has(text, "vexaro_device_memory_total_bytes{device=\"" + kDevice + "\"} 17179869180"))
        << text;
    // The null entry and the default-made one come before the real device, so neither may stop the
    // writing or add an `up` of its own.
    EXPECT_EQ(Count(text, "vexaro_device_up{"), 1u) << text;
    // rfind with position 0 tests for a prefix: the text begins with the HELP line, with nothing
    // ahead of it.
    EXPECT_EQ(text.rfind("# HELP vexaro_device_up ", 0), 0u) << text;
}

// --top keeps the highest by CPU and by memory with their threads and folds the rest
// into one "other" series, whose CPU counter never falls as processes move in and out.
TEST(KeepTop, KeepsTheHighestByCpuAndByMemoryAndSumsTheRest) {
    // The state has to outlive the single call: it carries the counter of "other" and the CPU
    // times last seen from one sample to the next.
    TOP_STATE state;
    DEVICE_FIGURES figures = TopFleet(
        {{1, 50, 100, 10}, {2, 1, 9000, 20}, {3, 5, 200, 30}, {4, 5, 300, 40}, {5, 0, 50, 50}});
    // With room for one, process 1 stays for its CPU and 2 for its memory, so two are kept. The
    // rest, 3, 4 and 5, add up to 5 + 5 + 0 percent, 200 + 300 + 50 bytes and 3 + 4 + 5 threads.
    KeepTop(figures, 1, state);
    std::string text = Serialized(figures);
    const std::string other = "{device=\"" + kDevice + "\",name=\"other\"}";
    EXPECT_TRUE(Has(text, "vexaro_process_cpu_percent{device=\"" + kDevice +
                              "\",pid=\"1\",name=\"p1\"} 50"))
        << text;
    EXPECT_TRUE(Has(text, "vexaro_process_memory_bytes{device=\"" + kDevice +
                              "\",pid=\"2\",name=\"p2\"} 9000"))
        << text;
    EXPECT_TRUE(Has(text, "vexaro_process_cpu_percent" + other + " 10")) << text;
    EXPECT_TRUE(Has(text, "vexaro_process_memory_bytes" + other + " 550")) << text;
    EXPECT_TRUE(Has(text, "vexaro_process_threads" + other + " 12")) << text;
    // The three have used 120 s by now, but the first call only notes where each stands, so the
    // counter begins at 0.
    EXPECT_TRUE(Has(text, "vexaro_process_cpu_seconds_total" + other + " 0")) << text;
    // The device's own count is not reduced by the folding.
    EXPECT_TRUE(Has(text, "vexaro_device_processes{device=\"" + kDevice + "\"} 5")) << text;
    for (const char* gone : {"pid=\"3\"", "pid=\"4\"", "pid=\"5\""})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
    EXPECT_NE(text.find("tid=\"10\""), std::string::npos) << text;

    // Process 3 takes the lead and 1 is left out: only the time spent while left out
    // counts, and a process first seen left out (6) adds nothing yet.
    figures = TopFleet(
        {{1, 2, 100, 13}, {2, 1, 9000, 21}, {3, 60, 200, 31}, {5, 0, 50, 50}, {6, 0, 10, 100}});
    // Process 1 adds 13 - 10 = 3 and process 5 adds 50 - 50 = 0. Process 3 is kept now, so its
    // second from 30 to 31 goes to its own series.
    KeepTop(figures, 1, state);
    text = Serialized(figures);
    EXPECT_TRUE(Has(text, "vexaro_process_cpu_seconds_total" + other + " 3")) << text;
    EXPECT_NE(text.find("pid=\"3\""), std::string::npos) << text;
    EXPECT_EQ(text.find("pid=\"1\""), std::string::npos) << text;
    figures = TopFleet({{1, 2, 100, 14}, {2, 1, 9000, 22}, {3, 60, 200, 32}, {6, 0, 10, 101}});
    KeepTop(figures, 1, state);
    // Processes 1 and 6 add a second each, 14 - 13 and 101 - 100, which takes the counter from 3
    // to 5. Process 5 has ended and takes nothing away.
    EXPECT_TRUE(Has(Serialized(figures), "vexaro_process_cpu_seconds_total" + other + " 5"));

    // Room for every process: all kept, and "other" holds nothing.
    figures = TopFleet({{1, 2, 100, 14}, {2, 1, 9000, 22}});
    KeepTop(figures, 2, state);
    text = Serialized(figures);
    EXPECT_NE(text.find("pid=\"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("pid=\"2\""), std::string::npos) << text;
    // The "other" series is still written when nothing is folded into it, with 0 rather than a
    // gap.
    EXPECT_TRUE(Has(text, "vexaro_process_memory_bytes" + other + " 0")) << text;
}

TEST(ReconnectDelay, StartsAtOneSecondAndDoublesUpToThirty) {
    // The sixth failure would double to 32 s and is cut to 30. At 1000 failures plain doubling
    // would overflow any integer type, so that case checks that the limit holds there as well.
    const std::pair<int, long> cases[] = {{1, 1000},  {2, 2000},  {3, 4000},  {4, 8000},
                                          {5, 16000}, {6, 30000}, {7, 30000}, {1000, 30000}};
    for (const auto& [failures, milliseconds] : cases)
        EXPECT_EQ(ReconnectDelay(failures).count(), milliseconds) << failures;
}

} // namespace
