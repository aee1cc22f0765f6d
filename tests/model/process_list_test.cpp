/*
 * Checks how a device keeps its processes and their threads: sorted by descending unsigned id,
 * updated in place when an id repeats, and found again through a remembered index. The fixture
 * tests call the update methods directly on a fresh device, while the last test sends encoded
 * records through Receive, so that look-ups also run in the order a stream delivers them. A
 * process has to be known before its threads are accepted, and that rule fixes the order of calls
 * throughout.
 */
#include "agent/device.h"
#include "agent/record_writer.h"
#include "base/string16.h"
#include "model/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

class ProcessListTest : public ::testing::Test {
protected:
    void SetUp() override { device = DEVICE::Create(u"10.0.0.1", 8291, 0); }
    void TearDown() override { device->Release(); }

    // The defaults suit tests that care about identity and order alone; tests of the sample slots
    // pass their own memory and stamp.
    PROCESS* Update(std::uint32_t pid, std::uint32_t memory = 0, std::uint64_t stamp = 1) {
        return device->processes.UpdateProcess(MakeProcessEntry(pid, memory, u"p"), stamp,
                                               &device->clock);
    }
    std::vector<std::uint32_t> ProcessIds() const {
        std::vector<std::uint32_t> ids;
        // With false the count covers processes alone; with true it adds their threads, as later
        // tests show.
        for (int i = 0; i < device->GetProcessCount(false); ++i)
            ids.push_back(device->GetProcess(i)->GetProcessId());
        return ids;
    }

    DEVICE* device = nullptr;
};

// Ids with the high bit set must come first, which a signed comparison would get wrong: 0xFFFFFFFF
// would be -1 and land behind 0.
TEST_F(ProcessListTest, OrdersByDescendingUnsignedIdentifier) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> merged;
        std::vector<std::uint32_t> order;
    };
    const Case cases[] = {
        {"small numbers", {8, 300, 42}, {300, 42, 8}},
        {"high bit is large", {5, 0x80000000u, 0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0x80000000u, 5, 0}},
        {"repeats update in place", {7, 9, 7, 9, 7}, {9, 7}},
    };
    for (const Case& c : cases) {
        // Closing empties the list, so the device can be reused and no ids of the previous case
        // remain.
        device->Close();
        for (std::uint32_t pid : c.merged)
            ASSERT_NE(Update(pid), nullptr) << c.name;
        EXPECT_EQ(ProcessIds(), c.order) << c.name;
        // The search has to follow the same unsigned order as the insertion, or ids with the high
        // bit would be in the list and still not be found.
        for (std::uint32_t pid : c.merged)
            EXPECT_EQ(device->FindProcess(pid)->GetProcessId(), pid) << c.name;
        EXPECT_EQ(device->FindProcess(1234567), nullptr) << c.name;
    }
}

// The index remembered from an earlier look-up goes stale as objects come and go.
TEST_F(ProcessListTest, FindAtFollowsObjectsThatMoved) {
    for (std::uint32_t pid : {10u, 20u, 30u})
        Update(pid);
    PROCESS* twenty = device->FindProcess(20);
    // The index is both a hint and a result: FindAt may start from it and writes back where the
    // object was found, or -1 if there is none. Starting at -1 means that nothing is remembered
    // yet.
    int at = -1;
    EXPECT_EQ(device->processes.FindAt(20, &at), twenty);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(device->processes.FindAt(20, &at), twenty);
    // The order becomes 30, 25, 20, 10, so the remembered 1 now points at 25. The object itself
    // keeps its address, which is why the pointer taken earlier can still be compared.
    Update(25); // 20 moves one down
    EXPECT_EQ(device->processes.FindAt(20, &at), twenty);
    EXPECT_EQ(at, 2);
    // A hint beyond the end of the list has to be tolerated, as a list may have become shorter
    // since the index was stored.
    at = 99;
    EXPECT_EQ(device->processes.FindAt(30, &at), device->FindProcess(30));
    EXPECT_EQ(at, 0);
    // 21 would belong between 25 and 20, so the search ends between two neighbours and has to
    // report the gap instead of the nearest object.
    EXPECT_EQ(device->processes.FindAt(21, &at), nullptr);
    EXPECT_EQ(at, -1);

    for (std::uint32_t tid : {7u, 5u, 3u})
        twenty->UpdateThread(MakeThreadEntry(tid, 20, 0, 1), 1);
    // Threads follow the same rule: in 7, 5, 3 the hint 2 is right for thread 3, and once 4 is
    // inserted before it the index has to become 3.
    int thread_at = 2;
    EXPECT_EQ(twenty->threads.FindAt(3, &thread_at), twenty->threads.Find(3));
    twenty->UpdateThread(MakeThreadEntry(4, 20, 0, 1), 1);
    EXPECT_EQ(twenty->threads.FindAt(3, &thread_at), twenty->threads.Find(3));
    EXPECT_EQ(thread_at, 3);
    EXPECT_EQ(twenty->threads.FindAt(6, &thread_at), nullptr);
}

// Slot 0 holds the creating entry, slot 2 the newest one and slot 1 the one before it. After
// stamps 10, 20 and 30 a last interval can thus be taken from slots 1 and 2, and a whole life from
// slots 0 and 2.
TEST_F(ProcessListTest, RepeatedEntriesRotateSlotsAndKeepTheCreatingEntry) {
    Update(8, 100, 10); // creates: slots 0 and 1
    EXPECT_EQ(device->FindProcess(8)->sample_count, 1);
    Update(8, 200, 20);
    Update(8, 300, 30);
    PROCESS* process = device->FindProcess(8);
    EXPECT_EQ(device->GetProcessCount(false), 1);
    // Three entries give 2, not 3, so this is no count of the entries received.
    EXPECT_EQ(process->sample_count, 2);
    EXPECT_EQ(process->samples[0].memory, 100u);
    EXPECT_EQ(process->samples[1].memory, 200u);
    EXPECT_EQ(process->samples[2].memory, 300u);
    EXPECT_EQ(process->sample_times[0], 10u);
    EXPECT_EQ(process->sample_times[1], 20u);
    EXPECT_EQ(process->sample_times[2], 30u);
}

TEST_F(ProcessListTest, ThreadOfUnknownProcessIsDroppedUntilTheProcessIsKnown) {
    const THREAD_ENTRY entry = MakeThreadEntry(77, 8, 0, 3);
    EXPECT_EQ(device->processes.UpdateThread(entry, 1), nullptr);
    Update(8);
    // The early entry was not put aside for later: creating the process does not bring its thread
    // back, and the thread appears once it is reported again.
    EXPECT_EQ(device->FindProcess(8)->threads.GetCount(), 0);
    THREAD* thread = device->processes.UpdateThread(entry, 1);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->process, device->FindProcess(8));
    EXPECT_EQ(device->GetProcessCount(true), 2);
}

TEST_F(ProcessListTest, ThreadsSortDescendingWithinTheirProcess) {
    Update(8);
    // 0x90000000 is negative as a signed number, so this order also shows that thread ids are
    // compared unsigned.
    for (std::uint32_t tid : {5u, 900u, 0x90000000u, 60u})
        device->processes.UpdateThread(MakeThreadEntry(tid, 8, 0, 3), 1);
    const THREAD_LIST& threads = device->FindProcess(8)->threads;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < threads.GetCount(); ++i)
        ids.push_back(threads.GetThread(i)->GetThreadId());
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x90000000u, 900, 60, 5}));
}

TEST_F(ProcessListTest, ClearHistoryMarksReachesEveryThread) {
    device->processes.ClearHistoryMarks(); // empty list: nothing to do
    Update(8);
    Update(9);
    device->processes.UpdateThread(MakeThreadEntry(1, 8, 0, 3), 1);
    device->processes.UpdateThread(MakeThreadEntry(2, 9, 0, 3), 1);
    // Two processes with a thread in each are marked, so clearing that stopped after the first
    // process, or skipped the threads, would leave a 1 behind.
    for (int i = 0; i < 2; ++i) {
        device->GetProcess(i)->history_mark = 1;
        device->GetProcess(i)->threads.GetThread(0)->history_mark = 1;
    }
    device->processes.ClearHistoryMarks();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(device->GetProcess(i)->history_mark, 0);
        EXPECT_EQ(device->GetProcess(i)->threads.GetThread(0)->history_mark, 0);
    }
}

TEST_F(ProcessListTest, ThreadNamesGoToTheFirstMatchAndStayTerminated) {
    Update(8);
    Update(9);
    device->processes.UpdateThread(MakeThreadEntry(1, 8, 0, 3), 1);
    // A field's 64 units are all kept; the model's copy has a terminator of its own.
    std::u16string longer(NAME_UNITS + 6, u'x');
    // A thread is named by its id alone, without its process, so the device has to search the
    // processes for it. The six units past NAME_UNITS are dropped.
    device->SetThreadName(1, longer.c_str());
    const THREAD* thread = device->FindProcess(8)->threads.Find(1);
    // Building a string from the array reads up to the terminator, so the equality holds only if
    // one follows directly after the last kept unit.
    EXPECT_EQ(std::u16string(thread->name), std::u16string(NAME_UNITS, u'x'));
    device->SetThreadName(2, u"nobody"); // no such thread: nothing changes
    EXPECT_EQ(device->FindProcess(9)->threads.GetCount(), 0);
}

TEST_F(ProcessListTest, CloseReleasesProcessesAndKeepsSystemInfo) {
    device->SetProcessorCount(4);
    device->AddMemorySample(MakeMemorySample(5, 1));
    Update(8);
    // Close empties what was sampled, both processes and memory status, but the device object
    // stays valid and keeps its processor count. Release is still needed afterwards and comes from
    // TearDown.
    device->Close();
    EXPECT_EQ(device->GetProcessCount(false), 0);
    EXPECT_EQ(device->GetMemoryStatus(), nullptr);
    EXPECT_EQ(device->system_info.dwNumberOfProcessors, 4u);
}

} // namespace

namespace {

// Look-ups start next to the previous hit; any arrival order must reach the same objects.
TEST(ProcessListOrder, AnyArrivalOrderReachesTheSameObjects) {
    struct Case {
        const char* name;
        void (*arrange)(std::vector<THREAD_ENTRY>&);
    };
    const Case cases[] = {
        {"ascending", [](std::vector<THREAD_ENTRY>&) {}},
        {"descending",
         [](std::vector<THREAD_ENTRY>& entries) { std::reverse(entries.begin(), entries.end()); }},
        {"shuffled",
         [](std::vector<THREAD_ENTRY>& entries) {
             // The fixed seed makes the shuffle repeat from run to run, so a failure can be
             // reproduced.
             std::mt19937 random(7);
             std::shuffle(entries.begin(), entries.end(), random);
         }},
        {"every other one first",
         [](std::vector<THREAD_ENTRY>& entries) {
             // Even ids come first and odd ones after them, with both halves still ascending. The
             // odd ids therefore have to be inserted between neighbours that already exist.
             std::stable_partition(entries.begin(), entries.end(),
                                   [](const THREAD_ENTRY& e) { return e.thread_id % 2 == 0; });
         }},
    };
    for (const Case& c : cases) {
        DEVICE* device = DEVICE::Create(u"", 0, 0);
        for (std::uint64_t step = 1; step <= 3; ++step) {
            RecordWriter out;
            std::vector<PROCESS_ENTRY> processes;
            std::vector<THREAD_ENTRY> threads;
            // Twenty processes with five threads each: process 10 owns threads 1000 to 1004,
            // process 11 owns 1100 to 1104, so no thread id occurs twice.
            for (std::uint32_t pid = 10; pid < 30; ++pid) {
                processes.push_back(MakeProcessEntry(pid, pid * step, u"p"));
                for (std::uint32_t tid = pid * 100; tid < pid * 100 + 5; ++tid)
                    threads.push_back(MakeThreadEntry(tid, pid, tid * step, 1));
            }
            c.arrange(threads);
            // The processes arrive in descending order in all four cases, while the threads follow
            // the case's arrangement.
            std::reverse(processes.begin(), processes.end());
            // Process records have to precede thread records, since a thread whose process is
            // unknown is dropped.
            out.ProcessSamples(processes);
            out.ThreadSamples(threads);
            const std::vector<std::uint8_t>& bytes = out.Bytes();
            // The device is given a pointer to this local, which lives until the end of the step.
            // The next step installs its own source before it calls Receive.
            struct Source {
                const std::vector<std::uint8_t>* bytes;
                bool sent = false;
            } source{&bytes};
            device->SetReceiveSource(
                [](void* context, void* buffer, int) {
                    // The first call delivers the whole stream at once; later calls report that
                    // nothing is waiting, which lets Receive finish instead of reading the same
                    // bytes again.
                    auto& s = *static_cast<Source*>(context);
                    if (s.sent)
                        return SOCKET_WOULD_BLOCK;
                    std::memcpy(buffer, s.bytes->data(), s.bytes->size());
                    s.sent = true;
                    return static_cast<int>(s.bytes->size());
                },
                &source);
            STRING error;
            ASSERT_EQ(device->Receive(error), 1) << c.name;
        }
        EXPECT_EQ(device->GetProcessCount(true), 20 + 100) << c.name;
        for (std::uint32_t pid = 10; pid < 30; ++pid) {
            const PROCESS* process = device->FindProcess(pid);
            ASSERT_NE(process, nullptr) << c.name;
            EXPECT_EQ(process->GetMemory(), pid * 3) << c.name;
            for (std::uint32_t tid = pid * 100; tid < pid * 100 + 5; ++tid) {
                const THREAD* thread = process->threads.Find(tid);
                ASSERT_NE(thread, nullptr) << c.name << " thread " << tid;
                // Thread 1000 was sent with CPU times 1000, 2000 and 3000, so the newest slot
                // holds 3000 and the one before it 2000. An update given to the wrong thread would
                // break this product.
                EXPECT_EQ(thread->samples[2].cpu_time, tid * 3) << c.name << " thread " << tid;
                EXPECT_EQ(thread->samples[1].cpu_time, tid * 2) << c.name << " thread " << tid;
                EXPECT_EQ(thread->sample_count, 2) << c.name;
            }
        }
        device->Release();
    }
}

} // namespace
