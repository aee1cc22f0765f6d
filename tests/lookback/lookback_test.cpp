// Look-back data against the live monitor: a moment rebuilt from a recording shows what the
// monitor showed at that moment's last tick, in the core and through `vexaro-cli at`; data
// cut short or damaged keeps what came before it.
#include "../agent/scripted_agent.h"
#include "../controller/monitor_fixture.h"
#include "../controller/temp_folder.h"
#include "agent/record_writer.h"
#include "base/utf8.h"
#include "commands.h"
#include "listview/row_text.h"
#include "lookback/reader.h"
#include "lookback/writer.h"
#include "model/process.h"
#include "moment_text.h"
#include "process_table.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

// The model as the table and its figures depend on it; `live_only`: without the processes
// that missed the sample before the newest (a key chunk leaves them out, and the table
// shows none of them).
std::string Describe(const DEVICE& device, bool live_only = false) {
    std::ostringstream out;
    out << "now " << device.GetNow() << " cpus " << device.clock.processors << " memory "
        << int(device.memory_sample_count);
    for (const MEMORY_SAMPLE& sample : device.memory_samples)
        out << ' ' << sample.now << '/' << sample.status.dwMemoryLoad;
    out << " system " << device.system_info.dwNumberOfProcessors;
    if (!live_only)
        out << " threads " << device.thread_count;
    out << '\n';
    for (int p = 0; p < device.GetProcessCount(false); ++p) {
        const PROCESS& process = *device.GetProcess(p);
        if (live_only && device.memory_sample_count == 2 &&
            process.GetLastSampleTime() < device.memory_samples[1].now)
            continue;
        out << "process " << process.GetProcessId() << ' ' << EncodeUtf8Text(process.GetName())
            << ' ' << int(process.sample_count);
        for (int s = 0; s < 3; ++s)
            out << ' ' << process.sample_times[s] << '/' << process.samples[s].memory;
        out << '\n';
        for (int t = 0; t < process.threads.GetCount(); ++t) {
            const THREAD& thread = *process.threads.GetThread(t);
            out << " thread " << thread.GetThreadId() << ' ' << EncodeUtf8Text(thread.name) << ' '
                << int(thread.suspended) << ' ' << int(thread.sample_count);
            for (int s = 0; s < 3; ++s)
                out << ' ' << thread.sample_times[s] << '/' << thread.samples[s].cpu_time << '/'
                    << thread.samples[s].priority;
            out << '\n';
        }
    }
    return out.str();
}

struct SHOWN {
    std::string table; // the CLI's text of the rows and the status labels
    std::string model;
};

SHOWN Shown(const MONITOR& monitor, const STATUS_TEXTS& texts, const DEVICE& device) {
    return {ProcessTableText(monitor, texts, 0), Describe(device)};
}

std::string Without(const std::string& text, std::size_t lines) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines && at != std::string::npos; ++i)
        at = text.find('\n', at) + 1;
    return at == std::string::npos ? "" : text.substr(at);
}

// A live monitor connected over a socket pair, recording into its own folder, showing
// thread rows sorted by CPU, highest first.
class LiveRecording : public MONITOR_RIG {
public:
    LiveRecording() : previous(fs::current_path()) {
        fs::current_path(folder.path);
        monitor.SetRecording(true);
        monitor.ShowThreadRows(true);
        monitor.SetSortMode(3);
        HandOver();
        RecordWriter version;
        version.VersionInfo(PROTOCOL_VERSION, MakeSystemInfo(2));
        Send(version);
    }
    ~LiveRecording() { fs::current_path(previous); }

    // One tick of the monitor; what it shows is kept as its moment's, the last tick of a
    // device time winning.
    void Tick(const RecordWriter& records) {
        if (!records.Bytes().empty())
            Send(records);
        monitor.PollDevices();
        DEVICE* device = monitor.GetDevice(0);
        ASSERT_NE(device, nullptr);
        shown[device->GetNow()] = Shown(monitor, view.last_texts, *device);
    }
    THREAD* Thread(std::uint32_t pid, std::uint32_t tid) {
        PROCESS* process = monitor.GetDevice(0)->FindProcess(pid);
        return process ? process->threads.Find(tid) : nullptr;
    }
    fs::path Folder() const {
        for (const auto& entry : fs::directory_iterator(folder.path / "logs"))
            return entry.path();
        return {};
    }

    TEMP_FOLDER folder;
    fs::path previous;
    std::map<std::uint64_t, SHOWN> shown;
};

RecordWriter Memory(std::uint64_t step) {
    RecordWriter records;
    const MEMORY_SAMPLE memory[] = {MakeMemorySample(kStart + step * kSecond, 40 + step)};
    records.MemorySamples(memory);
    return records;
}

// tarvik.exe 50 (threads 51 busy, 52 idle) throughout; old.exe 70 until step 3, then
// new.exe, another program under pid 70 with a thread 71 of its own; app.exe 60 until
// step 3, restarted as 80 from step 4; thread 52's priority from 2 to 5 at step 5.
void AddObjects(RecordWriter& records, std::uint64_t step) {
    std::vector<PROCESS_ENTRY> processes = {MakeProcessEntry(50, 1000 + 10 * step, u"tarvik.exe")};
    std::vector<THREAD_ENTRY> threads = {
        MakeThreadEntry(51, 50, step * 40 * kPercent, 1),
        MakeThreadEntry(52, 50, step * kPercent / 2, step >= 5 ? 5 : 2)};
    if (step <= 3) {
        processes.push_back(MakeProcessEntry(60, 2000, u"app.exe"));
        processes.push_back(MakeProcessEntry(70, 3000 - step, u"old.exe"));
        threads.push_back(MakeThreadEntry(61, 60, step * 30 * kPercent, 3));
        threads.push_back(MakeThreadEntry(71, 70, step * 5 * kPercent, 4));
    } else {
        processes.push_back(MakeProcessEntry(80, 2100, u"app.exe"));
        processes.push_back(MakeProcessEntry(70, 500, u"new.exe"));
        threads.push_back(MakeThreadEntry(81, 80, (step - 4) * 20 * kPercent, 3));
        threads.push_back(MakeThreadEntry(71, 70, (step - 4) * 10 * kPercent, 6));
    }
    records.ProcessSamples(processes);
    records.ThreadSamples(threads);
}

TEST(LookbackTest, AMomentShowsWhatTheLiveMonitorShowedAtItsLastTick) {
    LiveRecording live;
    for (std::uint64_t step = 0; step < 8; ++step) {
        RecordWriter records = Memory(step);
        if (step == 5) {
            // A sample over two ticks: the moment is the second tick's.
            live.Tick(records);
            records.Clear();
        }
        AddObjects(records, step);
        if (step == 3) {
            const THREAD_NAME_ENTRY names[] = {MakeThreadNameEntry(51, u"worker")};
            records.ThreadNames(names);
        }
        live.Tick(records);
        if (step == 2)
            live.Tick(RecordWriter()); // a tick with nothing new
        if (step == 6)
            live.monitor.GetDevice(0)->SuspendThread(live.Thread(50, 51));
        if (step == 7) {
            // Suspended between two ticks of the same sample.
            live.monitor.GetDevice(0)->SuspendThread(live.Thread(50, 52));
            live.Tick(RecordWriter());
        }
    }
    live.monitor.Disconnect();
    ASSERT_EQ(live.shown.size(), 8u);
    const auto step = [&](std::size_t n) { return std::next(live.shown.begin(), n)->second.model; };
    EXPECT_NE(step(3).find("process 70 old.exe"), std::string::npos) << step(3);
    EXPECT_NE(step(4).find("process 70 new.exe 1 "), std::string::npos) << step(4);
    EXPECT_EQ(step(4).find("old.exe"), std::string::npos) << step(4);
    EXPECT_NE(live.shown.rbegin()->second.model.find(" thread 52  1 "), std::string::npos)
        << live.shown.rbegin()->second.model;

    std::string error;
    const std::unique_ptr<MOMENTS> moments = OpenMoments(live.Folder().u16string(), error);
    ASSERT_TRUE(moments) << error;
    EXPECT_EQ(moments->Damage(), "");
    ASSERT_EQ(moments->Count(), live.shown.size());
    std::size_t i = 0;
    for (const auto& [time, shown] : live.shown) {
        EXPECT_EQ(moments->TimeAt(i), time);
        EXPECT_EQ(moments->IndexAt(time), i);
        EXPECT_EQ(moments->IndexAt(time + kSecond / 2), i) << "between samples";
        DEVICE* device = moments->Load(i, error);
        ASSERT_NE(device, nullptr) << error;
        FAKE_VIEW view;
        MONITOR monitor(view);
        monitor.ShowThreadRows(true);
        monitor.SetSortMode(3);
        monitor.ShowMoment(device);
        EXPECT_EQ(Describe(*device), shown.model) << "sample " << i;
        EXPECT_EQ(ProcessTableText(monitor, view.last_texts, 0), shown.table) << "sample " << i;
        monitor.CloseDevice();
        device->Release();

        // The same through the command line, at the sample's device time.
        CLI_OPTIONS options;
        options.folders = {live.Folder().string(), MomentTimeText(time)};
        options.threads = true;
        options.sort_mode = 3;
        testing::internal::CaptureStdout();
        const int status = RunAt(options);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(printed.rfind("at " + MomentTimeText(time) + " (sample " + std::to_string(i + 1) +
                                    " of 8)\n",
                                0),
                  0u)
            << printed;
        EXPECT_EQ(Without(printed, 1), shown.table) << "sample " << i;
        ++i;
    }
}

// A socketless device fed sample by sample, as a capture replay feeds one.
class FedDevice {
public:
    FedDevice() : device(DEVICE::Create(nullptr, 0, 0)) {
        RecordWriter records;
        records.VersionInfo(PROTOCOL_VERSION, MakeSystemInfo(4));
        Feed(records);
    }
    ~FedDevice() { device->Release(); }

    void Feed(const RecordWriter& records) {
        ScriptedAgent agent(records.Bytes());
        agent.Attach(device);
        ReceiveAll(device, agent);
    }
    // `processes` processes of three threads; every 7th step one of them ends and a new
    // one takes its name; a thread's priority changes now and then. In a crash loop, one
    // more restarts under a new id every step, and the 6th process is missing from the
    // samples 290 to 309 (over a key chunk's start).
    void Step(std::uint64_t step, int processes = 20, bool crash_loop = false) {
        RecordWriter records = Memory(step);
        std::vector<PROCESS_ENTRY> entries;
        std::vector<THREAD_ENTRY> threads;
        if (crash_loop) {
            const auto pid = static_cast<std::uint32_t>(100'000 + step);
            entries.push_back(MakeProcessEntry(pid, 8192, u"crashy"));
            for (std::uint32_t t = 0; t < 2; ++t)
                threads.push_back(MakeThreadEntry(pid * 10 + t, pid, kPercent, 8));
        }
        for (int p = 0; p < processes; ++p) {
            if (crash_loop && p == 5 && step >= 290 && step < 310)
                continue;
            const std::uint32_t pid =
                static_cast<std::uint32_t>(1000 + p * 100) + (p == 3 ? std::uint32_t(step / 7) : 0);
            entries.push_back(
                MakeProcessEntry(pid, 4096u * std::uint32_t(p + step % 5),
                                 u"proc" + std::u16string(1, static_cast<char16_t>(u'a' + p))));
            for (std::uint32_t t = 0; t < 3; ++t)
                threads.push_back(MakeThreadEntry(pid * 10 + t, pid, step * (t + 1) * kPercent,
                                                  (step / 50 + t) % 3 == 0 ? 8 : 7));
        }
        records.ProcessSamples(entries);
        records.ThreadSamples(threads);
        Feed(records);
    }

    DEVICE* device;
};

// Written in memory over `steps` samples; the model after each sample kept.
struct WRITTEN {
    std::string bytes;
    std::vector<std::string> models;
};

WRITTEN WriteSteps(std::uint64_t steps, bool crash_loop = false,
                   std::vector<std::uint64_t>* visits = nullptr) {
    FedDevice fed;
    LOOKBACK_WRITER writer;
    writer.OpenInMemory();
    WRITTEN written;
    for (std::uint64_t step = 0; step < steps; ++step) {
        fed.Step(step, 20, crash_loop);
        EXPECT_TRUE(writer.TickTakingNotes(*fed.device));
        written.models.push_back(Describe(*fed.device, true));
        if (visits)
            visits->push_back(writer.Visits());
    }
    EXPECT_TRUE(writer.Close());
    written.bytes = writer.Bytes();
    return written;
}

// Offsets of the chunks in look-back bytes.
std::vector<std::size_t> ChunkOffsets(const std::string& bytes) {
    std::vector<std::size_t> offsets;
    for (std::size_t at = lookback::kFileHeaderSize;
         at + lookback::kChunkHeaderSize <= bytes.size();) {
        offsets.push_back(at);
        const auto* header = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
        at += lookback::kChunkHeaderSize +
              lookback::MomentBytes(
                  ReadU32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 8)) *
                  std::size_t(ReadU32(header + 8)) +
              ReadU32(header + 12);
    }
    return offsets;
}

TEST(LookbackTest, MomentsAcrossChunksAndKeyChunksAreTheDeviceAsItStood) {
    const WRITTEN written = WriteSteps(700);
    std::string error;
    const auto moments = OpenLookbackBytes(written.bytes, error);
    ASSERT_TRUE(moments) << error;
    ASSERT_EQ(moments->Count(), 700u);
    EXPECT_EQ(ChunkOffsets(written.bytes).size(), 70u) << "10 s of 1 s samples a chunk";
    // Both ends, both sides of chunk and key chunk boundaries, and backwards.
    for (std::size_t i : {0, 1, 9, 10, 11, 299, 300, 301, 355, 599, 600, 699, 350, 5, 650, 649}) {
        DEVICE* device = moments->Load(i, error);
        ASSERT_NE(device, nullptr) << error;
        EXPECT_EQ(Describe(*device, true), written.models[i]) << "sample " << i;
        device->Release();
    }
}

// A process restarting under a new id every sample: each tick compares the live objects,
// not every one ever seen, and each key chunk lists the live processes only, so that
// the data grows with the time recorded. The ended ones show while they lived and not
// after; one missing from the samples over a key chunk's start comes back whole.
TEST(LookbackTest, ACrashLoopCostsEachTickAndKeyChunkItsLiveObjectsOnly) {
    std::vector<std::uint64_t> visits;
    const WRITTEN written = WriteSteps(1800, true, &visits);
    std::string error;
    const auto moments = OpenLookbackBytes(written.bytes, error);
    ASSERT_TRUE(moments) << error;
    ASSERT_EQ(moments->Count(), 1800u);
    for (std::size_t i : {0, 1, 289, 290, 299, 300, 301, 309, 310, 311, 899, 900, 1799, 600}) {
        DEVICE* device = moments->Load(i, error);
        ASSERT_NE(device, nullptr) << error;
        EXPECT_EQ(Describe(*device, true), written.models[i]) << "sample " << i;
        // The instance of sample 250 was live then only.
        const PROCESS* early = device->FindProcess(100'250);
        EXPECT_EQ(early && early->GetLastSampleTime() >= device->GetNow(), i == 250)
            << "sample " << i;
        device->Release();
    }
    // 20 processes of 3 threads, and the crash loop's newest two instances of 2 threads.
    const std::uint64_t late = visits[1799] - visits[1798];
    EXPECT_LE(late, 100u) << "objects compared by the last tick";
    EXPECT_LE(late, visits[100] - visits[99] + 10);
    // Bytes of the first and the second 900 samples, key chunks included.
    const std::vector<std::size_t> offsets = ChunkOffsets(written.bytes);
    ASSERT_EQ(offsets.size(), 180u);
    const std::size_t first = offsets[90] - offsets[0];
    const std::size_t second = written.bytes.size() - offsets[90];
    EXPECT_LE(second, first + first / 10) << first << " then " << second;
}

TEST(LookbackTest, DamagedOrCutDataKeepsTheMomentsBeforeIt) {
    const WRITTEN written = WriteSteps(40);
    const std::vector<std::size_t> chunks = ChunkOffsets(written.bytes);
    ASSERT_EQ(chunks.size(), 4u);
    struct CASE {
        const char* name;
        std::string bytes;
        std::size_t count;      // moments indexed
        std::size_t loadable;   // the first moments that still load
        const char* damage;     // in Damage()
        const char* load_error; // of the first moment that does not load
    };
    std::string cut = written.bytes.substr(0, chunks[3] + 40);
    std::string flipped_data = written.bytes;
    flipped_data[chunks[2] + lookback::kChunkHeaderSize + 16 * 10 + 20] ^= 0x40;
    std::string flipped_header = written.bytes;
    flipped_header[chunks[2] + 12] ^= 0x01;
    std::string torn_header = written.bytes.substr(0, chunks[3] + 5);
    const CASE cases[] = {
        {"whole", written.bytes, 40, 40, "", ""},
        {"cut inside the last chunk", cut, 30, 30, "the last chunk is incomplete", ""},
        {"cut inside a chunk header", torn_header, 30, 30, "the last chunk is incomplete", ""},
        {"compressed bytes changed", flipped_data, 40, 20, "", "is damaged"},
        {"a chunk header changed", flipped_header, 20, 20, "is damaged: its header", ""},
    };
    for (const CASE& c : cases) {
        std::string error;
        const auto moments = OpenLookbackBytes(c.bytes, error);
        ASSERT_TRUE(moments) << c.name << ": " << error;
        EXPECT_EQ(moments->Count(), c.count) << c.name;
        EXPECT_NE(moments->Damage().find(c.damage), std::string::npos)
            << c.name << ": " << moments->Damage();
        if (*c.damage == 0) {
            EXPECT_EQ(moments->Damage(), "") << c.name;
        }
        for (std::size_t i = 0; i < moments->Count(); ++i) {
            DEVICE* device = moments->Load(i, error);
            if (i < c.loadable) {
                ASSERT_NE(device, nullptr) << c.name << " " << i << ": " << error;
                EXPECT_EQ(Describe(*device, true), written.models[i]) << c.name << " " << i;
                device->Release();
            } else {
                EXPECT_EQ(device, nullptr) << c.name << " " << i;
                EXPECT_NE(error.find(c.load_error), std::string::npos) << c.name << ": " << error;
            }
        }
    }
}

// The device's clock set back twice: its samples' times rise in three stretches (0-7 s,
// 3-9 s, 1-2 s), as the device takes each step as a sample with no interval. A time
// that several hold goes to the latest of them, and `at` says so; #N names a sample.
TEST(LookbackTest, ATimeTheClockPassedTwiceIsTheLatestStretchs) {
    FedDevice fed;
    LOOKBACK_WRITER writer;
    writer.OpenInMemory();
    std::vector<std::uint64_t> steps;
    for (std::uint64_t s = 0; s <= 7; ++s)
        steps.push_back(s);
    for (std::uint64_t s = 3; s <= 9; ++s)
        steps.push_back(s);
    steps.push_back(1);
    steps.push_back(2);
    std::vector<std::string> models;
    // With a crash loop: an instance that ended before a step back must stay ended after it.
    for (std::uint64_t step : steps) {
        fed.Step(step, 20, true);
        ASSERT_TRUE(writer.TickTakingNotes(*fed.device));
        models.push_back(Describe(*fed.device, true));
    }
    ASSERT_TRUE(writer.Close());
    std::string error;
    const auto moments = OpenLookbackBytes(writer.Bytes(), error);
    ASSERT_TRUE(moments) << error;
    ASSERT_EQ(moments->Count(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        DEVICE* device = moments->Load(i, error);
        ASSERT_NE(device, nullptr) << error;
        EXPECT_EQ(Describe(*device, true), models[i]) << "sample " << i;
        device->Release();
    }
    const struct {
        std::uint64_t tenths; // of a second after the first sample
        std::size_t index;
        std::size_t stretches;
    } cases[] = {
        {25, 2, 1},   // the first stretch only
        {50, 10, 2},  // the first and second: the second's
        {75, 12, 1},  // past the first's end, within the second
        {15, 15, 2},  // the first and third: the third's
        {95, 14, 0},  // none: the greatest time before it, the second's 9 s
        {200, 14, 0}, // after all
    };
    for (const auto& c : cases) {
        const std::uint64_t time = kStart + c.tenths * kSecond / 10;
        EXPECT_EQ(moments->IndexAt(time), c.index) << c.tenths;
        EXPECT_EQ(moments->Stretches(time), c.stretches) << c.tenths;
    }
    EXPECT_EQ(moments->IndexAt(kStart - 1), 0u);

    TEMP_FOLDER folder;
    {
        std::ofstream file(folder.path / "lookback.vxl", std::ios::binary);
        file << writer.Bytes();
    }
    const struct {
        std::string when;
        int status;
        std::string first_line;
        std::string said;
    } runs[] = {
        {MomentTimeText(kStart + 5 * kSecond), 0, "(sample 11 of 17)", "occurs in 2 stretches"},
        {MomentTimeText(kStart + 8 * kSecond), 0, "(sample 14 of 17)", ""},
        {"#4", 0, "(sample 4 of 17)", ""},
        {"#18", 2, "", "holds samples #1 to #17"},
        {"#0", 2, "", "holds samples #1 to #17"},
        {MomentTimeText(kStart + 10 * kSecond), 2, "", "is outside the recording"},
    };
    for (const auto& run : runs) {
        CLI_OPTIONS options;
        options.folders = {folder.path.string(), run.when};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = RunAt(options);
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, run.status) << run.when << said;
        EXPECT_NE(printed.substr(0, printed.find('\n')).find(run.first_line), std::string::npos)
            << run.when << printed;
        if (run.said.empty())
            EXPECT_EQ(said.find("note:"), std::string::npos) << run.when << said;
        else
            EXPECT_NE(said.find(run.said), std::string::npos) << run.when << said;
    }
}

// `bytes` as version 1 wrote them: the chunks without their moments' figures.
std::string AsVersion1(const std::string& bytes) {
    std::string out = bytes.substr(0, lookback::kFileHeaderSize);
    WriteU32(reinterpret_cast<std::uint8_t*>(out.data()) + 8, 1);
    for (std::size_t at : ChunkOffsets(bytes)) {
        const auto* header = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
        const std::size_t moments = ReadU32(header + 8);
        std::string chunk = bytes.substr(at, lookback::kChunkHeaderSize + 8 * moments);
        auto* written = reinterpret_cast<std::uint8_t*>(chunk.data());
        WriteU32(written + 24,
                 lookback::HeaderCheck(written, written + lookback::kChunkHeaderSize, 8 * moments));
        chunk += bytes.substr(at + lookback::kChunkHeaderSize + 16 * moments, ReadU32(header + 12));
        out += chunk;
    }
    return out;
}

// Version 2 keeps each moment's overall figures beside its time, so the window's curves
// need not rebuild the moments; version 1 data, as recordings on disk hold it, reads the
// same without them.
TEST(LookbackTest, MomentsCarryTheirFiguresAndVersion1DataStillReads) {
    const WRITTEN written = WriteSteps(350, true);
    std::string error;
    const auto moments = OpenLookbackBytes(written.bytes, error);
    ASSERT_TRUE(moments) << error;
    const auto old = OpenLookbackBytes(AsVersion1(written.bytes), error);
    ASSERT_TRUE(old) << error;
    ASSERT_EQ(old->Count(), 350u);
    EXPECT_EQ(old->Damage(), "");
    for (std::size_t i : {0, 1, 150, 299, 300, 349}) {
        DEVICE* device = moments->Load(i, error);
        ASSERT_NE(device, nullptr) << error;
        float cpu = -1;
        std::uint32_t memory = 0;
        ASSERT_TRUE(moments->Figures(i, cpu, memory));
        EXPECT_EQ(cpu, MONITOR::PresentCpu(device)) << "sample " << i;
        EXPECT_EQ(memory, device->GetMemoryStatus()->dwMemoryLoad) << "sample " << i;
        device->Release();
        DEVICE* from_old = old->Load(i, error);
        ASSERT_NE(from_old, nullptr) << error;
        EXPECT_EQ(Describe(*from_old, true), written.models[i]) << "sample " << i;
        EXPECT_FALSE(old->Figures(i, cpu, memory));
        from_old->Release();
    }
}

TEST(LookbackTest, OtherDataAndOtherVersionsAreRefusedInWords) {
    const WRITTEN written = WriteSteps(3);
    std::string other_version = written.bytes;
    other_version[8] = 3;
    std::string no_version = written.bytes;
    no_version[8] = 0;
    struct CASE {
        std::string bytes;
        const char* error;
    } cases[] = {
        {"", "not look-back data"},
        {"VXLOOKB", "not look-back data"},
        {"TimeStamp\tMemory%\tCPU%\r\n", "not look-back data"},
        {other_version, "look-back data of version 3; this program reads versions 1 to 2 only"},
        {no_version, "look-back data of version 0; this program reads versions 1 to 2 only"},
    };
    for (const CASE& c : cases) {
        std::string error;
        EXPECT_FALSE(OpenLookbackBytes(c.bytes, error)) << c.error;
        EXPECT_EQ(error.find(c.error), 0u) << error;
    }
}

// A writer of a recording folder's look-back file, and the device it writes.
struct FolderWriter {
    FolderWriter() {
        STRING path;
        path.Assign((folder.path.u16string() + u"/").c_str());
        opened = writer.Open(path);
    }
    TEMP_FOLDER folder;
    FedDevice fed;
    LOOKBACK_WRITER writer;
    bool opened = false;
};

TEST(LookbackTest, AGrowingFileIsReadUpToItsLastWholeChunk) {
    FolderWriter written;
    ASSERT_TRUE(written.opened);
    auto& [folder, fed, writer, opened] = written;
    for (std::uint64_t step = 0; step < 15; ++step) {
        fed.Step(step);
        writer.Tick(*fed.device);
    }
    std::string error;
    const auto moments = OpenMoments(folder.path.u16string(), error);
    ASSERT_TRUE(moments) << error;
    EXPECT_EQ(moments->Count(), 10u) << "the first chunk is out, the second still open";
    for (std::uint64_t step = 15; step < 25; ++step) {
        fed.Step(step);
        writer.Tick(*fed.device);
    }
    // Half a chunk more, as a reader may find it while the writer is at work.
    const fs::path file = folder.path / lookback::kFileName;
    const std::string bytes = ReadBytes(file);
    const auto size = fs::file_size(file);
    std::ofstream(file, std::ios::app | std::ios::binary)
        << bytes.substr(lookback::kFileHeaderSize, 30);
    EXPECT_TRUE(moments->Refresh(error)) << error;
    EXPECT_EQ(moments->Count(), 20u);
    EXPECT_NE(moments->Damage().find("incomplete"), std::string::npos);
    DEVICE* device = moments->Load(19, error);
    ASSERT_NE(device, nullptr) << error;
    EXPECT_EQ(device->GetNow(), kStart + 19 * kSecond);
    device->Release();
    fs::resize_file(file, size);
    writer.Close();
    EXPECT_TRUE(moments->Refresh(error)) << error;
    EXPECT_EQ(moments->Count(), 25u);
    EXPECT_EQ(moments->Damage(), "");
}

// Writes past `bytes` fail (as on a full disk) while it lives.
struct FILE_SIZE_LIMIT {
    explicit FILE_SIZE_LIMIT(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        const rlimit limit{bytes, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FILE_SIZE_LIMIT() { setrlimit(RLIMIT_FSIZE, &old); }
    rlimit old{};
};

// A reader in the writer's own process (the window looking back into its session) sees
// the moments not written yet too, the newest as the last tick left it, and the file
// alone keeps its whole chunks: a recording killed loses at most the open chunk.
TEST(LookbackTest, AFollowedWriterShowsItsNewestMomentsBeforeTheyAreWritten) {
    FolderWriter written;
    ASSERT_TRUE(written.opened);
    auto& [folder, fed, writer, opened] = written;
    std::string error;
    std::unique_ptr<MOMENTS> moments;
    std::vector<std::string> models;
    for (std::uint64_t step = 0; step < 320; ++step) {
        fed.Step(step, 20, true);
        ASSERT_TRUE(writer.TickTakingNotes(*fed.device));
        models.push_back(Describe(*fed.device, true));
        if (step == 3) {
            moments = OpenMoments(folder.path.u16string(), error);
            ASSERT_TRUE(moments) << error;
            EXPECT_EQ(moments->Count(), 0u) << "no chunk is out yet";
            moments->Follow(&writer);
        }
        // Within the first chunk, on a chunk's last and first moment, and the key chunk's.
        if (step == 3 || step == 9 || step == 10 || step == 17 || step == 300 || step == 319) {
            ASSERT_TRUE(moments->Refresh(error)) << error;
            ASSERT_EQ(moments->Count(), step + 1) << step;
            for (std::size_t i : {std::size_t(step), std::size_t(step / 2), std::size_t(0)}) {
                DEVICE* device = moments->Load(i, error);
                ASSERT_NE(device, nullptr) << error;
                EXPECT_EQ(Describe(*device, true), models[i]) << "sample " << i << " at " << step;
                device->Release();
            }
        }
    }
    const auto from_file = OpenMoments(folder.path.u16string(), error);
    ASSERT_TRUE(from_file) << error;
    EXPECT_EQ(from_file->Count(), 310u) << "the open chunk is not in the file";
    ASSERT_TRUE(writer.Close());
    ASSERT_TRUE(moments->Refresh(error)) << error;
    EXPECT_EQ(moments->Count(), 320u);
    DEVICE* device = moments->Load(319, error);
    ASSERT_NE(device, nullptr) << error;
    EXPECT_EQ(Describe(*device, true), models[319]);
    device->Release();
}

TEST(LookbackTest, AFullDiskFailsTheWriterAndKeepsTheChunksWritten) {
    FolderWriter written;
    ASSERT_TRUE(written.opened);
    auto& [folder, fed, writer, opened] = written;
    for (std::uint64_t step = 0; step < 15; ++step) {
        fed.Step(step);
        ASSERT_TRUE(writer.Tick(*fed.device));
    }
    const fs::path file = folder.path / lookback::kFileName;
    const auto size = fs::file_size(file);
    bool failed = false;
    {
        FILE_SIZE_LIMIT full(size + 100); // room for a part of the next chunk only
        for (std::uint64_t step = 15; step < 30 && !failed; ++step) {
            fed.Step(step);
            failed = !writer.Tick(*fed.device);
        }
    }
    EXPECT_TRUE(failed) << "told at the tick whose chunk could not be written";
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(fs::file_size(file), size) << "the part written is cut off again";
    fed.Step(30);
    EXPECT_FALSE(writer.Tick(*fed.device)) << "nothing more is written";
    EXPECT_FALSE(writer.Close());
    std::string error;
    const auto moments = OpenMoments(folder.path.u16string(), error);
    ASSERT_TRUE(moments) << error;
    EXPECT_EQ(moments->Count(), 10u);
    EXPECT_EQ(moments->Damage(), "");
    DEVICE* device = moments->Load(9, error);
    ASSERT_NE(device, nullptr) << error;
    device->Release();
}

} // namespace
