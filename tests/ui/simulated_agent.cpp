/*
 * Starts the agent as a child process and learns its port from what it prints, so the constructor
 * blocks until the port is known or a wait fails. The log is read afresh from disk at each query,
 * so records added later show up in the next call.
 */
#include "simulated_agent.h"

#include <QFile>
#include <QRegularExpression>

QString SimulatedAgent::Program() {
    return QStringLiteral(TARVIK_SIM);
}

SimulatedAgent::SimulatedAgent(const QString& log_path, const QStringList& extra_arguments,
                               quint16 port)
    : m_logPath(log_path) {
    m_process.start(Program(), QStringList{QStringLiteral("--port"), QString::number(port),
                                           QStringLiteral("--log"), log_path} +
                                   extra_arguments);
    if (!m_process.waitForStarted(5000))
        return;
    const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:([0-9]+)"));
    QByteArray output;
    // The 5000 ms apply to each wait, not to the whole loop; when one fails, m_port stays 0.
    while (m_process.waitForReadyRead(5000)) {
        output += m_process.readAllStandardOutput();
        const auto match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            return;
        }
    }
}

SimulatedAgent::~SimulatedAgent() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        // terminate() is only a request, which the process may ignore, hence kill() after three
        // seconds.
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QStringList SimulatedAgent::LogLines(const QString& pattern) const {
    const QRegularExpression expression(pattern);
    QFile log(m_logPath);
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (expression.match(QString::fromUtf8(line)).hasMatch())
            lines.append(QString::fromUtf8(line));
    }
    return lines;
}
