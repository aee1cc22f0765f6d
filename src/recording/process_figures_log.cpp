#include "recording/process_figures_log.h"

#include "agent/device.h"
#include "base/field_text.h"
#include "base/filesystem.h"
#include "base/number_text.h"
#include "model/process.h"

#include <charconv>

namespace {

const char16_t* const kFileNames[] = {u"memory.csv", u"threads.csv"};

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
    AppendInteger(header, static_cast<std::int32_t>(pid));
    header.push_back(']');
    AppendFieldUtf8(header, name);
}

bool PROCESS_FIGURES_LOG::LogTick(const SYSTEMTIME& time, std::uint64_t now,
                                  const PROCESS* const* processes,
                                  const std::uint32_t* present_threads, std::size_t count) {
    for (std::string& text : row) {
        text.clear();
        AppendCalendar(text, time, "/", "-", ":");
    }
    // Each cell, a tab and at most 10 digits, written straight into room made at once.
    const std::size_t stamp = row[0].size();
    char* cell[kFiles];
    for (int k = 0; k < kFiles; ++k) {
        row[k].resize(stamp + count * 11);
        cell[k] = row[k].data() + stamp;
    }
    for (std::size_t i = 0; i < count; ++i) {
        *cell[0]++ = '\t';
        *cell[1]++ = '\t';
        const PROCESS* process = processes[i];
        if (!process || !process->IsPresentAt(now))
            continue;
        const std::uint32_t figures[kFiles] = {process->GetNewestMemory(), present_threads[i]};
        for (int k = 0; k < kFiles; ++k)
            cell[k] = std::to_chars(cell[k], cell[k] + 10, figures[k]).ptr;
    }
    for (int k = 0; k < kFiles; ++k)
        row[k].resize(static_cast<std::size_t>(cell[k] - row[k].data()));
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

bool PROCESS_FIGURES_LOG::WriteHeaders() {
    if (header_on_disk == header.size())
        return true;
    header_on_disk = kNoHeader;
    const std::string line = HeaderLine();
    for (int k = 0; k < kFiles; ++k) {
        LOG_FILE file;
        if (!file.OpenForWriting(path[k]) || !file.RewriteBytes(line))
            return false;
    }
    header_on_disk = header.size();
    return true;
}

std::string PROCESS_FIGURES_LOG::HeaderLine() const {
    return "TimeStamp" + header + "\r\n";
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
    for (LOG_FILE& file : rows)
        closed = file.Close() && closed;
    return closed;
}
