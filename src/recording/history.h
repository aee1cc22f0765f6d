#pragma once
// Records one device while a connection lasts or a capture replays: two tab-separated
// UTF-16 logs and one value queue per process and thread in logs/[name]/, merged into
// log.csv at Close and handed to the owner to be finished.
#include "base/filetime.h"
#include "base/list.h"
#include "base/string16.h"
#include "lookback/writer.h"
#include "recording/data_que.h"
#include "recording/log_file.h"
#include "recording/process_figures_log.h"
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class DEVICE;
struct SAMPLE_CLOCK;
class HISTORY_DATA;
class HISTORY_OWNER;
class PROCESS;
class THREAD;

class HISTORY {
public:
    explicit HISTORY(HISTORY_OWNER* owner);
    HISTORY(const HISTORY&) = delete;
    HISTORY& operator=(const HISTORY&) = delete;
    virtual ~HISTORY();

    // Starts a recording in logs/[name]/ under the current directory, emptied of every
    // file an earlier recording left there. `capture_path` null: the name is `now` (UTC)
    // as "[YYYY-MM-DD--hh-mm-ss-mmm]"; else the text between the last two brackets of the
    // file's name, or without such text its base name without extension. False when
    // already open, when that text is 4096 characters or longer, or when the folder
    // can't be made or emptied.
    bool Open(const char16_t* capture_path, const SYSTEMTIME& now);
    // The same with the PC's clock.
    bool Open(const char16_t* capture_path);
    // Records the device's current sample: one row per log, one value per queue.
    bool LogSample(DEVICE* device, HISTORY_OWNER* owner);
    // Ends the recording. With a device: merges the logs into log.csv and, when nothing
    // was lost, hands the recording to `owner` to finish; true (and `out_folder` set)
    // only when the owner wrote the report. Without an owner nothing is finished.
    bool Close(DEVICE* device, STRING& out_folder, HISTORY_OWNER* owner);
    bool WriteHeaders();

    bool IsOpen() const { return is_open != 0; }
    // Keeps the row files open from one LogSample to the next until Close, instead of
    // opening them every tick: for a replay, whose ticks follow each other at once.
    void KeepRowFilesOpen() {
        keep_row_files_open = true;
        figures.KeepFilesOpen();
    }
    // Whether Open starts the look-back data (lookback.vxl) too; on unless set off, as
    // benchmarks do to weigh the recording without it.
    void WriteLookback(bool on) { lookback_on = on; }
    // The look-back data's writer, for a reader of the recording in this process.
    const LOOKBACK_WRITER& Lookback() const { return lookback; }
    // Bytes of the recording were lost (a full disk) since Open: no report will follow.
    bool HasLostData() const { return damaged; }
    // The most processes and threads one recording gives a column (and a page and a
    // series file) to, ended ones included; those that come later are left out.
    static constexpr std::size_t kMostProcessEntries = 16'384;
    static constexpr std::size_t kMostThreadEntries = 65'536;
    // Objects were left out since Open for want of room.
    bool HasLeftOutObjects() const { return left_out; }
    // After a Close that lost data: the file (log.csv) or, when the merge failed too, the
    // folder (log.csv~, logth.csv~) holding the rows that were saved.
    const STRING& SavedRowsPath() const { return saved_rows_path; }
    // Safe folder name made from the bracketed part of a capture file's path.
    static STRING CaptureRecordingName(const STRING& bracketed);
    // The folder name (under logs/) a replay of `capture_path` records into; false when
    // the path yields none.
    static bool CaptureName(const char16_t* capture_path, STRING& name);
    // Appended to the name of a folder that holds an earlier recording, for the new one
    // until it is finished.
    static constexpr const char16_t* kAsideSuffix = u".new";

    // The recording's folder, ending with the path separator; empty before an Open.
    const STRING& Folder() const { return folder; }
    // [0] processes, [1] threads: HISTORY_DATA in order of first sight.
    const LIST& Entries(int pass) const { return entries[pass]; }
    // Logged ticks since Open.
    std::int32_t SampleCount() const { return sample_count; }

private:
    HISTORY_OWNER* owner;
    STRING folder;
    LIST entries[2];
    STRING log_path[2];
    std::int32_t sample_count = 0;
    std::int32_t is_open = 0;
    DATA_QUE labels;
    DATA_QUE cpu_queue;
    DATA_QUE memory_queue;

    int QueueCapacity() const;
    bool MakeFolder(const STRING& name);
    // After Close: a recording made aside replaces the earlier one in its folder once
    // finished; one that is not finished and holds nothing worth keeping goes.
    bool SettleFolder(bool finished, STRING& out_folder, HISTORY_OWNER* teller);
    // Set when the named folder held an earlier recording: where the new one goes once
    // finished (`folder` is then that name with kAsideSuffix).
    STRING final_folder;
    bool replaying = false;
    float OverallCpu(DEVICE& device);
    std::size_t AppendKnownValues(int pass, DEVICE& device, std::u16string& row);
    // Entries whose object is present again are looked for from this tick on; counts the
    // processes and threads that have no entry yet.
    void WakeReturningEntries(DEVICE& device, std::size_t& new_processes, std::size_t& new_threads);
    std::vector<PROCESS*> CandidatesForNewEntries(int pass, DEVICE& device) const;
    // The clock whose notes this recording takes; null until its first tick.
    const SAMPLE_CLOCK* noted_clock = nullptr;
    bool walk_all_objects = false; // this tick visits every object
    std::vector<std::pair<std::uint32_t, std::uint32_t>> new_objects; // noted this tick
    void AppendNewEntries(int pass, DEVICE& device, std::u16string& row);
    HISTORY_DATA* MakeEntry();
    void AddEntry(int pass, HISTORY_DATA* entry, std::uint32_t owner = 0);
    static constexpr std::uint32_t kNoOwner = static_cast<std::uint32_t>(-1);
    void AddHeaderTitle(int pass, const HISTORY_DATA& entry);
    // Merges the row files into log.csv; the files merged go to `spent`.
    bool MergeLogs(std::vector<STRING>& spent);
    // Deletes the files merged into the finished ones; tells `teller` of each that stays.
    static void RemoveSpentFiles(const std::vector<STRING>& spent, HISTORY_OWNER* teller);
    // True when no queue lost text.
    bool AllQueuesKept();
    void FinishEntries();

    // The entries of `entries`, in the same order, with their keys at hand for the
    // walks of every tick.
    struct ENTRY_KEY {
        std::uint32_t pid;
        std::uint32_t tid;
        DATA_QUE* values;          // the entry's series
        std::int32_t* last_sample; // the entry's
        // Where the process (and thread) was found last tick: the lists rarely change.
        int process_at;
        int thread_at;
        std::uint32_t owner;        // a thread's: its process's position in entry_order[0]
        std::uint32_t absent_ticks; // since its last value
        std::uint32_t instance;     // HISTORY_DATA's
        bool dormant;               // absent last tick: not looked for until it is back
    };
    template <typename OBJECT_TYPE>
    static ENTRY_KEY* EntryOf(std::vector<ENTRY_KEY>& order, const OBJECT_TYPE& object,
                              std::uint32_t pid, std::uint32_t tid);
    std::vector<ENTRY_KEY> entry_order[2];
    // The invariant above, and every thread key's owner is its process's key.
    bool EntryOrderMatches() const;
    // Inline: the thread pass asks for every thread entry each tick.
    [[gnu::always_inline]] inline THREAD* FindThread(DEVICE& device, ENTRY_KEY& key,
                                                     std::size_t at);
    // Whether `object` is the one of the entry at `at` of its pass: another program's
    // process may have the id of an entry's process, and its threads their ids.
    template <typename OBJECT_TYPE>
    static bool IsEntryOf(const OBJECT_TYPE& object, std::size_t at) {
        return object.history_entry == at + 1;
    }
    // Process entries made so far per pid: the next one's instance is one more.
    std::unordered_map<std::uint32_t, std::uint32_t> pid_entries;
    // Per process entry, in order: its process in this tick (or null) and its CPU.
    struct PROCESS_VALUE {
        PROCESS* process;
        float cpu;
    };
    std::vector<PROCESS_VALUE> process_pass;
    // The thread pass's last process, for the entries of one process that follow.
    PROCESS* thread_pass_process = nullptr;
    std::uint32_t thread_pass_pid = 0;
    std::u16string row;                // kept for its capacity
    std::vector<char16_t> cell_buffer; // the same
    static constexpr std::size_t kNoHeader = static_cast<std::size_t>(-1);
    std::u16string header[2]; // header line of each log, without its line feed
    // Length of header[k] on disk in log_path[k]; kNoHeader after a failed write.
    std::size_t header_on_disk[2] = {kNoHeader, kNoHeader};
    bool damaged = false; // bytes of the recording were lost: no report
    bool left_out = false;
    bool keep_row_files_open = false;
    LOG_FILE row_files[2]; // log.csv~ and logth.csv~ while kept open
    PROCESS_FIGURES_LOG figures;
    LOOKBACK_WRITER lookback; // lookback.vxl
    bool lookback_on = true;
    // The process entries present in this tick, in order, with their processes; per
    // process entry, how many of its threads are in the newest sample (counted by the
    // thread pass, and set back to 0 after the tick for those it counted).
    std::vector<std::pair<std::uint32_t, const PROCESS*>> present_processes;
    std::vector<std::uint32_t> present_threads;
    std::vector<std::uint32_t> counted_owners;
    std::vector<FIGURE_CELL> figure_cells;
    void CountPresentThread(std::uint32_t owner);
    // False when rows waiting to be written were lost.
    bool CloseRowFiles();
    STRING saved_rows_path;
};
