// A recording's series as OpenMetrics text: what the block import needs of it.
#include "findings/recording_reader.h"
#include "openmetrics/openmetrics_writer.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

constexpr std::uint32_t kAbsent = RECORDED_ENTRY::kAbsent;

// Runs the writer on a temporary file and returns the bytes it left there, so the tests can search
// the output as one string. A false result from the writer fails the calling test but still
// returns what was written.
std::string Written(const RECORDING_DATA& data) {
    std::FILE* file = std::tmpfile();
    EXPECT_TRUE(WriteOpenMetrics(data, "2027-01-04 10.00.00", file));
    // The stream was last written to: it has to be repositioned before it may be read, and reading
    // has to start at the first byte.
    std::rewind(file);
    std::string text;
    char piece[4096];
    for (std::size_t count; (count = std::fread(piece, 1, sizeof piece, file)) > 0;)
        text.append(piece, count);
    std::fclose(file);
    return text;
}

// Builds a process entry whose values belong to consecutive points from `first` on. It gets a
// thread count of 2 for each memory value, absent ones included, and none when `memory` is empty.
RECORDED_ENTRY Process(std::u16string name, std::uint32_t pid, std::size_t first,
                       std::vector<float> cpu, std::vector<std::uint32_t> memory) {
    RECORDED_ENTRY entry;
    entry.process = std::move(name);
    entry.pid = pid;
    entry.first_point = first;
    entry.cpu = std::move(cpu);
    entry.memory = std::move(memory);
    entry.threads = std::vector<std::uint32_t>(entry.memory.size(), 2);
    return entry;
}

// Samples only where the process was present, at the device's times to the millisecond;
// a restart under the same pid and name continues one series in time order; names are
// escaped; the text ends with # EOF.
TEST(OpenMetricsWriter, WritesPresentSamplesInTimeOrderAtTheDeviceTimes) {
    RECORDING_DATA data;
    data.times_ms = {1700000000000, 1700000001042, 1700000002500, 1700000003000};
    data.has_memory = data.has_thread_counts = true;
    // Covers points 0 to 3 but is present only at 0 and 1; the zeros in `cpu` fill the absent
    // points.
    data.processes.push_back(
        Process(u"a\"b\\", 7, 0, {0.69f, 1.5f, 0, 0}, {100, 200, kAbsent, kAbsent}));
    data.processes.push_back(Process(u"x", 9, 1, {3, 0, 4}, {10, kAbsent, 30}));
    // Takes over at point 2, where the first entry turned absent. It is added after x, yet its
    // samples are expected before x's, directly behind those of the first entry.
    data.processes.push_back(Process(u"a\"b\\", 7, 2, {7, 8}, {700, 800}));
    RECORDED_ENTRY thread;
    thread.process = u"x";
    thread.pid = 9;
    thread.is_thread = true;
    // Expected as "-2" in the labels: the id is written as a signed 32-bit number.
    thread.tid = 0xFFFFFFFEu;
    thread.thread = u"worker";
    thread.first_point = 3;
    thread.cpu = {12.25f};
    data.threads.push_back(thread);
    const std::string text = Written(data);
    const std::string a = "{recording=\"2027-01-04 10.00.00\",pid=\"7\",name=\"a\\\"b\\\\\"}";
    const std::string x = "{recording=\"2027-01-04 10.00.00\",pid=\"9\",name=\"x\"}";
    // Searched for as one block, so an extra line for an absent point, or another order, fails.
    // Whole seconds carry no fraction, while 1700000001042 ms becomes 1700000001.042.
    const std::string expected_memory = "# TYPE vexaro_process_memory_bytes gauge\n"
                                        "# HELP vexaro_process_memory_bytes Memory of the process "
                                        "as the agent reported it\n"
                                        "vexaro_process_memory_bytes" +
                                        a +
                                        " 100 1700000000\n"
                                        "vexaro_process_memory_bytes" +
                                        a +
                                        " 200 1700000001.042\n"
                                        "vexaro_process_memory_bytes" +
                                        a +
                                        " 700 1700000002.500\n"
                                        "vexaro_process_memory_bytes" +
                                        a +
                                        " 800 1700000003\n"
                                        "vexaro_process_memory_bytes" +
                                        x +
                                        " 10 1700000001.042\n"
                                        "vexaro_process_memory_bytes" +
                                        x + " 30 1700000003\n";
    EXPECT_NE(text.find(expected_memory), std::string::npos) << text;
    EXPECT_NE(text.find("\nvexaro_process_cpu_percent" + a + " 0.69 1700000000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nvexaro_process_threads" + x + " 2 1700000003\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nvexaro_thread_cpu_percent{recording=\"2027-01-04 10.00.00\",pid=\"9\","
                        "tid=\"-2\",name=\"x\",thread=\"worker\"} 12.25 1700000003\n"),
              std::string::npos)
        << text;
    // Point 2 is x's second value, with CPU 0 and memory absent: a writer that looked at the CPU
    // figure alone would print this 0.
    EXPECT_EQ(text.find(x + " 0 1700000002.500"), std::string::npos) << "absent there:\n" << text;
    EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
}

// Opening this device succeeds and writing to it fails. So short a text can stay in the stream's
// buffer, so the failure must surface before the writer returns, not at the later fclose.
TEST(OpenMetricsWriter, AFailedWriteIsSaid) {
    RECORDING_DATA data;
    data.times_ms = {1700000000000};
    data.processes.push_back(Process(u"a", 1, 0, {1}, {}));
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full)
        GTEST_SKIP() << "no /dev/full to write to";
    EXPECT_FALSE(WriteOpenMetrics(data, "r", full));
    std::fclose(full);
}

} // namespace
