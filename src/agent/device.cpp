#include "agent/device.h"

#include "base/release_memory.h"
#include "base/string16.h"
#include "model/process.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Dotted-decimal address of a wide text, each unit narrowed to its low byte.
std::uint32_t ParseAddress(const char16_t* text) {
    // Zero-filled and at most 63 units copied, so the text stays terminated; a null text parses as
    // an empty one.
    char narrow[64] = {};
    for (int i = 0; text && i < 63 && text[i] != 0; ++i)
        narrow[i] = static_cast<char>(text[i] & 0xFF);
    return ParseIPv4(narrow);
}

} // namespace

DEVICE* DEVICE::Create(const char16_t* address_text, std::uint16_t port, SOCKET_HANDLE socket) {
    DEVICE* device = new (std::nothrow) DEVICE();
    if (!device)
        throw 0;
    device->address = ParseAddress(address_text);
    device->port = port;
    device->socket = socket;
    device->receive_buffer = new (std::nothrow) std::uint8_t[kReceiveCapacity];
    if (!device->receive_buffer) {
        // The destructor runs Close, so the caller's socket is closed as well before the throw.
        delete device;
        throw 0;
    }
    device->receive_capacity = kReceiveCapacity;
    device->AddRef();
    return device;
}

DEVICE::~DEVICE() {
    Close();
    delete[] receive_buffer;
}

void DEVICE::SetReceiveSource(RECEIVE_SOURCE source, void* context) {
    receive_source = source;
    receive_context = context;
}

void DEVICE::LimitReceiveCapacity(std::int32_t capacity) {
    // Shrinking under buffered bytes could leave filled above receive_capacity.
    if (filled != 0)
        return;
    // A header has to fit or no record could ever be decoded: 5 becomes 12.
    if (capacity < static_cast<std::int32_t>(RECORD_HEADER_SIZE))
        capacity = static_cast<std::int32_t>(RECORD_HEADER_SIZE);
    receive_capacity = capacity < kReceiveCapacity ? capacity : kReceiveCapacity;
}

void DEVICE::Close() {
    if (socket != 0) {
        SocketClose(socket);
        socket = 0;
    }
    const bool held = processes.GetCount() > 0;
    processes.ReleaseAll();
    ReleaseEndedProcesses();
    std::unordered_map<std::uint32_t, THREAD*>().swap(thread_index);
    std::vector<int>().swap(process_places);
    std::vector<int>().swap(thread_places);
    std::vector<int>().swap(thread_owner_places);
    thread_index_made = 0;
    clock.ForgetNotes();
    thread_count = 0;
    sampled = {};
    memory_sample_count = 0;
    clock.now = memory_samples[0].now;
    clock.previous = 0;
    consumed = 0;
    filled = 0;
    if (held)
        ReleaseFreedMemory();
}

int DEVICE::ForgetEndedProcesses() {
    if (!has_process_record)
        return 0;
    if (process_record_time != forget_newest) {
        forget_before = forget_newest;
        forget_newest = process_record_time;
    }
    int forgotten = static_cast<int>(ended_processes.size());
    ReleaseEndedProcesses();
    // From the end, so that the indices still to visit stay where they are.
    for (int i = processes.GetCount() - 1; i >= 0; --i) {
        PROCESS* process = processes.GetProcess(i);
        if (process->GetLastSampleTime() >= forget_before)
            continue;
        thread_count -= process->threads.GetCount();
        processes.RemoveAt(i);
        process->Release();
        ++forgotten;
    }
    return forgotten;
}

void DEVICE::ReleaseEndedProcesses() {
    for (PROCESS* process : ended_processes)
        process->Release();
    ended_processes.clear();
    ended_thread_count = 0;
}

namespace {

// Removes and releases the list's objects that `gone` (sorted) holds, in one pass; the
// others keep their order of insertion.
void RemoveObjects(SORTED_LIST& list, const std::vector<OBJECT*>& gone) {
    std::vector<OBJECT*> objects;
    objects.reserve(static_cast<std::size_t>(list.GetCount()));
    DS_NODE* cursor = nullptr;
    for (OBJECT* object = list.nodes.GetFirst(cursor); object; object = list.nodes.GetNext(cursor))
        objects.push_back(object);
    std::vector<std::pair<OBJECT*, std::uint32_t>> place;
    place.reserve(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i)
        place.emplace_back(objects[i], static_cast<std::uint32_t>(i));
    std::sort(place.begin(), place.end());
    std::vector<std::uint32_t> sorted;
    sorted.reserve(objects.size());
    for (int i = 0, n = list.GetCount(); i < n; ++i) {
        OBJECT* object = list.GetAt(i);
        if (std::binary_search(gone.begin(), gone.end(), object))
            continue;
        const auto found =
            std::lower_bound(place.begin(), place.end(), std::make_pair(object, std::uint32_t{0}));
        sorted.push_back(found->second);
    }
    list.Assign(objects, sorted);
    for (OBJECT* object : gone)
        object->Release();
}

// The `excess` entries of `ended` (last sample time, object) that ended first, sorted.
template <typename Object>
std::vector<OBJECT*> LongestEnded(std::vector<std::pair<std::uint64_t, Object*>>& ended,
                                  std::size_t excess) {
    std::nth_element(ended.begin(), ended.begin() + static_cast<std::ptrdiff_t>(excess),
                     ended.end());
    std::vector<OBJECT*> gone;
    gone.reserve(excess);
    for (std::size_t i = 0; i < excess; ++i)
        gone.push_back(ended[i].second);
    std::sort(gone.begin(), gone.end());
    return gone;
}

} // namespace

int DEVICE::ForgetOldestEnded(std::uint64_t process_cutoff, std::uint64_t thread_cutoff) {
    int forgotten = 0;
    // Programs whose id another took are held in the order they ended: the first go first.
    if (ended_processes.size() > static_cast<std::size_t>(kMaxEndedProcesses)) {
        const auto excess =
            static_cast<std::ptrdiff_t>(ended_processes.size()) - kMaxEndedProcesses;
        for (auto it = ended_processes.begin(); it != ended_processes.begin() + excess; ++it) {
            ended_thread_count -= (*it)->threads.GetCount();
            forgotten += 1 + (*it)->threads.GetCount();
            (*it)->Release();
        }
        ended_processes.erase(ended_processes.begin(), ended_processes.begin() + excess);
    }
    // Counted, the ended are most often few: no walk then.
    const auto ended_at_most = [&](std::int32_t held, std::uint64_t cutoff, std::int32_t listed) {
        return sampled.now == cutoff ? held - listed : held;
    };
    if (ended_at_most(processes.GetCount(), process_cutoff, sampled.processes) >
        kMaxEndedProcesses) {
        std::vector<std::pair<std::uint64_t, PROCESS*>> ended;
        for (int i = 0, n = processes.GetCount(); i < n; ++i) {
            PROCESS* process = processes.GetProcess(i);
            if (process->GetLastSampleTime() < process_cutoff)
                ended.emplace_back(process->GetLastSampleTime(), process);
        }
        if (ended.size() > static_cast<std::size_t>(kMaxEndedProcesses)) {
            const std::vector<OBJECT*> gone =
                LongestEnded(ended, ended.size() - kMaxEndedProcesses);
            for (OBJECT* object : gone) {
                const int threads = static_cast<PROCESS*>(object)->threads.GetCount();
                thread_count -= threads;
                forgotten += 1 + threads;
            }
            RemoveObjects(processes, gone);
        }
    }
    if (ended_at_most(thread_count, thread_cutoff, sampled.threads) > kMaxEndedThreads) {
        std::vector<std::pair<std::uint64_t, THREAD*>> ended;
        for (int i = 0, n = processes.GetCount(); i < n; ++i) {
            const THREAD_LIST& threads = processes.GetProcess(i)->threads;
            for (int t = 0, m = threads.GetCount(); t < m; ++t) {
                THREAD* thread = threads.GetThread(t);
                if (thread->GetLastSampleTime() < thread_cutoff)
                    ended.emplace_back(thread->GetLastSampleTime(), thread);
            }
        }
        if (ended.size() > static_cast<std::size_t>(kMaxEndedThreads)) {
            std::vector<OBJECT*> gone = LongestEnded(ended, ended.size() - kMaxEndedThreads);
            // Grouped by process, each list rebuilt once.
            std::stable_sort(gone.begin(), gone.end(), [](OBJECT* a, OBJECT* b) {
                return static_cast<THREAD*>(a)->process < static_cast<THREAD*>(b)->process;
            });
            for (std::size_t i = 0; i < gone.size();) {
                PROCESS* process = static_cast<THREAD*>(gone[i])->process;
                std::size_t end = i;
                while (end < gone.size() && static_cast<THREAD*>(gone[end])->process == process)
                    ++end;
                std::vector<OBJECT*> of_process(gone.begin() + static_cast<std::ptrdiff_t>(i),
                                                gone.begin() + static_cast<std::ptrdiff_t>(end));
                std::sort(of_process.begin(), of_process.end());
                RemoveObjects(process->threads, of_process);
                i = end;
            }
            thread_count -= static_cast<std::int32_t>(gone.size());
            forgotten += static_cast<int>(gone.size());
        }
    }
    return forgotten;
}

bool DEVICE::GetNowAsSystemTime(SYSTEMTIME* out) const {
    return FileTimeToSystemTime(GetNow(), out);
}

const MEMORYSTATUS* DEVICE::GetMemoryStatus() const {
    return memory_sample_count ? &memory_samples[memory_sample_count].status : nullptr;
}

namespace {

// A clock step (NTP, a board without a real-time clock setting its time) shows as a sample
// an hour or more after the one before, or before it.
constexpr std::uint64_t kClockStep = std::uint64_t{3600} * 10'000'000;

template <typename Object> void ShiftStamps(Object& object, std::uint64_t delta) {
    for (int i = 0; i <= object.sample_count; ++i)
        object.sample_times[i] += delta;
}

} // namespace

void DEVICE::ShiftSampleTimes(std::uint64_t delta) {
    for (int i = 1; i <= memory_sample_count; ++i)
        memory_samples[i].now += delta;
    for (int i = 0, n = processes.GetCount(); i < n; ++i) {
        PROCESS& process = *processes.GetProcess(i);
        ShiftStamps(process, delta);
        for (int t = 0, m = process.threads.GetCount(); t < m; ++t)
            ShiftStamps(*process.threads.GetThread(t), delta);
    }
    if (clock.previous != 0)
        clock.previous += delta;
    clock.now += delta;
    ++clock_steps;
}

void DEVICE::AddMemorySample(const MEMORY_SAMPLE& sample) {
    // A step of the device's clock counts as one sample with no interval: everything known
    // moves with it, so that averages stay what they were instead of dropping to 0.
    // An agent asked for samples hours apart steps by three of its intervals at the least.
    const std::uint64_t step =
        std::max(kClockStep, std::uint64_t{3} * 10'000 *
                                 static_cast<std::uint64_t>(std::max(agent_interval_ms, 0)));
    if (memory_sample_count > 0 && (sample.now < clock.now || sample.now - clock.now >= step))
        ShiftSampleTimes(sample.now - clock.now);
    if (memory_sample_count == 2)
        memory_samples[1] = memory_samples[2];
    else
        ++memory_sample_count;
    memory_samples[memory_sample_count] = sample;
    if (sample.now != clock.now)
        clock.previous = clock.now;
    clock.now = sample.now;
    ++clock.generation;
}

void DEVICE::SetSystemInfo(const SYSTEM_INFO& info) {
    system_info = info;
    clock.processors = static_cast<std::int32_t>(info.dwNumberOfProcessors);
}

void DEVICE::SetProcessorCount(std::uint32_t count) {
    system_info.dwNumberOfProcessors = count;
    clock.processors = static_cast<std::int32_t>(count);
}

std::int32_t DEVICE::GetProcessCount(bool with_threads) const {
    std::int32_t count = processes.GetCount();
    if (with_threads) {
        for (int i = 0, n = processes.GetCount(); i < n; ++i)
            count += processes.GetProcess(i)->threads.GetCount();
    }
    return count;
}

PROCESS* DEVICE::GetProcess(int index) const {
    return processes.GetProcess(index);
}

PROCESS* DEVICE::FindProcess(std::uint32_t process_id) const {
    return processes.Find(process_id);
}

THREAD* DEVICE::FindThread(std::uint32_t thread_id) const {
    if (thread_index_made != clock.objects_changed + 1) {
        std::unordered_map<std::uint32_t, THREAD*> index;
        index.reserve(static_cast<std::size_t>(thread_count));
        for (int p = 0, n = processes.GetCount(); p < n; ++p) {
            const THREAD_LIST& list = processes.GetProcess(p)->threads;
            for (int t = 0, m = list.GetCount(); t < m; ++t) {
                THREAD* thread = list.GetThread(t);
                index.try_emplace(thread->GetThreadId(), thread);
            }
        }
        thread_index.swap(index);
        thread_index_made = clock.objects_changed + 1;
    }
    const auto found = thread_index.find(thread_id);
    return found == thread_index.end() ? nullptr : found->second;
}

void DEVICE::SetThreadName(std::uint32_t thread_id, const char16_t* name) {
    if (THREAD* thread = FindThread(thread_id)) {
        thread->SetName(name);
        ++mark_generation;
    }
}

int DEVICE_LIST::Compare(const OBJECT* stored, const OBJECT* key) const {
    // Compared rather than subtracted, since an unsigned difference would wrap. The port plays no
    // part, so two devices at one address compare equal.
    std::uint32_t a = static_cast<const DEVICE*>(stored)->address;
    std::uint32_t b = static_cast<const DEVICE*>(key)->address;
    return a > b ? 1 : (a < b ? -1 : 0);
}
