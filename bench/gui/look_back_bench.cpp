// Moving the time bar's slider over a day-long recording in the window: loading the
// moment, rebuilding the rows through the display list and repainting the visible table.
// The recording is a capture of 300 processes of 4 threads at 1 s made by the simulated
// agent, opened once per run (offscreen).
#include "offscreen_main.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QSlider>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kSteps = 86'400;

struct DAY {
    DAY() {
        std::string pattern = (fs::temp_directory_path() / "vexaro-lookback-bench-XXXXXX").string();
        scratch = mkdtemp(pattern.data());
        capture = scratch / "day.vxr";
        const std::string command = std::string(TARVIK_SIM) + " --write-capture '" +
                                    capture.string() + "' --steps " + std::to_string(kSteps) +
                                    " --processes 300 --threads-per-process 4 >/dev/null";
        if (std::system(command.c_str()) != 0) {
            error = "tarvik-sim could not write the capture";
            return;
        }
        dialog = std::make_unique<CDlgKorvane>();
        dialog->resize(900, 650);
        dialog->show();
        dialog->Sheet().setCurrentIndex(1);
        const auto start = std::chrono::steady_clock::now();
        if (!dialog->ShowRecording(QString::fromStdString(capture.string())))
            error = "the window could not open the capture";
        open_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        QCoreApplication::processEvents();
    }
    ~DAY() {
        dialog.reset();
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    fs::path scratch;
    fs::path capture;
    std::unique_ptr<CDlgKorvane> dialog;
    std::string error;
    double open_seconds = 0;
};

// Made at the first benchmark's start, gone before the application.
std::unique_ptr<DAY> g_day;

DAY& Day() {
    if (!g_day)
        g_day = std::make_unique<DAY>();
    return *g_day;
}

// First arg 1: one sample forward per step, as a slow drag or the arrow key; 0: jumps
// across the whole day, as a click on the slider's groove or the graph. Second arg 1:
// with the thread rows (1,500 rows).
void BM_SliderStep(benchmark::State& state) {
    DAY& day = Day();
    if (!day.error.empty()) {
        state.SkipWithError(day.error.c_str());
        return;
    }
    CDlgKorvane& dialog = *day.dialog;
    dialog.Monitor().ShowThreadRows(state.range(1) == 1);
    QSlider* slider = dialog.TimeBarWidget().Slider();
    const int count = slider->maximum() + 1;
    int index = count / 2;
    for (auto _ : state) {
        index = state.range(0) == 1 ? (index + 1) % count : (index * 7919 + 104729) % count;
        slider->setValue(index);
        dialog.ProcessList().viewport()->repaint();
    }
    state.counters["samples"] = count;
    state.counters["rows"] = dialog.ProcessList().model()->rowCount();
    state.counters["open_s"] = day.open_seconds;
}
BENCHMARK(BM_SliderStep)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunOffscreenBenchmarks(argc, argv, [] { g_day.reset(); });
}
