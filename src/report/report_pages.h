#pragma once
// The variable parts of the report's pages. Every line ends with CR LF, as in the
// fixed fragments, so a page is written exactly as it is built.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HISTORY_DATA;
class STRING;

// "%s [pid:%i]" for a process entry, "%s [pid:%i] %s [tid:%i] [priority:%i]" for a
// thread entry, " (instance %u)" after the pid's bracket for a later program under it;
// not yet escaped.
std::u16string EntryTitle(const HISTORY_DATA& entry, bool thread);

// Both selection boxes: processes, then threads; a box only for a list with entries.
std::string SelectionBoxes(const std::vector<HISTORY_DATA*>& processes,
                           const std::vector<HISTORY_DATA*>& threads);

// The file every page loads where the selection boxes stand: it defines the time labels
// and writes the boxes, so that neither is repeated on every page.
inline constexpr char16_t kRecordingScriptName[] = u"recording.js";
inline constexpr char kRecordingScriptTag[] =
    "<script type=\"text/javascript\" charset=\"utf-8\" src=\"recording.js\"></script>";

// The text of recording.js: the time labels (the label queue's text) as `labels`, made
// by plot.js from their times, then `sel` written into the page as it stands.
std::string RecordingScript(const std::string& labels, const std::string& sel);

// "pid%u" or "pid%u-tid%u": the page name without ".html", also the option value. A later
// process under the same pid (another program that took it) has "pid%u-%u", its instance:
// "pid4-2", "pid4-2-tid9".
std::string EntryPageName(const HISTORY_DATA& entry, bool thread);

struct INDEX_FIGURES {
    std::int32_t processors = 0;
    std::int32_t page_size = 0;
    std::string total_memory;
};

// `top` (HTML) comes first in the body.
void AppendIndexBody(std::string& page, const std::string& memory, const std::string& cpu,
                     const INDEX_FIGURES& figures, const std::string& top = std::string());

// A process's memory (bytes) and thread-count series for its page.
struct FIGURE_SERIES;
struct ENTRY_FIGURES {
    const FIGURE_SERIES* memory = nullptr;
    const FIGURE_SERIES* threads = nullptr;
};

// The data series holds the values text that `append_values` appends to the page, its
// first item standing at tick `first`. `figures` (a process page) adds its memory and
// thread-count charts, each series that is not empty.
void AppendEntryBody(std::string& page, const std::u16string& title, std::int32_t first,
                     const std::function<void(std::string&)>& append_values,
                     const ENTRY_FIGURES& figures = ENTRY_FIGURES());

// One row of a top-ten table of the index.
struct RANKED_ENTRY {
    std::string page; // "pid%u"
    std::u16string title;
    std::string figure; // as shown
};

// The index's tables of the processes with the highest peak memory and the highest
// average CPU, each at most ten rows, in the order given.
void AppendTopTables(std::string& page, const std::vector<RANKED_ENTRY>& memory,
                     const std::vector<RANKED_ENTRY>& cpu);

// Bytes as the charts write them: "512 B", "1.5 KiB", "12.3 MiB", "1.02 GiB".
std::string ByteText(double bytes);

// The arguments of plot.js's vx_clock for the label queue's text: the first label's time
// in milliseconds (read as UTC; 0 without any), the number of labels, and the steps from
// each label to the next as "1000*86399,1001" (a step, a star and how often it came in a
// row).
// A label that is not a time stands 1 s after the one before.
void AppendLabelTimes(std::string& out, const std::string& labels);

// Series in a page are one string each, decoded by plot.js: the items separated by
// commas, empty where absent. These make a queue's text ("\"1.00\", \"2.50\"") so,
// the first after what `out` holds, the second in place from `from` on.
void AppendSeriesItems(std::string& out, const std::string& items);
void CompactItems(std::string& text, std::size_t from);

// A STRING's text as bytes, each unit reduced to its low byte (queue texts are ASCII).
std::string NarrowText(const STRING& text);
