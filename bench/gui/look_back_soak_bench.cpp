// The window's resident memory through a live session of a 300 x 4 simulated device while
// the time bar is used all along: back into the session, jumps, playing, back to live.
// VEXARO_SOAK_SECONDS sets the length (default 720 s at a 500 ms interval: the samples
// of 12 minutes at 1 s, twice over). Prints the resident size every 30 s to stderr;
// counters give it at a fifth of the run and at its end. VEXARO_SOAK_IDLE leaves the
// time bar alone, for comparison.
#include "offscreen_main.h"
#include "soak_support.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSlider>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>

namespace {

using soak::ResidentMiB;
using soak::Wait;

void BM_LookBackSoak(benchmark::State& state) {
    const int seconds = qEnvironmentVariableIsSet("VEXARO_SOAK_SECONDS")
                            ? qEnvironmentVariableIntValue("VEXARO_SOAK_SECONDS")
                            : 720;
    const soak::Session session(300, 4);
    if (session.port == 0) {
        state.SkipWithError("tarvik-sim did not start");
        return;
    }
    for (auto _ : state) {
        CDlgKorvane dialog;
        dialog.resize(900, 650);
        dialog.show();
        dialog.OptionsPage().m_interval->setText(QStringLiteral("500"));
        dialog.DevicePage().m_port->setText(QString::number(session.port));
        dialog.OnConnectButton();
        std::mt19937 random(1);
        QElapsedTimer clock;
        clock.start();
        double at_fifth = 0;
        int step = 0;
        const bool idle = qEnvironmentVariableIsSet("VEXARO_SOAK_IDLE");
        while (clock.elapsed() < seconds * 1000LL) {
            Wait(2500);
            // Every 2.5 s another use of the time bar, in a cycle of four.
            const int count = dialog.TimeBarWidget().Slider()->maximum() + 1;
            switch (idle ? -1 : step % 4) {
            case -1:
                break;
            case 0:
                dialog.StepMoment(-1);
                break;
            case 1:
                dialog.MoveToMoment(static_cast<int>(random() % static_cast<unsigned>(count)));
                break;
            case 2:
                dialog.PlayMoments(10);
                break;
            default:
                dialog.ReturnToLive();
                break;
            }
            if (++step % 12 == 0)
                std::fprintf(stderr, "%6.0f s %8.1f MiB %d samples\n", clock.elapsed() / 1000.0,
                             ResidentMiB(), dialog.Monitor().RecordedSamples());
            if (at_fifth == 0 && clock.elapsed() >= seconds * 200LL)
                at_fifth = ResidentMiB();
        }
        const double at_end = ResidentMiB();
        state.counters["rss_fifth_mib"] = at_fifth;
        state.counters["rss_end_mib"] = at_end;
        state.counters["growth_pct"] = at_fifth > 0 ? 100.0 * (at_end - at_fifth) / at_fifth : 0;
        state.counters["samples"] = dialog.Monitor().RecordedSamples();
        dialog.ReturnToLive();
        dialog.Monitor().SetRecording(false);
        dialog.Monitor().Disconnect();
    }
}
BENCHMARK(BM_LookBackSoak)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    return RunOffscreenBenchmarks(argc, argv);
}
