#include "recording/history.h"

#include "agent/device.h"
#include "base/field_text.h"
#include "base/fileio.h"
#include "base/filesystem.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "model/process.h"
#include "recording/closed_recording.h"
#include "recording/history_data.h"
#include "recording/history_owner.h"
#include "recording/log_file.h"
#include "recording/scratch_file.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <type_traits>

namespace {

constexpr int kPathLimit = 4096;
constexpr int kDefaultHistoryLength = 60;

void CopyName(char16_t (&to)[NAME_UNITS + 1], const char16_t* from) {
    int i = 0;
    for (; from && i < NAME_UNITS && from[i]; ++i)
        to[i] = from[i];
    to[i] = 0;
}

} // namespace

HISTORY::HISTORY(HISTORY_OWNER* history_owner)
    : owner(history_owner), labels(QueueCapacity(), STRING()), cpu_queue(QueueCapacity(), STRING()),
      memory_queue(QueueCapacity(), STRING()) {}

HISTORY::~HISTORY() {
    STRING unused;
    Close(nullptr, unused, owner);
}

int HISTORY::QueueCapacity() const {
    return (owner ? owner->m_historyLength : kDefaultHistoryLength) * 60;
}

STRING HISTORY::CaptureRecordingName(const STRING& bracketed) {
    // The name must stay one folder directly inside logs/ on every platform: no
    // separator, no drive or stream colon, no character Windows refuses in a name,
    // no control character survives. A safe text is kept as it is.
    STRING text = bracketed;
    char16_t* units = text.GetBuffer();
    for (int i = 0; i < text.GetLength(); ++i) {
        const char16_t c = units[i];
        if (c < 0x20 || std::char_traits<char16_t>::find(u"/\\:*?\"<>|", 9, c))
            units[i] = u'_';
    }
    STRING name;
    name.Format(u"[%s]", text.GetText());
    return name;
}

bool HISTORY::Open(const char16_t* capture_path) {
    SYSTEMTIME now = {};
    GetSystemTime(&now);
    return Open(capture_path, now);
}

bool HISTORY::Open(const char16_t* capture_path, const SYSTEMTIME& now) {
    if (is_open)
        return false;
    STRING name;
    if (!capture_path) {
        name.Format(u"[%04i-%02i-%02i--%02i-%02i-%02i-%03i]", now.wYear, now.wMonth, now.wDay,
                    now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    } else if (!CaptureName(capture_path, name)) {
        return false;
    }
    if (!MakeFolder(name))
        return false;
    replaying = capture_path != nullptr;
    figures.Open(folder);
    labels.Reopen(QueueCapacity(), folder);
    cpu_queue.Reopen(QueueCapacity(), folder);
    memory_queue.Reopen(QueueCapacity(), folder);
    header[0].clear();
    header[1].clear();
    header_on_disk[0] = header_on_disk[1] = kNoHeader;
    damaged = lookback_on && !lookback.Open(folder);
    saved_rows_path.Empty();
    sample_count = 0;
    noted_clock = nullptr;
    is_open = 1;
    return true;
}

// The text between the last two brackets of the path; a path without such text (no
// brackets, or nothing between them) gives the file's base name without its extension,
// so that such captures do not all share one folder.
bool HISTORY::CaptureName(const char16_t* capture_path, STRING& name) {
    STRING whole;
    whole.Assign(capture_path);
    STRING parts[4];
    std::int32_t count = 4;
    whole.Split(u"[]", parts, count);
    STRING text = parts[2];
    if (text.GetLength() == 0) {
        const std::u16string_view path(capture_path);
        const std::size_t slash = path.find_last_of(kPathSeparator == u'/' ? u"/" : u"/\\");
        const std::u16string_view file = path.substr(slash == path.npos ? 0 : slash + 1);
        const std::size_t dot = file.rfind(u'.');
        const std::u16string_view stem = dot == 0 || dot == file.npos ? file : file.substr(0, dot);
        text.Assign(stem.data(), static_cast<std::int32_t>(stem.size()));
    }
    if (text.GetLength() == 0 || text.GetLength() >= kPathLimit)
        return false;
    name = CaptureRecordingName(text);
    return true;
}

bool HISTORY::MakeFolder(const STRING& name) {
    STRING path;
    if (!GetCurrentDirectoryPath(path))
        return false;
    const char16_t separator[2] = {kPathSeparator, 0};
    path.Append(separator);
    path.Append(u"logs");
    if (!MakeDirectoryOrKeep(path))
        return false;
    path.Append(separator);
    path.Append(name.GetText());
    // Room for the longest file name made inside the folder.
    if (path.GetLength() + 64 >= kPathLimit || !MakeDirectoryOrKeep(path))
        return false;
    // A folder used before (the same capture replayed again) keeps its recording until
    // the new one is whole: the new one goes aside and takes its place at Close.
    final_folder.Empty();
    if (!IsEmptyDirectory(path.GetText())) {
        final_folder = path;
        path.Append(kAsideSuffix);
        // An earlier attempt cut short may have left its aside folder.
        RemoveDirectoryTree(path.GetText());
        if (!MakeDirectory(path.GetText()))
            return false;
    }
    log_path[0].Format(u"%s%clog%s.csv", path, kPathSeparator, u"");
    log_path[1].Format(u"%s%clog%s.csv", path, kPathSeparator, u"th");
    folder = path;
    folder.Append(separator);
    return true;
}

// Also keeps each process entry's process and CPU for the process pass of this tick.
// Entries whose process was absent last tick are not looked for: they come back through
// WakeReturningEntries, so a recording of many ended processes costs little per tick.
float HISTORY::OverallCpu(DEVICE& device) {
    float sum = 0;
    process_pass.clear();
    for (std::size_t i = 0; i < entry_order[0].size(); ++i) {
        ENTRY_KEY& key = entry_order[0][i];
        PROCESS* process =
            key.dormant ? nullptr : FindProcessAt(device.processes, key.pid, &key.process_at);
        if (process && !IsEntryOf(*process, i)) {
            // Another program took the id: this entry's process has ended for good.
            process = nullptr;
            key.dormant = true;
        }
        const float cpu = process ? process->GetCpu(false) : 0.0f;
        sum += cpu;
        process_pass.push_back({process, cpu});
    }
    return sum;
}

// `object`'s entry in `order`, or null when it has none (or one of another recording).
template <typename OBJECT_TYPE>
HISTORY::ENTRY_KEY* HISTORY::EntryOf(std::vector<ENTRY_KEY>& order, const OBJECT_TYPE& object,
                                     std::uint32_t pid, std::uint32_t tid) {
    const std::uint32_t at = object.history_entry;
    if (at == 0 || at > order.size())
        return nullptr;
    ENTRY_KEY& key = order[at - 1];
    return key.pid == pid && key.tid == tid ? &key : nullptr;
}

void HISTORY::WakeReturningEntries(DEVICE& device, std::size_t& new_processes,
                                   std::size_t& new_threads) {
    new_processes = new_threads = 0;
    new_objects.clear();
    SAMPLE_CLOCK& clock = device.clock;
    if (clock.note_changes && noted_clock == &clock) {
        // Only what the device noted since the last tick can have changed.
        for (const auto& [pid, tid] : clock.returned) {
            PROCESS* process = device.processes.Find(pid);
            THREAD* thread = process && tid ? process->threads.Find(tid) : nullptr;
            ENTRY_KEY* key = !process ? nullptr
                             : tid ? thread ? EntryOf(entry_order[1], *thread, pid, tid) : nullptr
                                   : EntryOf(entry_order[0], *process, pid, 0);
            if (key)
                key->dormant = false;
        }
        for (const auto& id : clock.first_seen)
            new_objects.push_back(id);
        lookback.TakeNotes(clock.first_seen, clock.returned);
        clock.returned.clear();
        clock.first_seen.clear();
        for (const auto& [pid, tid] : new_objects)
            ++(tid ? new_threads : new_processes);
        return;
    }
    // The first tick with this device: every object is visited once, then the device
    // notes what changes.
    clock.ForgetNotes();
    clock.note_changes = true;
    noted_clock = &clock;
    walk_all_objects = true;
    const std::uint64_t now = device.GetNow();
    for (int i = 0, n = device.GetProcessCount(false); i < n; ++i) {
        PROCESS* process = device.GetProcess(i);
        const std::uint32_t pid = process->GetProcessId();
        if (ENTRY_KEY* key = EntryOf(entry_order[0], *process, pid, 0)) {
            if (key->dormant && process->IsPresent())
                key->dormant = false;
        } else {
            ++new_processes;
        }
        for (int t = 0, m = process->threads.GetCount(); t < m; ++t) {
            THREAD* thread = process->threads.GetThread(t);
            if (ENTRY_KEY* key = EntryOf(entry_order[1], *thread, pid, thread->GetThreadId())) {
                if (key->dormant && thread->IsPresentAt(now))
                    key->dormant = false;
            } else {
                ++new_threads;
            }
        }
    }
}

bool HISTORY::LogSample(DEVICE* device, HISTORY_OWNER*) {
    if (!is_open)
        return false;
    if (!device) {
        ++sample_count;
        WriteHeaders();
        return false;
    }
    const MEMORYSTATUS* status = device->GetMemoryStatus();
    if (!status)
        return false;
    std::size_t new_entries[2] = {0, 0};
    walk_all_objects = false;
    WakeReturningEntries(*device, new_entries[0], new_entries[1]);
    const float cpu = OverallCpu(*device);
    cpu_queue.AppendReal(cpu);
    memory_queue.AppendUnsigned(status->dwMemoryLoad);
    SYSTEMTIME time = {};
    device->GetNowAsSystemTime(&time);

    bool completed = true;
    for (int pass = 0; pass < 2 && completed; ++pass) {
        LOG_FILE this_tick;
        LOG_FILE& file = keep_row_files_open ? row_files[pass] : this_tick;
        if (!file.KeepAppending(CompanionPath(log_path[pass]), keep_row_files_open)) {
            completed = false;
            break;
        }
        row.clear();
        AppendLogTimeStamp(row, time);
        if (pass == 0)
            labels.AppendTimeLabel(time);
        row.push_back(u'\t');
        AppendInteger(row, status->dwMemoryLoad);
        row.push_back(u'\t');
        AppendFixed2(row, static_cast<double>(cpu));
        AppendKnownValues(pass, *device, row);
        if (new_entries[pass] > 0) {
            AppendNewEntries(pass, *device, row);
            assert(EntryOrderMatches());
        }
        row.append(u"\r\n");
        if (!file.WriteRow(row)) {
            damaged = true;
            completed = false;
            file.Close();
        }
    }
    // Only a tick whose two passes ran has its present processes and their threads counted.
    figure_cells.clear();
    if (completed) {
        for (const auto& [column, process] : present_processes)
            figure_cells.push_back({column, process->GetNewestMemory(), present_threads[column]});
    }
    present_processes.clear();
    for (const std::uint32_t owner : counted_owners)
        present_threads[owner] = 0;
    counted_owners.clear();
    if (completed && !figures.LogTick(time, figure_cells)) {
        damaged = true;
        completed = false;
    }
    if (!lookback.Tick(*device)) {
        damaged = true;
        completed = false;
    }
    ++sample_count;
    WriteHeaders();
    return completed;
}

THREAD* HISTORY::FindThread(DEVICE& device, ENTRY_KEY& key, std::size_t at) {
    if (!thread_pass_process || key.pid != thread_pass_pid) {
        thread_pass_process = FindProcessAt(device.processes, key.pid, &key.process_at);
        thread_pass_pid = key.pid;
    }
    THREAD* thread = thread_pass_process
                         ? FindThreadAt(thread_pass_process->threads, key.tid, &key.thread_at)
                         : nullptr;
    if (thread && IsEntryOf(*thread, at))
        return thread;
    // Its process ended when another program took its id; a thread of the new one may
    // have the same id.
    if (thread_pass_process && !IsEntryOf(*thread_pass_process, key.owner))
        key.dormant = true;
    return nullptr;
}

// A process or thread that is gone, or still listed but missing from the newest sample,
// gets "0" in its column; its values take 0 for such ticks once it is back, so that its
// curve stays under its time labels, and end with its last presence. Returns how many
// entries found theirs.
std::size_t HISTORY::AppendKnownValues(int pass, DEVICE& device, std::u16string& row) {
    std::vector<ENTRY_KEY>& order = entry_order[pass];
    thread_pass_process = nullptr;
    if (pass == 1)
        present_threads.resize(entry_order[0].size(), 0);
    // Looked up once: every thread's figures depend on them.
    const std::uint64_t now = device.GetNow();
    const std::uint64_t previous = device.clock.previous;
    const auto processors = static_cast<std::int32_t>(device.system_info.dwNumberOfProcessors);
    // The cells go straight into a buffer kept from tick to tick, then into the row at
    // once. A cell takes a tab and a number; most take 5 units.
    constexpr std::size_t kCellUnits = 1 + kFixed2Units;
    if (cell_buffer.size() < order.size() * 8 + kCellUnits)
        cell_buffer.resize(order.size() * 8 + kCellUnits);
    char16_t* cells = cell_buffer.data();
    std::size_t found = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        ENTRY_KEY& key = order[i];
        if (static_cast<std::size_t>(cell_buffer.data() + cell_buffer.size() - cells) <
            kCellUnits) {
            const std::size_t used = static_cast<std::size_t>(cells - cell_buffer.data());
            cell_buffer.resize(2 * cell_buffer.size());
            cells = cell_buffer.data() + used;
        }
        bool live = false;
        float value = 0;
        if (key.dormant) {
        } else if (pass == 0) {
            if (PROCESS* process = process_pass[i].process) {
                ++found;
                live = process->IsPresent();
                value = process_pass[i].cpu;
                if (process->IsPresentAt(now))
                    present_processes.emplace_back(static_cast<std::uint32_t>(i), process);
                // Missing from a whole sample: the device notes its return.
                key.dormant = !live && process->GetLastSampleTime() < previous;
            }
        } else if (THREAD* thread = FindThread(device, key, i)) {
            ++found;
            live = thread->IsPresentAt(now);
            value = thread->LatestCpu(processors, now);
            if (live)
                CountPresentThread(key.owner);
            key.dormant = !live && thread->GetLastSampleTime() < previous;
        }
        *cells++ = u'\t';
        if (live) {
            cells = Fixed2Units(cells, static_cast<double>(value));
            // A gap before the entry came back holds zeros; one after its last presence
            // holds nothing, so that ended entries cost nothing to the end of the recording.
            for (; key.absent_ticks > 0; --key.absent_ticks)
                key.values->AppendReal(0);
            key.values->AppendReal(value);
            *key.last_sample = sample_count;
        } else {
            *cells++ = u'0';
            ++key.absent_ticks;
        }
    }
    row.append(cell_buffer.data(), static_cast<std::size_t>(cells - cell_buffer.data()));
    thread_pass_process = nullptr;
    return found;
}

void HISTORY::CountPresentThread(std::uint32_t owner) {
    if (present_threads[owner]++ == 0)
        counted_owners.push_back(owner);
}

HISTORY_DATA* HISTORY::MakeEntry() {
    auto* entry = new HISTORY_DATA(QueueCapacity(), folder);
    entry->AddRef();
    entry->first_sample = entry->last_sample = sample_count;
    if (entry->values.HasFailed() || entry->values.file_name.GetLength() == 0)
        damaged = true;
    return entry;
}

void HISTORY::AddEntry(int pass, HISTORY_DATA* entry, std::uint32_t owner) {
    entries[pass].Append(entry);
    entry_order[pass].push_back({static_cast<std::uint32_t>(entry->pid),
                                 static_cast<std::uint32_t>(entry->tid), &entry->values,
                                 &entry->last_sample, -1, -1, owner, 0, entry->instance, false});
}

bool HISTORY::EntryOrderMatches() const {
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<ENTRY_KEY>& order = entry_order[pass];
        if (order.size() != static_cast<std::size_t>(entries[pass].GetCount()))
            return false;
        DS_NODE* node = nullptr;
        std::size_t i = 0;
        for (OBJECT* object = entries[pass].GetFirst(node); object;
             object = entries[pass].GetNext(node), ++i) {
            auto* entry = static_cast<HISTORY_DATA*>(object);
            const ENTRY_KEY& key = order[i];
            if (key.pid != static_cast<std::uint32_t>(entry->pid) ||
                key.tid != static_cast<std::uint32_t>(entry->tid) || key.values != &entry->values)
                return false;
            if (pass == 1 &&
                (key.owner >= entry_order[0].size() || entry_order[0][key.owner].pid != key.pid))
                return false;
        }
    }
    return true;
}

// The processes (pass 0) or the processes with threads (pass 1) that may lack an entry,
// in the device's order: all of them on a first tick, else those the device noted.
std::vector<PROCESS*> HISTORY::CandidatesForNewEntries(int pass, DEVICE& device) const {
    std::vector<PROCESS*> candidates;
    if (walk_all_objects) {
        for (int i = 0, n = device.GetProcessCount(false); i < n; ++i)
            candidates.push_back(device.GetProcess(i));
        return candidates;
    }
    std::vector<std::pair<int, PROCESS*>> placed;
    for (const auto& [pid, tid] : new_objects) {
        if ((tid != 0) != (pass == 1))
            continue;
        int at = -1;
        if (PROCESS* process = device.processes.FindAt(pid, &at))
            placed.emplace_back(at, process);
    }
    std::sort(placed.begin(), placed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < placed.size(); ++i)
        if (i == 0 || placed[i].second != placed[i - 1].second)
            candidates.push_back(placed[i].second);
    return candidates;
}

void HISTORY::AppendNewEntries(int pass, DEVICE& device, std::u16string& row) {
    for (PROCESS* process : CandidatesForNewEntries(pass, device)) {
        if (pass == 0) {
            if (EntryOf(entry_order[0], *process, process->GetProcessId(), 0))
                continue;
            if (entry_order[0].size() >= kMostProcessEntries) {
                left_out = true;
                continue;
            }
            process->history_entry = static_cast<std::uint32_t>(entry_order[0].size() + 1);
            HISTORY_DATA* entry = MakeEntry();
            entry->pid = static_cast<std::int32_t>(process->GetProcessId());
            entry->instance = ++pid_entries[process->GetProcessId()];
            CopyName(entry->process_name, process->GetName());
            AddEntry(0, entry);
            AddHeaderTitle(0, *entry);
            figures.AddColumn(process->GetProcessId(), process->GetName());
            if (process->IsPresentAt(device.GetNow()))
                present_processes.emplace_back(process->history_entry - 1, process);
            row.push_back(u'\t');
            AppendFixed2(row, static_cast<double>(process->GetCpu(false)));
            continue;
        }
        if (!EntryOf(entry_order[0], *process, process->GetProcessId(), 0))
            continue; // left out, and its threads with it
        const int thread_count = process->threads.GetCount();
        std::uint32_t owner = kNoOwner;
        for (int t = 0; t < thread_count; ++t) {
            THREAD* thread = process->threads.GetThread(t);
            if (EntryOf(entry_order[1], *thread, process->GetProcessId(), thread->GetThreadId()))
                continue;
            if (entry_order[1].size() >= kMostThreadEntries) {
                left_out = true;
                continue;
            }
            thread->history_entry = static_cast<std::uint32_t>(entry_order[1].size() + 1);
            // Every process has its entry by now: the process pass came first.
            if (owner == kNoOwner)
                owner = process->history_entry - 1;
            if (thread->IsPresentAt(device.GetNow())) {
                present_threads.resize(entry_order[0].size(), 0);
                CountPresentThread(owner);
            }
            HISTORY_DATA* entry = MakeEntry();
            entry->pid = static_cast<std::int32_t>(process->GetProcessId());
            entry->tid = static_cast<std::int32_t>(thread->GetThreadId());
            entry->instance = entry_order[0][owner].instance;
            entry->priority = static_cast<std::uint8_t>(thread->GetPriority());
            CopyName(entry->process_name, process->GetName());
            CopyName(entry->thread_name, thread->name);
            AddEntry(1, entry, owner);
            AddHeaderTitle(1, *entry);
            row.push_back(u'\t');
            AppendFixed2(row, static_cast<double>(thread->GetCpu(false)));
        }
    }
}

void HISTORY::AddHeaderTitle(int pass, const HISTORY_DATA& entry) {
    STRING title;
    if (pass == 0) {
        title.Format(u"\t[%i]%s", entry.pid, FieldText(entry.process_name).c_str());
    } else {
        title.Format(u"\t[pid:%i]%s[tid:%i]%s[priority:%u]", entry.pid,
                     FieldText(entry.process_name).c_str(), entry.tid,
                     FieldText(entry.thread_name).c_str(), entry.priority);
    }
    if (title.GetLength() > 0)
        header[pass].append(title.GetText(), static_cast<std::size_t>(title.GetLength()));
}

// The files already hold a header that is still current unless an entry was added
// since: then its new titles replace the line feed at its end, so that a recording
// that makes entries all along does not write its header again each time. After a
// failed write the whole line is written.
bool HISTORY::WriteHeaders() {
    static constexpr std::u16string_view kLead = u"TimeStamp\tMemory%\tCPU%";
    for (int k = 0; k < 2; ++k) {
        if (header_on_disk[k] == header[k].size())
            continue;
        const std::size_t kept = header_on_disk[k] == kNoHeader ? 0 : header_on_disk[k];
        header_on_disk[k] = kNoHeader;
        LOG_FILE file;
        if (!file.OpenForWriting(log_path[k]))
            return false;
        std::u16string text;
        if (kept == 0)
            text = kLead;
        text.append(header[k], kept);
        text.push_back(u'\n');
        const std::size_t kept_bytes = kept == 0 ? 0 : (kLead.size() + kept) * 2;
        if (!file.ReplaceTail(kept_bytes, text)) {
            damaged = true;
            return false;
        }
        header_on_disk[k] = header[k].size();
    }
    return true;
}

bool HISTORY::CloseRowFiles() {
    bool closed = row_files[0].Close();
    closed = row_files[1].Close() && closed;
    closed = lookback.Close() && closed;
    return figures.Close() && closed;
}

bool HISTORY::Close(DEVICE* device, STRING& out_folder, HISTORY_OWNER* report_owner) {
    if (!CloseRowFiles() && is_open)
        damaged = true;
    keep_row_files_open = false;
    bool result = false;
    std::vector<STRING> spent;
    const bool merged = device && is_open && log_path[0].GetLength() > 0 && MergeLogs(spent);
    if (merged && !figures.Finish(spent))
        damaged = true;
    // Their bytes are safely in the finished files.
    RemoveSpentFiles(spent, report_owner ? report_owner : owner);
    if (damaged && is_open)
        saved_rows_path = merged ? log_path[0] : folder;
    if (merged && !damaged && report_owner && AllQueuesKept()) {
        const CLOSED_RECORDING recording{device, folder, entries, labels, cpu_queue, memory_queue};
        if (report_owner->FinishRecording(recording)) {
            out_folder = folder;
            result = true;
        }
    }
    FinishEntries();
    if (is_open)
        result = SettleFolder(result, out_folder, report_owner ? report_owner : owner);
    is_open = 0;
    return result;
}

bool HISTORY::SettleFolder(bool finished, STRING& out_folder, HISTORY_OWNER* teller) {
    STRING recorded; // without its separator
    recorded.Assign(folder.GetText(), folder.GetLength() - 1);
    if (!finished) {
        // Nothing worth keeping: a replay can be made again from its capture, and a
        // connection that gave no sample recorded nothing. Saved rows always stay.
        STRING actions = folder;
        actions.Append(u"actions.csv");
        const bool nothing = sample_count == 0 && GetFileSizeBytes(actions.GetText()) < 0;
        if (!damaged && (replaying || nothing))
            RemoveDirectoryTree(recorded.GetText());
        return false;
    }
    if (final_folder.GetLength() == 0)
        return true;
    // The earlier recording goes only once the new one can take its place; folders of
    // the user's own inside it stay.
    bool moved = RemoveFilesIn(final_folder.GetText());
    for (const std::string& name :
         moved ? FileNamesIn(recorded.GetText()) : std::vector<std::string>()) {
        STRING from;
        STRING to;
        const STRING file = FromUtf8(name);
        from.Format(u"%s%s", folder, file);
        to.Format(u"%s%c%s", final_folder, kPathSeparator, file);
        moved = RenameFile(from.GetText(), to.GetText()) && moved;
    }
    if (moved && RemoveEmptyDirectory(recorded.GetText())) {
        out_folder = final_folder;
        out_folder.AppendChar(kPathSeparator);
        folder = out_folder;
        return true;
    }
    if (teller) {
        STRING text;
        text.Format(u"The earlier recording in %s could not be replaced; the new one is in %s",
                    final_folder, recorded);
        teller->ShowError(text);
    }
    return true;
}

void HISTORY::RemoveSpentFiles(const std::vector<STRING>& spent, HISTORY_OWNER* teller) {
    for (const STRING& path : spent) {
        // A file already gone is no failure.
        if (RemoveFile(path.GetText()) || GetFileSizeBytes(path.GetText()) < 0 || !teller)
            continue;
        STRING text;
        text.Format(u"Failed to delete file %s", path);
        teller->ShowError(text);
    }
}

bool HISTORY::AllQueuesKept() {
    bool kept = !labels.HasFailed() && !cpu_queue.HasFailed() && !memory_queue.HasFailed();
    for (LIST& list : entries) {
        DS_NODE* node = nullptr;
        for (OBJECT* object = list.GetFirst(node); kept && object; object = list.GetNext(node))
            kept = !static_cast<HISTORY_DATA*>(object)->values.HasFailed();
    }
    return kept;
}

bool HISTORY::MergeLogs(std::vector<STRING>& spent) {
    // log.csv: its header, its rows, an empty line, logth.csv's header, logth.csv's rows,
    // each row copied once. A file is deleted only once its bytes are safely in log.csv.
    LOG_FILE log;
    if (!log.OpenForWriting(log_path[0]))
        return false;
    const STRING rows_path[2] = {CompanionPath(log_path[0]), CompanionPath(log_path[1])};
    const STRING* parts[3] = {&rows_path[0], &log_path[1], &rows_path[1]};
    for (int k = 0; k < 3; ++k) {
        LOG_FILE part;
        if (!part.OpenForReading(*parts[k]))
            return false;
        if ((k == 1 && !log.AppendText(u"\r\n")) || !log.AppendAllOf(part)) {
            damaged = true;
            return false;
        }
        // The thread block's two files stay together until both are in.
        if (k != 1)
            spent.push_back(*parts[k]);
    }
    spent.push_back(log_path[1]);
    return true;
}

namespace {

void FinishQueue(DATA_QUE& queue, STRING& (DATA_QUE::*text)()) {
    (queue.*text)();
    queue.Clear();
}

} // namespace

void HISTORY::FinishEntries() {
    assert(EntryOrderMatches());
    // A queue loses its file when read back, even when the recording is dropped.
    for (LIST& list : entries) {
        DS_NODE* node = nullptr;
        for (OBJECT* object = list.GetFirst(node); object; object = list.GetNext(node)) {
            auto* entry = static_cast<HISTORY_DATA*>(object);
            FinishQueue(entry->values, &DATA_QUE::RealsText);
            entry->Release();
        }
        list.RemoveAll(false);
    }
    left_out = false;
    FinishQueue(labels, &DATA_QUE::TimeLabelsText);
    FinishQueue(cpu_queue, &DATA_QUE::RealsText);
    FinishQueue(memory_queue, &DATA_QUE::UnsignedText);
    // What each tick walked is sized by the recording's entries: none of it is kept for
    // the next one.
    const auto release = [](auto& held) { std::remove_reference_t<decltype(held)>().swap(held); };
    release(entry_order[0]);
    release(entry_order[1]);
    release(pid_entries);
    release(header[0]);
    release(header[1]);
    release(row);
    release(cell_buffer);
    release(process_pass);
    release(present_processes);
    release(present_threads);
    release(counted_owners);
    release(figure_cells);
    release(new_objects);
}
