#include "sysproxy/PacRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace {

QString helperName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("vpncheckup-pac.exe");
#else
    return QStringLiteral("vpncheckup-pac");
#endif
}

} // namespace

PacRunner::PacRunner(const QString &helperPath) : m_helperPath(helperPath.isEmpty() ? defaultHelperPath() : helperPath)
{}

PacRunner::~PacRunner()
{
    endHelper();
}

QString PacRunner::defaultHelperPath()
{
    // Installed, the helper lies beside the programs; in a build tree it is
    // where the build put it.
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(helperName());
    if (QFileInfo(beside).isExecutable())
        return beside;
#ifdef VPNCHECKUP_PAC_HELPER_BUILT
    const QString built = QStringLiteral(VPNCHECKUP_PAC_HELPER_BUILT);
    if (QFileInfo(built).isExecutable())
        return built;
#endif
    return {};
}

void PacRunner::endHelper()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(ProbeWaits::kChildReapMs);
    }
    m_process.reset();
}

bool PacRunner::send(const QByteArray &record)
{
    if (m_process->write(record) == record.size())
        return true;
    m_error = QStringLiteral("the proxy auto-config helper could not be given its input");
    endHelper();
    return false;
}

bool PacRunner::load(const QByteArray &script, const DiscoveryBudget &budget)
{
    m_error.clear();
    if (m_helperPath.isEmpty()) {
        m_error = QStringLiteral("this build has no helper that runs proxy auto-config scripts");
        return false;
    }
    if (script.size() > PacFrame::kMaxScriptBytes) {
        m_error = QStringLiteral("the script has %1 bytes, more than the %2 bytes this program runs")
                      .arg(script.size())
                      .arg(PacFrame::kMaxScriptBytes);
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(m_helperPath);
    // Nothing of this program's environment (proxy passwords in URLs among
    // it) reaches the script.
    m_process->setProcessEnvironment(QProcessEnvironment());
    m_process->setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
    m_process->setChildProcessModifier([] {
        // Runs in the child between fork and exec: no core file, a cap on
        // processor time, and the end of the helper should this program end
        // without killing it.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const rlimit cpu{rlim_t(ProbeWaits::kPacHelperCpuSeconds), rlim_t(ProbeWaits::kPacHelperCpuSeconds + 1)};
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    });
#endif
    m_process->start(QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (!m_process->waitForStarted(budget.waitMs(ProbeWaits::kPacHelperStartMs))) {
        m_error = budget.spent() ? budget.spentText()
                                 : QStringLiteral("the proxy auto-config helper %1 could not be started: %2")
                                       .arg(m_helperPath, m_process->errorString());
        endHelper();
        return false;
    }
    PacFrame::Tag tag;
    QByteArray payload;
    // The script's bound begins once the helper's engine is up.
    if (!awaitRecord(budget, ProbeWaits::kPacHelperStartMs,
                     QStringLiteral("the proxy auto-config helper did not start within %1 ms")
                         .arg(ProbeWaits::kPacHelperStartMs),
                     &tag, &payload))
        return false;
    if (tag != PacFrame::Tag::Ready) {
        m_error = tag == PacFrame::Tag::Failed ? QString::fromUtf8(payload)
                                               : QStringLiteral("the proxy auto-config helper answered out of turn");
        endHelper();
        return false;
    }
    if (!send(PacFrame::encode(PacFrame::Tag::Script, script)))
        return false;
    if (!awaitEvaluation(budget, &tag, &payload))
        return false;
    if (tag == PacFrame::Tag::Loaded)
        return true;
    m_error = tag == PacFrame::Tag::Failed ? QString::fromUtf8(payload)
                                           : QStringLiteral("the proxy auto-config helper answered out of turn");
    endHelper();
    return false;
}

PacRunner::Outcome PacRunner::findProxy(const QString &url, const QString &host, const DiscoveryBudget &budget)
{
    Outcome out;
    if (!m_process) {
        out.error = m_error.isEmpty() ? QStringLiteral("no script loaded") : m_error;
        return out;
    }
    const QByteArray query = PacFrame::query(url, host);
    if (query.size() > PacFrame::kMaxQueryBytes) {
        out.error = QStringLiteral("the server's name is too long to ask the script about");
        return out;
    }
    if (!send(PacFrame::encode(PacFrame::Tag::Query, query))) {
        out.error = m_error;
        return out;
    }
    PacFrame::Tag tag;
    QByteArray payload;
    if (!awaitEvaluation(budget, &tag, &payload)) {
        out.error = m_error;
        return out;
    }
    if (tag == PacFrame::Tag::Answer) {
        out.ok = true;
        out.answer = QString::fromUtf8(payload);
    } else if (tag == PacFrame::Tag::Failed) {
        out.error = QString::fromUtf8(payload);
    } else {
        out.error = QStringLiteral("the proxy auto-config helper answered out of turn");
        m_error = out.error;
        endHelper();
    }
    return out;
}

bool PacRunner::awaitEvaluation(const DiscoveryBudget &budget, PacFrame::Tag *tag, QByteArray *payload)
{
    return awaitRecord(budget, ProbeWaits::kPacEvaluationMs,
                       QStringLiteral("the proxy auto-config script ran past %1 ms").arg(ProbeWaits::kPacEvaluationMs),
                       tag, payload);
}

bool PacRunner::awaitRecord(const DiscoveryBudget &budget, int boundMs, const QString &overText, PacFrame::Tag *tag,
                            QByteArray *payload)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        switch (m_reader.status()) {
        case PacFrame::Reader::Status::Ready:
            *tag = m_reader.tag();
            *payload = m_reader.take();
            return true;
        case PacFrame::Reader::Status::Malformed:
            m_error = QStringLiteral("the proxy auto-config helper answered what cannot be read: ") + m_reader.error();
            endHelper();
            return false;
        case PacFrame::Reader::Status::NeedMore:
            break;
        }
        if (m_process->state() == QProcess::NotRunning) {
            // Whatever it wrote before it ended is read above first.
            const QByteArray rest = m_process->readAllStandardOutput();
            if (!rest.isEmpty()) {
                m_reader.feed(rest);
                continue;
            }
            const bool crashed = m_process->exitStatus() == QProcess::CrashExit;
            const int code = m_process->exitCode();
            if (!crashed && code == PacFrame::kExitOutOfMemory)
                m_error = QStringLiteral("the proxy auto-config script used more than %1 MiB of memory")
                              .arg(PacFrame::kMaxGrowthBytes / (1024 * 1024));
            else if (!crashed && code == PacFrame::kExitOutOfCpu)
                m_error = QStringLiteral("the proxy auto-config script used more than %1 s of processor time")
                              .arg(ProbeWaits::kPacHelperCpuSeconds);
            else if (!crashed && code == PacFrame::kExitTimedOut)
                m_error =
                    QStringLiteral("the proxy auto-config script ran past %1 ms").arg(ProbeWaits::kPacEvaluationMs);
            else if (!crashed && code == PacFrame::kExitBadInput)
                m_error = QStringLiteral("the proxy auto-config helper refused its input");
            else
                m_error = QStringLiteral("the proxy auto-config script crashed");
            endHelper();
            return false;
        }
        const qint64 left = qMin<qint64>(boundMs - clock.elapsed(), budget.waitMs(boundMs));
        if (left <= 0) {
            m_error = budget.spent() && clock.elapsed() < boundMs ? budget.spentText() : overText;
            endHelper();
            return false;
        }
        if (m_process->waitForReadyRead(int(qMin<qint64>(left, DiscoveryBudget::kPollMs))))
            m_reader.feed(m_process->readAllStandardOutput());
        else if (m_process->state() != QProcess::NotRunning)
            m_process->waitForFinished(0); // notices an end that came without output
    }
}
