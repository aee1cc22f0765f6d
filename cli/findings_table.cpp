/*
 * Turns findings and comparisons into the text that the commands print: tables, and one line for
 * each reason to fail. Line lays out a row from cells and column widths, Name fits a process or
 * thread into its column, and Cell joins the A and B figures with their change. Numbers pass
 * through WithoutZeroFraction, so whole values appear without ".0". Nothing here prints or asks
 * about the terminal; the caller passes `utf8`, which picks the arrow.
 */
#include "findings_table.h"

#include "base/id_text.h"
#include "display_width.h"
#include "findings/findings_text.h"
#include "process_table.h"
#include "terminal_text.h"
#include <algorithm>

namespace {

// The name, cut to leave room for its id in a column `width` wide; a cut name ends in '~'.
std::string Name(const std::u16string& name, std::uint32_t id, int width) {
    const std::string suffix = " [" + IdText(id) + "]";
    const std::string text = TerminalText(name);
    // One column is kept as a gap. With width 30 and id 1234 the suffix " [1234]" takes 7, which
    // leaves room for 22 columns of name.
    const int room = width - 1 - static_cast<int>(suffix.size());
    if (DisplayWidth(text) <= room)
        return text + suffix;
    int columns = 0;
    std::size_t cut = 0;
    for (std::size_t at = 0; at < text.size();) {
        columns += CodePointWidth(NextCodePoint(text, at));
        // One column of the room goes to the '~', so 22 leaves 21 for the name. `cut` moves only
        // past whole code points that fit: a UTF-8 sequence is never split, and a two-column
        // character that would cross the limit is dropped entirely.
        if (columns > room - 1)
            break;
        cut = at;
    }
    return text.substr(0, cut) + "~" + suffix;
}

std::string Line(const std::vector<std::string>& cells, const std::vector<int>& widths) {
    std::string line;
    // `widths` is indexed along with `cells` and must be at least as long. The last cell is
    // flagged to AppendTableCell.
    for (std::size_t i = 0; i < cells.size(); ++i)
        AppendTableCell(line, cells[i], widths[i], i + 1 == cells.size());
    return line + "\n";
}

std::string Change(const NAME_CHANGE& change, COMPARE_METRIC metric) {
    // No valid change for this metric: the figures stand without a percentage.
    if (!change.valid[metric])
        return "";
    const double c = change.change[metric];
    // Only the plus sign is added here; a minus comes with the number. 20 gives " +20%", -3 gives
    // " -3%" and 0 gives " +0%".
    return (c >= 0 ? " +" : " ") + FixedText(c, 0) + "%";
}

std::string Cell(double a, double b, bool bytes, const NAME_CHANGE& change, COMPARE_METRIC metric,
                 const std::string& arrow) {
    // A negative figure on either side means there is no value to compare, so the whole cell is a
    // dash. Otherwise 12.5 and 15 with a change of 20 read "12.5 -> 15 +20%".
    if (a < 0 || b < 0)
        return "-";
    const auto text = [bytes](double v) {
        return bytes ? WithoutZeroFraction(BytesText(v)) : FigureText(v);
    };
    return text(a) + arrow + text(b) + Change(change, metric);
}

} // namespace

std::string Arrow(bool utf8) {
    return utf8 ? " \u2192 " : " -> ";
}

// Removes a fraction made only of zeros and keeps what follows it: "4.0 KB" becomes "4 KB", while
// "1.05" stays, because a nonzero digit comes after the zeros. Text without a point, or with no
// zero right after it, is returned unchanged.
std::string WithoutZeroFraction(std::string text) {
    const std::size_t point = text.find('.');
    if (point == std::string::npos)
        return text;
    std::size_t end = point + 1;
    while (end < text.size() && text[end] == '0')
        ++end;
    if (end == point + 1 || (end < text.size() && text[end] >= '1' && text[end] <= '9'))
        return text;
    text.erase(point, end - point);
    // "-0.0" has become "-0" by now; the sign is dropped as well.
    return text == "-0" ? "0" : text;
}

std::string FigureText(double value) {
    return WithoutZeroFraction(FixedText(value, 1));
}

// Gives up to two lines for a name, CPU before memory. For an average CPU going from 40 to 50 with
// a limit of 10, the line says it grew by 25 % (40 % -> 50 %), more than 10 %.
std::vector<std::string> RegressionLines(const COMPARISON& comparison, double percent, bool utf8) {
    const std::string arrow = Arrow(utf8);
    struct GROWN {
        COMPARE_METRIC metric;
        const char* what;
        bool bytes;
    };
    const GROWN watched[] = {{COMPARE_AVERAGE_CPU, "average CPU", false},
                             {COMPARE_PEAK_MEMORY, "peak memory", true}};
    std::vector<std::string> lines;
    for (const NAME_CHANGE* change : Regressions(comparison, percent)) {
        for (const GROWN& g : watched) {
            // Regressions selects names, not metrics, so each metric is tested again. Growth equal
            // to the limit is not reported.
            if (!change->valid[g.metric] || change->change[g.metric] <= percent)
                continue;
            const double a =
                g.metric == COMPARE_AVERAGE_CPU ? change->a.average_cpu : change->a.peak_memory;
            const double b =
                g.metric == COMPARE_AVERAGE_CPU ? change->b.average_cpu : change->b.peak_memory;
            const auto text = [&](double v) {
                return g.bytes ? WithoutZeroFraction(BytesText(v)) : FigureText(v) + " %";
            };
            lines.push_back(TerminalText(change->name) + ": " + g.what + " grew by " +
                            FixedText(change->change[g.metric], 0) + " % (" + text(a) + arrow +
                            text(b) + "), more than " + FigureText(percent) + " %");
        }
    }
    return lines;
}

// One line for each finding whose kind is in `kinds`, in the order of the findings. Kinds are
// matched exactly, and an empty `kinds` gives no lines, which RunFindings takes as success.
std::vector<std::string> FailOnLines(const FINDINGS& findings,
                                     const std::vector<std::string>& kinds) {
    std::vector<std::string> lines;
    for (const FINDING& f : findings.list) {
        if (std::find(kinds.begin(), kinds.end(), f.kind) == kinds.end())
            continue;
        std::string where = TerminalText(f.process) + " [" + IdText(f.pid) + "]";
        if (f.has_thread)
            where += ", thread " + TerminalText(f.thread) + " [" + IdText(f.tid) + "]";
        lines.push_back(f.kind + " (--fail-on): " + where + ": " + f.summary);
    }
    return lines;
}

std::string FindingsTableText(const FINDINGS& findings) {
    // An empty list gives a sentence instead of a bare heading, with the threshold that was
    // applied.
    if (findings.list.empty())
        return "No findings (red CPU threshold " + std::to_string(findings.red_cpu_percent) +
               " %).\n";
    const std::vector<int> widths = {15, 30, 26, 0};
    std::string table = Line({"KIND", "PROCESS [PID]", "THREAD [TID]", "WHAT"}, widths);
    // Name gets the same widths that Line uses, so a long name is cut to its own column and the
    // next one stays aligned.
    for (const FINDING& f : findings.list)
        table += Line({f.kind, Name(f.process, f.pid, widths[1]),
                       f.has_thread ? Name(f.thread, f.tid, widths[2]) : "-", f.summary},
                      widths);
    return table;
}

std::string ComparisonTableText(const COMPARISON& comparison, bool utf8) {
    const std::string arrow = Arrow(utf8);
    const std::vector<int> widths = {26, 22, 22, 30, 30, 0};
    std::string table = Line({"NAME", "AVG CPU % A" + arrow + "B", "PEAK CPU % A" + arrow + "B",
                              "PEAK MEMORY A" + arrow + "B", "LAST MEMORY A" + arrow + "B",
                              "THREADS A" + arrow + "B"},
                             widths);
    for (const NAME_CHANGE& c : comparison.names) {
        // Instance counts are added as soon as one side has more than one: 1 in A and 3 in B give
        // " (1/3)", while 1 and 1 give nothing.
        const std::string instances =
            c.a.instances > 1 || c.b.instances > 1
                ? " (" + std::to_string(c.a.instances) + "/" + std::to_string(c.b.instances) + ")"
                : "";
        table += Line({TerminalText(c.name) + instances,
                       Cell(c.a.average_cpu, c.b.average_cpu, false, c, COMPARE_AVERAGE_CPU, arrow),
                       Cell(c.a.peak_cpu, c.b.peak_cpu, false, c, COMPARE_PEAK_CPU, arrow),
                       Cell(c.a.peak_memory, c.b.peak_memory, true, c, COMPARE_PEAK_MEMORY, arrow),
                       Cell(c.a.last_memory, c.b.last_memory, true, c, COMPARE_LAST_MEMORY, arrow),
                       Cell(c.a.peak_threads, c.b.peak_threads, false, c, COMPARE_THREADS, arrow)},
                      widths);
    }
    // The pairs hold pointers, so the name lists are not copied into the initializer list. A side
    // with no names of its own gets no line.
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
