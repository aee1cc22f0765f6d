/*
 * Writes a closed recording as a folder of linked HTML pages. Generate picks the progress display
 * and hands over to REPORT_WRITER, whose Run writes the resources, a script shared by the pages,
 * the index, then a page per process and per thread. Pages are put together in one buffer between
 * StartPage and FinishPage. Writing the process pages also yields the peak memory and average CPU
 * figures, so the index is written a second time at the end, with its top tables.
 */
#include "report/raphael.h"

#include "agent/device.h"
#include "agent/system_summary.h"
#include "base/number_text.h"
#include "recording/closed_recording.h"
#include "recording/data_que.h"
#include "recording/history_data.h"
#include "recording/history_owner.h"
#include "recording/scratch_file.h"
#include "report/action_marks.h"
#include "report/html_escape.h"
#include "report/process_figures.h"
#include "report/report_pages.h"
#include "res/resources.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct RESOURCE_FILE {
    int id;
    const char16_t* name; // empty: kept in memory only
};

// The pages and the style sheet refer to these files by name, so a name changed here must change
// there too.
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

// A missing resource gives empty text, and the pages are written without that part.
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

// The pointers are borrowed from the recording's list. Its order is kept, and page indexes, figure
// columns and averages are all matched by it.
std::vector<HISTORY_DATA*> EntriesOf(const LIST& list) {
    std::vector<HISTORY_DATA*> entries;
    DS_NODE* node = nullptr;
    for (OBJECT* object = list.GetFirst(node); object; object = list.GetNext(node))
        entries.push_back(static_cast<HISTORY_DATA*>(object));
    return entries;
}

// Without a device the processor count and page size keep their defaults; FormatSystemSummary is
// then given null for both sources.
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

// Positions start at 1, and page 3 of 4 gives 76. A recording without entries has only the index
// to write and must not divide by zero.
int ProgressPosition(std::int64_t page, std::int64_t entry_count) {
    if (entry_count == 0)
        return 1;
    return static_cast<int>(page * 100 / entry_count + 1);
}

// The average of the values of a queue text ("\"1.00\", \"2.50\""); 0 without any.
double AverageOfItems(std::string_view items) {
    // Numbers are picked out between pairs of quotes, so the separators don't matter. For "1.00"
    // and "2.50" the result is 1.75.
    double sum = 0;
    std::int64_t count = 0;
    for (std::size_t at = items.find('"'); at != std::string_view::npos;) {
        const std::size_t end = items.find('"', at + 1);
        if (end == std::string_view::npos)
            break;
        double value = 0;
        const auto [ptr, ec] = std::from_chars(items.data() + at + 1, items.data() + end, value);
        // An item that isn't a number is left out of both the sum and the count, so it doesn't
        // pull the average towards 0.
        if (ec == std::errc()) {
            sum += value;
            ++count;
        }
        at = items.find('"', end + 1);
    }
    return count ? sum / static_cast<double>(count) : 0;
}

// Each label stands between two quotes, so four quotes mean two ticks. This holds as long as no
// label contains a quote itself.
std::int64_t LabelCount(const std::string& labels) {
    return static_cast<std::int64_t>(std::count(labels.begin(), labels.end(), '"') / 2);
}

// Holds references to the recording and the index text, which must outlive it. Run is meant to be
// called once: it uses up the entries' value files and the kept index text.
class REPORT_WRITER {
public:
    REPORT_WRITER(const CLOSED_RECORDING& recording, const std::string& index_top)
        : recording(recording), folder(recording.folder), index_top(index_top),
          processes(EntriesOf(recording.entries[0])), threads(EntriesOf(recording.entries[1])) {}

    bool Run(PROGRESS& progress);

private:
    bool WriteRecordingScript(const std::string& labels);
    bool WriteIndexPage();
    bool WriteIndexWithTopTables();
    bool WriteEntryPage(std::size_t index, bool thread);
    void StartPage(const std::vector<const ACTION_MARK*>& page_marks);
    bool FinishPage(const STRING& path);
    void AppendActionList();
    // The page of the entry a mark concerns ("pid%u" or "pid%u-tid%u"), else the index.
    std::string MarkPage(const ACTION_MARK& mark) const;
    // The entry whose page shows a mark with a pid; null when none has its ids.
    const HISTORY_DATA* EntryOfMark(const ACTION_MARK& mark) const;

    const CLOSED_RECORDING& recording;
    const STRING& folder;
    const std::string& index_top;
    std::vector<HISTORY_DATA*> processes;
    std::vector<HISTORY_DATA*> threads;
    // Initialised from `folder`, which therefore has to stay declared above it.
    std::vector<ACTION_MARK> marks = ReadActionMarks(folder);
    std::string header = ResourceText(RES_PAGE_HEADER);
    std::string middle = ResourceText(RES_PAGE_MIDDLE);
    std::string footer = ResourceText(RES_PAGE_FOOTER);
    std::string page;
    std::string index_page; // without its top tables and footer, for the last rewrite
    // Made in Run, not in the constructor, because it needs the number of ticks from the time
    // labels.
    std::unique_ptr<PROCESS_FIGURE_COLUMNS> figures;
    std::vector<double> average_cpu; // per process entry
};

bool REPORT_WRITER::Run(PROGRESS& progress) {
    WriteResourceFiles(folder);
    const std::int64_t process_count = static_cast<std::int64_t>(processes.size());
    const std::int64_t entry_count = process_count + static_cast<std::int64_t>(threads.size());
    // Step 0 is the index, followed by the processes and then the threads. With 2 processes and 3
    // threads, steps 1 and 2 are processes, and step 3 is thread 3 - 2 - 1 = 0.
    for (std::int64_t j = 0; j <= entry_count; ++j) {
        progress.SetPosition(ProgressPosition(j, entry_count));
        progress.PumpOneEvent();
        // Checked before each page, so a cancel takes effect between pages; those already written
        // are not removed here.
        if (progress.IsCancelled())
            return false;
        bool written;
        if (j == 0) {
            const std::string labels = NarrowText(recording.labels.TimeLabelsText());
            // Must come before any page is written: the links in the command list and the choice
            // of a mark's entry both use the ticks.
            PlaceActionMarks(marks, labels);
            // The pids go in entry order, which is how the files' columns are matched and how
            // WriteEntryPage asks for them.
            std::vector<std::uint32_t> pids;
            for (const HISTORY_DATA* entry : processes)
                pids.push_back(static_cast<std::uint32_t>(entry->pid));
            figures = std::make_unique<PROCESS_FIGURE_COLUMNS>(folder, std::move(pids),
                                                               LabelCount(labels));
            std::vector<std::pair<std::int64_t, std::int64_t>> spans;
            for (const HISTORY_DATA* entry : processes)
                spans.emplace_back(entry->first_sample, entry->last_sample);
            // Has to precede the first Take, which comes with the first process page.
            figures->SetSpans(std::move(spans));
            average_cpu.assign(processes.size(), 0);
            written = WriteRecordingScript(labels) && WriteIndexPage();
        } else if (j <= process_count) {
            written = WriteEntryPage(static_cast<std::size_t>(j - 1), false);
        } else {
            written = WriteEntryPage(static_cast<std::size_t>(j - process_count - 1), true);
        }
        if (!written)
            return false;
    }
    return WriteIndexWithTopTables();
}

// The labels and the boxes are the same for every page, so they are written once.
bool REPORT_WRITER::WriteRecordingScript(const std::string& labels) {
    const std::string script = RecordingScript(labels, SelectionBoxes(processes, threads));
    return WriteNewFile(PathIn(folder, kRecordingScriptName), script.data(), script.size());
}

void REPORT_WRITER::StartPage(const std::vector<const ACTION_MARK*>& page_marks) {
    // Clearing keeps the buffer's room, so later pages seldom need to allocate.
    page.clear();
    // Marks differ from page to page and go inline; the time labels come from the shared script.
    page.append(header).append(kRecordingScriptTag).append(MarksScript(page_marks)).append(middle);
}

bool REPORT_WRITER::FinishPage(const STRING& path) {
    page.append(footer);
    return WriteNewFile(path, page.data(), page.size());
}

const HISTORY_DATA* REPORT_WRITER::EntryOfMark(const ACTION_MARK& mark) const {
    if (!mark.has_pid)
        return nullptr;
    // Of the instances under the mark's pid, the last one made by the mark's tick.
    const std::vector<HISTORY_DATA*>& list = mark.has_tid ? threads : processes;
    // For entries of one pid starting at ticks 0 and 50, a mark at tick 30 gets the first and one
    // at tick 60 the second. The first match is accepted even if it starts after the mark, so an
    // early command still finds a page. The early exit relies on instances being listed in order
    // of their start.
    const HISTORY_DATA* found = nullptr;
    for (const HISTORY_DATA* entry : list) {
        if (static_cast<std::uint32_t>(entry->pid) != mark.pid ||
            (mark.has_tid && static_cast<std::uint32_t>(entry->tid) != mark.tid))
            continue;
        if (found && entry->first_sample > mark.tick)
            break;
        found = entry;
    }
    return found;
}

std::string REPORT_WRITER::MarkPage(const ACTION_MARK& mark) const {
    const HISTORY_DATA* entry = EntryOfMark(mark);
    return entry ? EntryPageName(*entry, mark.has_tid) : "index";
}

// Every command of the recording, each linked to its moment on the page it concerns.
void REPORT_WRITER::AppendActionList() {
    if (marks.empty())
        return;
    page.append("\r\n<div class=\"actions\"><b>Commands</b><table>");
    for (const ACTION_MARK& mark : marks) {
        page.append("\r\n<tr class=\"").append(mark.refused ? "refused" : "sent");
        page.append("\"><td>");
        // A label has its date and time on two lines for the axis; the table shows them on one.
        std::string time = mark.label;
        std::replace(time.begin(), time.end(), '\n', ' ');
        page.append(time).append("</td><td><a href=\"").append(MarkPage(mark));
        page.append(".html#tick=");
        // A mark before the first tick has -1 and links to tick 0.
        AppendInteger(page, std::max<std::int64_t>(mark.tick, 0));
        page.append("\">");
        AppendHtmlEscaped(page, mark.title);
        page.append("</a></td></tr>");
    }
    page.append("</table></div>");
}

bool REPORT_WRITER::WriteIndexPage() {
    // The index shows the marks of all entries, unlike an entry's page, which filters them.
    std::vector<const ACTION_MARK*> every;
    for (const ACTION_MARK& mark : marks)
        every.push_back(&mark);
    StartPage(every);
    const std::string memory_text = NarrowText(recording.memory.UnsignedText());
    const std::string cpu_text = NarrowText(recording.cpu.RealsText());
    AppendIndexBody(page, memory_text, cpu_text, IndexFigures(recording.device), index_top);
    AppendActionList();
    // Copied before FinishPage adds the footer, because the top tables still have to go in
    // between.
    index_page = page;
    return FinishPage(PathIn(folder, u"index.html"));
}

// Once every process page is written, its peak memory and average CPU are known.
bool REPORT_WRITER::WriteIndexWithTopTables() {
    // Positions are sorted rather than entries, since the peaks, averages and processes share the
    // same index.
    std::vector<std::size_t> order(processes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // `figure` gives the number to rank by and `text` its display, so both tables share this code.
    // Each call sorts a fresh copy of the order.
    const auto ranked = [&](auto figure, auto text) {
        std::vector<std::size_t> top = order;
        const std::size_t n = std::min<std::size_t>(10, top.size());
        // Only the first ten, or fewer if there are fewer processes, are brought into order; which
        // of two equal figures comes first is left open.
        std::partial_sort(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(n), top.end(),
                          [&](std::size_t a, std::size_t b) { return figure(a) > figure(b); });
        std::vector<RANKED_ENTRY> rows;
        for (std::size_t i = 0; i < n; ++i)
            rows.push_back({EntryPageName(*processes[top[i]], false),
                            EntryTitle(*processes[top[i]], false), text(top[i])});
        return rows;
    };
    // The peaks are complete only now, as they are gathered batch by batch while the process pages
    // take their series.
    const std::vector<std::uint32_t>& peak = figures->PeakMemory();
    const auto by_memory = ranked([&](std::size_t i) { return static_cast<double>(peak[i]); },
                                  [&](std::size_t i) { return ByteText(peak[i]); });
    const auto by_cpu = ranked([&](std::size_t i) { return average_cpu[i]; },
                               [&](std::size_t i) {
                                   char text[32];
                                   std::snprintf(text, sizeof text, "%.2f %%", average_cpu[i]);
                                   return std::string(text);
                               });
    // Continues the text kept from the first writing and replaces that index. A run cancelled in
    // between leaves an index without top tables.
    page = std::move(index_page);
    AppendTopTables(page, by_memory, by_cpu);
    return FinishPage(PathIn(folder, u"index.html"));
}

bool REPORT_WRITER::WriteEntryPage(std::size_t index, bool thread) {
    HISTORY_DATA& entry = thread ? *threads[index] : *processes[index];
    // For a process, tid 0 asks for its own commands, not those of its threads.
    std::vector<const ACTION_MARK*> page_marks =
        MarksOf(marks, static_cast<std::uint32_t>(entry.pid),
                thread ? static_cast<std::uint32_t>(entry.tid) : 0);
    // Those of an earlier or later program under the same pid go on its page.
    std::erase_if(page_marks, [&](const ACTION_MARK* mark) {
        // Pids are reused, so the pid alone does not decide. A mark for which no entry is found
        // stays on the page.
        const HISTORY_DATA* owner = EntryOfMark(*mark);
        return owner && owner->instance != entry.instance;
    });
    StartPage(page_marks);
    // These stay empty for a thread, which has no columns in the figure files.
    FIGURE_SERIES memory;
    FIGURE_SERIES thread_counts;
    if (!thread)
        figures->Take(index, memory, thread_counts);
    double average = 0;
    // The values text is read back (and its file deleted) once, here.
    AppendEntryBody(
        page, EntryTitle(entry, thread), entry.first_sample,
        [&entry, &average](std::string& out) {
            // `out` already holds the page up to here, so only the text added after this point is
            // averaged, not quoted text before it.
            const std::size_t start = out.size();
            entry.values.AppendRealsBytes(out);
            average = AverageOfItems(std::string_view(out).substr(start));
        },
        ENTRY_FIGURES{&memory, &thread_counts});
    // Kept by process index for the CPU ranking; a thread's average is dropped.
    if (!thread)
        average_cpu[index] = average;
    STRING name;
    const std::string page_name = EntryPageName(entry, thread) + ".html";
    name.AssignAnsi(page_name.c_str());
    return FinishPage(PathIn(folder, name.GetText()));
}

} // namespace

// With an owner, its progress display is used, and if it can't be opened the report fails before
// anything is written. Without an owner the same code runs with a silent progress object.
bool Raphael::Generate(const CLOSED_RECORDING& recording, HISTORY_OWNER* owner) {
    QUIET_PROGRESS quiet;
    std::unique_ptr<PROGRESS> shown;
    if (owner) {
        shown = owner->OpenProgress();
        if (!shown)
            return false;
    }
    // Both possible targets are locals declared above, so the reference stays valid for the whole
    // run.
    PROGRESS& progress = shown ? *shown : quiet;
    STRING text;
    text.Assign(u"Generating report. Please wait...");
    progress.SetText(text);
    REPORT_WRITER writer(recording, index_top);
    return writer.Run(progress);
}
