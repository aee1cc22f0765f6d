#pragma once
// Writes a recording's look-back data (lookback/format.h) tick by tick: what changed in
// the device since the last tick goes into the moment of its device time, and the moments
// go out in chunks of at most 10 s, so that a recording cut short loses no more.
//
// A tick compares only the objects that are live (in the sample before the newest or
// later) and those the device noted (SAMPLE_CLOCK: first seen, come back), so that a
// crash loop's ended processes cost nothing once gone; a key chunk lists the live
// processes only, each with all of its threads (its figures sum over them).
#include "base/fileio.h"
#include "lookback/format.h"
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class DEVICE;
class PROCESS;
class STRING;
class THREAD;

class LOOKBACK_WRITER {
public:
    // A chunk is written once its moments span this much device time, or once it has been
    // open this long, whichever comes first.
    static constexpr std::uint64_t kChunkSpan = 10ull * 10'000'000; // 10 s in 100 ns
    static constexpr std::chrono::seconds kChunkWait{10};
    // A key chunk at least this often (in moments): a moment is rebuilt from at most so
    // many moments' changes.
    static constexpr std::uint32_t kKeyMoments = 300;

    LOOKBACK_WRITER() = default;
    LOOKBACK_WRITER(const LOOKBACK_WRITER&) = delete;
    LOOKBACK_WRITER& operator=(const LOOKBACK_WRITER&) = delete;
    ~LOOKBACK_WRITER();

    // Starts kFileName in `folder` (ending with the separator), replacing one there.
    // False when it cannot be created.
    bool Open(const STRING& folder);
    // Keeps the data in memory (Bytes) instead of a file.
    void OpenInMemory();
    bool IsOpen() const { return is_open; }
    // Takes in the device as this tick leaves it. False once a write failed: the chunks
    // written before stay whole, and nothing more is written.
    bool Tick(const DEVICE& device);
    // The device's notes since the last call (SAMPLE_CLOCK's first_seen and returned),
    // handed over by whoever takes them from the clock before each Tick. A Tick without
    // them compares every object the device keeps.
    using NOTE = std::pair<std::uint32_t, std::uint32_t>; // {pid, tid}; tid 0: a process
    void TakeNotes(const std::vector<NOTE>& first_seen, const std::vector<NOTE>& returned);
    // Tick for a writer that is the only one taking the device's notes: takes them itself.
    bool TickTakingNotes(DEVICE& device);
    // Objects compared or written so far: what a tick's work follows.
    std::uint64_t Visits() const { return visits; }
    // Writes what is waiting and closes; false when it could not be written.
    bool Close();
    bool Failed() const { return failed; }
    // The moments not written yet (those of the open chunk, the newest as the last tick
    // left it), for a reader in this process: the chunk they would make, its changes
    // uncompressed, and where in the data it would begin. False when there are none.
    struct PENDING {
        std::int64_t at = 0;
        bool key = false;
        std::vector<std::uint64_t> times;
        std::vector<std::uint64_t> figures; // as PackFigures packs them
        std::string changes;
    };
    // A moment's overall CPU load (f32 bits, low half) and memory load (high half).
    static std::uint64_t PackFigures(float cpu, std::uint32_t memory);
    static void UnpackFigures(std::uint64_t packed, float& cpu, std::uint32_t& memory);
    bool Pending(PENDING& out) const;
    const std::string& Bytes() const { return memory; }

private:
    void Start();
    void EndMoment();
    bool WriteChunk();
    bool Put(const std::string& bytes);
    void Diff(const DEVICE& device);
    // Diff over every object of the device, and over the live and noted ones only.
    void DiffAll(const DEVICE& device);
    void DiffNoted(const DEVICE& device);
    // Diff's steps: the cursor to the object of this key in the mirror, removing those
    // before it (false when it has none: the object is new); an object's changes.
    bool Find(std::uint32_t pid, bool thread, std::uint32_t tid);
    // The cursor forward to where this key is or would go in the mirror; true when there.
    bool SeekTo(std::uint32_t pid, bool thread, std::uint32_t tid);
    // The object at the cursor goes.
    void RemoveHere();
    // Those of process `pid` from the cursor on.
    void RemoveObjectsOf(std::uint32_t pid);
    // A process, with all of its threads, that the mirror does not hold yet.
    void InsertWhole(const PROCESS& process);
    void InsertThread(const THREAD& thread, std::uint32_t pid);
    // The process's threads, in the device and the mirror, side by side.
    void WalkThreads(const PROCESS& process);
    // True when the process was written whole (it may be another one now).
    bool VisitProcess(const PROCESS& process);
    void VisitThread(const THREAD& thread, std::uint32_t pid);
    void KeepIfLive(const lookback::OBJECT_STATE& object);
    void AddCpu(const PROCESS& process);
    void Put(lookback::CHANGE code, const lookback::OBJECT_STATE& object);
    void Skip();
    void Same();
    void Rotated(lookback::CHANGE code, std::uint64_t delta, std::uint64_t priority);

    FILEIO file;
    bool in_memory = false;
    bool is_open = false;
    bool failed = false;
    std::string memory;
    std::int64_t written = 0; // bytes of the data so far

    lookback::OBJECTS mirror;           // the objects as the changes written so far leave them
    std::string device_bytes;           // the device's figures as last written
    std::string changes;                // the open chunk's changes
    std::vector<std::uint64_t> times;   // its moments' times
    std::vector<std::uint64_t> figures; // and their figures (PackFigures)
    float moment_cpu = 0;               // of the open moment, from its last tick's walk
    std::uint32_t moment_memory = 0;
    bool key = true;        // the open chunk starts from nothing
    bool in_moment = false; // changes of `moment_time` are open
    std::uint64_t moment_time = 0;
    std::uint32_t since_key = 0; // moments since the last key chunk began
    std::chrono::steady_clock::time_point chunk_opened;
    std::string compressed; // kept for its capacity
    struct ZSTD_CCtx_s* context = nullptr;
    std::string device_now; // the device's figures this tick
    // What the last tick that was looked at saw: a tick that finds them all unchanged
    // has nothing to write.
    const DEVICE* last_device = nullptr;
    std::uint64_t last_generation = 0;
    std::uint64_t last_marks = 0;
    bool marks_changed = true;
    // Diff's pending runs of unchanged objects and of objects whose figures repeat.
    std::size_t at = 0; // Diff's cursor in the mirror
    std::uint64_t skip = 0;
    std::uint64_t same = 0;
    void FlushRuns();

    // The keys of the objects in the sample before the newest or later, in the list's
    // order: the ones the next tick compares, beside the noted ones.
    struct KEY {
        std::uint32_t pid = 0;
        std::uint32_t tid = 0;
        bool thread = false;
    };
    std::vector<KEY> live;
    std::vector<KEY> noted;
    std::vector<KEY> visit; // kept for its capacity
    bool notes_given = false;
    bool walk_all = true; // the next tick compares every object of the device
    std::uint64_t last_steps = 0;
    std::uint64_t previous_time = 0; // the device's clock.previous this tick
    std::uint64_t visits = 0;
};
