#pragma once
#include <QProcess>
#include <QStringList>

// tarvik-sim on a free port of 127.0.0.1, logging every client record to a file; killed
// when the object goes away.
class SimulatedAgent {
public:
    // `port` 0: a free one.
    SimulatedAgent(const QString& log_path, const QStringList& extra_arguments = {},
                   quint16 port = 0);
    ~SimulatedAgent();
    SimulatedAgent(const SimulatedAgent&) = delete;
    SimulatedAgent& operator=(const SimulatedAgent&) = delete;

    // 0 when the agent did not start listening.
    quint16 Port() const { return m_port; }
    // Lines of the log that match the regular expression `pattern`.
    int CountLogLines(const QString& pattern) const { return LogLines(pattern).size(); }
    QStringList LogLines(const QString& pattern) const;

    static QString Program();

private:
    QProcess m_process;
    QString m_logPath;
    quint16 m_port = 0;
};
