#include "tests/tools/cli/CliProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace commandline_test {

namespace {

QProcessEnvironment environmentWith(const QMap<QString, QString> &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program must pick its platform itself, and not inherit a password.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("VPNCHECKUP_PROXY_PASSWORD"));
    env.remove(QStringLiteral("NO_COLOR"));
    env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        if (it.value().isNull())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    return env;
}

void prepare(QProcess &process, const QMap<QString, QString> &environment)
{
    process.setProcessEnvironment(environmentWith(environment));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setChildProcessModifier([] { ::setsid(); });
}

} // namespace

QString cliProgram()
{
    return QStringLiteral(VCCL_CLI);
}

bool isRoot()
{
    return ::geteuid() == 0;
}

CliRun runCli(const QStringList &arguments, const QMap<QString, QString> &environment, int budgetMs)
{
    CliProcess process;
    CliRun run;
    if (!process.start(arguments, environment))
        return run;
    return process.finish(budgetMs);
}

CliRun runCliOnTerminal(const QStringList &arguments, const QMap<QString, QString> &environment, int budgetMs,
                        const QByteArray &promptIn, const QByteArray &typed)
{
    CliRun run;
    const QProcessEnvironment env = environmentWith(environment);
    QList<QByteArray> argStore{QFile::encodeName(cliProgram())};
    for (const QString &a : arguments)
        argStore.append(a.toLocal8Bit());
    QList<QByteArray> envStore;
    for (const QString &entry : env.toStringList())
        envStore.append(entry.toLocal8Bit());
    std::vector<char *> argv, envp;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return run;
    if (pid == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    const QDeadlineTimer deadline(budgetMs);
    QByteArray prompt = promptIn;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (ready <= 0)
            break; // budget spent
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            run.out.append(buffer, n);
            if (!prompt.isEmpty() && run.out.contains(prompt)) {
                [[maybe_unused]] const ssize_t w = ::write(master, typed.constData(), size_t(typed.size()));
                prompt.clear();
            }
        } else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EIO: the child closed its side
    }
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) {
        // Give it the rest of a short grace period, then stop it by its pid.
        const QDeadlineTimer grace(2000);
        while (done == 0 && !grace.hasExpired()) {
            ::usleep(20000);
            done = ::waitpid(pid, &status, WNOHANG);
        }
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(master);
            return run;
        }
    }
    ::close(master);
    run.finished = !deadline.hasExpired() || WIFEXITED(status);
    run.signalled = WIFSIGNALED(status);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

CliProcess::~CliProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
}

bool CliProcess::start(const QStringList &arguments, const QMap<QString, QString> &environment)
{
    prepare(m_process, environment);
    m_process.start(cliProgram(), arguments);
    return m_process.waitForStarted(5000);
}

bool CliProcess::waitForOutput(const QByteArray &marker, int budgetMs)
{
    const QDeadlineTimer deadline(budgetMs);
    while (!m_out.contains(marker)) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(100, deadline.remainingTime()))));
        m_out += m_process.readAllStandardOutput();
    }
    return true;
}

void CliProcess::signal(int number)
{
    if (m_process.state() != QProcess::NotRunning)
        ::kill(pid_t(m_process.processId()), number);
}

CliRun CliProcess::finish(int budgetMs)
{
    CliRun run;
    run.finished = m_process.waitForFinished(budgetMs);
    if (!run.finished) {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
    m_out += m_process.readAllStandardOutput();
    run.out = m_out;
    run.err = m_process.readAllStandardError();
    run.signalled = m_process.exitStatus() == QProcess::CrashExit;
    run.exitCode = run.signalled ? -1 : m_process.exitCode();
    return run;
}

bool writeIni(const QString &path, const QMap<QString, QString> &keys)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text = "[GENERAL]\r\n";
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        text += it.key().toUtf8() + '=' + it.value().toUtf8() + "\r\n";
    return file.write(text) == text.size();
}

} // namespace commandline_test
