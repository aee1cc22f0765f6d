/*
 * Turns the recorded columns into text, one line for each point where a series has a value. Family
 * writes a heading and lets Group gather the entries that share a label set; Series then walks the
 * recording's points for each group, asking ValueAt for the newest entry's value first. Lines
 * collect in one buffer that goes to the file in pieces. A failed write is only remembered, so the
 * outcome is known from Finish, which has to come last because it writes the end mark and the rest
 * of the buffer.
 */
#include "openmetrics/openmetrics_writer.h"

#include "base/id_text.h"
#include "base/utf8.h"
#include "findings/recording_reader.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>

namespace {

// Written in pieces of about this size, so that a long recording never sits in memory
// twice.
constexpr std::size_t kPiece = 1 << 20;

void Escaped(std::string_view value, std::string& out) {
    for (const char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        // A raw line break would end the sample's line, so it becomes the two characters backslash
        // and n.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
}

void Label(const char* name, std::string_view value, std::string& out) {
    out += name;
    out += "=\"";
    Escaped(value, out);
    out += '"';
}

template <typename Number> void Append(Number value, std::string& out) {
    char text[32];
    // For a float, to_chars gives the shortest text that reads back as the same value, whatever
    // the locale.
    const auto written = std::to_chars(text, text + sizeof text, value);
    out.append(text, written.ptr);
}

// Seconds since 1970 to the millisecond, as OpenMetrics counts time stamps.
void TimeStamp(std::int64_t ms, std::string& out) {
    // 5050 ms gives 5.050 and 5000 ms gives 5. The digits come from the remainder, so ms must not
    // be negative.
    Append(ms / 1000, out);
    const int part = static_cast<int>(ms % 1000);
    if (part == 0)
        return;
    char digits[5] = {'.', char('0' + part / 100), char('0' + part / 10 % 10),
                      char('0' + part % 10)};
    out.append(digits, 4);
}

// The pointers lead into the vector given to Group, which must stay unchanged while the series are
// in use.
struct SERIES {
    std::string labels;                         // inside the braces
    std::vector<const RECORDED_ENTRY*> entries; // oldest first
};

// The entries of `list` grouped by label set, in label order.
std::map<std::string, SERIES> Group(const std::vector<RECORDED_ENTRY>& list,
                                    const std::string& recording) {
    std::map<std::string, SERIES> series;
    for (const RECORDED_ENTRY& entry : list) {
        std::string labels;
        Label("recording", recording, labels);
        labels += ",pid=\"" + IdText(entry.pid) + "\"";
        if (entry.is_thread)
            labels += ",tid=\"" + IdText(entry.tid) + "\"";
        labels += ',';
        Label("name", EncodeUtf8Text(entry.process), labels);
        if (entry.is_thread) {
            labels += ',';
            Label("thread", EncodeUtf8Text(entry.thread), labels);
        }
        // Entries with equal labels share one series, so a label set is written in one unbroken
        // run. They keep the order of the list, on which the search from the newest in Series
        // relies.
        SERIES& one = series[labels];
        one.labels = labels;
        one.entries.push_back(&entry);
    }
    return series;
}

class WRITER {
public:
    WRITER(const RECORDING_DATA& recording, std::FILE* output) : data(recording), file(output) {}

    // A null `figures` stands for the entries' float cpu column; otherwise it picks one of their
    // integer columns.
    void Family(const char* name, const char* help, const std::vector<RECORDED_ENTRY>& list,
                const std::string& recording, bool use_memory_presence,
                const std::vector<std::uint32_t> RECORDED_ENTRY::*figures) {
        text += "# TYPE ";
        text += name;
        text += " gauge\n# HELP ";
        text += name;
        text += ' ';
        text += help;
        text += '\n';
        for (const auto& [key, series] : Group(list, recording))
            Series(name, series, use_memory_presence, figures);
    }

    bool Finish() {
        text += "# EOF\n";
        Flush();
        // fwrite may leave bytes in the stream's buffer, so success is known only after fflush.
        return ok && std::fflush(file) == 0;
    }

private:
    // The value of `entry` at point `i`; false while it is absent there.
    bool ValueAt(const RECORDED_ENTRY& entry, std::size_t i, bool use_memory_presence,
                 const std::vector<std::uint32_t> RECORDED_ENTRY::*figures, double& value) const {
        if (i < entry.first_point)
            return false;
        // Columns start at the entry's own first point: with first_point 10, point 12 is element
        // 2.
        const std::size_t at = i - entry.first_point;
        if (use_memory_presence &&
            (at >= entry.memory.size() || entry.memory[at] == RECORDED_ENTRY::kAbsent))
            return false;
        if (figures) {
            const std::vector<std::uint32_t>& column = entry.*figures;
            if (at >= column.size() || column[at] == RECORDED_ENTRY::kAbsent)
                return false;
            value = column[at];
            return true;
        }
        if (at >= entry.cpu.size())
            return false;
        value = entry.cpu[at];
        return true;
    }

    void Series(const char* name, const SERIES& series, bool use_memory_presence,
                const std::vector<std::uint32_t> RECORDED_ENTRY::*figures) {
        for (std::size_t i = 0; i < data.times_ms.size(); ++i) {
            double value = 0;
            bool present = false;
            // Stops at the first value found. If one entry covers points 0 to 4 and a later one
            // starts at 8, points 5 to 7 get no line and 8 comes from the later one.
            for (auto entry = series.entries.rbegin(); entry != series.entries.rend() && !present;
                 ++entry)
                present = ValueAt(**entry, i, use_memory_presence, figures, value);
            if (!present)
                continue;
            text += name;
            text += '{';
            text += series.labels;
            text += "} ";
            // The double only carries the value. Written as a double, a count of 1000000 would
            // come out as 1e+06, so it goes back to its integer type.
            if (figures)
                Append(static_cast<std::uint32_t>(value), text);
            else
                Append(static_cast<float>(value), text); // as recorded: 0.69, not 0.6899999761
            text += ' ';
            TimeStamp(data.times_ms[i], text);
            text += '\n';
            if (text.size() >= kPiece)
                Flush();
        }
    }

    void Flush() {
        // After a failure nothing more is written, but the buffer is still emptied so that it
        // can't keep growing.
        ok = ok && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        text.clear();
    }

    const RECORDING_DATA& data;
    std::FILE* file;
    std::string text;
    bool ok = true;
};

} // namespace

bool WriteOpenMetrics(const RECORDING_DATA& data, const std::string& recording, std::FILE* file) {
    WRITER writer(data, file);
    const bool memory = data.has_memory;
    writer.Family("vexaro_process_cpu_percent",
                  "CPU of the process over the interval, in percent of all processors",
                  data.processes, recording, memory, nullptr);
    if (memory)
        writer.Family("vexaro_process_memory_bytes",
                      "Memory of the process as the agent reported it", data.processes, recording,
                      true, &RECORDED_ENTRY::memory);
    if (data.has_thread_counts)
        writer.Family("vexaro_process_threads", "Threads of the process present", data.processes,
                      recording, memory, &RECORDED_ENTRY::threads);
    writer.Family("vexaro_thread_cpu_percent",
                  "CPU of the thread over the interval, in percent of all processors", data.threads,
                  recording, false, nullptr);
    return writer.Finish();
}
