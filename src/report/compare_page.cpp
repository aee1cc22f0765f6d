/*
 * Builds one HTML page that overlays the curves of two recordings. The report's header resource is
 * taken as a template, and its links to style, scripts and images are replaced by their contents.
 * For each name shown, both curves are averaged onto one common time grid, so that equal positions
 * in the two arrays mean equal times. The page's scripts collect these arrays in `overlays`, and a
 * single handler draws them after loading.
 */
#include "report/compare_page.h"

#include "findings/findings_text.h"
#include "report/html_escape.h"
#include "res/resources.h"

#include <algorithm>
#include <cstdint>

namespace {

// Gives an empty string for an id without a resource, so the page is then built without that
// piece.
std::string Resource(int id) {
    const RESOURCE* resource = GetResource(id);
    return resource ? std::string(reinterpret_cast<const char*>(resource->data), resource->size)
                    : std::string();
}

// Base64 by hand: three bytes become four characters of six bits each, and "=" fills up the last
// group.
std::string DataUri(int id) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string bytes = Resource(id);
    std::string uri = "data:image/png;base64,";
    // Reading past the end gives 0, so an incomplete last group needs no case of its own.
    const auto byte = [&bytes](std::size_t i) -> std::uint32_t {
        // Cast to unsigned first: a negative char would be sign-extended and overwrite the other
        // bytes of the group.
        return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
    };
    // A single byte 0x4D makes the group 0x4D0000, whose first two sixes of bits are 19 and 16:
    // "TQ==".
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

// Replaces the first match only and leaves the text as it is without one. The strings searched for
// must therefore equal the resources' text to the letter; a changed resource raises no error.
void ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
}

// The report's header with its style, scripts and images inside the page.
std::string SelfContainedHeader() {
    std::string header = Resource(RES_PAGE_HEADER);
    std::string style = Resource(RES_STYLE_CSS);
    // The images must be put in before the style goes into the header, which receives a copy of
    // it.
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
    // The links lead to files of a report folder, so a caption takes their place.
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
    // Stops at the shorter of the two vectors, so a time without a value is ignored.
    for (std::size_t i = 0; i < seconds.size() && i < values.size(); ++i) {
        // A step of 0 (all points at time 0) puts everything in the first cell instead of dividing
        // by zero. The minimum keeps the last point in the last cell: with 5 cells of 2.5 s, a
        // point at 10 s falls in cell 4.
        const auto cell =
            std::min(cells - 1, static_cast<std::size_t>(step > 0 ? seconds[i] / step : 0));
        sum[cell] += values[i] / scale;
        ++count[cell];
        // Remembers where this curve ends, so that the shorter recording's curve stops there and
        // isn't drawn on as a flat line.
        last = std::max(last, cell + 1);
    }
    std::vector<double> grid;
    // Cells before the first point have no value to repeat and show 0.
    double previous = 0;
    // With a step of 1 s, the value 4 at 0 s and 8 at 2 s, the grid is 4, 4, 8.
    for (std::size_t c = 0; c < last; ++c) {
        if (count[c] > 0)
            previous = sum[c] / count[c];
        grid.push_back(previous);
    }
    return grid;
}

// No values give "[]", which is still a valid argument in the script.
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

std::string ComparisonPage(const COMPARISON& comparison, const std::u16string& a_title,
                           const std::u16string& b_title) {
    std::string page = SelfContainedHeader();
    page.append(Resource(RES_PAGE_MIDDLE));
    page.append("\r\n<b>A</b> (green): ");
    AppendHtmlEscaped(page, a_title);
    page.append("<br/>\r\n<b>B</b> (orange): ");
    AppendHtmlEscaped(page, b_title);
    // The array has to exist before the scripts of the single names push to it.
    page.append("<br/><br/>\r\n<script type=\"text/javascript\" charset=\"utf-8\">\r\n"
                "var overlays = [];\r\n</script>");
    const std::size_t shown =
        std::min(comparison.names.size(), static_cast<std::size_t>(kComparePageNames));
    for (std::size_t n = 0; n < shown; ++n) {
        const NAME_CHANGE& change = comparison.names[n];
        // The later end of the two recordings sets the axis for both; an empty curve counts as
        // ending at 0.
        const double end = std::max(change.a.seconds.empty() ? 0 : change.a.seconds.back(),
                                    change.b.seconds.empty() ? 0 : change.b.seconds.back());
        // No more cells than points, so that a short recording keeps its own steps.
        const std::size_t cells = std::clamp<std::size_t>(
            std::max(change.a.seconds.size(), change.b.seconds.size()), 2, kComparePagePoints);
        // There are at least 2 cells, so the divisor is never 0. The last cell starts at `end`: 90
        // s in 10 cells give steps of 10 s.
        const double step = end / static_cast<double>(cells - 1);
        std::string labels = "[";
        for (std::size_t c = 0; c < cells; ++c) {
            // Cut to whole seconds and written as hours, minutes and seconds since the start: 3725
            // becomes "+1:02:05".
            const auto s = static_cast<long long>(static_cast<double>(c) * step);
            labels.append(c ? ",\"+" : "\"+");
            labels.append(std::to_string(s / 3600) + ":" + (s / 60 % 60 < 10 ? "0" : "") +
                          std::to_string(s / 60 % 60) + ":" + (s % 60 < 10 ? "0" : "") +
                          std::to_string(s % 60) + "\"");
        }
        labels.push_back(']');
        // The position in the list ties each graph's element to its overlay, as "cpu0" and "mem0"
        // for the first name.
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
        // Thread and instance counts appear only when they differ, while a valid peak memory is
        // shown even if unchanged.
        if (change.valid[COMPARE_THREADS] && change.a.peak_threads != change.b.peak_threads)
            page.append(", peak threads ")
                .append(FixedText(change.a.peak_threads, 0))
                .append(" &rarr; ")
                .append(FixedText(change.b.peak_threads, 0));
        if (change.a.instances != change.b.instances)
            page.append(", instances ")
                .append(std::to_string(change.a.instances))
                .append(" &rarr; ")
                .append(std::to_string(change.b.instances));
        page.append("<br/>\r\nCPU %<div class=\"graph\"><div id=\"cpu" + id + "\"></div></div>");
        // Collected apart from the page, because the memory graph's element may still have to be
        // added before the script. The overlay's last item is the top of the scale, 100 for CPU.
        std::string script =
            "\r\n<script type=\"text/javascript\" charset=\"utf-8\">"
            "\r\noverlays.push([\"cpu" +
            id + "\", " + ArrayText(OnGrid(change.a.seconds, change.a.cpu, step, cells, 1)) + ", " +
            ArrayText(OnGrid(change.b.seconds, change.b.cpu, step, cells, 1)) + ", " + labels +
            ", 100]);";
        // Without memory values on both sides there is nothing to compare, and the name gets its
        // CPU graph only.
        if (!change.a.memory.empty() && !change.b.memory.empty()) {
            const double top = std::max(change.a.peak_memory, change.b.peak_memory) / 1048576.0;
            page.append("Memory MiB (top: " + FixedText(top, 1) +
                        ")<div class=\"graph\"><div id=\"mem" + id + "\"></div></div>");
            // The curves are divided down to MiB like `top`. The floor of 0.01 keeps the scale
            // from being written as 0.00: a peak of 2048 bytes is about 0.002 MiB.
            script.append(
                "\r\noverlays.push([\"mem" + id + "\", " +
                ArrayText(OnGrid(change.a.seconds, change.a.memory, step, cells, 1048576.0)) +
                ", " +
                ArrayText(OnGrid(change.b.seconds, change.b.memory, step, cells, 1048576.0)) +
                ", " + labels + ", " + FixedText(std::max(top, 0.01), 2) + "]);");
        }
        page.append(script).append("\r\n</script>");
    }
    // Drawing waits for the load event, when the graph elements and the embedded scripts are in
    // place. Without names the loop has nothing to do.
    page.append("\r\n<script type=\"text/javascript\" charset=\"utf-8\">\r\nwindow.onload = "
                "function () {\r\n  for (var i = 0; i < overlays.length; i++)\r\n    "
                "drawOverlay(overlays[i][0], overlays[i][1], overlays[i][2], overlays[i][3], "
                "overlays[i][4]);\r\n};\r\n</script>\r\n");
    page.append(Resource(RES_PAGE_FOOTER));
    return page;
}
