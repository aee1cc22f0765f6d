#pragma once
// Shared by the recording and report tests: a scratch current directory, an owner that
// keeps what it was told, a scriptable socketless device and file readers.
#include "agent/device.h"
#include "agent/record_writer.h"
#include "base/filesystem.h"
#include "base/filetime.h"
#include "base/string16.h"
#include "controller/config_file.h"
#include "model/process.h"
#include "recording/data_que.h"
#include "recording/history_owner.h"
#include "report/recording_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <unistd.h>
#include <vector>

namespace recording_test {

namespace fs = std::filesystem;

// Makes a fresh directory the current one for the life of the object.
class SCRATCH_DIRECTORY {
public:
    // create_directory reports false for a name that exists, so a name is never shared.
    SCRATCH_DIRECTORY() : previous(fs::current_path()) {
        std::random_device seed;
        do {
            path = fs::temp_directory_path() / ("vexaro-rec-" + std::to_string(seed()));
        } while (!fs::create_directory(path));
        fs::current_path(path);
    }
    ~SCRATCH_DIRECTORY() {
        fs::current_path(previous);
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path, ignored);
    }
    fs::path path;

private:
    fs::path previous;
};

// The platform's path separator, as the recorder writes it.
inline std::string Separator() {
    return std::string(1, static_cast<char>(kPathSeparator));
}

inline STRING Text(const std::u16string& text) {
    STRING s;
    s.Assign(text.c_str(), static_cast<std::int32_t>(text.size()));
    return s;
}

inline std::u16string Units(const STRING& s) {
    return s.GetText() ? std::u16string(s.GetText(), static_cast<std::size_t>(s.GetLength()))
                       : std::u16string();
}

inline std::string Narrow(const STRING& s) {
    std::string out;
    for (char16_t c : Units(s))
        out.push_back(static_cast<char>(c));
    return out;
}

inline std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::u16string ReadUtf16(const fs::path& file) {
    const std::string bytes = ReadBytes(file);
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return units;
}

inline void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> FileNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline int OpenDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

#ifdef _WIN32
// Windows has no descriptor limit to lower; the tests that need one skip there.
class DESCRIPTOR_LIMIT {
public:
    explicit DESCRIPTOR_LIMIT(int) {}
    bool ok = false;
};
#else
// Lowers the soft limit of open descriptors for its lifetime.
class DESCRIPTOR_LIMIT {
public:
    explicit DESCRIPTOR_LIMIT(rlim_t limit) {
        ok = getrlimit(RLIMIT_NOFILE, &saved) == 0;
        rlimit low = saved;
        low.rlim_cur = limit;
        ok = ok && setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~DESCRIPTOR_LIMIT() { setrlimit(RLIMIT_NOFILE, &saved); }
    bool ok = false;

private:
    rlimit saved{};
};
#endif

// Sets the bytes of queue text held in memory for its lifetime: 0 sends every item of a
// queue's text to its file at once.
class HELD_BUDGET {
public:
    explicit HELD_BUDGET(std::size_t bytes) { DATA_QUE::SetHeldBudget(bytes); }
    ~HELD_BUDGET() { DATA_QUE::SetHeldBudget(DATA_QUE::kHeldBudget); }
};

// Progress that forwards into a trace the test keeps after the work is done.
class SHARED_PROGRESS : public PROGRESS {
public:
    explicit SHARED_PROGRESS(PROGRESS_TRACE& trace) : trace(trace) {}
    void SetText(const STRING& text) override { trace.SetText(text); }
    void SetPosition(int percent) override { trace.SetPosition(percent); }
    void PumpOneEvent() override { trace.PumpOneEvent(); }
    bool IsCancelled() const override { return trace.IsCancelled(); }

private:
    PROGRESS_TRACE& trace;
};

// Every progress display it opens is kept as a trace: traces[0] is the first one.
class TEST_OWNER : public HISTORY_OWNER {
public:
    std::unique_ptr<PROGRESS> OpenProgress() override {
        if (!can_show_progress)
            return nullptr;
        const std::size_t n = traces.size();
        traces.push_back(std::make_unique<PROGRESS_TRACE>(n < cancel_at.size() ? cancel_at[n] : 0));
        return std::make_unique<SHARED_PROGRESS>(*traces.back());
    }
    void ShowError(const STRING& text) override { errors.push_back(Narrow(text)); }
    bool FinishRecording(const CLOSED_RECORDING& recording) override {
        return WriteRecordingReport(recording, this, ConfiguredRedCpu());
    }

    // cancel_at[n]: the pump of the n-th progress display that cancels (0: none).
    std::vector<int> cancel_at;
    bool can_show_progress = true;
    std::vector<std::unique_ptr<PROGRESS_TRACE>> traces;
    std::vector<std::string> errors;
};

inline HISTORY_OWNER* Reporter() {
    static QUIET_REPORT_OWNER owner;
    return &owner;
}

inline SYSTEMTIME Calendar(int year, int month, int day, int hour, int minute, int second,
                           int millisecond) {
    SYSTEMTIME t{};
    t.wYear = static_cast<std::uint16_t>(year);
    t.wMonth = static_cast<std::uint16_t>(month);
    t.wDay = static_cast<std::uint16_t>(day);
    t.wHour = static_cast<std::uint16_t>(hour);
    t.wMinute = static_cast<std::uint16_t>(minute);
    t.wSecond = static_cast<std::uint16_t>(second);
    t.wMilliseconds = static_cast<std::uint16_t>(millisecond);
    return t;
}

// 2011-03-01 09:05:07.042 UTC plus whole seconds.
inline std::uint64_t Stamp(int seconds_later) {
    std::uint64_t base = 0;
    SystemTimeToFileTime(Calendar(2011, 3, 1, 9, 5, 7, 42), &base);
    return base + static_cast<std::uint64_t>(seconds_later) * 10'000'000u;
}

struct THREAD_SAMPLE {
    std::uint32_t pid;
    std::uint32_t tid;
    std::uint64_t cpu_time;
    std::int32_t priority;
};

struct PROCESS_SAMPLE {
    std::uint32_t pid;
    std::u16string name;
    std::uint32_t memory = 4096;
};

// One agent sample as the device decodes it: memory, processes, threads.
struct TICK {
    std::uint64_t now;
    std::uint32_t memory_load;
    std::vector<PROCESS_SAMPLE> processes;
    std::vector<THREAD_SAMPLE> threads;
};

struct DEVICE_RELEASE {
    void operator()(DEVICE* device) const { device->Release(); }
};
using DEVICE_PTR = std::unique_ptr<DEVICE, DEVICE_RELEASE>;

inline DEVICE_PTR MakeDevice(std::uint32_t processors = 1) {
    DEVICE_PTR device(DEVICE::Create(u"", 0, 0));
    device->SetSystemInfo(MakeSystemInfo(processors));
    return device;
}

inline void Apply(DEVICE& device, const TICK& tick) {
    device.AddMemorySample(MakeMemorySample(tick.now, tick.memory_load));
    const std::uint64_t now = device.GetNow();
    for (const PROCESS_SAMPLE& p : tick.processes)
        device.processes.UpdateProcess(MakeProcessEntry(p.pid, p.memory, p.name), now,
                                       &device.clock);
    for (const THREAD_SAMPLE& t : tick.threads)
        device.processes.UpdateThread(MakeThreadEntry(t.tid, t.pid, t.cpu_time, t.priority), now);
}

// The capture file bytes of these ticks: a skipped block, version, thread names, steps.
inline std::string CaptureBytes(const std::vector<TICK>& ticks, std::uint32_t version = 200,
                                const std::vector<THREAD_NAME_ENTRY>& names = {},
                                std::uint32_t processors = 1) {
    std::string bytes;
    auto block = [&bytes](const RecordWriter& writer) {
        const auto& record = writer.Bytes();
        const auto length = static_cast<std::uint32_t>(record.size());
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>(length >> (8 * i)));
        bytes.append(record.begin(), record.end());
    };
    RecordWriter writer;
    writer.AgentSettings(100, 1000, 1);
    block(writer);
    writer.Clear();
    writer.VersionInfo(version, MakeSystemInfo(processors));
    block(writer);
    writer.Clear();
    writer.ThreadNames(names);
    block(writer);
    for (const TICK& tick : ticks) {
        writer.Clear();
        const MEMORY_SAMPLE sample = MakeMemorySample(tick.now, tick.memory_load);
        writer.MemorySamples(std::span<const MEMORY_SAMPLE>(&sample, 1));
        block(writer);
        writer.Clear();
        std::vector<PROCESS_ENTRY> processes;
        for (const PROCESS_SAMPLE& p : tick.processes)
            processes.push_back(MakeProcessEntry(p.pid, p.memory, p.name));
        writer.ProcessSamples(processes);
        block(writer);
        writer.Clear();
        std::vector<THREAD_ENTRY> threads;
        for (const THREAD_SAMPLE& t : tick.threads)
            threads.push_back(MakeThreadEntry(t.tid, t.pid, t.cpu_time, t.priority));
        writer.ThreadSamples(threads);
        block(writer);
    }
    return bytes;
}

// Four ticks: "beta" (20) and "alpha" (10) from the start, "gamma" (30) from the third
// tick on, "beta" gone in the fourth. One processor, one second between ticks.
inline std::vector<TICK> ScriptedTicks() {
    const PROCESS_SAMPLE alpha{10, u"alpha"}, beta{20, u"beta"}, gamma{30, u"gamma"};
    return {
        {Stamp(0), 40, {alpha, beta}, {{10, 100, 0, 251}, {20, 200, 0, 3}}},
        {Stamp(1), 41, {alpha, beta}, {{10, 100, 1'000'000, 251}, {20, 200, 5'000'000, 3}}},
        {Stamp(2),
         42,
         {alpha, beta, gamma},
         {{10, 100, 3'000'000, 251}, {20, 200, 7'500'000, 3}, {30, 300, 0, 0}}},
        {Stamp(3), 43, {alpha, gamma}, {{10, 100, 3'500'000, 251}, {30, 300, 1'250'000, 0}}},
    };
}

// Eight ticks in which pid 4 is "alpha" (ticks 0-2), then "beta", another program that got
// the id (3-5), then "alpha" again (6-7); "idle" (7) throughout. Every thread is busy 0.1 s
// a tick; beta has a thread 41 as alpha has, and a thread 42.
inline std::vector<TICK> ReusedPidTicks() {
    std::vector<TICK> ticks;
    for (int t = 0; t < 8; ++t) {
        const std::u16string name = t >= 3 && t < 6 ? u"beta" : u"alpha";
        const auto busy = static_cast<std::uint64_t>(t + 1) * 1'000'000;
        TICK tick{Stamp(t), 40, {{7, u"idle"}, {4, name}}, {{7, 71, busy, 3}, {4, 41, busy, 3}}};
        if (name == u"beta")
            tick.threads.push_back({4, 42, busy, 3});
        ticks.push_back(std::move(tick));
    }
    return ticks;
}

// Apply through the device's own merge of an agent record's entries.
inline void Merge(DEVICE& device, const TICK& tick) {
    device.AddMemorySample(MakeMemorySample(tick.now, tick.memory_load));
    std::vector<PROCESS_ENTRY> processes;
    for (const PROCESS_SAMPLE& p : tick.processes)
        processes.push_back(MakeProcessEntry(p.pid, p.memory, p.name));
    std::vector<THREAD_ENTRY> threads;
    for (const THREAD_SAMPLE& t : tick.threads)
        threads.push_back(MakeThreadEntry(t.tid, t.pid, t.cpu_time, t.priority));
    RecordWriter process_record;
    process_record.ProcessSamples(processes);
    RecordWriter thread_record;
    thread_record.ThreadSamples(threads);
    STRING error;
    EXPECT_EQ(device.MergeProcessEntries(process_record.Bytes().data() + RECORD_HEADER_SIZE,
                                         static_cast<std::int32_t>(processes.size()),
                                         device.GetNow(), error),
              0);
    EXPECT_EQ(device.MergeThreadEntries(thread_record.Bytes().data() + RECORD_HEADER_SIZE,
                                        static_cast<std::int32_t>(threads.size()), device.GetNow(),
                                        error),
              0);
}

} // namespace recording_test
