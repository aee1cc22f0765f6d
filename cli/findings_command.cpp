/*
 * Runs the findings, compare and export commands over recording folders. Findings are streamed
 * from the folder, while compare and export first load whole recordings through Read. Results go
 * to standard output, and notes, errors and the lines behind a failing status go to standard
 * error, so JSON can be piped on its own. Every command prints its result before it returns
 * EXIT_FOUND, and EXIT_FAILED is kept for work that could not be done.
 */
#include "base/filesystem.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "cli_view.h"
#include "commands.h"
#include "console.h"
#include "controller/config_file.h"
#include "findings/compare.h"
#include "findings/findings.h"
#include "findings_table.h"
#include "openmetrics/openmetrics_writer.h"
#include "report/compare_page.h"
#include "session.h"
#include "terminal_text.h"

#include <algorithm>
#include <cstdio>

namespace {

// The folder's path as the reader wants it: 16-bit, ending with the separator.
std::u16string FolderPath(const std::string& folder) {
    // GetText may be null, so an empty literal stands in for it. "rec" gains the platform's
    // separator at the end; "rec/" is left alone, as '/' is accepted on every platform.
    const STRING text = FromUtf8(folder);
    std::u16string path(text.GetText() ? text.GetText() : u"",
                        static_cast<std::size_t>(text.GetLength()));
    if (path.empty() || (path.back() != kPathSeparator && path.back() != u'/'))
        path.push_back(kPathSeparator);
    return path;
}

void PrintError(const std::string& folder, const std::string& error) {
    std::fprintf(stderr, "vexaro-cli: %s: %s\n", TerminalText(folder).c_str(),
                 TerminalText(error).c_str());
}

// Prints the error itself, so a caller just returns EXIT_FAILED. `thread_series` is handed on to
// ReadRecording; RunExport asks for it, RunCompare does not.
bool Read(const std::string& folder, RECORDING_DATA& recording, bool thread_series = false) {
    std::string error;
    if (ReadRecording(FolderPath(folder), recording, error, thread_series))
        return true;
    PrintError(folder, error);
    return false;
}

void PrintNotes(const std::string& folder, const std::vector<std::string>& notes) {
    for (const std::string& note : notes)
        std::fprintf(stderr, "vexaro-cli: %s: %s\n", TerminalText(folder).c_str(),
                     TerminalText(note).c_str());
}

} // namespace

// Needs at least one entry in `options.folders`. The status is EXIT_FOUND when a finding has one
// of the `fail_on` kinds; findings of other kinds are printed but leave it at EXIT_DONE.
int RunFindings(const CLI_OPTIONS& options) {
    const std::string& folder = options.folders.front();
    FINDINGS findings;
    std::string error;
    // Streamed: the recording's length costs no memory.
    if (!FindFolder(FolderPath(folder), ConfiguredRedCpu(), findings, error)) {
        PrintError(folder, error);
        return EXIT_FAILED;
    }
    PrintNotes(folder, findings.notes);
    const std::string text = options.json ? FindingsJson(findings) : FindingsTableText(findings);
    std::fputs(text.c_str(), stdout);
    const std::vector<std::string> found = FailOnLines(findings, options.fail_on);
    for (const std::string& line : found)
        std::fprintf(stderr, "vexaro-cli: %s\n", line.c_str());
    return found.empty() ? EXIT_DONE : EXIT_FOUND;
}

// Needs two folders, A first; B is not read when A fails. The table or JSON is already out before
// the page is written, so a page that cannot be written changes the status but not that output. It
// also returns ahead of the regression check, so EXIT_FAILED wins over EXIT_FOUND.
int RunCompare(const CLI_OPTIONS& options) {
    RECORDING_DATA a;
    RECORDING_DATA b;
    if (!Read(options.folders[0], a) || !Read(options.folders[1], b))
        return EXIT_FAILED;
    const COMPARISON comparison = CompareRecordings(a, b);
    const bool utf8 = TerminalTakesUtf8();
    for (const std::string& note : comparison.notes)
        std::fprintf(stderr, "vexaro-cli: %s\n", TerminalText(note).c_str());
    const std::string text =
        options.json ? ComparisonJson(comparison) : ComparisonTableText(comparison, utf8);
    std::fputs(text.c_str(), stdout);
    if (!options.html.empty()) {
        const STRING a_title = FromUtf8(options.folders[0]);
        const STRING b_title = FromUtf8(options.folders[1]);
        const std::string page =
            ComparisonPage(comparison, std::u16string(a_title.GetText() ? a_title.GetText() : u""),
                           std::u16string(b_title.GetText() ? b_title.GetText() : u""));
        const STRING path = FromUtf8(options.html);
        // Cleared first, so that an earlier file error is not reported as the reason for this one.
        ClearFileError();
        // An empty path counts as a failure without a write being tried.
        if (!path.GetLength() || !WriteWholeFile(path.GetText(), page.data(), page.size())) {
            std::fprintf(stderr, "vexaro-cli: cannot write \"%s\"%s\n",
                         TerminalText(options.html).c_str(), FileErrorReason().c_str());
            return EXIT_FAILED;
        }
    }
    // 0 is a real limit, under which any growth counts; the default of -1 skips the check.
    if (options.fail_on_regression >= 0) {
        const auto worse = RegressionLines(comparison, options.fail_on_regression, utf8);
        for (const std::string& line : worse)
            std::fprintf(stderr, "vexaro-cli: %s\n", line.c_str());
        if (!worse.empty())
            return EXIT_FOUND;
    }
    return EXIT_DONE;
}

int RunExport(const CLI_OPTIONS& options) {
    const std::string& folder = options.folders.front();
    RECORDING_DATA recording;
    // Every value of every thread goes out.
    if (!Read(folder, recording, true))
        return EXIT_FAILED;
    PrintNotes(folder, recording.notes);
    // The folder's own name tells recordings apart once several are loaded.
    std::string name = folder;
    // "runs/mon1/" loses its last separator, and the text after the remaining one is "mon1".
    // Without any separator, npos + 1 wraps to 0 and the whole name is kept. The size check stops
    // a path made only of separators from being emptied here.
    while (name.size() > 1 && (name.back() == '/' || name.back() == kPathSeparator))
        name.pop_back();
    name = name.substr(name.find_last_of("/\\") + 1);
    std::FILE* file = std::fopen(options.openmetrics.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "vexaro-cli: %s: cannot be written\n",
                     TerminalText(options.openmetrics).c_str());
        return EXIT_FAILED;
    }
    const bool written = WriteOpenMetrics(recording, name, file);
    // fclose comes first in the condition, so the file is closed even after a failed write, and an
    // error in flushing the last buffered bytes counts too. Closing also has to precede
    // std::remove, since Windows does not delete a file opened this way while it is open.
    if (std::fclose(file) != 0 || !written) {
        std::remove(options.openmetrics.c_str());
        std::fprintf(stderr, "vexaro-cli: %s: writing failed\n",
                     TerminalText(options.openmetrics).c_str());
        return EXIT_FAILED;
    }
    std::printf("%s\n", TerminalText(options.openmetrics).c_str());
    return EXIT_DONE;
}
