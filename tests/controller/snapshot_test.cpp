/*
 * Builds small devices in memory, writes each as a snapshot into a temporary folder and compares
 * the bytes read back with the full expected text. Devices come either from MODEL_BUILDER samples
 * or straight from DEVICE::Create and UpdateProcess; the latter are given back with Release at the
 * end of the test. Snapshot() is the shared path from device to bytes, and its CPU argument goes
 * into the header as given, independent of the rows. The last test checks only the file names.
 */
#include "controller/snapshot.h"

#include "../listview/model_builder.h"
#include "base/fileio.h"
#include "temp_folder.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr std::uint64_t kStart = 130'000'000'000'000'000ull;
// A hundredth of a second in the model's time units, so 25 * kPercent of CPU time gained over one
// kSecond reads as 25 %.
constexpr std::uint64_t kPercent = MODEL_BUILDER::kSecond / 100;

// One process with two threads, thread 101 named, 25 % and 10 % over one second.
void BuildOneProcess(MODEL_BUILDER& model) {
    const std::vector<SAMPLED_PROCESS> processes = {{100, u"app.exe", 4096}};
    // The first sample is the zero baseline: loads come from the CPU time gained up to the second
    // one.
    model.Sample(kStart, processes, {{101, 100, 0, 251}, {102, 100, 0, 3}});
    model.Sample(kStart + MODEL_BUILDER::kSecond, processes,
                 {{101, 100, 25 * kPercent, 251}, {102, 100, 10 * kPercent, 3}});
    model.device->SetThreadName(101, u"main");
}

std::string Snapshot(const DEVICE* device, float cpu, bool show_memory) {
    TEMP_FOLDER folder;
    {
        // The inner scope ends the FILEIO before ReadBytes opens the same file.
        FILEIO file;
        EXPECT_TRUE(file.Open(folder.File("s.csv").c_str(), FILEIO_WRITE | FILEIO_CREATE_ALWAYS));
        WriteSnapshot(file, device, cpu, show_memory);
    }
    return ReadBytes(folder.path / "s.csv");
}

// Names from the agent can't split a field or a row, nor reorder the fields after them:
// control characters and bidirectional embeddings, overrides and isolates become spaces.
TEST(Snapshot, ControlCharactersInNamesAreSpaces) {
    MODEL_BUILDER model;
    const std::vector<SAMPLED_PROCESS> processes = {{100, u"a\tb\r\nc\x1b\x7f\x85", 4096}};
    model.Sample(kStart, processes, {{101, 100, 0, 251}});
    model.device->SetThreadName(101, u"m\ta\x9fin\u202e\u2067\u200f");
    // Each replaced character gives one space, so the three after "c" and the one before "(1
    // threads)" make four. U+200F is no embedding, override or isolate and shows as "?" in the
    // narrowed text.
    EXPECT_EQ(Utf16ToNarrow(Snapshot(model.device, 0.0f, false)),
              "Process\tID\tCPU 0.00\tAvg CPU\tMemory 40%\tPriority\r\n"
              "\n"
              "a b  c    (1 threads)\t100\t0.00\t0.00\t-\t-\r\n"
              " a b  c    m a in  ?\t101\t0.00\t0.00\t-\t251\r\n");
}

TEST(Snapshot, BytesOfOneProcessWithTwoThreads) {
    MODEL_BUILDER model;
    BuildOneProcess(model);
    struct CASE {
        const char* name;
        bool show_memory;
        const char* expected;
    };
    const CASE cases[] = {
        {"without memory", false,
         "Process\tID\tCPU 35.00\tAvg CPU\tMemory 40%\tPriority\r\n"
         "\n"
         "app.exe (2 threads)\t100\t35.00\t35.00\t-\t-\r\n"
         " app.exe \t102\t10.00\t10.00\t-\t3\r\n"
         " app.exe main\t101\t25.00\t25.00\t-\t251\r\n"},
        {"with memory", true,
         "Process\tID\tCPU 35.00\tAvg CPU\tMemory 40%\tPriority\r\n"
         "\n"
         "app.exe (2 threads)\t100\t35.00\t35.00\t4096\t-\r\n"
         " app.exe \t102\t10.00\t10.00\t-\t3\r\n"
         " app.exe main\t101\t25.00\t25.00\t-\t251\r\n"},
    };
    for (const CASE& c : cases) {
        const std::string bytes = Snapshot(model.device, 35.0f, c.show_memory);
        EXPECT_EQ(Utf16ToNarrow(bytes), c.expected) << c.name;
        // Two bytes for each character and nothing more, so a byte order mark in front would fail
        // here.
        EXPECT_EQ(bytes.size(), 2 * std::string(c.expected).size()) << c.name;
    }
}

TEST(Snapshot, HeaderWithoutMemorySampleAndProcessWithoutThreads) {
    DEVICE* device = DEVICE::Create(u"", 0, 0);
    // One update only: there is no sample before the newest, so the row shows 0 and not 10.
    device->processes.UpdateProcess(MakeProcessEntry(7, 10, u"idle"), 0, &device->clock);
    EXPECT_EQ(Utf16ToNarrow(Snapshot(device, 0.0f, true)),
              "Process\tID\tCPU 0.00\tAvg CPU\tMemory\tPriority\r\n"
              "\n"
              "idle (0 threads)\t7\t0.00\t0.00\t0\t-\r\n");
    device->Release();
}

TEST(Snapshot, MemoryOf2GiBAndMoreIsUnsigned) {
    // The largest signed 32-bit value, the next one, which would print negative if signed, and the
    // largest unsigned one, which would print as -1.
    for (const std::uint32_t memory : {2147483647u, 2147483648u, 4294967295u}) {
        DEVICE* device = DEVICE::Create(u"", 0, 0);
        // The table's memory is the one of the sample before the newest.
        device->processes.UpdateProcess(MakeProcessEntry(7, memory, u"big"), 1, &device->clock);
        device->processes.UpdateProcess(MakeProcessEntry(7, memory, u"big"), 2, &device->clock);
        EXPECT_EQ(Utf16ToNarrow(Snapshot(device, 0.0f, true)),
                  "Process\tID\tCPU 0.00\tAvg CPU\tMemory\tPriority\r\n"
                  "\n"
                  "big (0 threads)\t7\t0.00\t0.00\t" +
                      std::to_string(memory) + "\t-\r\n")
            << memory;
        device->Release();
    }
}

TEST(Snapshot, NoDeviceWritesNothing) {
    EXPECT_EQ(Snapshot(nullptr, 12.0f, false), "");
}

TEST(Snapshot, FileNamesSortByTime) {
    struct CASE {
        SYSTEMTIME time;
        const char* expected;
    };
    // SYSTEMTIME holds the weekday third, before the day: {2011, 3, 2, 1, ...} is Tuesday, 1
    // March. Zero padding keeps text order equal to time order.
    const CASE cases[] = {
        {{2011, 3, 2, 1, 9, 5, 7, 42}, "snapshot[2011-03-01--09-05-07-042].csv"},
        {{2011, 3, 2, 1, 9, 5, 7, 43}, "snapshot[2011-03-01--09-05-07-043].csv"},
        {{2026, 12, 3, 31, 23, 59, 59, 999}, "snapshot[2026-12-31--23-59-59-999].csv"},
    };
    for (const CASE& c : cases) {
        STRING name;
        SnapshotFileName(c.time, name);
        std::string narrow;
        for (int i = 0; i < name.GetLength(); ++i)
            narrow.push_back(static_cast<char>(name.GetText()[i]));
        EXPECT_EQ(narrow, c.expected);
    }
}

} // namespace
