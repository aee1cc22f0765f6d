// The window's resident memory through a live session of a 300 x 4 simulated device while
// the time bar is used all along: back into the session, jumps, playing, back to live.
// VEXARO_SOAK_SECONDS sets the length (default 720 s at a 500 ms interval: the samples
// of 12 minutes at 1 s, twice over). Prints the resident size every 30 s to stderr;
// counters give it at a fifth of the run and at its end. VEXARO_SOAK_IDLE leaves the
// time bar alone, for comparison.
#include "offscreen_main.h"
#include "ui/main_window.h"
#include "ui/user_prompts.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

void Wait(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

quint16 StartAgent(QProcess& agent) {
    agent.start(QStringLiteral(TARVIK_SIM),
                {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--processes"),
                 QStringLiteral("300"), QStringLiteral("--threads-per-process"),
                 QStringLiteral("4")});
    const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:([0-9]+)"));
    QByteArray output;
    while (agent.waitForReadyRead(5000)) {
        output += agent.readAllStandardOutput();
        const auto match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch())
            return static_cast<quint16>(match.captured(1).toUInt());
    }
    return 0;
}

// No question may wait for a user: the report offered at the end is declined.
class DECLINE_ALL : public UserPrompts {
public:
    Answer MessageBox(QWidget*, const QString&, const QString&, Buttons, Icon) override {
        return Answer::No;
    }
    QString OpenFileName(QWidget*, const QString&) override { return QString(); }
    QString OpenRecordingName(QWidget*, const QString&) override { return QString(); }
    std::optional<QColor> ChooseColour(QWidget*, const QColor&) override { return std::nullopt; }
    std::optional<QString> AskStartPath() override { return std::nullopt; }
    std::optional<int> AskThreadPriority() override { return std::nullopt; }
};

void BM_LookBackSoak(benchmark::State& state) {
    DECLINE_ALL prompts;
    UserPrompts::Install(&prompts);
    const int seconds = qEnvironmentVariableIsSet("VEXARO_SOAK_SECONDS")
                            ? qEnvironmentVariableIntValue("VEXARO_SOAK_SECONDS")
                            : 720;
    const QString previous = QDir::currentPath();
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    QProcess agent;
    const quint16 port = StartAgent(agent);
    if (port == 0) {
        state.SkipWithError("tarvik-sim did not start");
        return;
    }
    for (auto _ : state) {
        CDlgKorvane dialog;
        dialog.resize(900, 650);
        dialog.show();
        dialog.OptionsPage().m_interval->setText(QStringLiteral("500"));
        dialog.DevicePage().m_port->setText(QString::number(port));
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
    agent.terminate();
    agent.waitForFinished(3000);
    QDir::setCurrent(previous);
    UserPrompts::Install(nullptr);
}
BENCHMARK(BM_LookBackSoak)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    return RunOffscreenBenchmarks(argc, argv);
}
