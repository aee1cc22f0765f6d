#pragma once
// What the window's soak runs share: a simulated agent of a given size, the resident size
// of this process, a wait that keeps the event loop turning, and prompts that answer alone.
#include "ui/user_prompts.h"

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>
#include <string>
#include <unistd.h>

namespace soak {

inline double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// The resident size's parts as /proc/self/status gives them ("RssAnon: ... kB" and the like),
// for telling the heap from mapped files.
inline QString ResidentParts() {
    std::ifstream status("/proc/self/status");
    QString parts;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("RssAnon:", 0) == 0 || line.rfind("RssFile:", 0) == 0 ||
            line.rfind("RssShmem:", 0) == 0)
            parts += QString::fromStdString(line).simplified() + QStringLiteral("; ");
    }
    return parts;
}

inline void Wait(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Starts the simulated agent on a free port; the port, or 0 when it did not start.
inline quint16 StartAgent(QProcess& agent, int processes, int threads) {
    agent.start(QStringLiteral(TARVIK_SIM),
                {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--processes"),
                 QString::number(processes), QStringLiteral("--threads-per-process"),
                 QString::number(threads)});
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

// No question may wait for a user: questions whose text holds `yes_to` are answered Yes
// (none when empty), every other one No, so the report offered at the end stays closed.
class AnswerAlone : public UserPrompts {
public:
    explicit AnswerAlone(QString yes_to = QString()) : yes(std::move(yes_to)) {}
    Answer MessageBox(QWidget*, const QString& text, const QString&, Buttons, Icon) override {
        return !yes.isEmpty() && text.contains(yes) ? Answer::Yes : Answer::No;
    }
    QString OpenFileName(QWidget*, const QString&) override { return QString(); }
    QString OpenRecordingName(QWidget*, const QString&) override { return QString(); }
    std::optional<QColor> ChooseColour(QWidget*, const QColor&) override { return std::nullopt; }
    std::optional<QString> AskStartPath() override { return std::nullopt; }
    std::optional<int> AskThreadPriority() override { return std::nullopt; }

private:
    QString yes;
};

// A soak's surroundings for as long as it lives: its prompts installed, an empty current
// folder for the recordings and the simulated agent running (`port` 0 when it did not
// start).
class Session {
public:
    Session(int processes, int threads, QString yes_to = QString())
        : prompts(std::move(yes_to)), previous(QDir::currentPath()) {
        UserPrompts::Install(&prompts);
        QDir::setCurrent(folder.path());
        port = StartAgent(agent, processes, threads);
    }
    ~Session() {
        agent.terminate();
        agent.waitForFinished(3000);
        QDir::setCurrent(previous);
        UserPrompts::Install(nullptr);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    quint16 port = 0;

private:
    AnswerAlone prompts;
    QString previous;
    QTemporaryDir folder;
    QProcess agent;
};

} // namespace soak
