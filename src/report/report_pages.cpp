/*
 * Builds the HTML bodies of the report's pages and the script text they rely on, purely by
 * appending to strings; no state is kept between calls. SelectionBoxes lists the entries as HTML,
 * and RecordingScript cuts such HTML apart at its literal tags, so the two must change together.
 * That script also defines `labels`, which the drawing calls in the index and entry bodies use, so
 * it has to run before a page's load handler fires. Bulky data shrinks on its way out: time labels
 * become a start and run-length steps, values a bare comma list.
 */
#include "report/report_pages.h"

#include "base/number_text.h"
#include "base/string16.h"
#include "recording/history_data.h"
#include "report/html_escape.h"
#include "report/process_figures.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

// The line break comes before the text, so whatever is appended next continues the same line;
// callers rely on this to put values right after an opening such as "var mem = ".
std::string Line(int indent, const char* text) {
    std::string line = "\r\n";
    line.append(static_cast<std::size_t>(indent), ' ');
    line.append(text);
    return line;
}

std::u16string Name(const char16_t* units) {
    std::u16string name;
    // The name may fill all NAME_UNITS units without a closing zero, so the bound is tested before
    // the unit is read.
    for (int i = 0; i < NAME_UNITS && units[i]; ++i)
        name.push_back(units[i]);
    return name;
}

// Writes the opening tag and the heading option with value 0. The id is built from the first
// entry, for example selbox-pid12 for processes and selbox-pid12-tid34 for threads. The heading's
// closing option tag matters: RecordingScript takes the first one after the select tag as the end
// of the part it writes at once.
void AppendBoxOpening(std::string& sel, const HISTORY_DATA& first, bool threads) {
    sel.append("&nbsp;&nbsp;<select id=\"selbox-pid");
    AppendInteger(sel, first.pid);
    if (threads) {
        sel.append("-tid");
        AppendInteger(sel, first.tid);
        sel.append("\" class=\"selectmult\" onchange=\"change_category_selbox(this.options[this."
                   "selectedIndex].value);\"><option value=\"0\"   >Threads</option>");
    } else {
        sel.append("\" class=\"selectmult\" onchange=\"change_category_selbox(this.options[this."
                   "selectedIndex].value)\"><option value=\"0\"   >Processes</option>");
    }
}

void AppendBox(std::string& sel, const std::vector<HISTORY_DATA*>& list, bool threads) {
    if (list.empty())
        return;
    AppendBoxOpening(sel, *list.front(), threads);
    // Listed by name, so that a user finds an entry where its name puts it; the box
    // keeps the id of the first entry seen.
    struct OPTION_ENTRY {
        std::u16string key;
        const HISTORY_DATA* entry;
    };
    std::vector<OPTION_ENTRY> options;
    options.reserve(list.size());
    for (const HISTORY_DATA* entry : list) {
        std::u16string key = Name(entry->process_name);
        // Only A to Z are folded, so "Zeta" sorts after "alpha"; other letters compare by their
        // code units.
        for (char16_t& c : key)
            c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
        options.push_back({std::move(key), entry});
    }
    // Entries with equal names keep the order they have in the list, which a plain sort would not
    // promise.
    std::stable_sort(options.begin(), options.end(),
                     [](const OPTION_ENTRY& a, const OPTION_ENTRY& b) { return a.key < b.key; });
    for (const OPTION_ENTRY& option : options) {
        const HISTORY_DATA* entry = option.entry;
        sel.append("\t\t\t<option value=\"");
        sel.append(EntryPageName(*entry, threads));
        sel.append("\"   >");
        // The title has to go in escaped: a raw name holding a closing select tag would end the
        // box early, both in the browser and in RecordingScript's search.
        AppendHtmlEscaped(sel, EntryTitle(*entry, threads));
        sel.append("</option>\r\n");
    }
    sel.append("</select>");
}

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
    // Years are counted from March, so that the leap day falls at the end of a year; January and
    // February belong to the year before.
    year -= month <= 2;
    // Division truncates towards zero, so negative years are shifted by 399 first to land in the
    // right 400-year era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t of_era = year - era * 400;
    // Day of the March-based year, from 0. For 2011/11/30 the month becomes 8, (153 * 8 + 2) / 5
    // is 245, and 29 more gives 274.
    const std::int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    // An era has 146097 days, and 719468 is the count that 1970-01-01 itself reaches, so that day
    // yields 0. 2011/11/30 comes to 730485 + 4015 + 2 - 0 + 274 - 719468 = 15308.
    return era * 146097 + of_era * 365 + of_era / 4 - of_era / 100 + of_year - 719468;
}

// A label item ("\"2011/11/30\\n09:05:07:042\"") as milliseconds, read as UTC; false
// when it does not hold the seven numbers.
bool LabelMilliseconds(std::string_view item, std::int64_t& ms) {
    std::int64_t field[7] = {};
    int fields = 0;
    for (std::size_t i = 0; i < item.size() && fields < 7;) {
        // Anything but a digit merely separates numbers, so slashes, colons and the escaped line
        // break between date and time need no cases of their own.
        if (item[i] < '0' || item[i] > '9') {
            ++i;
            continue;
        }
        std::int64_t value = 0;
        int digits = 0;
        // Digits after the ninth are consumed but dropped, so no run of digits can overflow the
        // value or the later casts to int.
        for (; i < item.size() && item[i] >= '0' && item[i] <= '9'; ++i, ++digits)
            value = digits < 9 ? value * 10 + (item[i] - '0') : value;
        field[fields++] = value;
    }
    if (fields < 7)
        return false;
    // The fields are year, month, day, hour, minute, second and millisecond, and their ranges are
    // not checked. The label 2011/11/30 09:05:07:042 gives 15308 days and 32707 seconds, thus
    // 1322643907042.
    ms = (((DaysFromCivil(field[0], static_cast<int>(field[1]), static_cast<int>(field[2])) * 24 +
            field[3]) *
               60 +
           field[4]) *
              60 +
          field[5]) *
             1000 +
         field[6];
    return true;
}

} // namespace

// Yields plain text, so each caller escapes it for the place it goes to. A thread's title looks
// like "a.exe [pid:12] (instance 2) main [tid:34] [priority:8]"; the instance shows from 2 on.
std::u16string EntryTitle(const HISTORY_DATA& entry, bool thread) {
    std::u16string title = Name(entry.process_name);
    title.append(u" [pid:");
    AppendInteger(title, entry.pid);
    title.push_back(u']');
    if (entry.instance > 1) {
        title.append(u" (instance ");
        AppendInteger(title, entry.instance);
        title.push_back(u')');
    }
    if (!thread)
        return title;
    title.push_back(u' ');
    title.append(Name(entry.thread_name));
    title.append(u" [tid:");
    AppendInteger(title, entry.tid);
    title.append(u"] [priority:");
    AppendInteger(title, entry.priority);
    title.push_back(u']');
    return title;
}

// The base name of an entry's page, without extension, such as pid12, pid12-2 or pid12-2-tid34.
// The instance keeps entries with the same pid apart; 0 and 1 both go without a suffix. The ids
// are written as unsigned, so a large one brings no minus sign into the name.
std::string EntryPageName(const HISTORY_DATA& entry, bool thread) {
    std::string name = "pid";
    AppendInteger(name, static_cast<std::uint32_t>(entry.pid));
    if (entry.instance > 1) {
        name.push_back('-');
        AppendInteger(name, entry.instance);
    }
    if (thread) {
        name.append("-tid");
        AppendInteger(name, static_cast<std::uint32_t>(entry.tid));
    }
    return name;
}

// Processes come first, then threads, and an empty list adds no box at all. The result is HTML,
// which still needs script escaping before it can stand in a script string.
std::string SelectionBoxes(const std::vector<HISTORY_DATA*>& processes,
                           const std::vector<HISTORY_DATA*>& threads) {
    std::string sel;
    AppendBox(sel, processes, false);
    AppendBox(sel, threads, true);
    return sel;
}

// `top` goes in as it is and must therefore be finished HTML. The series may arrive as quoted
// items, since AppendSeriesItems strips the quotes that would end the script strings.
void AppendIndexBody(std::string& page, const std::string& memory, const std::string& cpu,
                     const INDEX_FIGURES& figures, const std::string& top) {
    page.append(top);
    page.append(Line(22, "<script type=\"text/javascript\" charset=\"utf-8\">"));
    page.append(Line(25, "var mem = \""));
    AppendSeriesItems(page, memory);
    page.append("\";").append(Line(25, "var cpu = \""));
    AppendSeriesItems(page, cpu);
    page.append("\";");
    // The graph elements stand further down the page than this script, so drawing waits until the
    // page has loaded.
    page.append(Line(25, "window.onload = function ()"));
    page.append(Line(25, "{"));
    page.append(Line(27, "drawGraph(\"canvas_cpu\", cpu, labels);"));
    page.append(Line(27, "drawGraph(\"canvas_mem\", mem, labels);"));
    page.append(Line(25, "};"));
    page.append(Line(22, "</script>"));
    page.append(Line(22, "<div class=\"summary\">"));
    page.append(Line(25, "Number of Processors: "));
    AppendInteger(page, figures.processors);
    page.append(", ").append(Line(25, "Page size: "));
    AppendInteger(page, figures.page_size);
    page.append(", ").append(Line(25, "Memory total: ")).append(figures.total_memory);
    page.append("<br/>");
    for (const char* line :
         {"</div>", "<br/>", "<b>Overall CPU %</b><br/>", "<div class=\"graph\">"})
        page.append(Line(22, line));
    page.append(Line(25, "<div id=\"canvas_cpu\"></div>"));
    for (const char* line : {"</div>", "<b>Overall Memory %</b><br/>", "<div class=\"graph\">"})
        page.append(Line(22, line));
    page.append(Line(25, "<div id=\"canvas_mem\"></div>"));
    page.append(Line(22, "</div>"));
    page.append("\r\n\t\t\t\t\t <br/><br/>");
    page.append(Line(22, ""));
}

// `append_values` writes the entry's values straight to the end of the page and must leave what is
// already there alone. A chart whose series is null or empty is left out entirely.
void AppendEntryBody(std::string& page, const std::u16string& title, std::int32_t first,
                     const std::function<void(std::string&)>& append_values,
                     const ENTRY_FIGURES& figures) {
    page.append(Line(25, "<script type=\"text/javascript\" charset=\"utf-8\">"));
    page.append(Line(25, "var plot = new Object();"));
    page.append(Line(25, "plot.title = \""));
    // The title is used twice and escaped differently each time: here for a script string, below
    // for HTML text.
    AppendScriptEscaped(page, title);
    page.append("\";");
    // The series starts where the entry was made: the ticks before it are no values of
    // its own, and a recording of many short-lived entries stays linear in size.
    page.append(Line(25, "plot.first = "));
    // A negative start is written as 0.
    AppendInteger(page, std::max<std::int32_t>(first, 0));
    page.push_back(';');
    page.append(Line(25, "plot.data = \""));
    // The values go straight into the page, made compact where they stand.
    const std::size_t values = page.size();
    append_values(page);
    // Compacting starts at the first value; from any earlier point it would strip the quotes and
    // spaces out of the page's own markup.
    if (page.size() > values)
        CompactItems(page, values);
    page.append("\";");
    struct CHART {
        const FIGURE_SERIES* series;
        const char* name;
        const char* unit;
        const char* heading;
    };
    const CHART charts[] = {{figures.memory, "memory", "bytes", "Memory"},
                            {figures.threads, "threads", "count", "Threads"}};
    for (const CHART& chart : charts) {
        // The same test guards all three loops over the charts. They must agree: a drawing call
        // without its data would read a property of an undefined object and stop the load handler.
        if (!chart.series || chart.series->Empty())
            continue;
        page.append(Line(25, "plot.")).append(chart.name).append(" = {first: ");
        AppendInteger(page, chart.series->first);
        page.append(", data: \"");
        AppendFigureItems(page, *chart.series);
        page.append("\"};");
    }
    page.append(Line(25, "window.onload = function ()"));
    page.append(Line(25, "{"));
    page.append(Line(28, "drawGraph(\"canvas\", plot.data, labels, {first: plot.first});"));
    for (const CHART& chart : charts) {
        if (!chart.series || chart.series->Empty())
            continue;
        const std::string name = chart.name;
        page.append(Line(28, "drawGraph(\"canvas_"))
            .append(name + "\", plot." + name + ".data, labels, {first: plot." + name +
                    ".first, unit: \"" + chart.unit + "\"});");
    }
    page.append(Line(25, "};"));
    page.append(Line(25, "</script>"));
    page.append(Line(0, "<br/><b>")).append("\r\n");
    AppendHtmlEscaped(page, title);
    page.append("</b><br/>");
    page.append(Line(24, "<div class=\"graph\">"));
    page.append(Line(28, "<div id=\"canvas\"></div>"));
    page.append(Line(25, "</div>"));
    for (const CHART& chart : charts) {
        if (!chart.series || chart.series->Empty())
            continue;
        page.append(Line(24, "<b>")).append(chart.heading).append("</b><br/>");
        page.append(Line(24, "<div class=\"graph\">"));
        page.append(Line(28, "<div id=\"canvas_")).append(chart.name).append("\"></div>");
        page.append(Line(25, "</div>"));
    }
    page.append(Line(25, "<br/>"));
    page.append("\r\n\t\t\t\t\t\t ");
}

// Rows are shown in the order given, so both lists must arrive ranked; at most ten of each are
// used. Titles are escaped here, while page names and figures go in unchanged. An empty list
// leaves a table with just its caption.
void AppendTopTables(std::string& page, const std::vector<RANKED_ENTRY>& memory,
                     const std::vector<RANKED_ENTRY>& cpu) {
    const std::pair<const char*, const std::vector<RANKED_ENTRY>*> tables[] = {
        {"Highest peak memory", &memory}, {"Highest average CPU", &cpu}};
    page.append(Line(22, "<div class=\"top\">"));
    for (const auto& [caption, rows] : tables) {
        page.append(Line(25, "<table><caption>")).append(caption).append("</caption>");
        for (std::size_t i = 0; i < rows->size() && i < 10; ++i) {
            const RANKED_ENTRY& row = (*rows)[i];
            page.append(Line(25, "<tr><td>"));
            AppendInteger(page, static_cast<std::int64_t>(i + 1));
            page.append("</td><td><a href=\"").append(row.page).append(".html\">");
            AppendHtmlEscaped(page, row.title);
            page.append("</a></td><td class=\"figure\">").append(row.figure).append("</td></tr>");
        }
        page.append("</table>");
    }
    page.append(Line(22, "</div>"));
}

std::string ByteText(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Stops at TiB, the last unit, so larger amounts simply show a larger number: 1536 becomes
    // "1.50 KiB", 10240 "10.0 KiB", and 512 stays "512 B".
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text,
                  unit == 0    ? "%.0f %s"
                  : bytes < 10 ? "%.2f %s"
                               : "%.1f %s",
                  bytes, kUnits[unit]);
    return text;
}

namespace {

// The boxes are ASCII already (names are written as references); only what would end or
// break the script string is escaped.
void AppendScriptString(std::string& script, std::string_view text) {
    script.push_back('"');
    for (const char c : text) {
        switch (c) {
        case '\\':
        case '"':
            script.push_back('\\');
            script.push_back(c);
            break;
        case '\r':
            script.append("\\r");
            break;
        case '\n':
            script.append("\\n");
            break;
        case '\t':
            script.append("\\t");
            break;
        default:
            script.push_back(c);
        }
    }
    script.push_back('"');
}

} // namespace

// The script calls vx_clock at once, so that function must be defined before it runs. It must also
// run while the page is still being parsed, because document.write after loading would replace the
// page.
std::string RecordingScript(const std::string& labels, const std::string& sel) {
    std::string script = "var labels = vx_clock(";
    script.reserve(sel.size() + sel.size() / 8 + 256);
    AppendLabelTimes(script, labels);
    // Each box is written with its first option only; its entries follow once the page
    // has drawn (or when the box is used): a page of thousands of entries would
    // otherwise spend most of its opening on making their options.
    std::string boxes;
    std::vector<std::string_view> options;
    for (std::size_t at = 0; at < sel.size();) {
        const std::size_t open = sel.find("<select", at);
        // A failed search is passed on through the next two lines, so one test of `close` covers a
        // missing tag of any of the three kinds.
        const std::size_t first = open == std::string::npos ? open : sel.find("</option>", open);
        const std::size_t close = first == std::string::npos ? first : sel.find("</select>", first);
        if (close == std::string::npos) {
            // No complete box is left, so the remaining text, such as the last closing tag, is
            // copied unchanged.
            boxes.append(sel, at, std::string::npos);
            break;
        }
        const std::size_t entries = first + 9; // past the first option
        boxes.append(sel, at, entries - at);
        // These are views into `sel`, valid as it outlives them. A box without further entries
        // still adds an empty piece, so that the position in vx_box_options matches the position
        // of the box.
        options.push_back(std::string_view(sel).substr(entries, close - entries));
        // Going on from the closing tag, not past it, lets the next round copy that tag into
        // `boxes`.
        at = close;
    }
    script.append(");\r\ndocument.write(");
    AppendScriptString(script, boxes);
    script.append(");\r\nvar vx_box_options = [");
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (i > 0)
            script.append(", ");
        AppendScriptString(script, options[i]);
    }
    script.append("];\r\n");
    return script;
}

// Keeps the low byte of each unit, so it suits ASCII text only; the length is taken from the
// string, so zero units are kept as well.
std::string NarrowText(const STRING& text) {
    std::string bytes;
    const char16_t* units = text.GetText();
    bytes.resize(static_cast<std::size_t>(text.GetLength()));
    for (std::int32_t i = 0; i < text.GetLength(); ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(units[i]);
    return bytes;
}

// Writes the first time, the number of labels and the steps between them, with equal steps in a
// row joined. Labels at 0, 1000, 2000 and 3500 ms give 0, 4, "1000*2,1500"; no labels give 0, 0,
// "".
void AppendLabelTimes(std::string& out, const std::string& labels) {
    std::int64_t last = 0;
    std::int64_t step = 0;
    std::int64_t repeats = 0;
    std::string steps;
    const auto flush = [&] {
        // Nothing is pending before the first step, nor at the end when there are fewer than two
        // labels.
        if (repeats == 0)
            return;
        if (!steps.empty())
            steps.push_back(',');
        AppendInteger(steps, step);
        if (repeats > 1) {
            steps.push_back('*');
            AppendInteger(steps, repeats);
        }
    };
    bool first = true;
    std::int64_t count = 0;
    for (std::size_t at = labels.find('"'); at != std::string::npos; ++count) {
        const std::size_t end = labels.find('"', at + 1);
        // A label without its closing quote is dropped, and leaving the loop here also keeps it
        // out of the count.
        if (end == std::string::npos)
            break;
        std::int64_t ms = 0;
        // An unreadable label still takes its place, one second after the one before, so that the
        // count and the positions of later labels hold.
        if (!LabelMilliseconds(std::string_view(labels).substr(at + 1, end - at - 1), ms))
            ms = last + 1000;
        if (first) {
            AppendInteger(out, ms);
            first = false;
        } else if (ms - last == step) {
            ++repeats;
        } else {
            flush();
            step = ms - last;
            repeats = 1;
        }
        last = ms;
        at = labels.find('"', end + 1);
    }
    // The last run is still pending when the labels end; without this call its steps would be
    // lost.
    flush();
    if (first)
        out.push_back('0');
    out.append(", ");
    AppendInteger(out, count);
    out.append(", \"").append(steps).push_back('"');
}

void AppendSeriesItems(std::string& out, const std::string& items) {
    // Only the newly added part is compacted, so text already in `out` keeps its quotes and
    // spaces.
    const std::size_t from = out.size();
    out.append(items);
    CompactItems(out, from);
}

// Removes quotes and spaces in place from `from` to the end, turning "1.5", "2" into 1.5,2. The
// write position never overtakes the read position, so no second buffer is needed. `from` must not
// lie beyond the end of the text, or the resize would lengthen it.
void CompactItems(std::string& text, std::size_t from) {
    std::size_t to = from;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] != '"' && text[i] != ' ')
            text[to++] = text[i];
    }
    text.resize(to);
}
