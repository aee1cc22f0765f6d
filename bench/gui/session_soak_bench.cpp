// The window's resident memory and answer time through a recorded live session of a large
// simulated device (2,000 x 10 unless set otherwise), with rows plotted a minute in, then
// its report. VEXARO_SOAK_SECONDS sets the length (default 600), VEXARO_SOAK_PROCESSES and
// VEXARO_SOAK_THREADS the device, VEXARO_SOAK_PLOT the rows plotted (default 2000; 0:
// none), VEXARO_SOAK_SCREENSHOT a PNG file for the window 10 s after the plot. Every 10 s it prints
// to stderr the resident size, the bytes the allocator hands out, and the longest wait of an event
// posted from another thread every 50 ms: what a click would have waited for. Counters give the
// resident size before connecting, at minutes 5, 30 and 60 (when reached), at the end and after the
// report. The Graphs page is shown once the rows are plotted.
#include "offscreen_main.h"
#include "soak_support.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int Setting(const char* name, int fallback) {
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback;
}

// In use, in the heap's chunks and in chunks of their own mapping.
double AllocatedMiB() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Events posted from a thread of its own, as input arrives from outside the event loop;
// the longest time one waited before it was handled, since the last Take.
class AnswerProbe : public QObject {
public:
    AnswerProbe() {
        poster = std::thread([this] {
            while (!stop) {
                QCoreApplication::postEvent(this, new PostedAt(Clock::now()));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~AnswerProbe() override {
        stop = true;
        poster.join();
        QCoreApplication::removePostedEvents(this);
    }
    AnswerProbe(const AnswerProbe&) = delete;
    AnswerProbe& operator=(const AnswerProbe&) = delete;

    bool event(QEvent* event) override {
        if (event->type() != kType)
            return QObject::event(event);
        const auto waited = std::chrono::duration<double, std::milli>(
                                Clock::now() - static_cast<PostedAt*>(event)->at)
                                .count();
        if (waited > longest)
            longest = waited;
        return true;
    }
    double Take() {
        const double value = longest;
        longest = 0;
        return value;
    }

private:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 25);
    struct PostedAt : QEvent {
        explicit PostedAt(Clock::time_point when) : QEvent(kType), at(when) {}
        Clock::time_point at;
    };
    std::thread poster;
    std::atomic<bool> stop{false};
    double longest = 0;
};

void BM_RecordedSessionSoak(benchmark::State& state) {
    const int seconds = Setting("VEXARO_SOAK_SECONDS", 600);
    const int plot_rows = Setting("VEXARO_SOAK_PLOT", 2000);
    QString shot = qEnvironmentVariable("VEXARO_SOAK_SCREENSHOT");
    const soak::Session session(Setting("VEXARO_SOAK_PROCESSES", 2000),
                                Setting("VEXARO_SOAK_THREADS", 10), QStringLiteral("Plot "));
    if (session.port == 0) {
        state.SkipWithError("tarvik-sim did not start");
        return;
    }
    for (auto _ : state) {
        CDlgKorvane dialog;
        dialog.resize(900, 650);
        dialog.show();
        AnswerProbe probe;
        soak::Wait(2000);
        const double before = soak::ResidentMiB();
        std::fprintf(stderr, "before connecting %8.1f MiB resident %8.1f MiB allocated\n", before,
                     AllocatedMiB());
        dialog.OptionsPage().m_interval->setText(QStringLiteral("1000"));
        dialog.DevicePage().m_port->setText(QString::number(session.port));
        dialog.OnConnectButton();
        QElapsedTimer clock;
        clock.start();
        double plot_ms = -1;
        double longest = 0;
        double at_minute[3] = {0, 0, 0};
        probe.Take();
        for (int tick = 1; clock.elapsed() < seconds * 1000LL; ++tick) {
            soak::Wait(10000);
            if (plot_ms >= 0 && !shot.isEmpty()) {
                dialog.grab().save(shot);
                shot.clear();
            }
            if (plot_rows > 0 && plot_ms < 0 && clock.elapsed() >= 60000) {
                dialog.Sheet().setCurrentIndex(1);
                CListCtrl2& table = dialog.ProcessList();
                const QAbstractItemModel& rows = *table.model();
                const int chosen = std::min(plot_rows, rows.rowCount());
                table.selectionModel()->select(
                    QItemSelection(rows.index(0, 0),
                                   rows.index(chosen - 1, rows.columnCount() - 1)),
                    QItemSelectionModel::ClearAndSelect);
                QElapsedTimer plotting;
                plotting.start();
                table.DoCommand(CListCtrl2::PLOT);
                plot_ms = static_cast<double>(plotting.elapsed());
                std::fprintf(stderr, "plotted %d rows in %.0f ms\n",
                             dialog.Graph().series.GetCount() - 2, plot_ms);
                // The curves are drawn every tick from now on.
                dialog.Sheet().setCurrentIndex(2);
            }
            const double waited = probe.Take();
            longest = std::max(longest, waited);
            const double resident = soak::ResidentMiB();
            std::fprintf(stderr,
                         "%6.0f s %8.1f MiB resident %8.1f MiB allocated %6d samples "
                         "%7.1f ms longest wait\n",
                         clock.elapsed() / 1000.0, resident, AllocatedMiB(),
                         dialog.Monitor().RecordedSamples(), waited);
            const long minute = clock.elapsed() / 60000;
            for (int i = 0; i < 3; ++i) {
                const long wanted = i == 0 ? 5 : i == 1 ? 30 : 60;
                if (at_minute[i] == 0 && minute >= wanted)
                    at_minute[i] = resident;
            }
        }
        const double at_end = soak::ResidentMiB();
        QElapsedTimer reporting;
        reporting.start();
        dialog.Monitor().Disconnect();
        const double report_s = reporting.elapsed() / 1000.0;
        soak::Wait(2000);
        const double after = soak::ResidentMiB();
        const struct mallinfo2 heap = mallinfo2();
        std::fprintf(stderr, "%s heap %zu kB, free in it %zu kB, mapped chunks %zu kB\n",
                     qPrintable(soak::ResidentParts()), heap.arena / 1024, heap.fordblks / 1024,
                     heap.hblkhd / 1024);
        std::fprintf(stderr, "report in %.1f s: %8.1f MiB resident %8.1f MiB allocated\n", report_s,
                     after, AllocatedMiB());
        state.counters["rss_before_mib"] = before;
        state.counters["rss_min5_mib"] = at_minute[0];
        state.counters["rss_min30_mib"] = at_minute[1];
        state.counters["rss_min60_mib"] = at_minute[2];
        state.counters["rss_end_mib"] = at_end;
        state.counters["rss_after_report_mib"] = after;
        state.counters["longest_wait_ms"] = longest;
        state.counters["plot_ms"] = plot_ms;
        state.counters["report_s"] = report_s;
        state.counters["samples"] = dialog.Monitor().RecordedSamples();
    }
}
BENCHMARK(BM_RecordedSessionSoak)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    return RunOffscreenBenchmarks(argc, argv);
}
