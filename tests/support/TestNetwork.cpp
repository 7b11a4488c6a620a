/*
 * Builds throwaway networks out of kernel namespaces by running ip, nft and sysctl, and runs
 * programs inside them. A TestNetwork remembers the namespaces and background processes it made;
 * its destructor stops the processes and then deletes the namespaces. Names hold the area and the
 * pid of the process that made them, which lets a later run tell leftovers from a network in use.
 * runSelfInside() starts the current program again within a namespace and marks it through an
 * environment variable, so that it knows where it is.
 */
#include "tests/support/TestNetwork.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kNetnsRun = QStringLiteral("/run/netns");
const QString kNetnsEtc = QStringLiteral("/etc/netns");
const char kInsideVariable[] = "TESTNETWORK_INSIDE";

// Children die with the test program, even when it is killed by a time-out.
void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

QStringList inNamespace(const QString &ns, const QStringList &command)
{
    return QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns} + command;
}

} // namespace

TestNetwork::TestNetwork(const QString &area) : m_area(area)
{
    // Only an outer run as root cleans up; an inner run works in a network that belongs to its
    // parent.
    if (isRoot() && insideNamespace().isEmpty())
        removeStale();
}

TestNetwork::~TestNetwork()
{
    // stop() takes the entry out of the list, so the loop ends. Processes go first because a
    // namespace lives on, without its name, as long as one is in it.
    while (!m_processes.isEmpty())
        stop(m_processes.constLast()->objectName().toLongLong());
    for (const QString &ns : std::as_const(m_namespaces)) {
        run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("delete"), ns});
        QDir(kNetnsEtc + QLatin1Char('/') + ns).removeRecursively();
    }
}

bool TestNetwork::isRoot()
{
    return ::geteuid() == 0;
}

QString TestNetwork::insideNamespace()
{
    return qEnvironmentVariable(kInsideVariable);
}

void TestNetwork::removeStale()
{
    const QString prefix = m_area + QLatin1Char('-');
    const QStringList names = QDir(kNetnsRun).entryList(QDir::Files | QDir::System);
    for (const QString &name : names) {
        if (!name.startsWith(prefix))
            continue;
        bool ok = false;
        const qint64 pid = name.mid(prefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
        // For vce2-4711-cli the prefix vce2- is cut off and 4711 is read. Signal 0 only asks
        // whether the process exists; just ESRCH counts as gone, since EPERM means a live one. A
        // name without a positive number there is deleted too.
        if (!ok || pid <= 0 || (::kill(pid_t(pid), 0) == -1 && errno == ESRCH)) {
            run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("delete"), name});
            QDir(kNetnsEtc + QLatin1Char('/') + name).removeRecursively();
        }
    }
}

bool TestNetwork::run(const QStringList &command, const QByteArray &input, QByteArray *output, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setChildProcessModifier(dieWithParent);
    p.start(command.first(), command.mid(1));
    if (!p.waitForStarted(timeoutMs)) {
        m_lastError = command.join(QLatin1Char(' ')) + QStringLiteral(": ") + p.errorString();
        return false;
    }
    if (!input.isEmpty())
        p.write(input);
    // Gives the end of input that nft -f - reads up to.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        m_lastError = command.join(QLatin1Char(' ')) + QStringLiteral(": no end within ") + QString::number(timeoutMs)
                      + QStringLiteral(" ms");
        return false;
    }
    // The caller gets the output even when the command fails, but not after a timeout.
    const QByteArray out = p.readAll();
    if (output)
        *output = out;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_lastError = command.join(QLatin1Char(' ')) + QStringLiteral(": ") + QString::fromLocal8Bit(out).trimmed();
        return false;
    }
    return true;
}

QString TestNetwork::addNamespace(const QString &role)
{
    const QString name = m_area + QLatin1Char('-') + QString::number(::getpid()) + QLatin1Char('-') + role;
    if (!run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), name}))
        return QString();
    // Noted before lo is brought up, so the destructor deletes the namespace even if that step
    // fails. lo starts out down, and traffic between a namespace's own addresses runs over it.
    m_namespaces.append(name);
    if (!run({QStringLiteral("ip"), QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("set"),
              QStringLiteral("lo"), QStringLiteral("up")}))
        return QString();
    return name;
}

bool TestNetwork::addLink(const QString &nsA, const QString &cidrA, const QString &nsB, const QString &cidrB,
                          QString *deviceA, QString *deviceB)
{
    // Each end is created inside its namespace, so the interface names need
    // to be unique there only.
    static int counter = 0;
    const QString a = QStringLiteral("vta%1").arg(counter);
    const QString b = QStringLiteral("vtb%1").arg(counter);
    ++counter;
    if (deviceA)
        *deviceA = a;
    if (deviceB)
        *deviceB = b;
    const QString ip = QStringLiteral("ip");
    const QString n = QStringLiteral("-n");
    // The first command makes both ends at once and puts the second straight into nsB. A half-made
    // link needs no undoing, as it goes when its namespaces do.
    return run({ip, n, nsA, QStringLiteral("link"), QStringLiteral("add"), a, QStringLiteral("type"),
                QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), b, QStringLiteral("netns"),
                nsB})
           && run({ip, n, nsA, QStringLiteral("addr"), QStringLiteral("add"), cidrA, QStringLiteral("dev"), a})
           && run({ip, n, nsB, QStringLiteral("addr"), QStringLiteral("add"), cidrB, QStringLiteral("dev"), b})
           && run({ip, n, nsA, QStringLiteral("link"), QStringLiteral("set"), a, QStringLiteral("up")})
           && run({ip, n, nsB, QStringLiteral("link"), QStringLiteral("set"), b, QStringLiteral("up")});
}

bool TestNetwork::writeNetnsFile(const QString &ns, const QString &name, const QByteArray &text)
{
    const QString dir = kNetnsEtc + QLatin1Char('/') + ns;
    if (!QDir().mkpath(dir)) {
        m_lastError = QStringLiteral("cannot create ") + dir;
        return false;
    }
    // The finished file is renamed into place, so no command starts with half of it. One already
    // running keeps the old contents, which ip netns exec mounted for it.
    QSaveFile f(dir + QLatin1Char('/') + name);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        m_lastError = f.fileName() + QStringLiteral(": ") + f.errorString();
        return false;
    }
    return true;
}

bool TestNetwork::setHosts(const QString &ns, const QByteArray &text)
{
    return writeNetnsFile(ns, QStringLiteral("hosts"), text);
}

bool TestNetwork::setResolvConf(const QString &ns, const QByteArray &text)
{
    return writeNetnsFile(ns, QStringLiteral("resolv.conf"), text);
}

bool TestNetwork::setFirewall(const QString &ns, const QString &ruleset)
{
    // nft applies the script as one transaction: if a rule is refused, the flush does not happen
    // either and the old rules stay.
    const QByteArray script = "flush ruleset\n" + ruleset.toUtf8() + '\n';
    return run(inNamespace(ns, {QStringLiteral("nft"), QStringLiteral("-f"), QStringLiteral("-")}), script);
}

bool TestNetwork::setSysctl(const QString &ns, const QString &key, const QString &value)
{
    // Many net.* settings exist once for each network namespace; a key that does not would change
    // the whole host.
    return run(inNamespace(ns, {QStringLiteral("sysctl"), QStringLiteral("-q"), QStringLiteral("-w"),
                                key + QLatin1Char('=') + value}));
}

// Unlike run(), this hands the exit code back for the caller to judge, without an error text for a
// nonzero one. -1 means not started, timed out or crashed.
int TestNetwork::exec(const QString &ns, const QStringList &command, QByteArray *output, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setChildProcessModifier(dieWithParent);
    const QStringList full = inNamespace(ns, command);
    p.start(full.first(), full.mid(1));
    if (!p.waitForStarted(timeoutMs)) {
        m_lastError = p.errorString();
        return -1;
    }
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        m_lastError = command.join(QLatin1Char(' ')) + QStringLiteral(": no end within ") + QString::number(timeoutMs)
                      + QStringLiteral(" ms");
        return -1;
    }
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

qint64 TestNetwork::start(const QString &ns, const QStringList &command)
{
    // `ip netns exec` replaces itself with the command, so the pid is the
    // command's own.
    auto *p = new QProcess;
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    // The death signal stays in force when ip turns into the command. Linux ties it to the thread
    // that started the child, so a call from a short-lived thread would end the process with that
    // thread.
    p->setChildProcessModifier(dieWithParent);
    const QStringList full = inNamespace(ns, command);
    p->start(full.first(), full.mid(1));
    // This proves only that ip was launched. A command that is missing or exits at once still
    // yields a pid, so callers have to check the service itself.
    if (!p->waitForStarted(5000)) {
        m_lastError = command.join(QLatin1Char(' ')) + QStringLiteral(": ") + p->errorString();
        delete p;
        return 0;
    }
    const qint64 pid = p->processId();
    // processId() is 0 once the process has ended, so the pid is kept here for stop() to find the
    // entry by.
    p->setObjectName(QString::number(pid));
    m_processes.append(p);
    return pid;
}

void TestNetwork::stop(qint64 pid)
{
    // An unknown pid is ignored. SIGTERM gets 3 seconds before SIGKILL follows.
    for (qsizetype i = 0; i < m_processes.size(); ++i) {
        QProcess *p = m_processes.at(i);
        if (p->objectName() != QString::number(pid))
            continue;
        m_processes.removeAt(i);
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
        delete p;
        return;
    }
}

// Returns a descriptor that the caller must close, or -1. The errno of a failure stays in the
// worker thread and cannot be read by the caller.
int TestNetwork::openSocketIn(const QString &ns, int domain, int type, int protocol)
{
    // setns(2) on a network namespace moves only the calling thread: a short
    // thread enters the namespace, and the socket stays there for good.
    int fd = -1;
    const QByteArray path = (kNetnsRun + QLatin1Char('/') + ns).toLocal8Bit();
    std::thread worker([&] {
        const int nsfd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (nsfd < 0)
            return;
        if (::setns(nsfd, CLONE_NEWNET) == 0)
            fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
        ::close(nsfd);
    });
    worker.join();
    return fd;
}

int TestNetwork::runSelfInside(const QString &ns, int argc, char **argv, const QProcessEnvironment &env, int timeoutMs)
{
    QStringList command = inNamespace(ns, {QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))});
    for (int i = 1; i < argc; ++i)
        command.append(QString::fromLocal8Bit(argv[i]));
    // Later entries win: env overrides the inherited environment, and the namespace name overrides
    // both. Without that name the inner program would take itself for the outer run.
    QProcessEnvironment childEnv = QProcessEnvironment::systemEnvironment();
    childEnv.insert(env);
    childEnv.insert(QString::fromLatin1(kInsideVariable), ns);

    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.setInputChannelMode(QProcess::ForwardedInputChannel);
    p.setProcessEnvironment(childEnv);
    p.setChildProcessModifier(dieWithParent);
    p.start(command.first(), command.mid(1));
    if (!p.waitForStarted(5000)) {
        m_lastError = p.errorString();
        return 1;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(3000);
        m_lastError = QStringLiteral("inner run did not end within ") + QString::number(timeoutMs)
                      + QStringLiteral(" ms");
        return 1;
    }
    // A crash gives 1, as do a failed start and a timeout, so 1 need not come from the inner
    // program itself.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 1;
}
