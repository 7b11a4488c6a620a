#include "tests/support/VcntpNetns.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {
const QString kEtcNetns = QStringLiteral("/etc/netns/");
}

bool vcntpIsRoot()
{
    return ::geteuid() == 0;
}

VcntpNetns::VcntpNetns(const QString &tag)
    : m_name(QStringLiteral("vcnt-%1-%2").arg(tag).arg(QCoreApplication::applicationPid()))
{
    if (!vcntpIsRoot()) {
        m_lastError = QStringLiteral("not root");
        return;
    }
    // A namespace left behind by a killed run of the same pid would make
    // "add" fail; it is ours by name, so it may go.
    run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), m_name}, nullptr, 5000);
    m_ok = run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("add"), m_name}, nullptr, 5000);
}

VcntpNetns::~VcntpNetns()
{
    if (m_ok)
        run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), m_name}, nullptr, 5000);
    QDir(kEtcNetns + m_name).removeRecursively();
}

bool VcntpNetns::ip(const QStringList &args)
{
    return run(QStringLiteral("ip"), QStringList{QStringLiteral("-n"), m_name} + args, nullptr, 5000);
}

bool VcntpNetns::exec(const QString &program, const QStringList &args, QByteArray *output, int budgetMs)
{
    return run(QStringLiteral("ip"),
               QStringList{QStringLiteral("netns"), QStringLiteral("exec"), m_name, program} + args, output, budgetMs);
}

bool VcntpNetns::writeEtcFile(const QString &file, const QByteArray &content)
{
    const QString dir = kEtcNetns + m_name;
    if (!QDir().mkpath(dir))
        return false;
    QFile out(dir + QLatin1Char('/') + file);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(content) == content.size();
}

bool VcntpNetns::run(const QString &program, const QStringList &args, QByteArray *output, int budgetMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, args);
    if (!process.waitForStarted(5000)) {
        m_lastError = program + QStringLiteral(": ") + process.errorString();
        return false;
    }
    if (!process.waitForFinished(budgetMs)) {
        process.kill();
        process.waitForFinished(2000);
        m_lastError = program + QStringLiteral(" ") + args.join(QLatin1Char(' ')) + QStringLiteral(": timed out");
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_lastError = program + QStringLiteral(" ") + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
                      + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

VcntpNetnsEntry::VcntpNetnsEntry(const QString &name)
{
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const QByteArray path = QByteArray("/var/run/netns/") + name.toLocal8Bit();
    const int target = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (m_home >= 0 && target >= 0)
        m_ok = ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
}

VcntpNetnsEntry::~VcntpNetnsEntry()
{
    if (m_ok)
        ::setns(m_home, CLONE_NEWNET);
    if (m_home >= 0)
        ::close(m_home);
}
