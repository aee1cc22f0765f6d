// How fast the report's pages of a long recording open, draw and zoom in Chromium,
// opened from disk as a user opens them: a capture of 24 hours at 1 s of 300 processes,
// replayed into its report. Goals: any page opens and draws in under 1 s (from the
// start of its navigation to the end of its drawing, as the page's own clock tells);
// a zoom redraws every chart of the page in under 100 ms.
#include "agent/device.h"
#include "controller/replay.h"
#include "recording/history.h"
#include "report/recording_report.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#ifdef TARVIK_SIM

constexpr int kSteps = 86'400;
constexpr int kProcesses = 300;

// A file that cannot be opened reads as an empty string, since the stream's iterator is then at
// its end from the start.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives an empty path when neither candidate exists; PageInChromium then skips before the costly
// recording is made.
std::string Chromium() {
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (fs::exists(candidate))
            return candidate;
    }
    return std::string();
}

// The report of the day-long recording, made once for all benchmarks of the run and
// removed at its end.
struct DAY {
    // Works inside a fresh scratch directory because the capture's name and the report's logs
    // folder are relative to the current one; the previous directory is put back at the end. A
    // failure leaves its sentence in `error`, which PageInChromium must check before using
    // `folder`.
    DAY() {
        // mkdtemp writes the chosen name over the XXXXXX in place, so the pattern has to be a
        // string of our own that can be changed.
        std::string pattern = (fs::temp_directory_path() / "vexaro-report-bench-XXXXXX").string();
        scratch = mkdtemp(pattern.data());
        const fs::path previous = fs::current_path();
        fs::current_path(scratch);
        // The single quotes keep the shell from taking the brackets in the capture's name as a
        // file pattern.
        const std::string command =
            std::string(TARVIK_SIM) + " --write-capture 'day[day].vxr' --steps " +
            std::to_string(kSteps) + " --processes " + std::to_string(kProcesses) + " >/dev/null";
        if (std::system(command.c_str()) != 0) {
            error = "tarvik-sim could not write the capture";
        } else {
            QUIET_REPORT_OWNER owner;
            HISTORY history(&owner);
            DEVICE* device = DEVICE::Create(u"", 0, 0);
            STRING path;
            path.AssignAnsi((scratch / "day[day].vxr").string().c_str());
            STRING out;
            // The clock covers the replay alone, not the simulator's run before it.
            const auto start = Clock::now();
            if (LoadCapture(owner, *device, path, history, out) != 1)
                error = "the replay made no report";
            replay_seconds = std::chrono::duration<double>(Clock::now() - start).count();
            device->Release();
            // The report is looked for in a folder named by the bracketed part of the capture's
            // name, brackets included.
            folder = scratch / "logs" / "[day]";
        }
        fs::current_path(previous);
    }
    // The error-code form of remove_all keeps a failed removal from throwing out of a destructor.
    ~DAY() {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
    // The first process page (thread false) or thread page by name.
    fs::path Page(bool thread) const {
        std::vector<fs::path> pages;
        for (const auto& item : fs::directory_iterator(folder)) {
            const std::string name = item.path().filename().string();
            if (name.rfind("pid", 0) == 0 && (name.find("-tid") != std::string::npos) == thread)
                pages.push_back(item.path());
        }
        // A directory is listed in no fixed order, so sorting makes the choice repeatable. The
        // order is that of text: pid10 comes before pid2.
        std::sort(pages.begin(), pages.end());
        return pages.empty() ? fs::path() : pages.front();
    }

    fs::path scratch;
    fs::path folder;
    std::string error;
    double replay_seconds = 0;
};

// The static is built at the first call, so a run that never gets here writes no capture, and it
// is destroyed at the program's end.
const DAY& Day() {
    static const DAY day;
    return day;
}

// Opens a copy of `page` that, once drawn, zooms to 1 h, 10 min, 1 min and back to the
// whole, timing each; returns "drawn_ms zoom_ms zoom_ms zoom_ms zoom_ms".
std::string OpenAndZoom(const std::string& chromium, const fs::path& page, double& wall_ms) {
    std::string text = ReadAll(page);
    // The script waits for the load event, then takes the page's own drawing time and times each
    // vx_zoom call. The figures are left in an attribute of the added div, since the dumped
    // document is the only thing that comes back from the browser.
    const std::string driver =
        "<div id=\"driven\"></div><script type=\"text/javascript\">"
        "window.addEventListener(\"load\", function () {"
        " var out = [document.documentElement.getAttribute(\"data-drawn-ms\")];"
        " [3600000, 600000, 60000, 0].forEach(function (d) {"
        "  var start = performance.now(); vx_zoom(d);"
        "  out.push((performance.now() - start).toFixed(1)); });"
        " document.getElementById(\"driven\").setAttribute(\"data-out\", out.join(\" \"));"
        "});</script></body>";
    // The last closing tag is the one replaced, 7 being its length; the driver ends with the same
    // tag and so puts it back.
    text.replace(text.rfind("</body>"), 7, driver);
    // The copy stands beside the page so that relative references resolve as they do for the page
    // itself.
    const fs::path driven = page.parent_path() / "driven.html";
    std::ofstream(driven, std::ios::binary) << text;
    // Three steps up from scratch/logs/[day]/index.html is scratch, so the browser's profile is
    // removed together with the recording.
    const fs::path profile = page.parent_path().parent_path().parent_path() / "profile";
    const std::string command =
        chromium +
        " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking"
        " --disable-component-update --disable-sync --window-size=1280,900 --user-data-dir='" +
        profile.string() + "' --dump-dom 'file://" + driven.string() + "' 2>/dev/null";
    const auto start = Clock::now();
    std::string dom;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[65536];
        std::size_t read;
        while ((read = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            dom.append(chunk, read);
        pclose(pipe);
    }
    wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The equals sign matters: the dump holds the driver script too, where a quote follows the
    // name directly, so only the attribute that was set matches.
    const std::string key = "data-out=\"";
    const std::size_t at = dom.find(key);
    // No attribute means that the script did not finish or the browser did not start; the caller
    // takes the empty string as nothing drawn.
    if (at == std::string::npos)
        return std::string();
    return dom.substr(at + key.size(), dom.find('"', at + key.size()) - at - key.size());
}

void PageInChromium(benchmark::State& state) {
    const std::string chromium = Chromium();
    if (chromium.empty()) {
        state.SkipWithError("chromium is not installed (scripts/setup.sh installs it)");
        return;
    }
    const DAY& day = Day();
    if (!day.error.empty()) {
        state.SkipWithError(day.error.c_str());
        return;
    }
    const int kind = static_cast<int>(state.range(0)); // 0 index, 1 process, 2 thread
    const fs::path page = kind == 0 ? day.folder / "index.html" : day.Page(kind == 2);
    double drawn_total = 0, zoom_worst = 0, wall_total = 0;
    for (auto _ : state) {
        double wall_ms = 0;
        std::istringstream figures(OpenAndZoom(chromium, page, wall_ms));
        // An empty answer ends the stream before a number is tried, which leaves the -1 in place.
        double drawn_ms = -1;
        figures >> drawn_ms;
        if (drawn_ms < 0) {
            state.SkipWithError("the page drew nothing");
            return;
        }
        // What follows the first figure are the zooms; the worst is kept over all iterations, not
        // averaged.
        for (double zoom_ms; figures >> zoom_ms;)
            zoom_worst = std::max(zoom_worst, zoom_ms);
        // The page's own clock is the measured time, given in seconds; the browser's start and
        // exit show only in chromium_wall_ms.
        state.SetIterationTime(drawn_ms / 1e3);
        drawn_total += drawn_ms;
        wall_total += wall_ms;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["drawn_ms"] = drawn_total / n;
    state.counters["worst_zoom_ms"] = zoom_worst;
    state.counters["chromium_wall_ms"] = wall_total / n;
    state.counters["page_bytes"] = static_cast<double>(fs::file_size(page));
    // Figures of the report as a whole are given once, with the index page.
    if (kind == 0) {
        std::uintmax_t bytes = 0;
        int pages = 0;
        for (const auto& item : fs::directory_iterator(day.folder)) {
            if (item.path().extension() == ".html") {
                bytes += item.file_size();
                ++pages;
            }
        }
        state.counters["pages"] = pages;
        state.counters["all_pages_bytes"] = static_cast<double>(bytes);
        state.counters["recording_js_bytes"] =
            static_cast<double>(fs::file_size(day.folder / "recording.js"));
        state.counters["replay_s"] = day.replay_seconds;
    }
}
// The iterations are fixed at three because each one starts a browser.
BENCHMARK(PageInChromium)
    ->ArgName("index0_process1_thread2")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

#endif

} // namespace
