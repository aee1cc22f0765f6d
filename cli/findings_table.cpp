/*
 * Lays out findings and comparisons as text tables. Both public functions build rows of cells and
 * pass them through Line, which leaves padding and cutting to AppendTableCell. Name shortens
 * process and thread names beforehand, because a plain cut at the column's end would take the id
 * away with the tail. Widths are counted in UTF-8 code points, and the last column has width 0
 * because it is neither cut nor padded.
 */
#include "findings_table.h"

#include "base/id_text.h"
#include "findings/findings_text.h"
#include "process_table.h"
#include "terminal_text.h"

namespace {

// The name, cut to leave room for its id in a column `width` wide; a cut name ends in '~'.
std::string Name(const std::u16string& name, std::uint32_t id, int width) {
    const std::string suffix = " [" + IdText(id) + "]";
    const std::string text = TerminalText(name);
    // One column stays free for the blank between cells. With width 30 and a suffix of 7
    // characters, 22 columns are left for the name.
    const int room = width - 1 - static_cast<int>(suffix.size());
    std::size_t cut = 0;
    int points = 0;
    while (cut < text.size() && points < room) {
        ++cut;
        // Bytes of the form 10xxxxxx continue the code point just counted; stopping before one
        // would split a character.
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            ++cut;
        ++points;
    }
    if (cut == text.size())
        return text + suffix;
    // Steps back over the last code point that fitted, so that '~' can take its column: of 30
    // letters with room for 22, 21 stay and '~' is the 22nd.
    std::size_t last = cut;
    do
        --last;
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80);
    return text.substr(0, last) + "~" + suffix;
}

// Takes one width per cell: `widths` is indexed by cell without a check, so it must be at least as
// long as `cells`.
std::string Line(const std::vector<std::string>& cells, const std::vector<int>& widths) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i)
        AppendTableCell(line, cells[i], widths[i], i + 1 == cells.size());
    return line + "\n";
}

// The leading blank lets the result follow the figures directly. Only the plus sign is added here;
// a fall brings the minus of its own number.
std::string Change(const NAME_CHANGE& change, COMPARE_METRIC metric) {
    if (!change.valid[metric])
        return "";
    const double c = change.change[metric];
    return (c >= 0 ? " +" : " ") + FixedText(c, 0) + "%";
}

// A negative figure stands for a missing one: if either side lacks it, the cell is a lone dash
// without a percentage.
std::string Cell(double a, double b, bool bytes, const NAME_CHANGE& change, COMPARE_METRIC metric) {
    if (a < 0 || b < 0)
        return "-";
    const auto text = [bytes](double v) { return bytes ? BytesText(v) : FixedText(v, 1); };
    return text(a) + " > " + text(b) + Change(change, metric);
}

} // namespace

std::string FindingsTableText(const FINDINGS& findings) {
    if (findings.list.empty())
        return "No findings (red CPU threshold " + std::to_string(findings.red_cpu_percent) +
               " %).\n";
    const std::vector<int> widths = {15, 30, 26, 0};
    std::string table = Line({"KIND", "PROCESS [PID]", "THREAD [TID]", "WHAT"}, widths);
    for (const FINDING& f : findings.list)
        table += Line({f.kind, Name(f.process, f.pid, widths[1]),
                       f.has_thread ? Name(f.thread, f.tid, widths[2]) : "-", f.summary},
                      widths);
    return table;
}

std::string ComparisonTableText(const COMPARISON& comparison) {
    const std::vector<int> widths = {26, 22, 22, 30, 30, 0};
    std::string table = Line({"NAME", "AVG CPU % A > B", "PEAK CPU % A > B", "PEAK MEMORY A > B",
                              "LAST MEMORY A > B", "THREADS A > B"},
                             widths);
    for (const NAME_CHANGE& c : comparison.names) {
        // Two instances in A and one in B add " (2/1)"; a name with at most one on each side gets
        // no suffix.
        const std::string instances =
            c.a.instances > 1 || c.b.instances > 1
                ? " (" + std::to_string(c.a.instances) + "/" + std::to_string(c.b.instances) + ")"
                : "";
        table += Line({TerminalText(c.name) + instances,
                       Cell(c.a.average_cpu, c.b.average_cpu, false, c, COMPARE_AVERAGE_CPU),
                       Cell(c.a.peak_cpu, c.b.peak_cpu, false, c, COMPARE_PEAK_CPU),
                       Cell(c.a.peak_memory, c.b.peak_memory, true, c, COMPARE_PEAK_MEMORY),
                       Cell(c.a.last_memory, c.b.last_memory, true, c, COMPARE_LAST_MEMORY),
                       Cell(c.a.peak_threads, c.b.peak_threads, false, c, COMPARE_THREADS)},
                      widths);
    }
    // The pairs hold pointers because an initializer list would otherwise copy both name lists.
    for (const auto& [label, names] : {std::pair{"Only in A: ", &comparison.only_a},
                                       std::pair{"Only in B: ", &comparison.only_b}}) {
        if (names->empty())
            continue;
        std::string line = label;
        for (std::size_t i = 0; i < names->size(); ++i)
            line += (i ? ", " : "") + TerminalText((*names)[i]);
        table += line + "\n";
    }
    return table;
}
