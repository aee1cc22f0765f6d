#include "recording/process_figures_log.h"

#include "base/field_text.h"
#include "base/figure_row.h"
#include "base/filesystem.h"
#include "base/number_text.h"

#include <charconv>
#include <string_view>

namespace {

const char16_t* const kFileNames[] = {u"memory.csv", u"threads.csv"};
constexpr std::string_view kLead = "TimeStamp";

} // namespace

void PROCESS_FIGURES_LOG::Open(const STRING& folder) {
    Close();
    for (int k = 0; k < kFiles; ++k) {
        path[k] = folder;
        path[k].Append(kFileNames[k]);
    }
    header.clear();
    header_on_disk = kNoHeader;
    keep_open = false;
}

void PROCESS_FIGURES_LOG::AddColumn(std::uint32_t pid, const char16_t* name) {
    header.append("\t[");
    // The pid is printed signed, so 4294967295 becomes [-1].
    AppendInteger(header, static_cast<std::int32_t>(pid));
    header.push_back(']');
    AppendFieldUtf8(header, name);
}

bool PROCESS_FIGURES_LOG::LogTick(const SYSTEMTIME& time, const std::vector<FIGURE_CELL>& present) {
    for (std::string& text : row) {
        text.clear();
        AppendCalendar(text, time, "/", "-", ":");
    }
    std::size_t next = 0; // the column the row has reached
    for (const FIGURE_CELL& cell : present) {
        const std::uint32_t figures[kFiles] = {cell.memory, cell.threads};
        for (int k = 0; k < kFiles; ++k) {
            AppendAbsentFigures(row[k], cell.column - next);
            char digits[12];
            row[k].push_back('\t');
            row[k].append(digits, std::to_chars(digits, digits + sizeof digits, figures[k]).ptr);
        }
        next = cell.column + 1;
    }
    bool written = WriteHeaders();
    for (int k = 0; k < kFiles; ++k) {
        row[k].append("\r\n");
        LOG_FILE this_tick;
        LOG_FILE& file = keep_open ? rows[k] : this_tick;
        if (!file.KeepAppending(CompanionPath(path[k]), keep_open)) {
            written = false;
            continue;
        }
        if (!file.WriteRowBytes(row[k])) {
            file.Close();
            written = false;
        }
    }
    return written;
}

// Only titles are ever added: they replace the line end of the header on disk.
bool PROCESS_FIGURES_LOG::WriteHeaders() {
    if (header_on_disk == header.size())
        return true;
    const std::size_t kept = header_on_disk == kNoHeader ? 0 : header_on_disk;
    header_on_disk = kNoHeader;
    const std::string tail = kept == 0 ? HeaderLine() : header.substr(kept) + "\r\n";
    const std::size_t kept_bytes = kept == 0 ? 0 : kLead.size() + kept;
    for (int k = 0; k < kFiles; ++k) {
        LOG_FILE file;
        if (!file.OpenForWriting(path[k]) || !file.ReplaceTailBytes(kept_bytes, tail))
            return false;
    }
    header_on_disk = header.size();
    return true;
}

std::string PROCESS_FIGURES_LOG::HeaderLine() const {
    return std::string(kLead) + header + "\r\n";
}

bool PROCESS_FIGURES_LOG::Finish(std::vector<STRING>& spent) {
    bool finished = Close();
    const std::string line = HeaderLine();
    for (int k = 0; k < kFiles && path[k].GetLength() > 0; ++k) {
        const STRING rows_path = CompanionPath(path[k]);
        LOG_FILE file;
        LOG_FILE companion;
        if (!file.OpenForWriting(path[k]) || !file.RewriteBytes(line)) {
            finished = false;
            continue;
        }
        // No companion: no tick was logged, the header stands alone.
        if (companion.OpenForReading(rows_path)) {
            if (!file.AppendAllOf(companion)) {
                finished = false;
                continue;
            }
            companion.Close();
            spent.push_back(rows_path);
        }
    }
    return finished;
}

bool PROCESS_FIGURES_LOG::Close() {
    bool closed = true;
    // Close is called before `closed` is looked at, so a failure in one file does not leave the
    // next open.
    for (LOG_FILE& file : rows)
        closed = file.Close() && closed;
    return closed;
}
