// vexaro-cli at: the process table of a recording or a capture at one moment, built by
// the monitor from the device the look-back data rebuilds, as watch builds its table.
#include "agent/device.h"
#include "base/utf8.h"
#include "cli_view.h"
#include "commands.h"
#include "listview/row_text.h"
#include "lookback/moments.h"
#include "model/process.h"
#include "moment_text.h"
#include "process_table.h"
#include "session.h"
#include "terminal_text.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

using JSON = nlohmann::ordered_json;

// Goes to stderr, so that stdout carries nothing but the table or the JSON.
void Say(const std::string& path, const std::string& text) {
    std::fprintf(stderr, "vexaro-cli: %s: %s\n", TerminalText(path).c_str(),
                 TerminalText(text).c_str());
}

// Takes the rows in the monitor's display order, so sorting and thread rows must be set on the
// monitor beforehand. `index` counts from 0.
std::string RowsJson(const MONITOR& monitor, const STATUS_TEXTS& texts, const MOMENTS& moments,
                     std::size_t index) {
    // The keys stand in the order of FormatRowText's columns. The id is written under its own name
    // below, but its entry must stay to keep the later keys in place.
    static const char* const kKeys[ROW_TEXT_COLUMNS] = {"name",    "id",     "cpu",
                                                        "avg_cpu", "memory", "priority"};
    JSON rows = JSON::array();
    STRING cell;
    for (int i = 0, n = monitor.GetDisplayRowCount(); i < n; ++i) {
        const EXECOBJ* row = monitor.GetDisplayRow(i);
        if (!row)
            continue;
        const bool thread = row->kind == EXECOBJ_THREAD;
        JSON item;
        item["kind"] = thread ? "thread" : "process";
        for (int column = 0; column < ROW_TEXT_COLUMNS; ++column) {
            // The id is a JSON number while the other columns are the table's formatted text. As a
            // signed number, 0xFFFFFFFE comes out as -2.
            if (column == 1) {
                const std::uint32_t id = thread ? static_cast<const THREAD*>(row)->GetThreadId()
                                                : static_cast<const PROCESS*>(row)->GetProcessId();
                item["id"] = static_cast<std::int32_t>(id);
                continue;
            }
            FormatRowText(*row, column, cell);
            item[kKeys[column]] = Utf8(cell);
        }
        rows.push_back(std::move(item));
    }
    // The ordered JSON type keeps keys in the order they are assigned, so this order is the one
    // printed.
    JSON out;
    out["time"] = MomentTimeText(moments.TimeAt(index));
    // Counted from 1, so that the number can be given back as #N.
    out["sample"] = index + 1;
    out["samples"] = moments.Count();
    out["cpu"] = Utf8(texts.cpu_label);
    out["memory"] = Utf8(texts.memory_label);
    out["rows"] = std::move(rows);
    return out.dump(2) + "\n";
}

} // namespace

// Both entries of `folders` exist: CheckCombinations lets this command through only with exactly
// two.
int RunAt(const CLI_OPTIONS& options) {
    const std::string& path = options.folders[0];
    const std::string& when = options.folders[1];
    MOMENT_TEXT moment;
    if (!ParseMomentText(when, moment)) {
        std::fprintf(
            stderr,
            "vexaro-cli: \"%s\" is no moment: give a device time "
            "YYYY/MM/DD-hh:mm:ss[:mmm], an offset +SECONDS, +M:SS or +H:MM:SS, or a sample "
            "#N\n",
            TerminalText(when).c_str());
        return EXIT_USAGE;
    }
    // The text pointer may be null, from which a u16string cannot be built, hence the empty
    // literal in its place.
    const STRING wide = FromUtf8(path);
    std::string error;
    const std::unique_ptr<MOMENTS> moments =
        OpenMoments(std::u16string(wide.GetText() ? wide.GetText() : u"", wide.GetLength()), error);
    if (!moments) {
        Say(path, error);
        return EXIT_FAILED;
    }
    // A recording that opens but holds no sample is a failure; the damage, when known, is told as
    // the reason.
    if (moments->Count() == 0) {
        Say(path, moments->Damage().empty() ? "no sample was recorded" : moments->Damage());
        return EXIT_FAILED;
    }
    const std::size_t count = moments->Count();
    const std::uint64_t first = moments->TimeAt(0);
    // A device clock set back makes the times rise in stretches: the recording spans
    // from the least to the greatest.
    std::uint64_t least = first;
    std::uint64_t greatest = first;
    for (std::size_t i = 1; i < count; ++i) {
        least = std::min(least, moments->TimeAt(i));
        greatest = std::max(greatest, moments->TimeAt(i));
    }
    std::size_t index = 0;
    if (moment.sample) {
        // Zero is refused before the subtraction below, which would otherwise step under the first
        // sample.
        if (moment.value == 0 || moment.value > count) {
            Say(path, when + " is outside the recording, which holds samples #1 to #" +
                          std::to_string(count));
            return EXIT_USAGE;
        }
        index = static_cast<std::size_t>(moment.value - 1);
    } else {
        // Times count in units of 100 ns, 10,000,000 to the second, so +90 adds 900,000,000. An
        // offset starts at the first sample, which need not be the least time once the clock was
        // set back.
        const std::uint64_t time = moment.offset ? first + moment.value : moment.value;
        // An offset large enough to overflow the sum wraps round to less than the offset itself,
        // which the last test catches.
        if (time < least || time > greatest || (moment.offset && time < moment.value)) {
            Say(path, when + " is outside the recording, which runs from " + MomentTimeText(least) +
                          " to " + MomentTimeText(greatest) + " (+" +
                          std::to_string((greatest - least) / 10'000'000) + " s)");
            return EXIT_USAGE;
        }
        index = moments->IndexAt(time);
        if (const std::size_t stretches = moments->Stretches(time); stretches > 1)
            Say(path, "note: the device's clock was set back, and " + when + " occurs in " +
                          std::to_string(stretches) +
                          " stretches of the recording; the latest is shown (give #SAMPLE "
                          "for another)");
    }
    // The device is released at the end of this function, after the monitor that shows it is gone.
    DEVICE* device = moments->Load(index, error);
    if (!device) {
        Say(path, error);
        return EXIT_FAILED;
    }
    // Damage found in a recording that still loads is only a note; the exit status stays as it is.
    if (!moments->Damage().empty())
        Say(path, "note: " + moments->Damage());
    CLI_VIEW view(stderr);
    int status = EXIT_DONE;
    {
        // The inner block destroys the monitor before the device is released, and CloseDevice is
        // called while both still exist.
        MONITOR monitor(view);
        monitor.ShowThreadRows(options.threads);
        monitor.SetSortMode(options.sort_mode);
        monitor.ShowMoment(device);
        std::string text;
        if (options.json) {
            text = RowsJson(monitor, view.texts, *moments, index);
        } else {
            text = "at " + MomentTimeText(moments->TimeAt(index)) + " (sample " +
                   std::to_string(index + 1) + " of " + std::to_string(moments->Count()) + ")\n";
            text += ProcessTableText(monitor, view.texts, 0);
        }
        // Output is buffered, so a full disk may show only at the flush; without that check a
        // cut-off table would end with success.
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
            status = EXIT_FAILED;
        monitor.CloseDevice();
    }
    device->Release();
    return status;
}
