#include "report/raphael.h"

#include "agent/device.h"
#include "agent/system_summary.h"
#include "recording/closed_recording.h"
#include "recording/data_que.h"
#include "recording/history_data.h"
#include "recording/history_owner.h"
#include "recording/scratch_file.h"
#include "report/action_marks.h"
#include "report/report_pages.h"
#include "res/resources.h"

#include <memory>
#include <string>
#include <vector>

namespace {

struct RESOURCE_FILE {
    int id;
    const char16_t* name; // empty: kept in memory only
};

constexpr RESOURCE_FILE kResourceFiles[] = {
    {RES_PAGE_HEADER, u""},
    {RES_PAGE_MIDDLE, u""},
    {RES_PAGE_FOOTER, u""},
    {RES_STYLE_CSS, u"style.css"},
    {RES_PLOT_JS, u"plot.js"},
    {RES_RAPHAEL_JS, u"raphael.js"},
    {RES_HEADER_BACKGROUND, u"headerbg.png"},
    {RES_PAGE_BACKGROUND, u"pbg.png"},
    {RES_LOGO, u"vexarologo.png"},
};

std::string ResourceText(int id) {
    const RESOURCE* resource = GetResource(id);
    if (!resource)
        return std::string();
    return std::string(reinterpret_cast<const char*>(resource->data), resource->size);
}

STRING PathIn(const STRING& folder, const char16_t* name) {
    STRING path = folder;
    path.Append(name);
    return path;
}

// A file that can't be written is skipped: the pages still work without it.
void WriteResourceFiles(const STRING& folder) {
    for (const RESOURCE_FILE& file : kResourceFiles) {
        const RESOURCE* resource = GetResource(file.id);
        if (resource && file.name[0])
            WriteNewFile(PathIn(folder, file.name), resource->data, resource->size);
    }
}

std::vector<HISTORY_DATA*> EntriesOf(const LIST& list) {
    std::vector<HISTORY_DATA*> entries;
    DS_NODE* node = nullptr;
    for (OBJECT* object = list.GetFirst(node); object; object = list.GetNext(node))
        entries.push_back(static_cast<HISTORY_DATA*>(object));
    return entries;
}

INDEX_FIGURES IndexFigures(const DEVICE* device) {
    INDEX_FIGURES figures;
    STRING summary;
    STRING total;
    STRING available;
    FormatSystemSummary(device ? &device->system_info : nullptr,
                        device ? device->GetMemoryStatus() : nullptr, summary, total, available);
    figures.total_memory = NarrowText(total);
    if (device) {
        figures.processors = static_cast<std::int32_t>(device->system_info.dwNumberOfProcessors);
        figures.page_size = static_cast<std::int32_t>(device->system_info.dwPageSize);
    }
    return figures;
}

int ProgressPosition(std::int64_t page, std::int64_t entry_count) {
    if (entry_count == 0)
        return 1;
    return static_cast<int>(page * 100 / entry_count + 1);
}

class REPORT_WRITER {
public:
    REPORT_WRITER(DEVICE* device, const STRING& folder, LIST entries[2],
                  const std::string& index_top)
        : device(device), folder(folder), index_top(index_top), processes(EntriesOf(entries[0])),
          threads(EntriesOf(entries[1])) {}

    bool Run(PROGRESS& progress, DATA_QUE& label_queue, DATA_QUE& cpu, DATA_QUE& memory);

private:
    bool WriteRecordingScript(DATA_QUE& label_queue);
    bool WriteIndexPage(DATA_QUE& cpu, DATA_QUE& memory);
    bool WriteEntryPage(HISTORY_DATA& entry, bool thread);
    void StartPage(const std::vector<const ACTION_MARK*>& page_marks);
    bool FinishPage(const STRING& path);

    DEVICE* device;
    const STRING& folder;
    const std::string& index_top;
    std::vector<HISTORY_DATA*> processes;
    std::vector<HISTORY_DATA*> threads;
    std::vector<ACTION_MARK> marks = ReadActionMarks(folder);
    std::string header = ResourceText(RES_PAGE_HEADER);
    std::string middle = ResourceText(RES_PAGE_MIDDLE);
    std::string footer = ResourceText(RES_PAGE_FOOTER);
    std::string page;
};

bool REPORT_WRITER::Run(PROGRESS& progress, DATA_QUE& label_queue, DATA_QUE& cpu,
                        DATA_QUE& memory) {
    WriteResourceFiles(folder);
    const std::int64_t process_count = static_cast<std::int64_t>(processes.size());
    const std::int64_t entry_count = process_count + static_cast<std::int64_t>(threads.size());
    for (std::int64_t j = 0; j <= entry_count; ++j) {
        progress.SetPosition(ProgressPosition(j, entry_count));
        progress.PumpOneEvent();
        if (progress.IsCancelled())
            return false;
        bool written;
        if (j == 0) {
            written = WriteRecordingScript(label_queue) && WriteIndexPage(cpu, memory);
        } else if (j <= process_count) {
            written = WriteEntryPage(*processes[static_cast<std::size_t>(j - 1)], false);
        } else {
            written =
                WriteEntryPage(*threads[static_cast<std::size_t>(j - process_count - 1)], true);
        }
        if (!written)
            return false;
    }
    return true;
}

// The labels and the boxes are the same for every page, so they are written once.
bool REPORT_WRITER::WriteRecordingScript(DATA_QUE& label_queue) {
    const std::string script = RecordingScript(NarrowText(label_queue.TimeLabelsText()),
                                               SelectionBoxes(processes, threads));
    return WriteNewFile(PathIn(folder, kRecordingScriptName), script.data(), script.size());
}

void REPORT_WRITER::StartPage(const std::vector<const ACTION_MARK*>& page_marks) {
    page.clear();
    page.append(header).append(kRecordingScriptTag).append(MarksScript(page_marks)).append(middle);
}

bool REPORT_WRITER::FinishPage(const STRING& path) {
    page.append(footer);
    return WriteNewFile(path, page.data(), page.size());
}

bool REPORT_WRITER::WriteIndexPage(DATA_QUE& cpu, DATA_QUE& memory) {
    std::vector<const ACTION_MARK*> every;
    for (const ACTION_MARK& mark : marks)
        every.push_back(&mark);
    StartPage(every);
    const std::string memory_text = NarrowText(memory.UnsignedText());
    const std::string cpu_text = NarrowText(cpu.RealsText());
    AppendIndexBody(page, memory_text, cpu_text, IndexFigures(device), index_top);
    return FinishPage(PathIn(folder, u"index.html"));
}

bool REPORT_WRITER::WriteEntryPage(HISTORY_DATA& entry, bool thread) {
    StartPage(MarksOf(marks, static_cast<std::uint32_t>(entry.pid),
                      thread ? static_cast<std::uint32_t>(entry.tid) : 0));
    // The values text is read back (and its file deleted) once, here.
    AppendEntryBody(page, EntryTitle(entry, thread), entry.first_sample,
                    [&entry](std::string& out) { entry.values.AppendRealsBytes(out); });
    STRING name;
    const std::string page_name = EntryPageName(entry, thread) + ".html";
    name.AssignAnsi(page_name.c_str());
    return FinishPage(PathIn(folder, name.GetText()));
}

} // namespace

bool Raphael::Generate(const CLOSED_RECORDING& recording, HISTORY_OWNER* owner) {
    QUIET_PROGRESS quiet;
    std::unique_ptr<PROGRESS> shown;
    if (owner) {
        shown = owner->OpenProgress();
        if (!shown)
            return false;
    }
    PROGRESS& progress = shown ? *shown : quiet;
    STRING text;
    text.Assign(u"Generating report. Please wait...");
    progress.SetText(text);
    REPORT_WRITER writer(recording.device, recording.folder, recording.entries, index_top);
    return writer.Run(progress, recording.labels, recording.cpu, recording.memory);
}
