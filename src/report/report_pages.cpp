#include "report/report_pages.h"

#include "base/string16.h"
#include "recording/history_data.h"
#include "recording/number_text.h"
#include "report/html_escape.h"
#include "report/process_figures.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string Line(int indent, const char* text) {
    std::string line = "\r\n";
    line.append(static_cast<std::size_t>(indent), ' ');
    line.append(text);
    return line;
}

std::u16string Name(const char16_t* units) {
    std::u16string name;
    for (int i = 0; i < NAME_UNITS && units[i]; ++i)
        name.push_back(units[i]);
    return name;
}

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
        for (char16_t& c : key)
            c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
        options.push_back({std::move(key), entry});
    }
    std::stable_sort(options.begin(), options.end(),
                     [](const OPTION_ENTRY& a, const OPTION_ENTRY& b) { return a.key < b.key; });
    for (const OPTION_ENTRY& option : options) {
        const HISTORY_DATA* entry = option.entry;
        sel.append("\t\t\t<option value=\"");
        sel.append(EntryPageName(*entry, threads));
        sel.append("\"   >");
        AppendHtmlEscaped(sel, EntryTitle(*entry, threads));
        sel.append("</option>\r\n");
    }
    sel.append("</select>");
}

} // namespace

std::u16string EntryTitle(const HISTORY_DATA& entry, bool thread) {
    std::u16string title = Name(entry.process_name);
    title.append(u" [pid:");
    AppendInteger(title, entry.pid);
    title.push_back(u']');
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

std::string EntryPageName(const HISTORY_DATA& entry, bool thread) {
    std::string name = "pid";
    AppendInteger(name, static_cast<std::uint32_t>(entry.pid));
    if (thread) {
        name.append("-tid");
        AppendInteger(name, static_cast<std::uint32_t>(entry.tid));
    }
    return name;
}

std::string SelectionBoxes(const std::vector<HISTORY_DATA*>& processes,
                           const std::vector<HISTORY_DATA*>& threads) {
    std::string sel;
    AppendBox(sel, processes, false);
    AppendBox(sel, threads, true);
    return sel;
}

void AppendIndexBody(std::string& page, const std::string& memory, const std::string& cpu,
                     const INDEX_FIGURES& figures, const std::string& top) {
    page.append(top);
    page.append(Line(22, "<script type=\"text/javascript\" charset=\"utf-8\">"));
    page.append(Line(25, "var mem = [")).append(memory).append("];");
    page.append(Line(25, "var cpu = [")).append(cpu).append("];");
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

void AppendEntryBody(std::string& page, const std::u16string& title, std::int32_t leading_zeros,
                     const std::function<void(std::string&)>& append_values,
                     const ENTRY_FIGURES& figures) {
    page.append(Line(25, "<script type=\"text/javascript\" charset=\"utf-8\">"));
    page.append(Line(25, "var plot = new Object();"));
    page.append(Line(25, "plot.title = \""));
    AppendScriptEscaped(page, title);
    page.append("\";");
    page.append(Line(25, "plot.data = ["));
    for (std::int32_t i = 0; i < leading_zeros; ++i) {
        if (i > 0)
            page.append(", ");
        page.append("\"0.0\"");
    }
    // The values go straight into the page; the separator is taken back when none came.
    const std::size_t separator = page.size();
    if (leading_zeros > 0)
        page.append(", ");
    const std::size_t values = page.size();
    append_values(page);
    if (page.size() == values)
        page.resize(separator);
    page.append("];");
    struct CHART {
        const FIGURE_SERIES* series;
        const char* name;
        const char* unit;
        const char* heading;
    };
    const CHART charts[] = {{figures.memory, "memory", "bytes", "Memory"},
                            {figures.threads, "threads", "count", "Threads"}};
    for (const CHART& chart : charts) {
        if (!chart.series || chart.series->Empty())
            continue;
        page.append(Line(25, "plot.")).append(chart.name).append(" = {first: ");
        AppendInteger(page, chart.series->first);
        page.append(", data: [");
        AppendFigureItems(page, *chart.series);
        page.append("]};");
    }
    page.append(Line(25, "window.onload = function ()"));
    page.append(Line(25, "{"));
    page.append(Line(28, "drawGraph(\"canvas\", plot.data, labels);"));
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

std::string RecordingScript(const std::string& labels, const std::string& sel) {
    std::string script = "var labels = [";
    script.reserve(labels.size() + sel.size() + sel.size() / 8 + 64);
    script.append(labels).append("];\r\ndocument.write(\"");
    // The boxes are ASCII already (names are written as references); only what would end
    // or break the script string is escaped.
    for (const char c : sel) {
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
    script.append("\");\r\n");
    return script;
}

std::string NarrowText(const STRING& text) {
    std::string bytes;
    const char16_t* units = text.GetText();
    bytes.resize(static_cast<std::size_t>(text.GetLength()));
    for (std::int32_t i = 0; i < text.GetLength(); ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(units[i]);
    return bytes;
}
