// The proxy password while the real vpncheckup-cli holds it: gone from
// /proc/PID/environ, and the process not dumpable. The program runs as an
// unprivileged user, so that /proc tells its dumpable state (a non-dumpable
// process's /proc files belong to root), and its proxy never answers, so it
// is caught while it waits with the password in hand.
#include "tests/tools/cli/CliProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace commandline_test;

namespace {

const QString kServer = QStringLiteral("127.0.79.1");
const QByteArray kSecret = "vccl-envir0n-S3cret";
constexpr uid_t kNobody = 65534;

QByteArray statusField(qint64 pid, const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).simplified();
    }
    return {};
}

// What the program wrote on the terminal until `marker` showed (or the
// budget ran out, or the terminal closed).
QByteArray readUntil(int master, const QByteArray &marker, int budgetMs)
{
    QByteArray seen;
    QElapsedTimer clock;
    clock.start();
    while (!seen.contains(marker) && clock.elapsed() < budgetMs) {
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 200) > 0) {
            char buffer[256];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            seen.append(buffer, n);
        }
    }
    return seen;
}

// The command line with a proxy user and no password variable, so it asks
// on its terminal; its settings keep every probe on loopback. argv is ready
// for execv() in a child of fork().
struct PromptingRun
{
    explicit PromptingRun(const QTemporaryDir &dir)
    {
        const QString ini = dir.filePath(QStringLiteral("vccl.INI"));
        iniWritten = writeIni(ini, {{"vservername_ip", kServer},
                                    {"vservername", kServer},
                                    {"vovpnserverip", kServer},
                                    {"vovpnservername", kServer},
                                    {"ApplicationName", "Velorna"}});
        args = {cliProgram().toLocal8Bit(),
                "--ini",
                ini.toLocal8Bit(),
                "--ntp-host",
                kServer.toLatin1(),
                "--proxy",
                kServer.toLatin1() + ":3128",
                "--proxy-user",
                "alice"};
        for (const QByteArray &a : args)
            argv.push_back(const_cast<char *>(a.constData()));
        argv.push_back(nullptr);
    }
    PromptingRun(const PromptingRun &) = delete;
    PromptingRun &operator=(const PromptingRun &) = delete;

    bool iniWritten = false;
    QList<QByteArray> args;
    std::vector<char *> argv;
};

} // namespace

class TestCliSecrets : public QObject
{
    Q_OBJECT

private slots:
    void passwordFromEnvironment();
    void quitAtPasswordPromptRestoresTerminal();
    void suspendAtPasswordPromptRestoresTerminal();
};

void TestCliSecrets::passwordFromEnvironment()
{
    if (!isRoot())
        QSKIP("runs the program as another user: needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                  | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    const QString ini = dir.filePath(QStringLiteral("vccl.INI"));
    QVERIFY(writeIni(ini, {{"vservername_ip", kServer},
                           {"vservername", kServer},
                           {"vovpnserverip", kServer},
                           {"vovpnservername", kServer},
                           {"ApplicationName", "Velorna"}}));
    QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup));

    // Listening, never answering: the connection is taken by the kernel and
    // the tunnel request is never answered.
    QTcpServer proxy;
    QVERIFY(proxy.listen(QHostAddress(kServer), 0));

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VPNCHECKUP_PROXY_PASSWORD"), QString::fromLatin1(kSecret));
    env.insert(QStringLiteral("HOME"), dir.path());
    cli.setProcessEnvironment(env);
    cli.setChildProcessModifier([] {
        ::setsid();
        ::setgroups(0, nullptr);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(126);
    });
    cli.start(cliProgram(), {"--ntp-host", kServer, "--ini", ini, "--proxy",
                             QStringLiteral("%1:%2").arg(kServer).arg(proxy.serverPort()), "--proxy-user", "alice"});
    QVERIFY2(cli.waitForStarted(5000), qPrintable(cli.errorString()));
    const qint64 pid = cli.processId();
    auto stop = qScopeGuard([&cli, pid] {
        if (cli.state() != QProcess::NotRunning) {
            ::kill(pid_t(pid), SIGKILL);
            cli.waitForFinished(5000);
        }
    });

    QVERIFY2(proxy.waitForNewConnection(60000), cli.readAllStandardError().constData());
    QTcpSocket *tunnel = proxy.nextPendingConnection();
    QVERIFY(tunnel);
    QTRY_VERIFY_WITH_TIMEOUT(tunnel->bytesAvailable() > 0 || !tunnel->waitForReadyRead(100), 5000);
    QVERIFY2(tunnel->peek(64).startsWith("CONNECT "), tunnel->peek(64).constData());
    QVERIFY(cli.state() == QProcess::Running);

    QCOMPARE(statusField(pid, "Uid").split(' ').value(0), QByteArray::number(kNobody));

    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    QVERIFY(environ.open(QIODevice::ReadOnly));
    const QByteArray block = environ.readAll();
    QVERIFY(block.contains("HOME="));
    QVERIFY2(!block.contains(kSecret), "the password is still readable in /proc/PID/environ");

    // proc(5): the files of a process that is not dumpable belong to root.
    struct stat info
    {};
    QCOMPARE(::stat(qPrintable(QStringLiteral("/proc/%1/environ").arg(pid)), &info), 0);
    QVERIFY2(info.st_uid == 0, "the process holding the password is dumpable");
}

// Ctrl-\ (quit) at the password prompt ends the program as Ctrl-C does, and the
// terminal gets its echo back (as readpassphrase(3) gives it back).
void TestCliSecrets::quitAtPasswordPromptRestoresTerminal()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Everything the child needs is built before fork().
    const PromptingRun run(dir);
    QVERIFY(run.iniWritten);

    int master = -1;
    int slave = -1;
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    auto closeMaster = qScopeGuard([master] { ::close(master); });
    termios before{};
    QCOMPARE(::tcgetattr(master, &before), 0);
    QVERIFY(before.c_lflag & ECHO);

    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::close(master);
        ::unsetenv("VPNCHECKUP_PROXY_PASSWORD");
        ::execv(run.argv[0], run.argv.data());
        ::_exit(127);
    }
    ::close(slave);
    auto reap = qScopeGuard([pid] {
        if (::kill(pid, 0) == 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    });

    const QByteArray seen = readUntil(master, "Proxy password for alice: ", 10000);
    QVERIFY2(seen.contains("Proxy password for alice: "), seen.constData());
    termios asking{};
    QCOMPARE(::tcgetattr(master, &asking), 0);
    QVERIFY(!(asking.c_lflag & ECHO));

    const char quit = char(asking.c_cc[VQUIT]); // Ctrl-\ (quit) unless the terminal says otherwise
    QCOMPARE(::write(master, &quit, 1), ssize_t(1));
    int status = 0;
    bool ended = false;
    // The macro checks its condition once more at the end: reap only once.
    auto reaped = [&] { return ended || (ended = ::waitpid(pid, &status, WNOHANG) == pid); };
    QTRY_VERIFY_WITH_TIMEOUT(reaped(), 5000);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGQUIT);

    termios after{};
    QCOMPARE(::tcgetattr(master, &after), 0);
    QVERIFY2(after.c_lflag & ECHO, "the terminal was left without echo");
}

// Ctrl-Z at the password prompt: while the program is stopped the terminal
// echoes again (the shell gets it back as it was); when it continues, echo
// is off again for the rest of the password. The program runs in a job of
// its own under a session leader of this test, as under a shell: a stop
// signal to a process group without such a parent is discarded.
void TestCliSecrets::suspendAtPasswordPromptRestoresTerminal()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Everything the child needs is built before fork().
    const PromptingRun run(dir);
    QVERIFY(run.iniWritten);

    int master = -1;
    int slave = -1;
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    auto closeMaster = qScopeGuard([master] { ::close(master); });
    int pidPipe[2];
    QCOMPARE(::pipe(pidPipe), 0);

    // The session leader: gives the terminal's foreground to the job and
    // waits for it, as a shell does; reports the job's pid through the pipe.
    const pid_t leader = ::fork();
    QVERIFY(leader >= 0);
    if (leader == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::close(master);
        ::close(pidPipe[0]);
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            while (::tcgetpgrp(slave) != ::getpgrp()) {
                const timespec pause{0, 1000000};
                ::nanosleep(&pause, nullptr);
            }
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
            ::unsetenv("VPNCHECKUP_PROXY_PASSWORD");
            ::execv(run.argv[0], run.argv.data());
            ::_exit(127);
        }
        ::setpgid(job, job);
        ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(slave, job);
        [[maybe_unused]] const ssize_t n = ::write(pidPipe[1], &job, sizeof job);
        int status = 0;
        while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(slave);
    ::close(pidPipe[1]);
    pid_t job = 0;
    QCOMPARE(::read(pidPipe[0], &job, sizeof job), ssize_t(sizeof job));
    ::close(pidPipe[0]);
    auto reap = qScopeGuard([leader, job] {
        ::kill(job, SIGKILL);
        ::kill(leader, SIGKILL);
        ::waitpid(leader, nullptr, 0);
    });

    const QByteArray seen = readUntil(master, "Proxy password for alice: ", 10000);
    QVERIFY2(seen.contains("Proxy password for alice: "), seen.constData());
    termios mode{};
    QCOMPARE(::tcgetattr(master, &mode), 0);
    QVERIFY(!(mode.c_lflag & ECHO));

    auto state = [job] { return statusField(job, "State").left(1); };
    const char suspend = char(mode.c_cc[VSUSP]); // Ctrl-Z
    QCOMPARE(::write(master, &suspend, 1), ssize_t(1));
    QTRY_COMPARE_WITH_TIMEOUT(state(), QByteArray("T"), 5000);
    QCOMPARE(::tcgetattr(master, &mode), 0);
    QVERIFY2(mode.c_lflag & ECHO, "the terminal was left without echo while the program is stopped");

    QCOMPARE(::kill(job, SIGCONT), 0);
    QTRY_VERIFY_WITH_TIMEOUT(::tcgetattr(master, &mode) == 0 && !(mode.c_lflag & ECHO), 5000);
    QVERIFY(state() != "T");
}

QTEST_GUILESS_MAIN(TestCliSecrets)
#include "tst_cli_secrets.moc"
