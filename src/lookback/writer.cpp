#include "lookback/writer.h"

#include "agent/device.h"
#include "base/string16.h"
#include "model/process.h"

#include <cstring>
#include <zstd.h>

using namespace lookback;

namespace {

// zstd's fastest level: the changes are mostly small numbers that repeat, and a higher
// level made them only about a tenth smaller for twice the time.
constexpr int kLevel = 1;

void FromProcess(const PROCESS& process, OBJECT_STATE& out) {
    out.pid = process.GetProcessId();
    out.tid = 0;
    out.thread = false;
    out.count = process.sample_count;
    out.suspended = 0;
    std::memcpy(out.times, process.sample_times, sizeof out.times);
    std::memcpy(out.process, process.samples, sizeof out.process);
}

void FromThread(const THREAD& thread, std::uint32_t pid, OBJECT_STATE& out) {
    out.pid = pid;
    out.tid = thread.GetThreadId();
    out.thread = true;
    out.count = thread.sample_count;
    out.suspended = thread.suspended;
    std::memcpy(out.times, thread.sample_times, sizeof out.times);
    std::memcpy(out.entries, thread.samples, sizeof out.entries);
    std::memcpy(out.name, thread.name, sizeof out.name);
}

template <typename Entry>
bool SameSlots(const Entry (&a)[3], const std::uint64_t (&a_times)[3], std::uint8_t a_count,
               const Entry (&b)[3], const std::uint64_t (&b_times)[3], std::uint8_t b_count) {
    return a_count == b_count && std::memcmp(a_times, b_times, sizeof a_times) == 0 &&
           std::memcmp(a, b, sizeof a) == 0;
}

// `now` is `old` with one more sample, rotated in as RotateIn does.
template <typename Entry>
bool RotatedOnce(const Entry (&old)[3], const std::uint64_t (&old_times)[3], std::uint8_t old_count,
                 const Entry (&now)[3], const std::uint64_t (&now_times)[3],
                 std::uint8_t now_count) {
    auto same = [&](int a, int b) {
        return old_times[a] == now_times[b] && std::memcmp(&old[a], &now[b], sizeof(Entry)) == 0;
    };
    if (old_count == 2)
        return now_count == 2 && same(0, 0) && same(2, 1);
    if (now_count != old_count + 1)
        return false;
    for (int i = 0; i <= old_count; ++i)
        if (!same(i, i))
            return false;
    for (int i = now_count + 1; i < 3; ++i)
        if (!same(i, i))
            return false;
    return true;
}

DEVICE_STATE FromDevice(const DEVICE& device) {
    DEVICE_STATE state;
    std::memcpy(state.memory, device.memory_samples, sizeof state.memory);
    state.memory_count = device.memory_sample_count;
    state.system = device.system_info;
    state.processors = device.clock.processors;
    state.now = device.clock.now;
    state.process_record_time = device.process_record_time;
    state.thread_record_time = device.thread_record_time;
    state.has_process_record = device.has_process_record ? 1 : 0;
    state.has_thread_record = device.has_thread_record ? 1 : 0;
    return state;
}

} // namespace

LOOKBACK_WRITER::~LOOKBACK_WRITER() {
    Close();
    ZSTD_freeCCtx(context);
}

void LOOKBACK_WRITER::Start() {
    mirror.clear();
    device_bytes.clear();
    changes.clear();
    times.clear();
    last_device = nullptr;
    key = true;
    in_moment = false;
    since_key = 0;
    failed = false;
    is_open = true;
    std::uint8_t header[kFileHeaderSize] = {'V', 'X', 'L', 'O', 'O', 'K', 'B', 'K'};
    WriteU32(header + 8, kVersion);
    Put(std::string(reinterpret_cast<const char*>(header), sizeof header));
}

bool LOOKBACK_WRITER::Open(const STRING& folder) {
    Close();
    STRING path;
    path.Format(u"%s%s", folder, kFileName16);
    if (!file.Open(path.GetText(), FILEIO_WRITE | FILEIO_CREATE_ALWAYS))
        return false;
    in_memory = false;
    Start();
    return !failed;
}

void LOOKBACK_WRITER::OpenInMemory() {
    Close();
    memory.clear();
    in_memory = true;
    Start();
}

bool LOOKBACK_WRITER::Put(const std::string& bytes) {
    if (failed)
        return false;
    if (in_memory) {
        memory += bytes;
        return true;
    }
    const auto size = static_cast<std::int32_t>(bytes.size());
    const std::int32_t written = file.Write(bytes.data(), size);
    if (written == size)
        return true;
    // Cut off what went out of this chunk: the file ends after the last whole chunk.
    if (written > 0 && file.Seek(-written, 1) == 1)
        file.SetEnd();
    failed = true;
    return false;
}

void LOOKBACK_WRITER::EndMoment() {
    if (!in_moment)
        return;
    FlushRuns();
    changes.push_back(static_cast<char>(kEnd));
    times.push_back(moment_time);
    in_moment = false;
}

bool LOOKBACK_WRITER::WriteChunk() {
    if (times.empty())
        return !failed;
    compressed.resize(ZSTD_compressBound(changes.size()));
    // One context for every chunk: making one costs more than compressing a chunk.
    if (!context) {
        context = ZSTD_createCCtx();
        if (!context)
            throw 0; // out of memory ends the program
        ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kLevel);
        ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    }
    const std::size_t size = ZSTD_compress2(context, compressed.data(), compressed.size(),
                                            changes.data(), changes.size());
    if (ZSTD_isError(size)) {
        failed = true;
        return false;
    }
    std::string chunk(kChunkHeaderSize + 8 * times.size(), '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(chunk.data());
    WriteU32(bytes, kChunkMagic);
    WriteU32(bytes + 4, key ? kChunkKey : 0);
    WriteU32(bytes + 8, static_cast<std::uint32_t>(times.size()));
    WriteU32(bytes + 12, static_cast<std::uint32_t>(size));
    WriteU32(bytes + 16, static_cast<std::uint32_t>(changes.size()));
    for (std::size_t i = 0; i < times.size(); ++i)
        WriteU64(bytes + kChunkHeaderSize + 8 * i, times[i]);
    WriteU32(bytes + 24, HeaderCheck(bytes, bytes + kChunkHeaderSize, 8 * times.size()));
    chunk.append(compressed.data(), size);
    since_key += static_cast<std::uint32_t>(times.size());
    changes.clear();
    times.clear();
    key = false;
    return Put(chunk);
}

bool LOOKBACK_WRITER::Tick(const DEVICE& device) {
    if (!is_open || failed)
        return !failed;
    if (!device.GetMemoryStatus())
        return true;
    const std::uint64_t time = device.GetNow();
    const auto wall = std::chrono::steady_clock::now();
    device_now.clear();
    PutDevice(device_now, FromDevice(device));
    // Most ticks of a live recording bring nothing new: a sample comes every fourth.
    if (in_moment && time == moment_time && wall - chunk_opened < kChunkWait &&
        &device == last_device && device.clock.generation == last_generation &&
        device.mark_generation == last_marks && device_now == device_bytes)
        return true;
    // Names and marks are looked at only when some changed, or the device is another.
    marks_changed = &device != last_device || device.mark_generation != last_marks;
    last_device = &device;
    last_generation = device.clock.generation;
    last_marks = device.mark_generation;
    if (in_moment && (time != moment_time || wall - chunk_opened >= kChunkWait)) {
        EndMoment();
        const std::uint64_t first = times.front();
        if ((time > first ? time - first : first - time) >= kChunkSpan ||
            wall - chunk_opened >= kChunkWait)
            WriteChunk();
    }
    if (!in_moment) {
        if (times.empty()) {
            chunk_opened = wall;
            if (since_key >= kKeyMoments) {
                key = true;
                since_key = 0;
            }
            if (key) {
                mirror.clear();
                device_bytes.clear();
            }
        }
        in_moment = true;
        moment_time = time;
    } else {
        changes.push_back(static_cast<char>(kTick));
    }
    Diff(device);
    return !failed;
}

void LOOKBACK_WRITER::FlushRuns() {
    if (skip > 0) {
        changes.push_back(static_cast<char>(kSkip));
        PutVarint(changes, skip);
        skip = 0;
    }
    if (same > 0) {
        changes.push_back(static_cast<char>(kRotateSame));
        PutVarint(changes, same);
        same = 0;
    }
}

void LOOKBACK_WRITER::Diff(const DEVICE& device) {
    if (device_now != device_bytes) {
        changes.push_back(static_cast<char>(kDevice));
        changes += device_now;
        device_bytes = device_now;
    }
    at = 0;
    for (int p = 0, n = device.GetProcessCount(false); p < n; ++p) {
        const PROCESS& process = *device.GetProcess(p);
        VisitProcess(process);
        const std::uint32_t pid = process.GetProcessId();
        for (int t = 0, m = process.threads.GetCount(); t < m; ++t)
            VisitThread(*process.threads.GetThread(t), pid);
    }
    FlushRuns();
    while (at < mirror.size()) {
        changes.push_back(static_cast<char>(kRemove));
        mirror.pop_back();
    }
}

bool LOOKBACK_WRITER::Find(std::uint32_t pid, bool thread, std::uint32_t tid) {
    auto before = [&](const OBJECT_STATE& o) {
        if (o.pid != pid)
            return o.pid > pid;
        if (o.thread != thread)
            return !o.thread;
        return o.tid > tid;
    };
    // Objects the device no longer has (a new connection's device) go.
    while (at < mirror.size() && before(*mirror[at])) {
        FlushRuns();
        changes.push_back(static_cast<char>(kRemove));
        mirror.erase(mirror.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return at < mirror.size() && mirror[at]->pid == pid && mirror[at]->thread == thread &&
           mirror[at]->tid == tid;
}

void LOOKBACK_WRITER::Put(CHANGE code, const OBJECT_STATE& object) {
    FlushRuns();
    changes.push_back(static_cast<char>(code));
    PutObject(changes, object);
}

void LOOKBACK_WRITER::Skip() {
    if (same > 0)
        FlushRuns();
    ++skip;
}

void LOOKBACK_WRITER::Same() {
    if (skip > 0)
        FlushRuns();
    ++same;
}

void LOOKBACK_WRITER::Rotated(CHANGE code, std::uint64_t delta, std::uint64_t priority) {
    if (code == kRotateSame)
        return Same();
    FlushRuns();
    changes.push_back(static_cast<char>(code));
    PutVarint(changes, delta);
    if (code == kRotatePriority)
        PutVarint(changes, priority);
}

void LOOKBACK_WRITER::VisitProcess(const PROCESS& process) {
    const std::uint32_t pid = process.GetProcessId();
    if (!Find(pid, false, 0)) {
        auto object = std::make_unique<OBJECT_STATE>();
        FromProcess(process, *object);
        Put(kInsert, *object);
        mirror.insert(mirror.begin() + static_cast<std::ptrdiff_t>(at), std::move(object));
        ++at;
        return;
    }
    OBJECT_STATE& old = *mirror[at++];
    if (SameSlots(old.process, old.times, old.count, process.samples, process.sample_times,
                  process.sample_count))
        return Skip();
    const PROCESS_ENTRY& before = old.process[old.count];
    const PROCESS_ENTRY& after = process.samples[process.sample_count];
    const bool rotated = process.sample_times[process.sample_count] == moment_time &&
                         before.process_id == after.process_id &&
                         std::memcmp(before.name, after.name, sizeof before.name) == 0 &&
                         RotatedOnce(old.process, old.times, old.count, process.samples,
                                     process.sample_times, process.sample_count);
    const std::uint64_t delta = ZigZag(static_cast<std::int32_t>(after.memory - before.memory));
    FromProcess(process, old);
    if (!rotated)
        return Put(kReplace, old);
    Rotated(delta == 0 ? kRotateSame : kRotate, delta, 0);
}

void LOOKBACK_WRITER::VisitThread(const THREAD& thread, std::uint32_t pid) {
    if (!Find(pid, true, thread.GetThreadId())) {
        auto object = std::make_unique<OBJECT_STATE>();
        FromThread(thread, pid, *object);
        Put(kInsert, *object);
        mirror.insert(mirror.begin() + static_cast<std::ptrdiff_t>(at), std::move(object));
        ++at;
        return;
    }
    OBJECT_STATE& old = *mirror[at++];
    const bool same_marks =
        !marks_changed || (old.suspended == thread.suspended &&
                           std::memcmp(old.name, thread.name, sizeof old.name) == 0);
    const bool same_slots = SameSlots(old.entries, old.times, old.count, thread.samples,
                                      thread.sample_times, thread.sample_count);
    if (same_slots && same_marks)
        return Skip();
    CHANGE code = kSkip;
    std::uint64_t delta = 0;
    std::uint64_t priority = 0;
    if (!same_slots) {
        const THREAD_ENTRY& before = old.entries[old.count];
        const THREAD_ENTRY& after = thread.samples[thread.sample_count];
        const bool rotated =
            thread.sample_times[thread.sample_count] == moment_time &&
            before.thread_id == after.thread_id && before.process_id == after.process_id &&
            std::memcmp(before.unused1, after.unused1, sizeof before.unused1) == 0 &&
            std::memcmp(before.unused2, after.unused2, sizeof before.unused2) == 0 &&
            RotatedOnce(old.entries, old.times, old.count, thread.samples, thread.sample_times,
                        thread.sample_count);
        delta = ZigZag(static_cast<std::int64_t>(after.cpu_time - before.cpu_time));
        priority = ZigZag(static_cast<std::int32_t>(static_cast<std::uint32_t>(after.priority) -
                                                    static_cast<std::uint32_t>(before.priority)));
        code = !rotated        ? kReplace
               : priority != 0 ? kRotatePriority
               : delta != 0    ? kRotate
                               : kRotateSame;
    }
    FromThread(thread, pid, old);
    if (code == kReplace)
        return Put(kReplace, old);
    if (!same_marks) {
        FlushRuns();
        changes.push_back(static_cast<char>(kMarks));
        changes.push_back(static_cast<char>(old.suspended));
        std::uint8_t name[2 * (NAME_UNITS + 1)];
        for (int i = 0; i <= NAME_UNITS; ++i)
            WriteU16(name + 2 * i, static_cast<std::uint16_t>(old.name[i]));
        changes.append(reinterpret_cast<const char*>(name), sizeof name);
    }
    if (code == kSkip)
        return Skip();
    Rotated(code, delta, priority);
}

bool LOOKBACK_WRITER::Close() {
    if (!is_open)
        return !failed;
    EndMoment();
    const bool written = WriteChunk() && !failed;
    file.Close();
    is_open = false;
    // Sized by the device: a closed recording keeps none of it (nor the compressor's
    // tables; the next chunk makes them again).
    lookback::OBJECTS().swap(mirror);
    std::string().swap(device_bytes);
    std::string().swap(changes);
    std::vector<std::uint64_t>().swap(times);
    std::string().swap(compressed);
    std::string().swap(device_now);
    ZSTD_freeCCtx(context);
    context = nullptr;
    return written;
}
