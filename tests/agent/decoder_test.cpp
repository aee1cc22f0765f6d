/*
 * Feeds scripted byte streams to a DEVICE and checks the model that Receive builds from them. A
 * RecordWriter produces the bytes, a ScriptedAgent attached to the device hands them over in ticks
 * and chunks, and the tests then read the device's fields. The expected results are 1 when no
 * partial record is left, SOCKET_WOULD_BLOCK when one waits for its rest, and -1 when the
 * connection ends. Tests with several cases use a fresh device for each, so that nothing carries
 * over.
 */
#include "agent/device.h"
#include "agent/record_writer.h"
#include "base/string16.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "model/process.h"
#include "scripted_agent.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// An empty STRING may hold a null pointer, from which a u16string cannot be built.
std::u16string Text(const STRING& s) {
    return s.GetText() ? s.GetText() : u"";
}

// Three agent samples of two processes with threads, wrapped in settings, version,
// names and keep-alives: every record type the client decodes.
std::vector<std::uint8_t> Conversation() {
    // The figures grow with the step, so a test can tell which sample it sees: the times are 10,
    // 20 and 30 million, and thread 3001 has used 7,000, 28,000 and 63,000.
    RecordWriter out;
    out.AgentSettings(100, 1000, 0);
    out.VersionInfo(PROTOCOL_VERSION, MakeSystemInfo(2));
    for (std::uint64_t step = 1; step <= 3; ++step) {
        const std::uint64_t now = step * 10'000'000;
        const MEMORY_SAMPLE memory[] = {MakeMemorySample(now, 40 + std::uint32_t(step))};
        const PROCESS_ENTRY processes[] = {MakeProcessEntry(8, 1000 * step, u"tarvik.exe"),
                                           MakeProcessEntry(300, 2000 * step, u"shell.exe")};
        const THREAD_ENTRY threads[] = {MakeThreadEntry(81, 8, step * 1000, 251),
                                        MakeThreadEntry(82, 8, step * 3000, 251),
                                        MakeThreadEntry(3001, 300, step * step * 7000, 130),
                                        MakeThreadEntry(5, 999, 1, 1)}; // no such process
        out.MemorySamples(memory);
        out.ProcessSamples(processes);
        out.ThreadSamples(threads);
        if (step == 1) {
            // Thread 1234 appears in no sample, so its name has nothing to attach to and must not
            // disturb the rest.
            const THREAD_NAME_ENTRY names[] = {MakeThreadNameEntry(3001, u"ui"),
                                               MakeThreadNameEntry(1234, u"nobody")};
            out.ThreadNames(names);
        }
        out.KeepAlive();
    }
    return out.Bytes();
}

class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override { device = DEVICE::Create(u"", 0, 0); }
    void TearDown() override { device->Release(); }

    // Decodes the whole script on a device of its own and returns the model as text, so two runs
    // can be compared with one string comparison. The text is taken before Release, as the device
    // may be gone afterwards.
    std::string DecodeWith(ScriptedAgent agent) {
        DEVICE* fresh = DEVICE::Create(u"", 0, 0);
        agent.Attach(fresh);
        ReceiveAll(fresh, agent);
        std::string model = DescribeModel(*fresh);
        fresh->Release();
        return model;
    }

    DEVICE* device = nullptr;
    STRING error;
};

TEST_F(DecoderTest, WholeConversationBuildsTheModel) {
    ScriptedAgent agent(Conversation());
    agent.Attach(device);
    EXPECT_EQ(device->Receive(error), 1);
    EXPECT_EQ(device->pending_priority, 100);
    EXPECT_EQ(device->pending_interval, 1000);
    EXPECT_EQ(device->pending_capture, 0);
    EXPECT_EQ(device->system_info.dwNumberOfProcessors, 2u);
    EXPECT_EQ(device->GetNow(), 30'000'000u);
    ASSERT_EQ(device->GetProcessCount(false), 2);
    // Two processes plus threads 81, 82 and 3001; thread 5 names process 999, which does not
    // exist, and is dropped.
    EXPECT_EQ(device->GetProcessCount(true), 5);
    // Process 300 is sent second in each sample but comes first here, so an index does not follow
    // the order on the wire.
    EXPECT_EQ(device->GetProcess(0)->GetProcessId(), 300u);
    const THREAD* ui = device->GetProcess(0)->threads.Find(3001);
    EXPECT_EQ(std::u16string(ui->name), u"ui");
    EXPECT_EQ(ui->GetPriority(), 130);
    // (63,000 - 28,000) over 2 processors x 10,000,000
    EXPECT_FLOAT_EQ(ui->GetCpu(false), 0.175f);
    EXPECT_EQ(device->GetProcess(1)->GetMemory(), 3000u);
    // Once nothing is left over, both positions return to the start of the buffer.
    EXPECT_EQ(device->consumed, 0);
    EXPECT_EQ(device->filled, 0);
}

TEST_F(DecoderTest, SameModelWhateverTheChunking) {
    const std::vector<std::uint8_t> stream = Conversation();
    const std::string whole = DecodeWith(ScriptedAgent(stream));
    // The fixed seed makes a failing split repeatable.
    std::mt19937 random(2026);
    auto random_sizes = [&](std::size_t count, std::size_t largest) {
        std::vector<std::size_t> sizes;
        for (std::size_t i = 0; i < count; ++i)
            sizes.push_back(1 + random() % largest);
        return sizes;
    };
    // Ends are offsets into the stream, so they must ascend. Duplicates and 0 may occur and give
    // ticks that bring no new bytes.
    auto random_ends = [&](std::size_t count) {
        std::vector<std::size_t> ends;
        for (std::size_t i = 0; i < count; ++i)
            ends.push_back(random() % stream.size());
        std::sort(ends.begin(), ends.end());
        return ends;
    };
    std::vector<std::size_t> every_byte(stream.size());
    for (std::size_t i = 0; i < stream.size(); ++i)
        every_byte[i] = i + 1;
    struct Case {
        const char* name;
        std::vector<std::size_t> tick_ends;
        std::vector<std::size_t> chunks;
    };
    // Members in a braced list are initialised from left to right, so the random draws are made in
    // the same order on each run.
    const Case cases[] = {
        {"byte by byte in one tick", {}, {1}},
        {"one byte per tick", every_byte, {}},
        {"random chunks in one tick", {}, random_sizes(50, 300)},
        {"random chunks over random ticks", random_ends(40), random_sizes(50, 700)},
        {"small chunks over many ticks", random_ends(400), random_sizes(97, 13)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeWith(ScriptedAgent(stream, c.tick_ends, c.chunks)), whole) << c.name;
}

TEST_F(DecoderTest, RecordSplitOverTicksWaitsForItsRest) {
    RecordWriter out;
    out.KeepAlive();
    const PROCESS_ENTRY processes[] = {MakeProcessEntry(8, 1, u"a"), MakeProcessEntry(9, 1, u"b")};
    out.ProcessSamples(processes);
    // Keep-alive, then the header of the process record, then its first entry, then 5 bytes of the
    // second: 165 bytes in all.
    const std::size_t split = 12 + 12 + 136 + 5; // inside the second process entry
    ScriptedAgent agent(out.Bytes(), {split});
    agent.Attach(device);

    EXPECT_EQ(device->Receive(error), SOCKET_WOULD_BLOCK);
    // The first entry has arrived in full, yet it is not applied until its whole record is there.
    EXPECT_EQ(device->GetProcessCount(false), 0);
    EXPECT_EQ(device->consumed, 12); // the keep-alive is done, the samples wait
    EXPECT_EQ(device->filled, static_cast<std::int32_t>(split));

    EXPECT_EQ(device->Receive(error), 1);
    EXPECT_EQ(device->GetProcessCount(false), 2);
    EXPECT_EQ(device->consumed, 0);
    EXPECT_EQ(device->filled, 0);
}

TEST_F(DecoderTest, EntriesAreStampedWithTheNewestMemorySample) {
    RecordWriter out;
    const MEMORY_SAMPLE memory[] = {MakeMemorySample(111, 1), MakeMemorySample(222, 2),
                                    MakeMemorySample(333, 3)};
    const PROCESS_ENTRY processes[] = {MakeProcessEntry(8, 1, u"a")};
    const THREAD_ENTRY threads[] = {MakeThreadEntry(80, 8, 5, 1)};
    // The memory record goes first, because the process and thread entries take their time from
    // the newest sample decoded before them.
    out.MemorySamples(memory);
    out.ProcessSamples(processes);
    out.ThreadSamples(threads);
    ScriptedAgent agent(out.Bytes());
    agent.Attach(device);
    ASSERT_EQ(device->Receive(error), 1);

    EXPECT_EQ(device->GetNow(), 333u);
    // Slot 1 holds the sample before the newest one, here the second of three.
    EXPECT_EQ(device->memory_samples[1].now, 222u);
    EXPECT_EQ(device->memory_samples[0].now, 0u); // slot 0 is never written
    EXPECT_EQ(device->GetMemoryStatus()->dwMemoryLoad, 3u);
    const PROCESS* process = device->FindProcess(8);
    EXPECT_EQ(process->sample_times[0], 333u);
    EXPECT_EQ(process->threads.Find(80)->sample_times[1], 333u);
    EXPECT_TRUE(process->IsPresent());
}

// A name field holds up to 64 units; one that fills it has no terminator on the wire.
TEST_F(DecoderTest, NamesKeepEveryUnitOfTheirField) {
    // One unit, the longest name that still leaves room for a terminator, and a completely full
    // field.
    for (std::size_t length : {std::size_t(1), std::size_t(63), std::size_t(NAME_UNITS)}) {
        const std::u16string process_name(length, u'p');
        const std::u16string thread_name(length, u't');
        RecordWriter out;
        const MEMORY_SAMPLE memory[] = {MakeMemorySample(5, 1)};
        const PROCESS_ENTRY processes[] = {MakeProcessEntry(8, 1, process_name)};
        const THREAD_ENTRY threads[] = {MakeThreadEntry(80, 8, 1, 1)};
        const THREAD_NAME_ENTRY names[] = {MakeThreadNameEntry(80, thread_name)};
        out.MemorySamples(memory);
        out.ProcessSamples(processes);
        out.ThreadSamples(threads);
        out.ThreadNames(names);
        DEVICE* fresh = DEVICE::Create(u"", 0, 0);
        ScriptedAgent agent(out.Bytes());
        agent.Attach(fresh);
        ASSERT_EQ(fresh->Receive(error), 1);
        const PROCESS* process = fresh->FindProcess(8);
        // The comparison reads up to a terminator, so the model must add one of its own behind a
        // name that fills the field.
        EXPECT_EQ(std::u16string(process->GetName()), process_name) << length;
        EXPECT_EQ(std::u16string(process->threads.Find(80)->name), thread_name) << length;
        fresh->Release();
    }
}

TEST_F(DecoderTest, NothingWaitingChangesNothing) {
    ScriptedAgent agent({});
    agent.Attach(device);
    const std::string before = DescribeModel(*device);
    EXPECT_EQ(device->Receive(error), 1);
    EXPECT_EQ(DescribeModel(*device), before);
    // Without a memory sample there is no status to point to, so the result is null rather than a
    // zeroed structure.
    EXPECT_EQ(device->GetMemoryStatus(), nullptr);
    EXPECT_EQ(device->GetNow(), 0u);
}

TEST_F(DecoderTest, EndingMessages) {
    struct Case {
        const char* name;
        void (*write)(RecordWriter&);
        std::u16string text;
        // A refused version record stays unconsumed at 0, while the message about full clients is
        // taken off the buffer with its 12 bytes.
        std::int32_t consumed_after;
    };
    const Case cases[] = {
        {"version 1.50", [](RecordWriter& out) { out.VersionInfo(150, MakeSystemInfo(1)); },
         u"Server version 1.50. Client version 2.00", 0},
        {"version 0 with no system information", [](RecordWriter& out) { out.Header(1, 12, 0); },
         u"Server version 0.00. Client version 2.00", 0},
        {"clients full", [](RecordWriter& out) { out.ClientsFull(10); },
         u"Maximum 10 clients already connected", 12},
    };
    for (const Case& c : cases) {
        DEVICE* fresh = DEVICE::Create(u"", 0, 0);
        RecordWriter out;
        c.write(out);
        const MEMORY_SAMPLE memory[] = {MakeMemorySample(5, 1)};
        out.MemorySamples(memory); // never decoded
        ScriptedAgent agent(out.Bytes());
        agent.Attach(fresh);
        STRING text;
        EXPECT_EQ(fresh->Receive(text), -1) << c.name;
        EXPECT_EQ(Text(text), c.text) << c.name;
        EXPECT_EQ(fresh->consumed, c.consumed_after) << c.name;
        EXPECT_EQ(fresh->GetMemoryStatus(), nullptr) << c.name;
        // The first case does send information for one processor, so 0 shows that a refused
        // version leaves the device's copy untouched.
        EXPECT_EQ(fresh->system_info.dwNumberOfProcessors, 0u) << c.name;
        fresh->Release();
    }
}

// Records received together with the close are decoded before the connection ends.
TEST_F(DecoderTest, RecordsBeforeTheCloseAreDecoded) {
    struct Case {
        const char* name;
        bool clients_full;
        std::u16string text;
    };
    const Case cases[] = {
        {"clients full, then close", true, u"Maximum 4 clients already connected"},
        {"last sample, then close", false, u""},
    };
    for (const Case& c : cases) {
        RecordWriter out;
        const MEMORY_SAMPLE memory[] = {MakeMemorySample(77, 12)};
        out.MemorySamples(memory);
        if (c.clients_full)
            out.ClientsFull(4);
        DEVICE* fresh = DEVICE::Create(u"", 0, 0);
        ScriptedAgent agent(out.Bytes());
        agent.close_at_end = true;
        agent.Attach(fresh);
        STRING text;
        // Both cases end with -1; the text alone tells a refusal from a plain close, and time 77
        // below proves that the sample was decoded first.
        EXPECT_EQ(fresh->Receive(text), -1) << c.name;
        EXPECT_EQ(Text(text), c.text) << c.name;
        EXPECT_EQ(fresh->GetNow(), 77u) << c.name;
        fresh->Release();
    }
}

TEST_F(DecoderTest, PeerClosingAndReadErrors) {
    struct Case {
        const char* name;
        bool close;
        int error_number;
        std::u16string text;
    };
#ifdef _WIN32
    // Wine and Windows word the reset differently; the code and the brackets stay.
    STRING words;
    DecodeUtf8(SystemErrorText(10054).c_str(), words);
    const std::u16string reset =
        u"Socket read error 10054 (" + std::u16string(words.GetText()) + u")";
    const int reset_code = 10054; // WSAECONNRESET
#else
    const std::u16string reset = u"Socket read error 104 (Connection reset by peer)";
    const int reset_code = 104; // ECONNRESET
#endif
    const Case cases[] = {
        {"peer closed", true, 0, u""},
        {"read error named in words", false, reset_code, reset},
    };
    for (const Case& c : cases) {
        RecordWriter out;
        out.KeepAlive();
        DEVICE* fresh = DEVICE::Create(u"", 0, 0);
        ScriptedAgent agent(out.Bytes());
        agent.close_at_end = c.close;
        agent.fail_with_errno = c.error_number;
        agent.Attach(fresh);
        STRING text;
        EXPECT_EQ(fresh->Receive(text), -1) << c.name;
        EXPECT_EQ(Text(text), c.text) << c.name;
        fresh->Release();
    }
}

// A stream several times the buffer's size, cut so that a record is always incomplete
// at the end of a tick: decoding must never stall, whatever the buffer position.
TEST_F(DecoderTest, LongStreamWithRecordsAcrossTicksNeverStalls) {
    RecordWriter out;
    std::vector<MEMORY_SAMPLE> memory(4000);
    // Runs on across the records, so the last sample carries 80 x 4,000 = 320,000 and a lost
    // record would show.
    std::uint64_t now = 0;
    for (int record = 0; record < 80; ++record) {
        for (MEMORY_SAMPLE& sample : memory)
            sample = MakeMemorySample(++now, 7);
        out.MemorySamples(memory);
        out.KeepAlive();
    }
    std::vector<std::size_t> ends;
    // A sample record and its keep-alive take 12 + 4,000 x 40 + 12 = 160,024 bytes. The first cut,
    // at 1,000,003, therefore falls 39,859 bytes into the seventh record, and the later cuts drift
    // through the records from there.
    for (std::size_t end = 1'000'003; end < out.Bytes().size(); end += 1'000'003)
        ends.push_back(end);
    ScriptedAgent agent(out.Bytes(), ends, {70'001});
    agent.Attach(device);
    std::vector<int> results = ReceiveAll(device, agent);

    EXPECT_EQ(device->GetNow(), now);
    EXPECT_EQ(device->memory_samples[1].now, now - 1);
    EXPECT_EQ(results.back(), 1);
    for (int result : results)
        EXPECT_NE(result, 0);
}

// The largest record that fits: a sample record filling the whole buffer, arriving
// after a small record so that it has to be moved to the front to complete.
TEST_F(DecoderTest, RecordAsLargeAsTheBufferIsDecoded) {
    // Each sample takes 40 bytes after the 12-byte header; the division rounds down, and bytes
    // that do not make a whole sample stay as zero padding at the end.
    const std::int32_t count = (DEVICE::kReceiveCapacity - 12) / 40;
    RecordWriter out;
    // These 12 bytes push the next record to offset 12, where it would run 12 bytes past the end
    // of the buffer.
    out.KeepAlive();
    // The header is written by hand so that the stated length is exactly the capacity, whatever
    // the rounding of the count.
    out.Header(REC_MEMORY_SAMPLES, DEVICE::kReceiveCapacity, count);
    std::vector<std::uint8_t> body(DEVICE::kReceiveCapacity - 12);
    for (std::int32_t i = 0; i < count; ++i)
        EncodeMemorySample(body.data() + 40 * i, MakeMemorySample(i + 1, 1));
    out.Append(body);
    ScriptedAgent agent(out.Bytes(), {}, {1 << 20});
    agent.Attach(device);
    std::vector<int> results = ReceiveAll(device, agent);

    EXPECT_EQ(results.back(), 1);
    // Samples are numbered from 1, so the newest time equals the count only if the last one was
    // decoded.
    EXPECT_EQ(device->GetNow(), static_cast<std::uint64_t>(count));
}

} // namespace
