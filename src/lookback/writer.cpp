/*
 * Turns the successive states of a device into a compressed stream of changes. Each tick compares
 * the device with the mirror, a sorted list of object states, and writes every difference to the
 * open chunk while making the same edit in the mirror, so replaying the changes from a key chunk
 * rebuilds it. Tick decides when a moment or a chunk ends, Diff walks device and mirror with one
 * shared cursor, and WriteChunk compresses and stores the result. Ticks are recorded only between
 * Open or OpenInMemory and Close, which writes what is still waiting. A failed write stops all
 * output until the next start.
 */
#include "lookback/writer.h"

#include "agent/device.h"
#include "base/string16.h"
#include "model/process.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <zstd.h>

using namespace lookback;

namespace {

// zstd's fastest level: the changes are mostly small numbers that repeat, and a higher
// level made them only about a tenth smaller for twice the time.
constexpr int kLevel = 1;

// The target may be a fresh object or the one already in the mirror. The count is the index of the
// newest slot, not a number of slots: the newest sample is samples[count].
void FromProcess(const PROCESS& process, OBJECT_STATE& out) {
    out.pid = process.GetProcessId();
    out.tid = 0;
    out.thread = false;
    out.count = process.sample_count;
    out.suspended = 0;
    std::memcpy(out.times, process.sample_times, sizeof out.times);
    std::memcpy(out.process, process.samples, sizeof out.process);
}

// A thread carries its process's pid, so it sorts directly behind that process in the mirror.
// Suspension and name are copied along with the samples because a thread written whole must
// include them.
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

// Compares raw bytes, unused slots included. That works because the mirror's slots were themselves
// copied byte for byte from the device.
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
    // Slot a of the old state must have become slot b of the new one, in both time and contents.
    auto same = [&](int a, int b) {
        return old_times[a] == now_times[b] && std::memcmp(&old[a], &now[b], sizeof(Entry)) == 0;
    };
    // With all three slots full, slot 0 stays, the newest moves from slot 2 to slot 1, and the new
    // sample takes slot 2. Times 10, 20, 30 become 10, 30, 40: 20 is dropped. The new sample in
    // slot 2 is not compared here; the callers check it.
    if (old_count == 2)
        return now_count == 2 && same(0, 0) && same(2, 1);
    // Until the slots are full, a new sample takes the next free one, so the index must grow by
    // exactly one. A second sample in between fails this test and the object is written whole.
    if (now_count != old_count + 1)
        return false;
    for (int i = 0; i <= old_count; ++i)
        if (!same(i, i))
            return false;
    // Slots beyond the new sample must be untouched, leftovers included. Going from index 0 to 1,
    // slot 2 still has to match, or replaying the rotation would leave other bytes there than the
    // device has.
    for (int i = now_count + 1; i < 3; ++i)
        if (!same(i, i))
            return false;
    return true;
}

// Gathers the figures that belong to the device as a whole. Tick turns them into bytes, so one
// string comparison tells whether any of them changed.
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

// Closing here writes the last chunk, but its result is lost; a caller that needs to know whether
// the data was stored must call Close itself.
LOOKBACK_WRITER::~LOOKBACK_WRITER() {
    Close();
    ZSTD_freeCCtx(context);
}

// The float's bits are kept as they are, without rounding. A load of 0.5 (0x3F000000) with memory
// 42 (0x2A) packs to 0x0000002A3F000000.
std::uint64_t LOOKBACK_WRITER::PackFigures(float cpu, std::uint32_t memory) {
    return std::uint64_t{std::bit_cast<std::uint32_t>(cpu)} | std::uint64_t{memory} << 32;
}

void LOOKBACK_WRITER::UnpackFigures(std::uint64_t packed, float& cpu, std::uint32_t& memory) {
    cpu = std::bit_cast<float>(static_cast<std::uint32_t>(packed));
    memory = static_cast<std::uint32_t>(packed >> 32);
}

// Resets the state left by an earlier recording. The target must be chosen before this runs, since
// the file header goes out through Put at the end, and failed must be cleared before that, or Put
// would refuse the header. With last_device null, the first tick compares everything.
void LOOKBACK_WRITER::Start() {
    mirror.clear();
    figures.clear();
    device_bytes.clear();
    changes.clear();
    times.clear();
    last_device = nullptr;
    live.clear();
    noted.clear();
    walk_all = true;
    key = true;
    in_moment = false;
    since_key = 0;
    failed = false;
    written = 0;
    is_open = true;
    std::uint8_t header[kFileHeaderSize] = {'V', 'X', 'L', 'O', 'O', 'K', 'B', 'K'};
    WriteU32(header + 8, kVersion);
    Put(std::string(reinterpret_cast<const char*>(header), sizeof header));
}

// Any recording still open is finished first. When the file cannot be created the writer stays
// closed, and later ticks do nothing.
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

// Appends one whole piece, the file header or a chunk, or nothing. The total in written grows only
// by whole pieces, so it is also the offset where the next chunk will begin.
bool LOOKBACK_WRITER::Put(const std::string& bytes) {
    if (failed)
        return false;
    if (in_memory) {
        memory += bytes;
        written += static_cast<std::int64_t>(bytes.size());
        return true;
    }
    const auto size = static_cast<std::int32_t>(bytes.size());
    const std::int32_t out = file.Write(bytes.data(), size);
    if (out == size) {
        written += size;
        return true;
    }
    // Cut off what went out of this chunk: the file ends after the last whole chunk.
    if (out > 0 && file.Seek(-out, 1) == 1)
        file.SetEnd();
    // Stays set until the next Start, so no later chunk can land behind a gap in the data.
    failed = true;
    return false;
}

// Moves the open moment into the chunk's lists. The pending runs must go out before the end mark,
// or they would be counted to the next moment.
void LOOKBACK_WRITER::EndMoment() {
    if (!in_moment)
        return;
    FlushRuns();
    changes.push_back(static_cast<char>(kEnd));
    times.push_back(moment_time);
    figures.push_back(PackFigures(moment_cpu, moment_memory));
    in_moment = false;
}

// Writes the finished moments as one chunk: header, then times, then figures, then the compressed
// changes. A moment still open is not in the lists, so callers run EndMoment first. With no
// finished moments nothing is written, and the result only tells whether an earlier write failed.
bool LOOKBACK_WRITER::WriteChunk() {
    if (times.empty())
        return !failed;
    // This bound is enough for zstd to finish in one call, even when the changes do not compress.
    compressed.resize(ZSTD_compressBound(changes.size()));
    // One context for every chunk: making one costs more than compressing a chunk.
    if (!context) {
        context = ZSTD_createCCtx();
        if (!context)
            throw 0; // out of memory ends the program
        // Both parameters stay set on the context, so later chunks need not set them again.
        ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kLevel);
        ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    }
    const std::size_t size = ZSTD_compress2(context, compressed.data(), compressed.size(),
                                            changes.data(), changes.size());
    if (ZSTD_isError(size)) {
        failed = true;
        return false;
    }
    const std::size_t moment_bytes = MomentBytes(kVersion) * times.size();
    std::string chunk(kChunkHeaderSize + moment_bytes, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(chunk.data());
    WriteU32(bytes, kChunkMagic);
    WriteU32(bytes + 4, key ? kChunkKey : 0);
    WriteU32(bytes + 8, static_cast<std::uint32_t>(times.size()));
    WriteU32(bytes + 12, static_cast<std::uint32_t>(size));
    WriteU32(bytes + 16, static_cast<std::uint32_t>(changes.size()));
    // The times stand together, followed by the figures. With 3 moments the times lie at offsets
    // 0, 8 and 16 after the header and the figures at 24, 32 and 40.
    for (std::size_t i = 0; i < times.size(); ++i) {
        WriteU64(bytes + kChunkHeaderSize + 8 * i, times[i]);
        WriteU64(bytes + kChunkHeaderSize + 8 * (times.size() + i), figures[i]);
    }
    // Comes last because it is computed over the header fields and moment lists filled in above.
    WriteU32(bytes + 24, HeaderCheck(bytes, bytes + kChunkHeaderSize, moment_bytes));
    chunk.append(compressed.data(), size);
    since_key += static_cast<std::uint32_t>(times.size());
    changes.clear();
    times.clear();
    figures.clear();
    // The next chunk builds on the mirror as this one leaves it, unless Tick makes it a key chunk
    // again.
    key = false;
    return Put(chunk);
}

// Queues the keys for the next Diff. They add up over ticks that return early, since only Diff
// clears them. When a full walk is due the keys are dropped, as every object is looked at anyway.
void LOOKBACK_WRITER::TakeNotes(const std::vector<NOTE>& first_seen,
                                const std::vector<NOTE>& returned) {
    notes_given = true;
    if (!is_open || walk_all)
        return;
    for (const auto* notes : {&first_seen, &returned})
        for (const auto& [pid, tid] : *notes)
            noted.push_back({pid, tid, tid != 0});
}

// On the first tick with a device the old notes are thrown away and none are handed over, so Tick
// sees them missing and makes a full walk. From then on each tick takes the notes and empties the
// clock's lists, so no note is taken twice.
bool LOOKBACK_WRITER::TickTakingNotes(DEVICE& device) {
    SAMPLE_CLOCK& clock = device.clock;
    if (clock.note_changes && &device == last_device) {
        TakeNotes(clock.first_seen, clock.returned);
        clock.first_seen.clear();
        clock.returned.clear();
    } else {
        // This tick compares every object; the device notes what changes after it.
        clock.ForgetNotes();
        clock.note_changes = true;
    }
    return Tick(device);
}

// Order matters here: first decide whether a full walk is needed, then whether anything is new,
// then close the old moment, and only then open the new one and compare. On a writer that is not
// open this does nothing and reports success unless an earlier write failed.
bool LOOKBACK_WRITER::Tick(const DEVICE& device) {
    if (!is_open || failed)
        return !failed;
    if (!device.GetMemoryStatus())
        return true;
    // Without the notes of every tick since the last compared one, any object may have
    // changed; so too when the device is another or its clock was set (every time moved).
    if (!notes_given || &device != last_device || device.clock_steps != last_steps)
        walk_all = true;
    // Notes count for one tick only. If this tick returns early below, walk_all stays set until a
    // Diff has run, so a needed full walk is not lost.
    notes_given = false;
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
    last_steps = device.clock_steps;
    last_generation = device.clock.generation;
    last_marks = device.mark_generation;
    // A moment also ends when the chunk has been open too long, even if device time stands still;
    // the next chunk then starts with a moment of the same time.
    if (in_moment && (time != moment_time || wall - chunk_opened >= kChunkWait)) {
        EndMoment();
        // EndMoment has just added a time, so the list is not empty. The difference is taken in
        // both directions because a device's time can also jump back. With the first moment at
        // 1,000,000,000, a tick at 1,100,000,000 reaches the span: the old chunk goes out and this
        // tick opens the next one.
        const std::uint64_t first = times.front();
        if ((time > first ? time - first : first - time) >= kChunkSpan ||
            wall - chunk_opened >= kChunkWait)
            WriteChunk();
    }
    if (!in_moment) {
        if (times.empty()) {
            chunk_opened = wall;
            // Looked at only when a chunk begins, so a key chunk can come somewhat later than the
            // limit. With chunks of 40 moments the count reaches 320 after the eighth, and the
            // ninth is the key chunk.
            if (since_key >= kKeyMoments) {
                key = true;
                since_key = 0;
            }
            if (key) {
                // With an empty mirror every object found is written as new, and with empty device
                // bytes the device's figures are written too, so the chunk needs nothing from
                // earlier ones.
                mirror.clear();
                device_bytes.clear();
            }
        }
        in_moment = true;
        moment_time = time;
    } else {
        // A further tick at the same device time adds to the open moment. Diff starts its cursor
        // at the front again, so this mark separates the two walks.
        changes.push_back(static_cast<char>(kTick));
    }
    Diff(device);
    return !failed;
}

// Writes the pending run as one code and a count. At most one of the two is above zero, since Skip
// and Same each flush the other first. Any other change must call this before adding its own code,
// or it would apply to the wrong object.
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

namespace {

// Whether a of key (pid, thread, tid) comes before b in the list's order.
template <typename A, typename B> bool KeyOrder(const A& a, const B& b) {
    if (a.pid != b.pid)
        return a.pid > b.pid;
    if (a.thread != b.thread)
        return !a.thread;
    return a.tid > b.tid;
}

template <typename Object> bool IsLive(const Object& object, std::uint64_t previous) {
    return object.GetLastSampleTime() >= previous;
}

} // namespace

// Brings the mirror up to the device and writes each step. The load figures start over on every
// tick, so a moment keeps those of its last one. The runs are flushed at the end, which lets
// Pending copy the changes as they stand.
void LOOKBACK_WRITER::Diff(const DEVICE& device) {
    if (device_now != device_bytes) {
        changes.push_back(static_cast<char>(kDevice));
        changes += device_now;
        device_bytes = device_now;
    }
    previous_time = device.clock.previous;
    moment_cpu = 0;
    moment_memory = device.GetMemoryStatus()->dwMemoryLoad;
    at = 0;
    if (walk_all)
        DiffAll(device);
    else
        DiffNoted(device);
    FlushRuns();
    walk_all = false;
    noted.clear();
}

void LOOKBACK_WRITER::KeepIfLive(const OBJECT_STATE& object) {
    if (object.times[object.count] >= previous_time)
        live.push_back({object.pid, object.tid, object.thread});
}

// Walks the whole device list beside the mirror, which relies on both having the same order. The
// live list is built anew on the way and so comes out sorted.
void LOOKBACK_WRITER::DiffAll(const DEVICE& device) {
    live.clear();
    for (int p = 0, n = device.GetProcessCount(false); p < n; ++p) {
        const PROCESS& process = *device.GetProcess(p);
        const std::uint32_t pid = process.GetProcessId();
        if (!Find(pid, false, 0)) {
            // An ended process the mirror does not hold stays out of it.
            bool is_live = IsLive(process, previous_time);
            for (int t = 0, m = process.threads.GetCount(); t < m && !is_live; ++t)
                is_live = IsLive(*process.threads.GetThread(t), previous_time);
            if (is_live)
                InsertWhole(process);
            continue;
        }
        VisitProcess(process);
        WalkThreads(process);
    }
    // Whatever lies past the last device object is gone. Taking it from the back avoids moving
    // elements, and the order does not matter because everything from the cursor on goes.
    FlushRuns();
    while (at < mirror.size()) {
        changes.push_back(static_cast<char>(kRemove));
        mirror.pop_back();
    }
}

// Compares only the live and noted objects, plus all held threads when a name or mark changed. The
// live keys are already sorted, having been collected in walk order; the notes are not and must be
// sorted before the merge.
void LOOKBACK_WRITER::DiffNoted(const DEVICE& device) {
    std::sort(noted.begin(), noted.end(), KeyOrder<KEY, KEY>);
    visit.clear();
    std::merge(live.begin(), live.end(), noted.begin(), noted.end(), std::back_inserter(visit),
               KeyOrder<KEY, KEY>);
    if (marks_changed) {
        // A name or mark may have changed on any thread the mirror holds.
        const std::size_t before = visit.size();
        for (const auto& object : mirror)
            if (object->thread)
                visit.push_back({object->pid, object->tid, true});
        std::inplace_merge(visit.begin(), visit.begin() + static_cast<std::ptrdiff_t>(before),
                           visit.end(), KeyOrder<KEY, KEY>);
    }
    // An object can be both live and noted, or added again for its marks. A repeated key would be
    // sought behind the cursor, not found, and inserted a second time.
    visit.erase(std::unique(visit.begin(), visit.end(),
                            [](const KEY& a, const KEY& b) {
                                return a.pid == b.pid && a.thread == b.thread && a.tid == b.tid;
                            }),
                visit.end());
    // Cleared only after the merge has copied the keys; the visits below fill it for the next
    // tick.
    live.clear();
    // The keys come in the device's order: each is looked for beside the one before.
    int process_hint = 0;
    for (std::size_t i = 0; i < visit.size();) {
        const std::uint32_t pid = visit[i].pid;
        std::size_t end = i;
        while (end < visit.size() && visit[end].pid == pid)
            ++end;
        const PROCESS* process = device.processes.FindNear(pid, &process_hint);
        if (process_hint < 0)
            process_hint = 0;
        int thread_hint = 0;
        // The process is sought first even when the group holds only thread keys, so its CPU load
        // is counted and the cursor stands ahead of its threads.
        const bool held = SeekTo(pid, false, 0);
        if (!process) {
            // Gone from the device: its objects go from the mirror too.
            RemoveObjectsOf(pid);
        } else if (!held) {
            InsertWhole(*process);
        } else if (VisitProcess(*process)) {
            // The process was replaced whole and may be a different one under the same pid, so
            // visiting only the noted threads could leave some of the former one's in the mirror.
            WalkThreads(*process);
        } else {
            for (std::size_t k = i; k < end; ++k) {
                if (!visit[k].thread)
                    continue;
                const THREAD* thread = process->threads.FindNear(visit[k].tid, &thread_hint);
                if (thread_hint < 0)
                    thread_hint = 0;
                const bool there = SeekTo(pid, true, visit[k].tid);
                if (thread && there)
                    VisitThread(*thread, pid);
                else if (thread)
                    InsertThread(*thread, pid);
                else if (there)
                    RemoveHere();
            }
        }
        i = end;
    }
}

// The cursor stays where it is and the next object moves up to it. The loops that remove several
// objects depend on this.
void LOOKBACK_WRITER::RemoveHere() {
    FlushRuns();
    changes.push_back(static_cast<char>(kRemove));
    mirror.erase(mirror.begin() + static_cast<std::ptrdiff_t>(at));
}

void LOOKBACK_WRITER::RemoveObjectsOf(std::uint32_t pid) {
    while (at < mirror.size() && mirror[at]->pid == pid)
        RemoveHere();
}

// Unlike Find, the objects passed over are kept and counted as unchanged. The cursor only moves
// forward, so keys must be sought in the list's order.
bool LOOKBACK_WRITER::SeekTo(std::uint32_t pid, bool thread, std::uint32_t tid) {
    const KEY key{pid, tid, thread};
    auto before = [&key](const std::unique_ptr<OBJECT_STATE>& a) { return KeyOrder(*a, key); };
    // Most keys lie at the cursor or just after it: gallop, then halve.
    std::size_t low = at;
    std::size_t step = 1;
    // Everything below low is known to come before the key. From cursor 10 to a key at 15, the
    // probes hit 10, 12 and 16, low ends at 13 and high at 17, and the halving finds 15; five
    // objects are skipped.
    while (low + step <= mirror.size() && before(mirror[low + step - 1])) {
        low += step;
        step *= 2;
    }
    const std::size_t high = std::min(mirror.size(), low + step);
    const auto place =
        std::partition_point(mirror.begin() + static_cast<std::ptrdiff_t>(low),
                             mirror.begin() + static_cast<std::ptrdiff_t>(high), before);
    const auto to = static_cast<std::size_t>(place - mirror.begin());
    if (to > at) {
        if (same > 0)
            FlushRuns();
        skip += to - at;
        at = to;
    }
    return at < mirror.size() && mirror[at]->pid == pid && mirror[at]->thread == thread &&
           mirror[at]->tid == tid;
}

void LOOKBACK_WRITER::AddCpu(const PROCESS& process) {
    // Summed as the graph sums the present processes, in the same order.
    if (process.IsPresent())
        moment_cpu += process.GetCpu(false);
}

// The cursor must stand where the process belongs, with none of its threads in the mirror. Each
// insertion moves the cursor past the new object, so the threads land behind their process in the
// device's order.
void LOOKBACK_WRITER::InsertWhole(const PROCESS& process) {
    ++visits;
    AddCpu(process);
    auto object = std::make_unique<OBJECT_STATE>();
    FromProcess(process, *object);
    Put(kInsert, *object);
    KeepIfLive(*object);
    mirror.insert(mirror.begin() + static_cast<std::ptrdiff_t>(at), std::move(object));
    ++at;
    const std::uint32_t pid = process.GetProcessId();
    for (int t = 0, m = process.threads.GetCount(); t < m; ++t)
        InsertThread(*process.threads.GetThread(t), pid);
}

// The object is written and checked for the live list before it is moved into the mirror, since
// the local pointer is empty afterwards.
void LOOKBACK_WRITER::InsertThread(const THREAD& thread, std::uint32_t pid) {
    ++visits;
    auto object = std::make_unique<OBJECT_STATE>();
    FromThread(thread, pid, *object);
    Put(kInsert, *object);
    KeepIfLive(*object);
    mirror.insert(mirror.begin() + static_cast<std::ptrdiff_t>(at), std::move(object));
    ++at;
}

// Find removes mirror threads that the device passes over, and the call at the end removes those
// behind the device's last thread.
void LOOKBACK_WRITER::WalkThreads(const PROCESS& process) {
    const std::uint32_t pid = process.GetProcessId();
    for (int t = 0, m = process.threads.GetCount(); t < m; ++t) {
        const THREAD& thread = *process.threads.GetThread(t);
        if (Find(pid, true, thread.GetThreadId()))
            VisitThread(thread, pid);
        else
            InsertThread(thread, pid);
    }
    // Threads the device no longer has under this process.
    RemoveObjectsOf(pid);
}

// Each object passed on the way to the key is removed, so this fits only walks over a complete
// device list. With 900, 700 and 500 in the mirror and only 900 and 500 on the device, looking for
// 500 removes 700.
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
        RemoveHere();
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

// A repeat of the same figures joins a run and costs no entry of its own. Otherwise the CPU or
// memory difference follows the code, and the priority difference only with kRotatePriority.
void LOOKBACK_WRITER::Rotated(CHANGE code, std::uint64_t delta, std::uint64_t priority) {
    if (code == kRotateSame)
        return Same();
    FlushRuns();
    changes.push_back(static_cast<char>(code));
    PutVarint(changes, delta);
    if (code == kRotatePriority)
        PutVarint(changes, priority);
}

// The cursor must stand on this process, as Find or SeekTo leaves it, and moves past it here.
bool LOOKBACK_WRITER::VisitProcess(const PROCESS& process) {
    ++visits;
    AddCpu(process);
    OBJECT_STATE& old = *mirror[at++];
    if (IsLive(process, previous_time))
        live.push_back({old.pid, 0, false});
    if (SameSlots(old.process, old.times, old.count, process.samples, process.sample_times,
                  process.sample_count)) {
        Skip();
        return false;
    }
    const PROCESS_ENTRY& before = old.process[old.count];
    const PROCESS_ENTRY& after = process.samples[process.sample_count];
    // A rotation stores only the memory difference, so everything else must follow from the old
    // state: the sample time has to be the moment's own, and pid and name must be unchanged. If
    // not, the process is written whole.
    const bool rotated = process.sample_times[process.sample_count] == moment_time &&
                         before.process_id == after.process_id &&
                         std::memcmp(before.name, after.name, sizeof before.name) == 0 &&
                         RotatedOnce(old.process, old.times, old.count, process.samples,
                                     process.sample_times, process.sample_count);
    // The cast keeps the sign: a drop from 1004 to 1000 becomes -4 before ZigZag. It must be
    // computed before the copy below, because the earlier entry is a reference into the object
    // being overwritten.
    const std::uint64_t delta = ZigZag(static_cast<std::int32_t>(after.memory - before.memory));
    FromProcess(process, old);
    if (!rotated) {
        Put(kReplace, old);
        return true;
    }
    Rotated(delta == 0 ? kRotateSame : kRotate, delta, 0);
    return false;
}

// Samples and marks are judged apart: either can change without the other. The cursor must stand
// on this thread and moves past it here.
void LOOKBACK_WRITER::VisitThread(const THREAD& thread, std::uint32_t pid) {
    ++visits;
    OBJECT_STATE& old = *mirror[at++];
    if (IsLive(thread, previous_time))
        live.push_back({pid, old.tid, true});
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
        // The two unused fields have no place in a rotation, so a change in either forces the
        // whole object out.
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
        // A priority change wins over a CPU change because its code carries both differences, even
        // when the CPU one is zero.
        code = !rotated        ? kReplace
               : priority != 0 ? kRotatePriority
               : delta != 0    ? kRotate
                               : kRotateSame;
    }
    FromThread(thread, pid, old);
    // A replaced object already carries its suspension and name, so no separate marks are written.
    if (code == kReplace)
        return Put(kReplace, old);
    // Marks go out before the thread's own step, while the cursor of the change stream still
    // stands on it; a skip or rotation follows and moves past it.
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

// Copies the open chunk without changing the writer, so recording goes on as before. An open
// moment gets its time, figures and end mark in the copy only.
bool LOOKBACK_WRITER::Pending(PENDING& out) const {
    if (!is_open || failed || (times.empty() && !in_moment))
        return false;
    out.at = written;
    out.key = key;
    out.times = times;
    out.figures = figures;
    out.changes = changes;
    if (in_moment) {
        out.times.push_back(moment_time);
        out.figures.push_back(PackFigures(moment_cpu, moment_memory));
        out.changes.push_back(static_cast<char>(kEnd));
    }
    return true;
}

bool LOOKBACK_WRITER::Close() {
    if (!is_open)
        return !failed;
    // The open moment must be ended first, since WriteChunk takes only finished ones. The
    // in-memory data is kept, so Bytes still returns it after closing.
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
