#pragma once
// One agent connection (or capture replay): receives and decodes the agent's records
// into the process model and sends every command record.
#include "agent/records.h"
#include "agent/socket.h"
#include "base/filetime.h"
#include "base/object.h"
#include "base/sorted_list.h"
#include "model/process_list.h"
#include "model/sample_clock.h"
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

class PROCESS;
class STRING;
class THREAD;

// Where Receive reads from; same results as SocketReceive. Production devices read
// their socket; tests and fuzzing may hand in their own source.
using RECEIVE_SOURCE = int (*)(void* context, void* buffer, int capacity);

class DEVICE : public OBJECT {
public:
    static constexpr std::int32_t kReceiveCapacity = MAX_RECORD_LENGTH;
    // The most processes and threads one connection keeps, ended ones included (they stay
    // until it ends). A real device has a few thousand processes; an agent past these
    // would make every sample and the recording's columns grow without bound.
    static constexpr std::int32_t kMaxProcesses = 65'536;
    static constexpr std::int32_t kMaxThreads = 262'144;
    // Of those, the most ended ones kept (ended: missing from a whole sample): ended
    // processes with their threads, and ended threads of running processes. Past these
    // the longest ended go first; an agent starting and ending processes without pause
    // then costs the same memory every hour.
    static constexpr std::int32_t kMaxEndedProcesses = 4'096;
    static constexpr std::int32_t kMaxEndedThreads = 16'384;

    // `address` may be null or empty (capture replay); socket 0 means none.
    // Returns the device holding one reference; throws int 0 when out of memory.
    static DEVICE* Create(const char16_t* address, std::uint16_t port, SOCKET_HANDLE socket);
    ~DEVICE() override;

    // Reads what is waiting and decodes every complete record.
    // -1: the connection must end (error text set, or empty when the agent closed it);
    // 1: everything received has been decoded;
    // 0: the buffer was already full and its head record is incomplete (cannot arise
    //    here: a record that fits the buffer is moved to the front to complete);
    // other: the last receive result while a record is incomplete (-10035 or a count).
    std::int32_t Receive(STRING& error);
    // Closes the socket and releases every process; keeps samples, settings, system info.
    void Close();
    // Releases the processes, with their threads, that the sample before the newest did
    // not list (the newest one's processes may still be on their way, in several records).
    // For a user of present objects only (the exporter): the window and the recorder keep
    // ended processes. Returns how many went.
    int ForgetEndedProcesses();
    // Releases the longest ended processes and threads past kMaxEndedProcesses and
    // kMaxEndedThreads; ended: last sampled before `process_cutoff` (`thread_cutoff`).
    // Returns how many processes and threads went. Every new sample's first process
    // record does this with the sample before as the cutoff.
    int ForgetOldestEnded(std::uint64_t process_cutoff, std::uint64_t thread_cutoff);
    void SetReceiveSource(RECEIVE_SOURCE source, void* context);
    // Uses only the first `capacity` bytes of the buffer (at least 12), so that tests
    // and fuzzing reach a full buffer with small inputs. Only while nothing is buffered.
    void LimitReceiveCapacity(std::int32_t capacity);

    std::uint64_t GetNow() const { return clock.now; }
    bool GetNowAsSystemTime(SYSTEMTIME* out) const;
    // Newest memory status, or null before the first memory sample.
    const MEMORYSTATUS* GetMemoryStatus() const;
    // A sample an hour or more after the one before, or before it (the device's clock was
    // set), comes as one sample with no interval.
    void AddMemorySample(const MEMORY_SAMPLE& sample);
    // Sets the system information, and the processor count of the clock.
    void SetSystemInfo(const SYSTEM_INFO& info);
    void SetProcessorCount(std::uint32_t count);

    std::int32_t GetProcessCount(bool with_threads) const;
    PROCESS* GetProcess(int index) const;
    PROCESS* FindProcess(std::uint32_t process_id) const;
    // The first thread with this identifier, in process index order; null when none.
    THREAD* FindThread(std::uint32_t thread_id) const;
    // Names FindThread's thread.
    void SetThreadName(std::uint32_t thread_id, const char16_t* name);
    // SetThreadName for `count` encoded thread-name entries (a record's or a capture's).
    void SetThreadNames(const std::uint8_t* entries, std::int32_t count);
    // Add `count` encoded entries of one sample, stamped `now`, to the processes (thread
    // entries of unknown processes are dropped). New objects cost O(n log n), not a
    // search and an insertion each. -1 with the error text set, and nothing added, when
    // the new objects would pass kMaxProcesses or kMaxThreads; else 0.
    // A known id under another program's name (PROCESS::IsOtherProgram) is a new process
    // in the old one's place: the old one ends there, with its threads, and is kept in
    // `ended_processes`.
    int MergeProcessEntries(const std::uint8_t* entries, std::int32_t count, std::uint64_t now,
                            STRING& error);
    int MergeThreadEntries(const std::uint8_t* entries, std::int32_t count, std::uint64_t now,
                           STRING& error);

    // Commands: each sends one record and returns SocketSend's result unchanged.
    int RequestThreadNames();
    int SendDisconnect();
    int RequestSample();
    int SetMemoryReporting(bool on);
    int KillProcess(const PROCESS* process);
    int StartProcess(const char16_t* path); // fewer than 1024 units; longer is cut
    int CloneProcess(const PROCESS* process);
    int RestartProcess(const PROCESS* process);
    int KillThread(const THREAD* thread);
    int SuspendThread(THREAD* thread); // marks the thread suspended when sent
    int ResumeThread(THREAD* thread);  // clears the mark when sent
    int SetThreadPriority(std::uint32_t thread_id, std::int32_t priority);
    int ResetDevice();
    int RestartAgent();
    int RestartAgentWithSettings(std::int32_t priority, std::int32_t capture,
                                 std::int32_t interval_ms);

    std::uint32_t address = 0; // network byte order; key in DEVICE_LIST
    std::uint16_t port = 0;
    SOCKET_HANDLE socket = 0;
    MEMORY_SAMPLE memory_samples[3] = {}; // slot 0 stays zero; newest at memory_sample_count
    // Moves every sample time known (memory, processes, threads) by `delta`, modulo 2^64.
    void ShiftSampleTimes(std::uint64_t delta);
    PROCESS_LIST processes;
    // Processes whose id a new process took, each holding its list's reference until Close
    // (whoever shows them may still point at them); counted in kMaxProcesses.
    std::vector<PROCESS*> ended_processes;
    std::int32_t pending_priority = -1; // -1: nothing pending
    std::int32_t pending_interval = -1;
    std::int32_t pending_capture = -1;
    std::int32_t agent_interval_ms = 0; // as the agent last said; 0 before it did
    SYSTEM_INFO system_info = {};
    std::uint8_t* receive_buffer = nullptr;
    std::int32_t receive_capacity = 0;
    // 0 <= consumed <= filled <= receive_capacity
    std::int32_t consumed = 0;
    std::int32_t filled = 0;
    std::uint8_t memory_sample_count = 0;
    // What the processes' figures depend on; now is memory_samples[memory_sample_count].now.
    SAMPLE_CLOCK clock;
    // Changes of threads' names and suspended marks so far (they change no figure, so
    // the clock's generation stays): the look-back writer skips a tick without either.
    std::uint64_t mark_generation = 0;
    // Times ShiftSampleTimes moved every sample time: the look-back writer then compares
    // every object again, not only the present ones.
    std::uint64_t clock_steps = 0;
    // The clock's generation under the name the poll tick reads.
    std::uint64_t& sample_generation = clock.generation;
    // Device time of the newest process (thread) record: whatever that record did not
    // list is not running now. Meaningless while the matching flag is false.
    std::uint64_t process_record_time = 0;
    std::uint64_t thread_record_time = 0;
    bool has_process_record = false;
    bool has_thread_record = false;
    // Threads of the processes in `processes`, as MergeThreadEntries counts them; 0 again
    // at Close.
    std::int32_t thread_count = 0;
    // Those of `ended_processes`, which count in kMaxThreads too.
    std::int32_t ended_thread_count = 0;
    // Where the entry at each position of the last sample was found (an index into its
    // list, -1 when none): the agent lists its objects in the same order every time.
    std::vector<int> process_places;
    std::vector<int> thread_places;
    std::vector<int> thread_owner_places; // the thread's process

private:
    DEVICE() = default;
    int ReceiveSome(void* buffer, int capacity);
    int SendCommand(std::uint32_t type, std::uint32_t value);
    void MakeRoomFor(std::int32_t record_length);
    void ReleaseEndedProcesses();
    void ReplaceProcess(PROCESS* old, std::vector<std::pair<std::int32_t, PROCESS*>>& created);
    int DecodeRecords(std::int32_t last_read, STRING& error);
    int DecodeRecord(const RECORD_HEADER& header, const std::uint8_t* record, STRING& error);
    void DecodeSettings(const std::uint8_t* payload);
    void DecodeMemorySamples(const std::uint8_t* entries, std::int32_t count);

    // FindThread's answers, made again when processes or threads came or went since (an
    // agent names threads one record at a time: a walk per name was seconds for 50,000).
    mutable std::unordered_map<std::uint32_t, THREAD*> thread_index;
    mutable std::uint64_t thread_index_made = 0; // clock.objects_changed + 1; 0: none
    RECEIVE_SOURCE receive_source = nullptr;
    void* receive_context = nullptr;
    // How many processes and threads the sample at `now` listed so far: those held
    // beside them have ended.
    struct SAMPLED_COUNTS {
        std::uint64_t now = 0;
        std::int32_t processes = 0;
        std::int32_t threads = 0;
        void Start(std::uint64_t time) {
            if (time != now)
                *this = {time, 0, 0};
        }
    } sampled;
    // Times of the two newest process records ForgetEndedProcesses has seen.
    std::uint64_t forget_newest = 0;
    std::uint64_t forget_before = 0;
};

// The controller's devices, greatest address first; holds one reference to each.
class DEVICE_LIST : public SORTED_LIST {
public:
    int Compare(const OBJECT* stored, const OBJECT* key) const override;
    DEVICE* GetDevice(int index) const { return static_cast<DEVICE*>(GetAt(index)); }
};
