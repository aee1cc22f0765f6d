// Cost of one poll tick's visible work: refreshing the process table and repainting its
// visible rows, and redrawing the graph. Runs on the offscreen platform.
#include "agent/device.h"
#include "agent/record_writer.h"
#include "graph/graph_window.h"
#include "listview/display_list.h"
#include "model/process.h"
#include "offscreen_main.h"
#include "ui/process_table_model.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>

namespace {

// Counted in units of 100 ns, 10,000,000 to the second: samples 1 and 2 are stamped 10,000,000 and
// 20,000,000, one second apart.
constexpr std::uint64_t kSecond = 10'000'000;

// A device with `processes` processes of `threads` threads each, two samples apart,
// shown with threads.
class LargeDevice : public ProcessRowSource {
public:
    LargeDevice(int processes, int threads) : device(DEVICE::Create(u"", 0, 0)) {
        device->SetProcessorCount(2);
        // Two samples, because CPU use comes from growth between samples. The thread at t = 3 of
        // process p = 8 reports 1000 * (3 + 1) = 4,000, then 8,000.
        for (int sample = 1; sample <= 2; ++sample)
            Sample(sample, processes, threads);
        rows.SetShowThreads(true);
        for (int i = 0; i < device->GetProcessCount(false); ++i)
            rows.AddProcess(device->GetProcess(i));
    }
    ~LargeDevice() override {
        // The list holds pointers to the device's processes, and as a member it is destroyed only
        // after this body. Emptying it first keeps it from holding entries of a released device.
        rows.RemoveAll();
        device->Release();
    }
    LargeDevice(const LargeDevice&) = delete;
    LargeDevice& operator=(const LargeDevice&) = delete;

    EXECOBJ* GetDisplayRow(int index) const override {
        return static_cast<EXECOBJ*>(rows.GetAt(index));
    }
    int GetRedCpu() const override { return 90; }

    DEVICE* device;
    DISPLAY_LIST rows;

private:
    void Sample(int sample, int processes, int threads) {
        device->AddMemorySample(MakeMemorySample(sample * kSecond, 40));
        for (int p = 0; p < processes; ++p) {
            // Ids are 64 apart and threads take pid + 1 upwards, so process and thread ids stay
            // distinct up to 63 threads per process.
            const std::uint32_t pid = 0x80000000u + std::uint32_t(p) * 64;
            // Names repeat after 26 processes (p = 26 is "processa" again); only the pid tells
            // such processes apart.
            const std::u16string name = u"process" + std::u16string(1, char16_t(u'a' + p % 26));
            device->processes.UpdateProcess(MakeProcessEntry(pid, 4096u * (p + 1), name),
                                            device->GetNow(), &device->clock);
            for (int t = 1; t <= threads; ++t) {
                device->processes.UpdateThread(
                    MakeThreadEntry(pid + t, pid, std::uint64_t(sample) * 1000 * (t + p % 7), 251),
                    device->GetNow());
            }
        }
    }
};

// The view is declared after the model it shows, so it is destroyed first. Events are processed
// here to keep the first show and layout out of the timed loops.
struct TableView {
    explicit TableView(LargeDevice& source) : model(source) {
        view.setModel(&model);
        view.verticalHeader()->hide();
        view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 4);
        view.resize(600, 400);
        view.show();
        QApplication::processEvents();
    }
    ProcessTableModel model;
    QTableView view;
};

// The usual tick: the row count stays, the visible rows are drawn again.
void BM_TableRefreshAndRepaint(benchmark::State& state) {
    LargeDevice source(int(state.range(0)), 10);
    TableView table(source);
    // Set once before timing, so the timed calls pass an unchanged count.
    table.model.SetItemCount(source.rows.GetCount());
    for (auto _ : state) {
        table.model.SetItemCount(source.rows.GetCount());
        table.model.RedrawRows();
        // repaint() draws at once; update() would only queue the drawing for an event loop that
        // does not run here.
        table.view.viewport()->repaint();
    }
    state.counters["rows"] = source.rows.GetCount();
}
BENCHMARK(BM_TableRefreshAndRepaint)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// A tick on which a process came or went: the row count changes at the end.
void BM_TableCountChangeAndRepaint(benchmark::State& state) {
    LargeDevice source(int(state.range(0)), 10);
    TableView table(source);
    const int rows = source.rows.GetCount();
    int tick = 0;
    for (auto _ : state) {
        // 11 rows are one process and its 10 threads. Even ticks pass the full count, odd ones 11
        // fewer; the source itself stays as it is.
        table.model.SetItemCount(rows - (tick++ % 2) * 11);
        table.model.RedrawRows();
        table.view.viewport()->repaint();
    }
}
BENCHMARK(BM_TableCountChangeAndRepaint)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_GraphRedraw(benchmark::State& state) {
    QWidget page;
    // Declared before the graph, the page outlives what is created on it.
    page.resize(1000, 400);
    CGraphWnd2 graph;
    graph.Create(&page, GRAPH_LEGEND{}, 10, 0, 0, 1000, 400);
    page.show();
    QApplication::processEvents();
    const int curves = int(state.range(0));
    for (int key = 1; key <= curves; ++key) {
        // The colour parts stay within 0 to 255 up to key 21 (252 and 3); more curves need another
        // formula.
        graph.AddSeries(std::uintptr_t(key), RGB(key * 12, 255 - key * 12, 128), 100);
        for (int i = 0; i < 1000; ++i)
            graph.AddPoint(std::uintptr_t(key), i, (i * 7 + key * 13) % 101);
    }
    for (auto _ : state)
        graph.Redraw();
}
BENCHMARK(BM_GraphRedraw)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // No clean-up is passed: devices and widgets are locals of each benchmark.
    return RunOffscreenBenchmarks(argc, argv);
}
