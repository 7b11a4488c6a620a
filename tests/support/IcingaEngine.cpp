#include "tests/support/IcingaEngine.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

const QString kIcinga = QStringLiteral("/usr/sbin/icinga2");

// One record a check: fields between a start and an end marker, because the
// output spans lines (Icinga's $service.output$ holds the long output too).
const QString kRecordStart = QStringLiteral("VCRESULT\t");
const QString kRecordEnd = QStringLiteral("\tVCEND\n");

} // namespace

bool IcingaEngine::available()
{
    return QFileInfo(kIcinga).isExecutable();
}

IcingaEngine::~IcingaEngine()
{
    stop();
}

QStringList IcingaEngine::constants() const
{
    // Every path Icinga writes goes into the test's directory; the daemon
    // keeps the test's user (root) so the plugin gets its raw ICMP socket.
    QStringList args;
    for (const auto &[name, value] :
         {std::pair{"RunAsUser", QStringLiteral("root")}, std::pair{"RunAsGroup", QStringLiteral("root")},
          std::pair{"DataDir", m_dir.filePath("data")}, std::pair{"InitRunDir", m_dir.filePath("run")},
          std::pair{"CacheDir", m_dir.filePath("cache")}, std::pair{"SpoolDir", m_dir.filePath("spool")},
          std::pair{"LogDir", m_dir.filePath("log")}, std::pair{"PidPath", m_dir.filePath("run/icinga2.pid")}}) {
        args << QStringLiteral("-D") << QStringLiteral("%1=%2").arg(QLatin1String(name), value);
    }
    return args;
}

bool IcingaEngine::start(const QString &objects)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    for (const char *sub : {"data", "run", "cache", "spool", "log", "perf"})
        QDir(m_dir.path()).mkpath(QLatin1String(sub));
    const QString perf = m_dir.filePath("perf");
    const QString config = QStringLiteral(R"(object CheckerComponent "checker" { }
object PerfdataWriter "results" {
  service_perfdata_path = "%1/service"
  service_temp_path = "%1/service.tmp"
  host_perfdata_path = "%1/host"
  host_temp_path = "%1/host.tmp"
  service_format_template = "VCRESULT\t$host.name$!$service.name$\t$service.state$\t$service.state_id$\t$service.execution_time$\t$service.perfdata$\t$service.output$\tVCEND"
  host_format_template = ""
  rotation_interval = 1s
}
)")
                               .arg(perf)
                           + objects;
    const QString path = m_dir.filePath("icinga2.conf");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    file.close();

    // Validate first: a broken configuration says why at once.
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(kIcinga, QStringList{"daemon", "-C", "-c", path} + constants());
    if (!validate.waitForFinished(30000) || validate.exitCode() != 0) {
        validate.kill();
        validate.waitForFinished(2000);
        m_error = QStringLiteral("icinga2 rejects the configuration:\n") + QString::fromUtf8(validate.readAll());
        return false;
    }

    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_dir.filePath("log/daemon.log"));
    m_process.start(kIcinga, QStringList{"daemon", "-c", path} + constants());
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("icinga2 did not start: ") + m_process.errorString();
        return false;
    }
    return true;
}

void IcingaEngine::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The daemon's umbrella process stops its worker and the checks it runs.
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(15000)) {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
}

QMap<QString, IcingaEngine::Result> IcingaEngine::readResults() const
{
    QMap<QString, Result> results;
    QDir perf(m_dir.filePath("perf"));
    // Rotated files are named service.<unix time>: in order of their names.
    const QStringList names = perf.entryList({"service.*"}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (name.endsWith(u"tmp"))
            continue;
        QFile file(perf.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        qsizetype at = 0;
        while ((at = text.indexOf(kRecordStart, at)) >= 0) {
            const qsizetype end = text.indexOf(kRecordEnd, at);
            if (end < 0)
                break;
            const QString record = text.mid(at + kRecordStart.size(), end - at - kRecordStart.size());
            at = end + kRecordEnd.size();
            const QStringList f = record.split(u'\t');
            if (f.size() < 6 || results.contains(f[0]))
                continue;
            Result r;
            r.state = f[1];
            r.stateId = f[2].toInt();
            r.executionSeconds = f[3].toDouble();
            r.perfdata = f[4];
            r.output = f.mid(5).join(u'\t');
            results.insert(f[0], r);
        }
    }
    return results;
}

bool IcingaEngine::waitForResults(const QStringList &services, int budgetMs, QMap<QString, Result> *results)
{
    const QDeadlineTimer deadline(budgetMs);
    for (;;) {
        *results = readResults();
        bool all = true;
        for (const QString &service : services)
            all = all && results->contains(service);
        if (all)
            return true;
        if (m_process.state() == QProcess::NotRunning) {
            QFile log(m_dir.filePath("log/daemon.log"));
            log.open(QIODevice::ReadOnly);
            m_error = QStringLiteral("icinga2 ended:\n") + QString::fromUtf8(log.readAll().right(4000));
            return false;
        }
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("no result for every one of %1 within %2 ms; have %3")
                          .arg(services.join(u' '))
                          .arg(budgetMs)
                          .arg(results->keys().join(u' '));
            return false;
        }
        QTest::qWait(250);
    }
}
