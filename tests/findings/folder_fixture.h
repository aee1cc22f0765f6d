#pragma once
// Recording folders written by hand, file by file, as the recorder lays them out.
#include "../recording/recording_fixture.h"
#include "base/number_text.h"

#include <string>
#include <vector>

namespace findings_test {

using namespace recording_test;

inline std::string Utf16Bytes(const std::u16string& text) {
    std::string bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// "2011/03/01-09:05:07:042" plus whole seconds.
inline std::string LogStamp(int seconds_later) {
    SYSTEMTIME time = {};
    FileTimeToSystemTime(Stamp(seconds_later), &time);
    std::string text;
    AppendLogTimeStamp(text, time);
    return text;
}

inline std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// log.csv of process rows and thread rows, each row its cells after the time stamp
// (memory load and overall CPU are added); `threads` empty: no thread block.
inline void
WriteLog(const fs::path& folder, const std::vector<std::u16string>& process_titles,
         const std::vector<std::pair<int, std::vector<std::string>>>& process_rows,
         const std::vector<std::u16string>& thread_titles = {},
         const std::vector<std::pair<int, std::vector<std::string>>>& thread_rows = {}) {
    std::u16string text;
    const auto block = [&text](const std::vector<std::u16string>& titles,
                               const std::vector<std::pair<int, std::vector<std::string>>>& rows) {
        text += u"TimeStamp\tMemory%\tCPU%";
        for (const std::u16string& title : titles)
            text += u"\t" + title;
        text += u"\n";
        for (const auto& [second, cells] : rows) {
            text += Wide(LogStamp(second)) + u"\t40\t0.00";
            for (const std::string& cell : cells)
                text += u"\t" + Wide(cell);
            text += u"\r\n";
        }
    };
    block(process_titles, process_rows);
    if (!thread_titles.empty()) {
        text += u"\r\n";
        block(thread_titles, thread_rows);
    }
    fs::create_directories(folder);
    WriteBytes(folder / "log.csv", Utf16Bytes(text));
}

// memory.csv or threads.csv: UTF-8 titles, rows of cells after the time stamp.
inline void WriteFigures(const fs::path& file, const std::vector<std::string>& titles,
                         const std::vector<std::pair<int, std::vector<std::string>>>& rows) {
    std::string text = "TimeStamp";
    for (const std::string& title : titles)
        text += "\t" + title;
    text += "\r\n";
    for (const auto& [second, cells] : rows) {
        text += LogStamp(second);
        for (const std::string& cell : cells)
            text += "\t" + cell;
        text += "\r\n";
    }
    WriteBytes(file, text);
}

inline std::u16string FolderPath(const fs::path& folder) {
    return folder.u16string() + kPathSeparator;
}

} // namespace findings_test
