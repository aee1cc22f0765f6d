#include "lookback/writer.h"

#include "agent/device.h"
#include "base/string16.h"
#include "model/process.h"

#include <cstring>
#include <zstd.h>

using namespace lookback;

namespace {

// zstd's default level: the data shrinks about tenfold at a few hundred MB/s.
constexpr int kLevel = 3;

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

bool SameSamples(const OBJECT_STATE& a, const OBJECT_STATE& b) {
    if (a.count != b.count || std::memcmp(a.times, b.times, sizeof a.times) != 0)
        return false;
    return a.thread ? std::memcmp(a.entries, b.entries, sizeof a.entries) == 0
                    : std::memcmp(a.process, b.process, sizeof a.process) == 0;
}

bool SameMarks(const OBJECT_STATE& a, const OBJECT_STATE& b) {
    return a.suspended == b.suspended && std::memcmp(a.name, b.name, sizeof a.name) == 0;
}

// How `now` differs from `old` when it is `old` with one more sample stamped `time`
// whose fields repeat the newest one but for CPU time and priority (a thread) or memory
// (a process): the change code, and the differences in `deltas`. kReplace otherwise.
CHANGE Rotation(const OBJECT_STATE& old, const OBJECT_STATE& now, std::uint64_t time,
                std::uint64_t (&deltas)[2]) {
    if (now.times[now.count] != time)
        return kReplace;
    OBJECT_STATE rotated = old;
    if (now.thread) {
        const THREAD_ENTRY& before = old.entries[old.count];
        const THREAD_ENTRY& after = now.entries[now.count];
        if (before.thread_id != after.thread_id || before.process_id != after.process_id ||
            std::memcmp(before.unused1, after.unused1, sizeof before.unused1) != 0 ||
            std::memcmp(before.unused2, after.unused2, sizeof before.unused2) != 0)
            return kReplace;
        RotateIn(rotated.entries, rotated.times, rotated.count, after, time);
        if (!SameSamples(rotated, now))
            return kReplace;
        deltas[0] = ZigZag(static_cast<std::int64_t>(after.cpu_time - before.cpu_time));
        deltas[1] = ZigZag(static_cast<std::int32_t>(static_cast<std::uint32_t>(after.priority) -
                                                     static_cast<std::uint32_t>(before.priority)));
        if (deltas[1] != 0)
            return kRotatePriority;
        return deltas[0] == 0 ? kRotateSame : kRotate;
    }
    const PROCESS_ENTRY& before = old.process[old.count];
    const PROCESS_ENTRY& after = now.process[now.count];
    if (before.process_id != after.process_id ||
        std::memcmp(before.name, after.name, sizeof before.name) != 0)
        return kReplace;
    RotateIn(rotated.process, rotated.times, rotated.count, after, time);
    if (!SameSamples(rotated, now))
        return kReplace;
    deltas[0] = ZigZag(static_cast<std::int32_t>(after.memory - before.memory));
    return deltas[0] == 0 ? kRotateSame : kRotate;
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
    state.thread_count = device.thread_count;
    return state;
}

} // namespace

LOOKBACK_WRITER::~LOOKBACK_WRITER() {
    Close();
}

void LOOKBACK_WRITER::Start() {
    mirror.clear();
    device_bytes.clear();
    changes.clear();
    times.clear();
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
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kLevel);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    const std::size_t size = ZSTD_compress2(context, compressed.data(), compressed.size(),
                                            changes.data(), changes.size());
    ZSTD_freeCCtx(context);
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
    std::string bytes;
    PutDevice(bytes, FromDevice(device));
    if (bytes != device_bytes) {
        changes.push_back(static_cast<char>(kDevice));
        changes += bytes;
        device_bytes = std::move(bytes);
    }
    std::size_t at = 0; // in mirror
    OBJECT_STATE now;
    // One object of the device, in the list's order.
    auto visit = [&](const OBJECT_STATE& object) {
        while (at < mirror.size() && KeyBefore(*mirror[at], object)) {
            FlushRuns();
            changes.push_back(static_cast<char>(kRemove));
            mirror.erase(mirror.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (at == mirror.size() || !SameKey(*mirror[at], object)) {
            FlushRuns();
            changes.push_back(static_cast<char>(kInsert));
            PutObject(changes, object);
            mirror.insert(mirror.begin() + static_cast<std::ptrdiff_t>(at),
                          std::make_unique<OBJECT_STATE>(object));
            ++at;
            return;
        }
        OBJECT_STATE& old = *mirror[at];
        ++at;
        const bool same_samples = SameSamples(old, object);
        const bool same_marks = !object.thread || SameMarks(old, object);
        if (same_samples && same_marks) {
            if (same > 0)
                FlushRuns();
            ++skip;
            return;
        }
        std::uint64_t deltas[2] = {};
        const CHANGE rotation = same_samples ? kSkip : Rotation(old, object, moment_time, deltas);
        if (rotation == kReplace) {
            FlushRuns();
            changes.push_back(static_cast<char>(kReplace));
            PutObject(changes, object);
            old = object;
            return;
        }
        if (!same_marks) {
            FlushRuns();
            changes.push_back(static_cast<char>(kMarks));
            changes.push_back(static_cast<char>(object.suspended));
            std::uint8_t name[2 * (NAME_UNITS + 1)];
            for (int i = 0; i <= NAME_UNITS; ++i)
                WriteU16(name + 2 * i, static_cast<std::uint16_t>(object.name[i]));
            changes.append(reinterpret_cast<const char*>(name), sizeof name);
        }
        if (rotation == kSkip) {
            if (same > 0)
                FlushRuns();
            ++skip;
        } else if (rotation == kRotateSame) {
            if (skip > 0)
                FlushRuns();
            ++same;
        } else {
            FlushRuns();
            changes.push_back(static_cast<char>(rotation));
            PutVarint(changes, deltas[0]);
            if (rotation == kRotatePriority)
                PutVarint(changes, deltas[1]);
        }
        old = object;
    };
    for (int p = 0, n = device.GetProcessCount(false); p < n; ++p) {
        const PROCESS* process = device.GetProcess(p);
        FromProcess(*process, now);
        visit(now);
        const std::uint32_t pid = process->GetProcessId();
        for (int t = 0, m = process->threads.GetCount(); t < m; ++t) {
            FromThread(*process->threads.GetThread(t), pid, now);
            visit(now);
        }
    }
    FlushRuns();
    while (at < mirror.size()) {
        changes.push_back(static_cast<char>(kRemove));
        mirror.pop_back();
    }
}

bool LOOKBACK_WRITER::Close() {
    if (!is_open)
        return !failed;
    EndMoment();
    const bool written = WriteChunk() && !failed;
    file.Close();
    is_open = false;
    mirror.clear();
    return written;
}
