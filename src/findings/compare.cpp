#include "findings/compare.h"

#include "findings/findings_text.h"
#include "report/html_escape.h"
#include "res/resources.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

using ENTRIES_BY_NAME = std::map<std::u16string, std::vector<const RECORDED_ENTRY*>>;

ENTRIES_BY_NAME ByName(const RECORDING_DATA& recording) {
    ENTRIES_BY_NAME names;
    for (const RECORDED_ENTRY& entry : recording.processes)
        names[entry.process].push_back(&entry);
    return names;
}

bool PresentAt(const RECORDED_ENTRY& entry, std::size_t point) {
    if (point < entry.first_point)
        return false;
    return entry.memory.empty() ||
           entry.memory[point - entry.first_point] != RECORDED_ENTRY::kAbsent;
}

// With `curves`, also the summed curves (only the page needs them).
NAME_FIGURES Figures(const RECORDING_DATA& recording,
                     const std::vector<const RECORDED_ENTRY*>& instances, bool curves) {
    NAME_FIGURES f;
    f.instances = instances.size();
    const std::int64_t start = recording.times_ms.front();
    double cpu_sum = 0;
    for (std::size_t point = 0; point < recording.times_ms.size(); ++point) {
        double cpu = 0;
        double memory = 0;
        double threads = 0;
        bool present = false;
        for (const RECORDED_ENTRY* entry : instances) {
            if (!PresentAt(*entry, point))
                continue;
            const std::size_t i = point - entry->first_point;
            present = true;
            cpu += entry->cpu[i];
            if (!entry->memory.empty())
                memory += entry->memory[i];
            if (!entry->threads.empty() && entry->threads[i] != RECORDED_ENTRY::kAbsent)
                threads += entry->threads[i];
        }
        if (!present)
            continue;
        ++f.samples;
        cpu_sum += cpu;
        f.peak_cpu = std::max(f.peak_cpu, cpu);
        if (curves) {
            f.seconds.push_back(static_cast<double>(recording.times_ms[point] - start) / 1000.0);
            f.cpu.push_back(cpu);
            if (recording.has_memory)
                f.memory.push_back(memory);
        }
        if (recording.has_memory) {
            f.peak_memory = std::max(f.peak_memory, memory);
            f.last_memory = memory;
        }
        if (recording.has_thread_counts)
            f.peak_threads = std::max(f.peak_threads, threads);
    }
    if (f.samples > 0)
        f.average_cpu = cpu_sum / static_cast<double>(f.samples);
    return f;
}

void SetChange(NAME_CHANGE& change, COMPARE_METRIC metric, double a, double b, double floor) {
    if (a < 0 || b < 0)
        return;
    change.valid[metric] = true;
    change.change[metric] = (b - a) * 100 / std::max(a, floor);
    change.largest = std::max(change.largest, std::fabs(change.change[metric]));
}

const char* const kMetricKeys[COMPARE_METRICS] = {"average_cpu", "peak_cpu", "peak_memory",
                                                  "last_memory", "threads"};

void AppendNumberOrNull(std::string& json, double value, int decimals) {
    json.append(value < 0 ? "null" : FixedText(value, decimals));
}

void AppendSide(std::string& json, const NAME_FIGURES& f) {
    json.append("{\"instances\": ").append(std::to_string(f.instances));
    json.append(", \"samples\": ").append(std::to_string(f.samples));
    json.append(", \"average_cpu_percent\": ").append(FixedText(f.average_cpu, 2));
    json.append(", \"peak_cpu_percent\": ").append(FixedText(f.peak_cpu, 2));
    json.append(", \"peak_memory_bytes\": ");
    AppendNumberOrNull(json, f.peak_memory, 0);
    json.append(", \"last_memory_bytes\": ");
    AppendNumberOrNull(json, f.last_memory, 0);
    json.append(", \"peak_threads\": ");
    AppendNumberOrNull(json, f.peak_threads, 0);
    json.push_back('}');
}

void AppendNames(std::string& json, const std::vector<std::u16string>& names) {
    json.push_back('[');
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            json.append(", ");
        AppendJsonString(json, names[i]);
    }
    json.push_back(']');
}

std::string Resource(int id) {
    const RESOURCE* resource = GetResource(id);
    return resource ? std::string(reinterpret_cast<const char*>(resource->data), resource->size)
                    : std::string();
}

std::string DataUri(int id) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string bytes = Resource(id);
    std::string uri = "data:image/png;base64,";
    const auto byte = [&bytes](std::size_t i) -> std::uint32_t {
        return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
    };
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        uri.push_back(kAlphabet[(group >> 18) & 0x3F]);
        uri.push_back(kAlphabet[(group >> 12) & 0x3F]);
        uri.push_back(left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        uri.push_back(left > 2 ? kAlphabet[group & 0x3F] : '=');
    }
    return uri;
}

void ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
}

// The report's header with its style, scripts and images inside the page.
std::string SelfContainedHeader() {
    std::string header = Resource(RES_PAGE_HEADER);
    std::string style = Resource(RES_STYLE_CSS);
    ReplaceOnce(style, "url(headerbg.png)", "url(" + DataUri(RES_HEADER_BACKGROUND) + ")");
    ReplaceOnce(style, "url(pbg.png)", "url(" + DataUri(RES_PAGE_BACKGROUND) + ")");
    ReplaceOnce(header, "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\">",
                "<style type=\"text/css\">\r\n" + style + "\r\n</style>");
    for (const auto& [file, id] :
         {std::pair{"raphael.js", RES_RAPHAEL_JS}, std::pair{"plot.js", RES_PLOT_JS}})
        ReplaceOnce(header,
                    std::string("<script type=\"text/javascript\" charset=\"utf-8\" src=\"") +
                        file + "\"></script>",
                    "<script type=\"text/javascript\" charset=\"utf-8\">\r\n" + Resource(id) +
                        "\r\n</script>");
    ReplaceOnce(header, "src=\"vexarologo.png\"", "src=\"" + DataUri(RES_LOGO) + "\"");
    ReplaceOnce(header,
                "<a href=\"index.html\">Summary</a>&nbsp;&nbsp;<a href=\"log.csv\">Raw Data "
                "(log.csv)</a>&nbsp;&nbsp;",
                "Comparison of two recordings");
    return header;
}

// The curve on a grid of `cells` steps of `step` seconds: each cell the mean of its
// points, a cell without points the value before it; cells after the last point left out.
std::vector<double> OnGrid(const std::vector<double>& seconds, const std::vector<double>& values,
                           double step, std::size_t cells, double scale) {
    std::vector<double> sum(cells, 0);
    std::vector<int> count(cells, 0);
    std::size_t last = 0;
    for (std::size_t i = 0; i < seconds.size() && i < values.size(); ++i) {
        const auto cell =
            std::min(cells - 1, static_cast<std::size_t>(step > 0 ? seconds[i] / step : 0));
        sum[cell] += values[i] / scale;
        ++count[cell];
        last = std::max(last, cell + 1);
    }
    std::vector<double> grid;
    double previous = 0;
    for (std::size_t c = 0; c < last; ++c) {
        if (count[c] > 0)
            previous = sum[c] / count[c];
        grid.push_back(previous);
    }
    return grid;
}

std::string ArrayText(const std::vector<double>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text.push_back(',');
        text.append(FixedText(values[i], 2));
    }
    return text + "]";
}

} // namespace

COMPARISON CompareRecordings(const RECORDING_DATA& a, const RECORDING_DATA& b) {
    COMPARISON comparison;
    for (const std::string& note : a.notes)
        comparison.notes.push_back("A: " + note);
    for (const std::string& note : b.notes)
        comparison.notes.push_back("B: " + note);
    if (a.times_ms.empty() || b.times_ms.empty())
        return comparison;
    const ENTRIES_BY_NAME names_a = ByName(a);
    const ENTRIES_BY_NAME names_b = ByName(b);
    for (const auto& [name, instances] : names_a) {
        const auto other = names_b.find(name);
        if (other == names_b.end()) {
            comparison.only_a.push_back(name);
            continue;
        }
        NAME_CHANGE change;
        change.name = name;
        change.a = Figures(a, instances, false);
        change.b = Figures(b, other->second, false);
        SetChange(change, COMPARE_AVERAGE_CPU, change.a.average_cpu, change.b.average_cpu,
                  kCompareCpuFloorPercent);
        SetChange(change, COMPARE_PEAK_CPU, change.a.peak_cpu, change.b.peak_cpu,
                  kCompareCpuFloorPercent);
        SetChange(change, COMPARE_PEAK_MEMORY, change.a.peak_memory, change.b.peak_memory,
                  kCompareMemoryFloorBytes);
        SetChange(change, COMPARE_LAST_MEMORY, change.a.last_memory, change.b.last_memory,
                  kCompareMemoryFloorBytes);
        SetChange(change, COMPARE_THREADS, change.a.peak_threads, change.b.peak_threads,
                  kCompareThreadsFloor);
        comparison.names.push_back(std::move(change));
    }
    for (const auto& [name, instances] : names_b) {
        if (!names_a.count(name))
            comparison.only_b.push_back(name);
    }
    std::stable_sort(
        comparison.names.begin(), comparison.names.end(),
        [](const NAME_CHANGE& x, const NAME_CHANGE& y) { return x.largest > y.largest; });
    const std::size_t shown =
        std::min(comparison.names.size(), static_cast<std::size_t>(kComparePageNames));
    for (std::size_t n = 0; n < shown; ++n) {
        NAME_CHANGE& change = comparison.names[n];
        change.a = Figures(a, names_a.at(change.name), true);
        change.b = Figures(b, names_b.at(change.name), true);
    }
    return comparison;
}

std::vector<const NAME_CHANGE*> Regressions(const COMPARISON& comparison, double percent) {
    std::vector<const NAME_CHANGE*> worse;
    for (const NAME_CHANGE& change : comparison.names) {
        if ((change.valid[COMPARE_AVERAGE_CPU] && change.change[COMPARE_AVERAGE_CPU] > percent) ||
            (change.valid[COMPARE_PEAK_MEMORY] && change.change[COMPARE_PEAK_MEMORY] > percent))
            worse.push_back(&change);
    }
    return worse;
}

std::string ComparisonJson(const COMPARISON& comparison) {
    std::string json = "{\"version\": 1, \"names\": [";
    bool first = true;
    for (const NAME_CHANGE& change : comparison.names) {
        json.append(first ? "\n  {\"name\": " : ",\n  {\"name\": ");
        first = false;
        AppendJsonString(json, change.name);
        json.append(", \"a\": ");
        AppendSide(json, change.a);
        json.append(", \"b\": ");
        AppendSide(json, change.b);
        json.append(", \"change_percent\": {");
        for (int m = 0; m < COMPARE_METRICS; ++m) {
            json.append(m ? ", \"" : "\"").append(kMetricKeys[m]).append("\": ");
            json.append(change.valid[m] ? FixedText(change.change[m], 2) : "null");
        }
        json.append("}}");
    }
    json.append(first ? "], \"only_in_a\": " : "\n], \"only_in_a\": ");
    AppendNames(json, comparison.only_a);
    json.append(", \"only_in_b\": ");
    AppendNames(json, comparison.only_b);
    json.append(", \"notes\": [");
    for (std::size_t i = 0; i < comparison.notes.size(); ++i) {
        json.append(i ? ", " : "");
        AppendJsonString(json, comparison.notes[i]);
    }
    json.append("]}\n");
    return json;
}

std::string ComparisonPage(const COMPARISON& comparison, const std::u16string& a_title,
                           const std::u16string& b_title) {
    std::string page = SelfContainedHeader();
    page.append(Resource(RES_PAGE_MIDDLE));
    page.append("\r\n<b>A</b> (green): ");
    AppendHtmlEscaped(page, a_title);
    page.append("<br/>\r\n<b>B</b> (orange): ");
    AppendHtmlEscaped(page, b_title);
    page.append("<br/><br/>\r\n<script type=\"text/javascript\" charset=\"utf-8\">\r\n"
                "var overlays = [];\r\n</script>");
    const std::size_t shown =
        std::min(comparison.names.size(), static_cast<std::size_t>(kComparePageNames));
    for (std::size_t n = 0; n < shown; ++n) {
        const NAME_CHANGE& change = comparison.names[n];
        const double end = std::max(change.a.seconds.empty() ? 0 : change.a.seconds.back(),
                                    change.b.seconds.empty() ? 0 : change.b.seconds.back());
        // No more cells than points, so that a short recording keeps its own steps.
        const std::size_t cells = std::clamp<std::size_t>(
            std::max(change.a.seconds.size(), change.b.seconds.size()), 2, kComparePagePoints);
        const double step = end / static_cast<double>(cells - 1);
        std::string labels = "[";
        for (std::size_t c = 0; c < cells; ++c) {
            const auto s = static_cast<long long>(static_cast<double>(c) * step);
            labels.append(c ? ",\"+" : "\"+");
            labels.append(std::to_string(s / 3600) + ":" + (s / 60 % 60 < 10 ? "0" : "") +
                          std::to_string(s / 60 % 60) + ":" + (s % 60 < 10 ? "0" : "") +
                          std::to_string(s % 60) + "\"");
        }
        labels.push_back(']');
        const std::string id = std::to_string(n);
        page.append("\r\n<br/><b>");
        AppendHtmlEscaped(page, change.name);
        page.append("</b> average CPU ").append(FixedText(change.a.average_cpu, 2));
        page.append(" % &rarr; ").append(FixedText(change.b.average_cpu, 2)).append(" %");
        if (change.valid[COMPARE_PEAK_MEMORY])
            page.append(", peak memory ")
                .append(BytesText(change.a.peak_memory))
                .append(" &rarr; ")
                .append(BytesText(change.b.peak_memory));
        page.append("<br/>\r\nCPU %<div class=\"graph\"><div id=\"cpu" + id + "\"></div></div>");
        std::string script =
            "\r\n<script type=\"text/javascript\" charset=\"utf-8\">"
            "\r\noverlays.push([\"cpu" +
            id + "\", " + ArrayText(OnGrid(change.a.seconds, change.a.cpu, step, cells, 1)) + ", " +
            ArrayText(OnGrid(change.b.seconds, change.b.cpu, step, cells, 1)) + ", " + labels +
            ", 100]);";
        if (!change.a.memory.empty() && !change.b.memory.empty()) {
            const double top = std::max(change.a.peak_memory, change.b.peak_memory) / 1048576.0;
            page.append("Memory MiB (top: " + FixedText(top, 1) +
                        ")<div class=\"graph\"><div id=\"mem" + id + "\"></div></div>");
            script.append(
                "\r\noverlays.push([\"mem" + id + "\", " +
                ArrayText(OnGrid(change.a.seconds, change.a.memory, step, cells, 1048576.0)) +
                ", " +
                ArrayText(OnGrid(change.b.seconds, change.b.memory, step, cells, 1048576.0)) +
                ", " + labels + ", " + FixedText(std::max(top, 0.01), 2) + "]);");
        }
        page.append(script).append("\r\n</script>");
    }
    page.append("\r\n<script type=\"text/javascript\" charset=\"utf-8\">\r\nwindow.onload = "
                "function () {\r\n  for (var i = 0; i < overlays.length; i++)\r\n    "
                "drawOverlay(overlays[i][0], overlays[i][1], overlays[i][2], overlays[i][3], "
                "overlays[i][4]);\r\n};\r\n</script>\r\n");
    page.append(Resource(RES_PAGE_FOOTER));
    return page;
}
