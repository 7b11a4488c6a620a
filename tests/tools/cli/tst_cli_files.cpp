// Files the real vpncheckup-cli opens in folders that others may write: the
// report it saves and the key file of a profile. A check by name followed by
// an open by name can be raced; strace holds the program inside its check
// (its look-up of that name is delayed on return) while the test swaps the
// name, so the race is won every time.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tests/support/TestRequirements.h"
#include "tests/support/VccsServer.h"
#include "tests/tools/cli/CliProcess.h"

using namespace commandline_test;

namespace {

const QString kServer = QStringLiteral("127.0.88.1"); // an address no other test binds
const QByteArray kVictim = "another program's file\n";

// The program under strace: the `when`-th look-up (statx/newfstatat) of
// `path` returns only after `delayMs`. Started in a session of its own, so
// strace and the program it traces are stopped together by that group.
class TracedCli
{
public:
    ~TracedCli()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(-pid_t(m_process.processId()), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }

    bool start(const QString &strace, const QString &path, int when, int delayMs, const QStringList &arguments)
    {
        m_process.setChildProcessModifier([] { ::setsid(); });
        // LeakSanitizer cannot run in a traced process (the sanitizer build):
        // the traced program keeps every other check.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        m_process.setProcessEnvironment(env);
        m_process.start(
            strace,
            QStringList{
                "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=statx,newfstatat", "-e",
                QStringLiteral("inject=statx,newfstatat:delay_exit=%1:when=%2").arg(qint64(delayMs) * 1000).arg(when),
                cliProgram()}
                + arguments);
        return m_process.waitForStarted(5000);
    }

    bool waitForOutput(const QByteArray &marker, int budgetMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_out.contains(marker) && clock.elapsed() < budgetMs && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(200);
            m_out += m_process.readAllStandardOutput();
        }
        return m_out.contains(marker);
    }

    // False when the program is still running after `budgetMs` (it is
    // stopped then).
    bool finish(int budgetMs)
    {
        const bool finished = m_process.waitForFinished(budgetMs);
        if (!finished) {
            ::kill(-pid_t(m_process.processId()), SIGKILL);
            m_process.waitForFinished(5000);
        }
        m_out += m_process.readAllStandardOutput();
        m_err = m_process.readAllStandardError();
        return finished;
    }

    int exitCode() const { return m_process.exitCode(); }
    QByteArray out() const { return m_out; }
    QByteArray err() const { return m_err; }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray staticKeyText()
{
    QByteArray text = "-----BEGIN OpenVPN Static key V1-----\n";
    for (int i = 0; i < 256; ++i)
        text += QByteArray::number(i, 16).rightJustified(2, '0') + (i % 16 == 15 ? "\n" : "");
    return text + "-----END OpenVPN Static key V1-----\n";
}

} // namespace

class TestCliFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void reportLinkPlantedWhileSaving();
    void keyFileSwappedForFifo();
    void reportOntoWhatIsNoFile_data();
    void reportIntoMissingFolder_data();
    void reportIntoMissingFolder();
    void reportOntoWhatIsNoFile();

private:
    QString m_strace;
    QTemporaryDir m_dir;
    VccsServer m_server;
};

void TestCliFiles::initTestCase()
{
    m_strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (m_strace.isEmpty())
        VC_REQUIRE_SKIP("strace is missing");
    if (!isRoot())
        VC_REQUIRE_SKIP("binds the check server to ports below 1024: needs root");
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_server.start({"--bind", kServer}), m_server.log().constData());
    QVERIFY(writeIni(m_dir.filePath("vccl.INI"), {{"vservername_ip", kServer},
                                                  {"vservername", kServer},
                                                  {"vovpnserverip", kServer},
                                                  {"vovpnservername", kServer},
                                                  {"ApplicationName", "Velorna"}}));
}

void TestCliFiles::cleanupTestCase()
{
    if (m_server.running())
        QVERIFY(m_server.stop());
}

// The program checks the report's name before the run and again after it,
// then saves. A link to another file planted after that last check must
// not be written through: the other file keeps its content.
void TestCliFiles::reportLinkPlantedWhileSaving()
{
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString report = out.filePath("report.rtf");
    const QString victim = out.filePath("victim.conf");
    QVERIFY(writeFile(victim, kVictim));

    TracedCli cli;
    // The second look-up is the check after the run: held for 3 s.
    QVERIFY(cli.start(m_strace, report, 2, 3000,
                      {"--all-ports", "--ntp-host", kServer, "--ini", m_dir.filePath("vccl.INI"), "--report", report}));
    QVERIFY2(cli.waitForOutput("Network IP-Addresses on this computer", 60000), cli.out().constData());
    QTest::qWait(1000); // inside the held check now
    QCOMPARE(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(report).constData()), 0);
    QVERIFY2(cli.finish(30000), cli.err().constData());

    QCOMPARE(contents(victim), kVictim);
    // The link is refused or replaced; either way nothing went through it.
    QVERIFY2(cli.exitCode() == 3 || cli.exitCode() == 0, cli.err().constData());
    if (cli.exitCode() == 3)
        QVERIFY2(cli.err().contains("symbolic link"), cli.err().constData());
}

// The profile names a key file; between the program's look at it and its
// open, a FIFO with no writer takes its place. Opening that FIFO by name
// would wait for ever: the run must still end, with the profile refused.
void TestCliFiles::keyFileSwappedForFifo()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString profile = folder.filePath("site.ovpn");
    const QString key = folder.filePath("ta.key");
    const QString fifo = folder.filePath("ta.fifo");
    QVERIFY(writeFile(profile, QStringLiteral("client\nremote %1 1194\nproto udp\ntls-auth ta.key 1\n")
                                   .arg(QStringLiteral("127.0.88.2"))
                                   .toLatin1()));
    QVERIFY(writeFile(key, staticKeyText()));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // The key is looked at right after the profile has been read: once the
    // profile is closed, the FIFO is renamed over the key.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    QVERIFY(watch >= 0);
    auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(profile).constData(), IN_CLOSE_NOWRITE) >= 0);

    TracedCli cli;
    QVERIFY(cli.start(m_strace, key, 1, 3000,
                      {"--ntp-host", kServer, "--ini", m_dir.filePath("vccl.INI"), "--ovpn", profile, "--why"}));
    QElapsedTimer clock;
    clock.start();
    bool swapped = false;
    while (!swapped && clock.elapsed() < 60000) {
        alignas(inotify_event) char buffer[4096];
        if (::read(watch, buffer, sizeof buffer) > 0) {
            QCOMPARE(::rename(QFile::encodeName(fifo).constData(), QFile::encodeName(key).constData()), 0);
            swapped = true;
        } else {
            QTest::qWait(5);
        }
    }
    QVERIFY2(swapped, "the profile was never read");
    QVERIFY2(cli.finish(40000), "the run hangs in the open of the key file");
    QVERIFY2(cli.out().contains("profile-unusable") || cli.out().contains("[PASS]"), cli.out().constData());
    if (cli.out().contains("profile-unusable"))
        QVERIFY2(cli.out().contains("is not a regular file"), cli.out().constData());
}

// A report is written over a regular file or a new name only: a FIFO, a
// device node or a folder at --report is refused before the run and stays
// what it was.
void TestCliFiles::reportOntoWhatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("a FIFO") << "fifo";
    QTest::addRow("a device node") << "device";
    QTest::addRow("a folder") << "folder";
}

void TestCliFiles::reportOntoWhatIsNoFile()
{
    QFETCH(QString, kind);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString report = out.filePath("report.rtf");
    const QByteArray name = QFile::encodeName(report);
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    else if (kind == QLatin1String("device"))
        QCOMPARE(::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)), 0); // the null device, a copy of our own
    else
        QVERIFY(QDir().mkdir(report));
    struct stat before
    {};
    QCOMPARE(::lstat(name.constData(), &before), 0);
    const CliRun run = runCli({"--ntp-host", kServer, "--ini", m_dir.filePath("vccl.INI"), "--report", report}, {},
                              10000);
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains("is not a regular file"), run.err.constData());
    QVERIFY2(!run.out.contains("DNS Lookup"), "the run started");
    struct stat after
    {};
    QCOMPARE(::lstat(name.constData(), &after), 0);
    QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    QCOMPARE(after.st_ino, before.st_ino);
}

// A folder that does not exist, or a file where the folder should be, is
// named before the run, not after it as a bare "No such file or directory".
void TestCliFiles::reportIntoMissingFolder_data()
{
    QTest::addColumn<bool>("fileInTheWay");
    QTest::addColumn<QByteArray>("why");
    QTest::addRow("no such folder") << false << QByteArray("does not exist");
    QTest::addRow("a file, not a folder") << true << QByteArray("is not a folder");
}

void TestCliFiles::reportIntoMissingFolder()
{
    QFETCH(bool, fileInTheWay);
    QFETCH(QByteArray, why);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString folder = out.filePath("not-there");
    if (fileInTheWay)
        QVERIFY(writeFile(folder, "a file"));
    const CliRun run = runCli({"--ntp-host", kServer, "--ini", m_dir.filePath("vccl.INI"), "--report",
                               folder + QStringLiteral("/r.rtf")},
                              {}, 10000);
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains(QStringLiteral("the folder \"%1\"").arg(folder).toUtf8()), run.err.constData());
    QVERIFY2(run.err.contains(why), run.err.constData());
    QVERIFY2(!run.out.contains("DNS Lookup"), "the run started");
    QCOMPARE(QFileInfo(folder).isFile(), fileInTheWay);
}

QTEST_GUILESS_MAIN(TestCliFiles)
#include "tst_cli_files.moc"
