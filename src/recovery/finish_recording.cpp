/*
 * Turns an unclosed recording folder into a finished one in two stages: leftover row files are
 * first appended to log.csv and the figure files, then the report is made from the merged log.csv
 * alone. FinishRecordingFolder drives both. MergeRowFiles must come first, because
 * REBUILT_RECORDING reads log.csv as one process block, an empty line and one thread block. The
 * rebuilt entries and series, with the device of the last look-back moment, go to the owner's
 * FinishRecording. Lost rows and columns become notes and the work goes on; files that cannot be
 * read or written end it with false.
 */
#include "recovery/finish_recording.h"

#include "agent/device.h"
#include "base/field_text.h"
#include "base/fileio.h"
#include "base/filesystem.h"
#include "base/filetime.h"
#include "base/line_reader.h"
#include "base/list.h"
#include "base/piece_reader.h"
#include "base/utf8.h"
#include "findings/recording_reader.h"
#include "lookback/moments.h"
#include "recording/closed_recording.h"
#include "recording/data_que.h"
#include "recording/history_data.h"
#include "recording/history_owner.h"
#include "recording/log_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <string_view>

namespace {

STRING In(const STRING& folder, const char16_t* name) {
    STRING path = folder;
    path.Append(name);
    return path;
}

bool Exists(const STRING& path) {
    // A missing file shows as a negative size, so an empty file still counts as existing.
    return GetFileSizeBytes(path.GetText()) >= 0;
}

std::string Named(const STRING& path) {
    std::string text;
    EncodeUtf8(path.GetText(), text);
    return text;
}

// Where the last whole row of `bytes` ends (after its line feed), 0 when none does.
std::size_t EndOfLastRow(const std::string& bytes, int unit) {
    // UTF-8 never uses the byte of a line feed inside another character, so a plain byte search is
    // enough here.
    if (unit == 1) {
        const std::size_t at = bytes.rfind('\n');
        return at == std::string::npos ? 0 : at + 1;
    }
    // Two-byte characters, low byte first. Stepping by whole characters from an even offset keeps
    // the high byte of one character and the low byte of the next from passing for a line feed.
    // With the six bytes of "a", line feed, "b", offset 6 looks at "b" and offset 4 finds the line
    // feed, so 4 is returned. An odd last byte is half a character and is ignored.
    for (std::size_t at = bytes.size() & ~std::size_t{1}; at >= 2; at -= 2)
        if (bytes[at - 2] == '\n' && bytes[at - 1] == 0)
            return at;
    return 0;
}

// Appends the whole rows of `source` (`unit` bytes a character) to the end of `target`.
// A last row without its line end is what a write cut short left: it is left out, and
// `cut` set.
bool AppendWholeRows(const STRING& target, const STRING& source, int unit, bool& cut,
                     std::string& error) {
    // Works through the source piece by piece, so its size does not decide how much memory is
    // needed. Only whole rows reach the target, which therefore ends at a row's end even when a
    // later read or write fails.
    LOG_FILE out;
    FILEIO in;
    const std::int64_t size = GetFileSizeBytes(source.GetText());
    if (!out.OpenForAppend(target)) {
        error = "cannot write " + Named(target);
        return false;
    }
    if (size < 0 || in.Open(source.GetText(), FILEIO_READ | FILEIO_OPEN_EXISTING) == 0 ||
        !in.IsOpen()) {
        error = "cannot read " + Named(source);
        return false;
    }
    PIECE_READER pieces;
    pieces.Start(in, size);
    std::string pending;
    for (std::span<const std::uint8_t> piece = pieces.Next(); !piece.empty();
         piece = pieces.Next()) {
        // A piece may end anywhere, even inside a character. What follows the last line feed stays
        // in `pending` and is completed by the next piece.
        pending.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        const std::size_t end = EndOfLastRow(pending, unit);
        if (end == 0)
            continue;
        if (!out.WriteRowBytes(pending.substr(0, end))) {
            error = "cannot write " + Named(target);
            return false;
        }
        pending.erase(0, end);
    }
    // An empty piece ends the loop both at the end of the file and on a read error; only this call
    // tells them apart.
    if (pieces.Failed()) {
        error = "cannot read " + Named(source) + " to its end";
        return false;
    }
    // Added to, never cleared, so one flag can serve several files in a row.
    cut = cut || !pending.empty();
    // Closing can fail too, so the rows count as written only after it has succeeded.
    if (!out.Close()) {
        error = "cannot write " + Named(target);
        return false;
    }
    return true;
}

// Splits at tabs and keeps empty fields: "a", tab, tab, "b" gives "a", "" and "b", and an empty
// line gives one empty field. The result is never empty, so fields[0] may always be read. The
// fields are views into `line` and are valid only as long as its text is.
std::vector<std::u16string_view> Fields(std::u16string_view line) {
    std::vector<std::u16string_view> fields;
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find(u'\t', at);
        fields.push_back(line.substr(at, tab == line.npos ? line.npos : tab - at));
        if (tab == line.npos)
            return fields;
        at = tab + 1;
    }
}

// Accepts a decimal integer only when it fills the whole text: "12" passes, while "", "12x" and a
// number too large for 64 bits return false.
bool Number(std::u16string_view text, std::int64_t& value) {
    std::string ascii;
    for (const char16_t c : text) {
        if (c > 0x7F)
            return false;
        ascii.push_back(static_cast<char>(c));
    }
    const auto [end, code] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    return code == std::errc() && end == ascii.data() + ascii.size();
}

// More lenient than Number: it reads as far as the text is a number, so "12.5x" gives 12.5 and
// text that does not start with one gives 0. A character outside ASCII becomes "?", which ends the
// number there.
float Real(std::u16string_view text) {
    std::string ascii;
    for (const char16_t c : text)
        ascii.push_back(c > 0x7F ? '?' : static_cast<char>(c));
    float value = 0;
    std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    return value;
}

void CopyName(char16_t (&to)[NAME_UNITS + 1], std::u16string_view from) {
    // A longer name is cut to NAME_UNITS units; the array has one more for the terminator, which
    // copy does not write.
    const std::size_t n = std::min<std::size_t>(from.size(), NAME_UNITS);
    from.copy(to, n);
    to[n] = 0;
}

// The reader's title of a column, into a recorder's entry.
bool ParseTitle(int pass, std::u16string_view title, HISTORY_DATA& entry) {
    // `entry` is changed only when the title could be read, so on false the caller can simply let
    // go of it.
    RECORDED_ENTRY parsed;
    if (!(pass == 0 ? ParseProcessTitle(title, parsed) : ParseThreadTitle(title, parsed)))
        return false;
    entry.pid = static_cast<std::int32_t>(parsed.pid);
    entry.tid = static_cast<std::int32_t>(parsed.tid);
    entry.priority = static_cast<std::uint8_t>(parsed.priority);
    CopyName(entry.process_name, parsed.process);
    CopyName(entry.thread_name, parsed.thread);
    return true;
}

bool TimeOfRow(std::u16string_view stamp, SYSTEMTIME& time) {
    std::string ascii;
    for (const char16_t c : stamp)
        ascii.push_back(c > 0x7F ? '?' : static_cast<char>(c));
    std::int64_t ms = 0;
    if (!ParseLogTimeStamp(ascii, ms))
        return false;
    // The parsed stamp counts milliseconds from 1970, while a file time counts steps of 100 ns
    // from 1601: shift the start first, then multiply by 10,000. A stamp of 0 becomes
    // 116,444,736,000,000,000.
    constexpr std::int64_t kMsFrom1601To1970 = 11'644'473'600'000;
    return FileTimeToSystemTime(static_cast<std::uint64_t>(ms + kMsFrom1601To1970) * 10'000, &time);
}

// The entries and series of a recording rebuilt from its merged log.csv, as the recorder
// had them when it stopped.
class REBUILT_RECORDING {
public:
    REBUILT_RECORDING(const STRING& folder, int capacity)
        : folder(folder), capacity(capacity), labels(capacity, folder), cpu(capacity, folder),
          memory(capacity, folder) {}
    ~REBUILT_RECORDING() {
        for (LIST& list : entries) {
            DS_NODE* node = nullptr;
            for (OBJECT* object = list.GetFirst(node); object; object = list.GetNext(node)) {
                auto* entry = static_cast<HISTORY_DATA*>(object);
                entry->values.RealsText();
                // Gives back the reference that Row took when it made the entry.
                entry->Release();
            }
            list.RemoveAll(false);
        }
        labels.TimeLabelsText();
        cpu.RealsText();
        memory.UnsignedText();
    }

    bool Read(std::vector<std::string>& notes, std::string& error);

    // A reference, not a copy: the string handed to the constructor has to outlive this object.
    const STRING& folder;
    const int capacity;
    LIST entries[2];
    DATA_QUE labels;
    DATA_QUE cpu;
    DATA_QUE memory;

private:
    bool Header(int pass, std::u16string_view line, std::string& error);
    void Row(int pass, std::u16string_view line);
    void NumberEntryInstances();

    std::vector<std::u16string> titles[2];
    // One element for each column met so far, in column order. A column whose title could not be
    // read keeps its place as null, so that indexes here, in `titles` and in `absent` stay the
    // same.
    std::vector<HISTORY_DATA*> made[2];
    std::vector<std::uint32_t> absent[2]; // ticks since each entry's last value
    // Rows accepted so far in each block, which is also the sample number of the row being read.
    std::int32_t rows[2] = {0, 0};
    // Rows left out, both blocks together.
    std::int64_t skipped = 0;
};

bool REBUILT_RECORDING::Header(int pass, std::u16string_view line, std::string& error) {
    const std::vector<std::u16string_view> fields = Fields(line);
    // The first three fields of a row are the time and two system figures; entry columns begin at
    // index 3. Both blocks share this layout.
    if (fields.size() < 3 || fields[0] != u"TimeStamp") {
        error = pass == 0 ? "log.csv does not start with its header line"
                          : "log.csv's thread block does not start with its header line";
        return false;
    }
    // Stored as copies, since the fields are only views into the line just read.
    for (std::size_t i = 3; i < fields.size(); ++i)
        titles[pass].emplace_back(fields[i]);
    return true;
}

void REBUILT_RECORDING::Row(int pass, std::u16string_view line) {
    const std::vector<std::u16string_view> fields = Fields(line);
    SYSTEMTIME time = {};
    std::int64_t load = 0;
    // Checked before anything is appended, so a row that cannot be read leaves all series
    // untouched and they stay in step with each other.
    if (fields.size() < 3 || !TimeOfRow(fields[0], time) || !Number(fields[1], load)) {
        ++skipped;
        return;
    }
    // The system figures are taken from the process block only; taking them from the thread block
    // as well would give each tick two labels.
    if (pass == 0) {
        labels.AppendTimeLabel(time);
        memory.AppendUnsigned(static_cast<std::uint32_t>(load));
        cpu.AppendReal(Real(fields[2]));
    }
    // The header names every column, but a row is only as wide as the columns known when it was
    // written. With five titles, a row of five fields reaches columns 0 and 1 only. Fields beyond
    // the titles are ignored.
    const std::size_t columns = std::min(fields.size() - 3, titles[pass].size());
    for (std::size_t j = 0; j < columns; ++j) {
        const std::u16string_view cell = fields[j + 3];
        if (j < made[pass].size()) {
            // The recorder writes "0" for an absent entry and "%.02f" for a present one;
            // a series holds zeros for a gap and ends with the entry's last presence.
            if (HISTORY_DATA* entry = made[pass][j]) {
                // An exact text comparison: a present but idle entry reads "0.00" and is kept as a
                // value. Absent ticks are only counted at first, because zeros belong in the
                // series only if the entry comes back. Once the entry exists, the cells "1.50",
                // "0", "0", "2.00" append 1.50, 0, 0, 2.00, whereas "0" cells after its last value
                // append nothing.
                if (cell == u"0") {
                    ++absent[pass][j];
                    continue;
                }
                for (; absent[pass][j] > 0; --absent[pass][j])
                    entry->values.AppendReal(0);
                entry->values.AppendReal(Real(cell));
                entry->last_sample = rows[pass];
            }
            continue;
        }
        // The first row wide enough to hold column `j` tells when the entry appeared, so its
        // number becomes the entry's first sample.
        auto* entry = new HISTORY_DATA(capacity, folder);
        entry->AddRef();
        entry->first_sample = entry->last_sample = rows[pass];
        if (ParseTitle(pass, titles[pass][j], *entry)) {
            entries[pass].Append(entry);
            made[pass].push_back(entry);
        } else {
            entry->Release();
            made[pass].push_back(nullptr);
        }
        absent[pass].push_back(0);
    }
    ++rows[pass];
}

bool REBUILT_RECORDING::Read(std::vector<std::string>& notes, std::string& error) {
    LINE_READER<char16_t> log;
    if (!log.Open(std::u16string(In(folder, u"log.csv").GetText()))) {
        error = "cannot read log.csv";
        return false;
    }
    std::u16string_view line;
    if (!log.Next(line) || !Header(0, line, error)) {
        if (error.empty())
            error = "log.csv is empty";
        return false;
    }
    int pass = 0;
    while (log.Next(line)) {
        // The first empty line separates the blocks, and a header has to follow it. In the thread
        // block an empty line is no longer special: it goes to Row, which counts it as skipped.
        if (line.empty() && pass == 0) {
            pass = 1;
            if (!log.Next(line) || !Header(1, line, error))
                return false;
            continue;
        }
        Row(pass, line);
    }
    if (log.Failed()) {
        error = "cannot read log.csv to its end";
        return false;
    }
    // Only process rows are required; a log without a thread block is accepted.
    if (rows[0] == 0) {
        error = "log.csv holds no row";
        return false;
    }
    if (skipped > 0)
        notes.push_back(std::to_string(skipped) +
                        " rows of log.csv could not be read and were left out");
    for (int k = 0; k < 2; ++k) {
        const auto unnamed = std::count(made[k].begin(), made[k].end(), nullptr);
        if (unnamed > 0)
            notes.push_back(std::to_string(unnamed) + (k ? " thread" : " process") +
                            " columns of log.csv have titles that could not be read and were "
                            "left out");
    }
    // Has to wait until both blocks are read, because processes and threads are numbered in one
    // call from their complete lists.
    NumberEntryInstances();
    return true;
}

// As the recorder numbered them, which the readers of log.csv tell from the columns.
void REBUILT_RECORDING::NumberEntryInstances() {
    std::vector<HISTORY_DATA*> list[2];
    // `keys` and `list` are filled side by side, so result i belongs to entry i. A thread's key
    // holds its process's pid and name, not its tid.
    std::vector<INSTANCE_KEY> keys[2];
    for (int pass = 0; pass < 2; ++pass) {
        DS_NODE* node = nullptr;
        for (OBJECT* object = entries[pass].GetFirst(node); object;
             object = entries[pass].GetNext(node)) {
            auto* entry = static_cast<HISTORY_DATA*>(object);
            list[pass].push_back(entry);
            keys[pass].push_back({static_cast<std::uint32_t>(entry->pid), entry->process_name,
                                  static_cast<std::size_t>(entry->first_sample)});
        }
    }
    const INSTANCES instances = NumberInstances(keys[0], keys[1]);
    for (std::size_t i = 0; i < list[0].size(); ++i)
        list[0][i]->instance = instances.processes[i];
    for (std::size_t i = 0; i < list[1].size(); ++i)
        list[1][i]->instance = instances.threads[i];
}

// The figure files' header from log.csv's process titles, for a folder from before the
// recorder kept it during the recording.
bool WriteFigureHeader(const STRING& folder, const STRING& path) {
    LINE_READER<char16_t> log;
    std::u16string_view line;
    if (!log.Open(std::u16string(In(folder, u"log.csv").GetText())) || !log.Next(line))
        return false;
    const std::vector<std::u16string_view> fields = Fields(line);
    // The figure files have the time and then one column per process entry, so the two system
    // figures of log.csv are left out. Titles keep their order, which is what matches them to the
    // rows.
    std::string header = "TimeStamp";
    for (std::size_t i = 3; i < fields.size(); ++i) {
        header.push_back('\t');
        AppendFieldUtf8(header, std::u16string(fields[i]).c_str());
    }
    header.append("\r\n");
    LOG_FILE file;
    return file.OpenForWriting(path) && file.RewriteBytes(header) && file.Close();
}

bool IsScratchName(const std::string& name) {
    constexpr std::string_view kEnd = ".txt";
    if (name.size() <= kEnd.size() ||
        name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
        return false;
    // Every character before ".txt" must be a digit or one of a to f in lower case: "00ff.txt"
    // matches, "00FF.txt" and "notes.txt" do not. The cast matters because the character tests are
    // undefined for negative values.
    for (std::size_t i = 0; i + kEnd.size() < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) ||
            std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Merges what a recorder left unmerged; `spent` gets the files merged.
bool MergeRowFiles(const STRING& folder, std::vector<STRING>& spent, FINISH_OUTCOME& outcome,
                   std::string& error) {
    const STRING log = In(folder, u"log.csv");
    const STRING rows = In(folder, u"log.csv~");
    const STRING threads = In(folder, u"logth.csv");
    const STRING thread_rows = In(folder, u"logth.csv~");
    bool cut = false;
    // The order of the steps is the layout of the finished log.csv: process rows, an empty line,
    // the thread header, the thread rows. A file is added to `spent` only after all its whole rows
    // were copied.
    if (Exists(rows)) {
        if (!AppendWholeRows(log, rows, 2, cut, error))
            return false;
        spent.push_back(rows);
    }
    if (Exists(threads)) {
        // Writes the empty line by which Read finds the thread block. The file is closed again
        // before AppendWholeRows opens it for itself.
        LOG_FILE file;
        if (!file.OpenForAppend(log) || !file.AppendText(u"\r\n") || !file.Close() ||
            !AppendWholeRows(log, threads, 2, cut, error))
            return false;
        spent.push_back(threads);
        if (Exists(thread_rows)) {
            if (!AppendWholeRows(log, thread_rows, 2, cut, error))
                return false;
            spent.push_back(thread_rows);
        }
    } else if (Exists(thread_rows)) {
        outcome.notes.push_back(
            "logth.csv~ has no header (logth.csv is missing): the thread rows were left out");
    }
    for (const char16_t* name : {u"memory.csv", u"threads.csv"}) {
        const STRING figures = In(folder, name);
        const STRING figure_rows = CompanionPath(figures);
        if (!Exists(figure_rows))
            continue;
        // Covers both a missing file (negative size) and an empty one. The header has to be there
        // before the rows are appended, as they can only go after it.
        if (GetFileSizeBytes(figures.GetText()) <= 0 && !WriteFigureHeader(folder, figures)) {
            error = "cannot write " + Named(figures);
            return false;
        }
        if (!AppendWholeRows(figures, figure_rows, 1, cut, error))
            return false;
        spent.push_back(figure_rows);
    }
    // One note, however many of the files ended in a partial row.
    if (cut)
        outcome.notes.push_back("the last row being written when the recording stopped was "
                                "incomplete and was left out");
    return true;
}

// The device as the look-back data holds it at the last moment, for the report's
// system figures; without that data, a device that knows none.
DEVICE* LastMoment(const STRING& folder, std::vector<std::string>& notes) {
    // The device returned is the caller's to release, whether it was loaded or made empty here.
    std::string why;
    const std::unique_ptr<MOMENTS> moments = OpenMoments(
        std::u16string(folder.GetText(), static_cast<std::size_t>(folder.GetLength())), why);
    DEVICE* device =
        moments && moments->Count() > 0 ? moments->Load(moments->Count() - 1, why) : nullptr;
    if (device)
        return device;
    notes.push_back("the device's system information could not be read back (" + why +
                    "): the report shows none");
    return DEVICE::Create(nullptr, 0, 0);
}

} // namespace

bool FinishRecordingFolder(const STRING& given, HISTORY_OWNER& owner, FINISH_OUTCOME& outcome,
                           std::string& error) {
    STRING folder = given;
    if (folder.GetLength() == 0) {
        error = "no folder named";
        return false;
    }
    if (folder.GetText()[folder.GetLength() - 1] != kPathSeparator &&
        folder.GetText()[folder.GetLength() - 1] != u'/')
        folder.AppendChar(kPathSeparator);
    if (!Exists(In(folder, u"log.csv"))) {
        error = "holds no log.csv: not a recording folder";
        return false;
    }
    // logth.csv counts as unmerged even without its companion, since its content belongs in
    // log.csv once a recording is finished.
    const bool unmerged = Exists(In(folder, u"log.csv~")) || Exists(In(folder, u"logth.csv")) ||
                          Exists(In(folder, u"memory.csv~")) || Exists(In(folder, u"threads.csv~"));
    // Both conditions are needed: a folder that is merged but has no report goes on below, skips
    // the merge and only gets its report.
    if (!unmerged && Exists(In(folder, u"index.html"))) {
        outcome.already_finished = true;
        return true;
    }
    // Filled by the merge and acted on only after it has succeeded as a whole; when it fails, no
    // row file is removed.
    std::vector<STRING> spent;
    if (unmerged && !MergeRowFiles(folder, spent, outcome, error))
        return false;
    // Their bytes are in the finished files now.
    for (const STRING& path : spent)
        RemoveFile(path.GetText());
    // The dead recorder's series files: the report is made from the logs instead.
    for (const std::string& name : FileNamesIn(folder.GetText()))
        if (IsScratchName(name))
            RemoveFile(In(folder, FromUtf8(name).GetText()).GetText());

    // Owns the entries and series until this function returns, so they are still there while
    // FinishRecording uses them. When Read fails, its destructor releases whatever was read so
    // far.
    auto rebuilt = std::make_unique<REBUILT_RECORDING>(folder, owner.m_historyLength * 60);
    if (!rebuilt->Read(outcome.notes, error))
        return false;
    DEVICE* device = LastMoment(folder, outcome.notes);
    const CLOSED_RECORDING recording{device,          folder,       rebuilt->entries,
                                     rebuilt->labels, rebuilt->cpu, rebuilt->memory};
    const bool written = owner.FinishRecording(recording);
    // Gives back the device from LastMoment, whether or not the report was written.
    device->Release();
    if (!written)
        error = "the report could not be written";
    return written;
}
