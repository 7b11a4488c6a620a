#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>

// Runs vpncheckup-checkserver for one test: started with the given options
// (ports 0 let the system choose; the chosen ports are read from the
// "listening on" log lines), stopped by its pid with SIGTERM, killed if it
// does not stop within 5 s. Its stderr is collected for assertions.
class VccsServer
{
public:
    VccsServer() = default;
    ~VccsServer();
    VccsServer(const VccsServer &) = delete;
    VccsServer &operator=(const VccsServer &) = delete;

    static QString program();

    // Starts and waits (at most 5 s) for the "started:" line. False if the
    // process ended instead; exitCode() and log() tell why.
    bool start(const QStringList &arguments);
    // Sends `signal` and waits up to 5 s for the exit; true if it exited.
    bool stop(int signal = 15);

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    QByteArray log();
    // What it wrote to stdout so far (--log-probes).
    QByteArray output();

    QList<quint16> udpPorts() const { return m_udpPorts; }
    QList<quint16> tcpPorts() const { return m_tcpPorts; }

private:
    void parseLog();

    QProcess m_process;
    QByteArray m_log;
    QByteArray m_output;
    QList<quint16> m_udpPorts;
    QList<quint16> m_tcpPorts;
};

// Runs the program to its end (budget 5 s) and returns its exit code, or -1
// when it did not finish; stdout and stderr go to the given arrays.
int vccsRunToEnd(const QStringList &arguments, QByteArray *out, QByteArray *err, const QStringList &wrapper = {});
