#include "tools/cli/MonitorRun.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tools/cli/MetricsOutput.h"
#include "tools/cli/StandardOutput.h"

namespace commandline {

namespace {

constexpr int kExitUnknown = 3;
// Loading the program before main() and writing the output come out of the
// budget, so an engine that kills the plugin at exactly -t still gets its
// answer.
constexpr int kTimeoutMarginMs = 200;
// The watchdog comes after the user-interface thread's own time-out, which
// writes the lines so far, and still before -t.
constexpr int kWatchdogMarginMs = 80;

// Set once the process is ending on its time-out: the other ending stays
// silent, so one status line is written.
std::atomic<bool> g_endingOnTimeout{false};

} // namespace

MonitorRun::MonitorRun(const CliOptions &options, const RunRecord &record, const QElapsedTimer &sinceStart)
    : m_options(options), m_record(record)
{
    m_thresholds.warning = options.warning;
    m_thresholds.critical = options.critical;
    m_thresholds.requiredVerdicts = options.requiredVerdicts;
    if (options.format == OutputFormat::Nagios && options.timeoutSeconds > 0) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { timedOut(); });
        m_timer.start(int(qMax<qint64>(0, options.timeoutSeconds * 1000 - kTimeoutMarginMs - sinceStart.elapsed())));
        watch(options.timeoutSeconds * 1000 - kWatchdogMarginMs, sinceStart);
    }
}

MonitorRun::~MonitorRun()
{
    stopWatching();
}

void MonitorRun::watch(qint64 deadlineMs, const QElapsedTimer &sinceStart)
{
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::milliseconds(qMax<qint64>(0, deadlineMs - sinceStart.elapsed()));
    // Written now: at the deadline nothing of the run may be touched.
    const QByteArray line =
        pluginUnknown(QStringLiteral("the checkup timed out after %1 s").arg(m_options.timeoutSeconds)).output;
    m_watchdog = std::thread([this, deadline, line] {
        std::unique_lock<std::mutex> lock(m_watchMutex);
        if (m_watchWake.wait_until(lock, deadline, [this] { return m_watchOver; }))
            return;
        if (g_endingOnTimeout.exchange(true))
            return;
        // Plain system calls: the user-interface thread may hold any lock.
        qsizetype done = 0;
        while (done < line.size()) {
#ifdef Q_OS_WIN
            const int n = ::_write(1, line.constData() + done, unsigned(line.size() - done));
#else
            const ssize_t n = ::write(1, line.constData() + done, size_t(line.size() - done));
#endif
            if (n <= 0)
                break;
            done += n;
        }
        std::_Exit(kExitUnknown);
    });
}

void MonitorRun::stopWatching()
{
    if (!m_watchdog.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_watchMutex);
        m_watchOver = true;
    }
    m_watchWake.notify_all();
    m_watchdog.join();
}

int MonitorRun::unknownBeforeRun(const QString &why)
{
    writeOut(pluginUnknown(why).output);
    return kExitUnknown;
}

int MonitorRun::exitBeforeRun(const CliOptions &options, const QString &why, int otherwise)
{
    return options.format == OutputFormat::Nagios ? unknownBeforeRun(why) : otherwise;
}

void MonitorRun::timedOut()
{
    if (g_endingOnTimeout.exchange(true))
        return; // the watchdog is writing the line and ends the process
    // The timer fires inside a probe's wait, deep in the engine: the answer
    // is written here and the process ends without unwinding the run. Only
    // the kernel holds what is left (sockets), and it closes them.
    writeOut(pluginUnknown(QStringLiteral("the checkup timed out after %1 s").arg(m_options.timeoutSeconds), &m_record,
                           m_thresholds)
                 .output);
    std::fflush(stderr);
    std::_Exit(kExitUnknown);
}

QByteArray MonitorRun::metrics() const
{
    return metricsText(m_record, QDateTime::currentMSecsSinceEpoch() / 1000.0);
}

bool MonitorRun::writeTextfile()
{
    // An interrupted run says nothing about the site: the collector keeps
    // the last whole run's file, as after a time-out.
    if (m_options.textfileDir.isEmpty() || m_record.interruptSignal != 0)
        return true;
    return writeMetricsFile(m_options.textfileDir, metrics(), &m_textfileError);
}

int MonitorRun::finish()
{
    m_timer.stop();
    stopWatching();
    switch (m_options.format) {
    case OutputFormat::Nagios: {
        const PluginResult result = pluginResult(m_record, m_thresholds);
        // An engine that gets no status line cannot tell the state: UNKNOWN.
        if (!writeOut(result.output))
            return kExitUnknown;
        return int(result.state);
    }
    case OutputFormat::Prometheus:
        writeOut(metrics());
        return -1;
    default:
        return -1;
    }
}

} // namespace commandline
