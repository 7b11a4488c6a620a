#include "MonitorRun.h"

#include <QDateTime>

#include <cstdio>
#include <cstdlib>

#include "MetricsOutput.h"
#include "StandardOutput.h"

namespace vccl {

namespace {

constexpr int kExitUnknown = 3;
// Loading the program before main() and writing the output come out of the
// budget, so an engine that kills the plugin at exactly -t still gets its
// answer.
constexpr int kTimeoutMarginMs = 200;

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
    }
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

} // namespace vccl
