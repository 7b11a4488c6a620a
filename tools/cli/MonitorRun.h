#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/cli/CliOptions.h"
#include "tools/cli/PluginOutput.h"
#include "tools/cli/RunRecord.h"

namespace commandline {

// One run's side for monitoring engines: the plugin's time-out, its output
// and exit status, and the metrics file. Lives on the stack of runCli while
// the checkup runs.
class MonitorRun
{
public:
    // Arms the -t time-out, counted on `sinceStart` (started as the program
    // started): when it fires the run ends at once with UNKNOWN and the
    // lines so far, whatever probe is still waiting.
    MonitorRun(const CliOptions &options, const RunRecord &record, const QElapsedTimer &sinceStart);
    ~MonitorRun();
    MonitorRun(const MonitorRun &) = delete;
    MonitorRun &operator=(const MonitorRun &) = delete;

    // A usage or settings error of a plugin: UNKNOWN on stdout, status 3.
    static int unknownBeforeRun(const QString &why);
    // unknownBeforeRun for plugin output, else `otherwise`.
    static int exitBeforeRun(const CliOptions &options, const QString &why, int otherwise);

    // Writes --textfile DIR/vpncheckup.prom if asked; false with textfileError().
    bool writeTextfile();
    QString textfileError() const { return m_textfileError; }

    // Prints the output of --format nagios or prometheus for the finished
    // run; returns the exit status, or -1 for the command line's usual one.
    int finish();

private:
    void timedOut();
    QByteArray metrics() const;
    // The -t limit from outside the user-interface thread: should that
    // thread be held in a call that does not return (a system call no
    // event can end), a thread of its own writes the UNKNOWN line and ends
    // the process at -t all the same.
    void watch(qint64 deadlineMs, const QElapsedTimer &sinceStart);
    void stopWatching();

    const CliOptions &m_options;
    const RunRecord &m_record;
    PluginThresholds m_thresholds;
    QTimer m_timer;
    QString m_textfileError;
    std::thread m_watchdog;
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_watchOver = false;
};

} // namespace commandline
