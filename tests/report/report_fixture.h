#pragma once
// Builds the recorder's entry lists and queues by hand and generates a report from them.
#include "../recording/recording_fixture.h"
#include "recording/closed_recording.h"
#include "recording/data_que.h"
#include "recording/history_data.h"
#include "report/raphael.h"

#include <initializer_list>

namespace report_test {

using namespace recording_test;

struct ENTRY {
    std::int32_t pid;
    std::int32_t tid; // 0 for a process entry
    std::u16string process_name;
    std::u16string thread_name;
    std::uint8_t priority;
    std::int32_t first_sample;
    std::vector<float> values;
    std::uint32_t instance = 1;
};

class REPORT_INPUT {
public:
    explicit REPORT_INPUT(const fs::path& where)
        : folder(Text(where.u16string() + u"/")), labels(3600, folder), cpu(3600, folder),
          memory(3600, folder) {}
    ~REPORT_INPUT() {
        // Gives back the reference Add took while the list can still be walked, then empties the
        // list.
        for (LIST& list : entries) {
            DS_NODE* node = nullptr;
            for (OBJECT* o = list.GetFirst(node); o; o = list.GetNext(node))
                o->Release();
            list.RemoveAll(false);
        }
    }

    void Add(const ENTRY& e) {
        auto* entry = new HISTORY_DATA(3600, folder);
        entry->AddRef();
        entry->pid = e.pid;
        entry->tid = e.tid;
        entry->priority = e.priority;
        std::copy(e.process_name.begin(), e.process_name.end(), entry->process_name);
        std::copy(e.thread_name.begin(), e.thread_name.end(), entry->thread_name);
        entry->first_sample = e.first_sample;
        entry->instance = e.instance;
        for (float v : e.values)
            entry->values.AppendReal(v);
        entries[e.tid == 0 ? 0 : 1].Append(entry);
    }

    // One call is one tick: each of the three queues grows by one, so they stay equally long.
    void Tick(const SYSTEMTIME& time, float overall, std::uint32_t load) {
        labels.AppendTimeLabel(time);
        cpu.AppendReal(overall);
        memory.AppendUnsigned(load);
    }

    bool Generate(DEVICE* device, HISTORY_OWNER* owner) {
        Raphael report;
        return report.Generate({device, folder, entries, labels, cpu, memory}, owner);
    }

    // Must stay declared before the queues, as their constructors read it.
    STRING folder;
    LIST entries[2];
    DATA_QUE labels;
    DATA_QUE cpu;
    DATA_QUE memory;
};

// The script string of `script` whose opening quote is at `at`, unescaped; `at` moves
// past its closing quote.
inline std::string ScriptString(const std::string& script, std::size_t& at) {
    std::string text;
    for (++at; at < script.size() && script[at] != '"'; ++at) {
        if (script[at] != '\\') {
            text.push_back(script[at]);
            continue;
        }
        // A backslash makes the next character count: \r, \n and \t become control characters, and
        // others stand for themselves, so \" yields a quote without ending the string.
        const char escaped = script[++at];
        text.push_back(escaped == 'r'   ? '\r'
                       : escaped == 'n' ? '\n'
                       : escaped == 't' ? '\t'
                                        : escaped);
    }
    ++at;
    return text;
}

// The selection boxes recording.js writes into each page, as the page holds them once
// plot.js has filled in their entries (vx_box_options, one text per box).
inline std::string WrittenBoxes(const fs::path& folder) {
    const std::string script = ReadBytes(folder / "recording.js");
    const std::string call = "document.write(";
    const std::string list = "var vx_box_options = [";
    std::size_t at = script.find(call);
    std::size_t options_at = script.find(list);
    if (at == std::string::npos || options_at == std::string::npos)
        return "<no document.write or no vx_box_options>";
    at += call.size();
    std::string boxes = ScriptString(script, at);
    options_at += list.size();
    std::size_t close = 0;
    // Each quoted text fills the next box in turn; the loop ends at the first character that opens
    // no string.
    while (script[options_at] == '"') {
        const std::string options = ScriptString(script, options_at);
        close = boxes.find("</select>", close);
        if (close == std::string::npos)
            return "<more option lists than boxes>";
        boxes.insert(close, options);
        // 9 is the length of "</select>", so the next search starts behind the box just filled.
        close += options.size() + 9;
        if (script.compare(options_at, 2, ", ") == 0)
            options_at += 2;
    }
    return boxes;
}

// Text between the first `from` and the next `to`. A missing piece gives a "<missing ...>" text,
// so a failed comparison shows which one was absent.
inline std::string Between(const std::string& text, const std::string& from,
                           const std::string& to) {
    const std::size_t start = text.find(from);
    if (start == std::string::npos)
        return "<missing " + from + ">";
    const std::size_t end = text.find(to, start + from.size());
    if (end == std::string::npos)
        return "<missing " + to + ">";
    return text.substr(start + from.size(), end - start - from.size());
}

} // namespace report_test
