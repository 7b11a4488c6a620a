// Ctrl-C during a probe acts as "Cancel Checkup": the probe under way fails,
// the cancel line follows, the partial result is printed and the report is
// saved, and the exit status says the run was interrupted. The probe under
// way waits for its time-out (4 s, 6 s): for the UDP echo a socket of the
// test takes the datagram and never answers (a closed port would fail the
// probe at once); the OpenVPN probe finds nobody on TCP 80. The cancel must
// end the wait long before the time-out would. Verdicts the run did not
// reach are not rated, and no metrics file is written.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "tests/support/TestRequirements.h"
#include "tests/tools/cli/CliProcess.h"

using namespace commandline_test;

namespace {
const QString kTarget = QStringLiteral("127.0.79.1");
} // namespace

class TestCliSigint : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cancelDuringProbe_data();
    void cancelDuringProbe();
    void sigtermLeavesNoVerdictsAndNoMetrics();
    void signalWhileStdoutIsStalled_data();
    void signalWhileStdoutIsStalled();

private:
    QTemporaryDir m_dir;
    QUdpSocket m_silentUdp;
};

void TestCliSigint::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // UDP port 80 needs root; without it the full checkup rows are skipped.
    if (isRoot())
        QVERIFY(m_silentUdp.bind(QHostAddress(kTarget), 80));
    QVERIFY(writeIni(m_dir.filePath("vccl.INI"), {{"vservername_ip", kTarget},
                                                  {"vservername", kTarget},
                                                  {"vovpnserverip", kTarget},
                                                  {"vovpnservername", kTarget}}));
}

void TestCliSigint::cancelDuringProbe_data()
{
    QTest::addColumn<bool>("allPorts");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("failedProbe");
    QTest::addColumn<QByteArray>("cancelTag");
    QTest::addColumn<int>("exitCode");

    // The ping has answered (or not): the first port probe is waiting.
    QTest::addRow("full checkup, SIGINT in the UDP probe")
        << true << SIGINT << QByteArray("[FAIL] UDP Connection to Port 80\n") << QByteArray("[NOTE]") << 130;
    QTest::addRow("standard checkup, SIGINT in the OpenVPN probe")
        << false << SIGINT << QByteArray("[FAIL] TCP Connection to 127.0.79.1 Port 80\n") << QByteArray("[NOTE]")
        << 130;
    QTest::addRow("full checkup, SIGTERM in the UDP probe")
        << true << SIGTERM << QByteArray("[FAIL] UDP Connection to Port 80\n") << QByteArray("[NOTE]") << 143;
}

void TestCliSigint::cancelDuringProbe()
{
    QFETCH(bool, allPorts);
    QFETCH(int, signal);
    QFETCH(QByteArray, failedProbe);
    QFETCH(QByteArray, cancelTag);
    QFETCH(int, exitCode);

    if (allPorts && !isRoot())
        VC_REQUIRE_SKIP("a silent UDP port 80 needs root");
    const QString report = m_dir.filePath(QStringLiteral("cancel-%1.rtf").arg(QTest::currentDataTag()));
    QStringList args{"--ntp-host", kTarget, "--ini", m_dir.filePath("vccl.INI"), "--report", report};
    if (allPorts)
        args.prepend("--all-ports");

    CliProcess cli;
    QVERIFY(cli.start(args));
    // The ping's outcome line comes right before the first port probe starts waiting.
    QVERIFY2(cli.waitForOutput("reachable (127.0.79.1)\n", 15000), cli.out().constData());
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    cli.signal(signal);
    const CliRun run = cli.finish(15000);
    QVERIFY2(run.finished, run.out.constData());
    // Well inside the probe's own time-out (4 s, 6 s): the cancel path ended it.
    QVERIFY2(sinceSignal.elapsed() < 3000, qPrintable(QString::number(sinceSignal.elapsed())));
    QCOMPARE(run.exitCode, exitCode);

    const qsizetype failed = run.out.indexOf(failedProbe);
    const qsizetype cancel = run.out.indexOf(cancelTag + " Checkup was canceled by the User\n");
    QVERIFY2(failed > 0 && cancel > failed, run.out.constData());
    // No verdict after a cancel: the summary names what was not rated
    // instead of failing probes that never ran.
    QVERIFY(!run.out.contains("You are"));
    QVERIFY(run.out.contains("\nResult for VPN functionality:\n"));
    QVERIFY2(run.out.endsWith(allPorts ? "functionality:\n  OpenVPN, IPSec, Velorna: not rated, the checkup was "
                                         "interrupted\n"
                                       : "functionality:\n  Velorna: not rated, the checkup was interrupted\n"),
             run.out.constData());

    QFile file(report);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(report));
    const QByteArray rtf = file.readAll();
    QVERIFY(rtf.contains("PASSED: Checkup was canceled by the User"));
    QVERIFY(rtf.contains("FAILED: " + failedProbe.mid(7).chopped(1)));
}

// A service manager's SIGTERM in the middle of a run: the JSON says which
// verdicts were not reached and fails none of them, and the metrics file of
// the last whole run stays as it was (a collector must not page on probes
// that never ran).
void TestCliSigint::sigtermLeavesNoVerdictsAndNoMetrics()
{
    if (!isRoot())
        VC_REQUIRE_SKIP("a silent UDP port 80 needs root");
    QTemporaryDir metrics;
    QVERIFY(metrics.isValid());
    const QString prom = metrics.filePath("vpncheckup.prom");
    const QByteArray previous = "vpncheckup_verdict{verdict=\"openvpn\"} 1\n";
    QFile file(prom);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(previous) == previous.size());
    file.close();
    while (m_silentUdp.hasPendingDatagrams())
        m_silentUdp.receiveDatagram();

    CliProcess cli;
    QVERIFY(cli.start({"--all-ports", "--json", "--textfile", metrics.path(), "--ntp-host", kTarget, "--ini",
                       m_dir.filePath("vccl.INI")}));
    // The echo request on UDP 80 has arrived: the run waits in that probe.
    QTRY_VERIFY_WITH_TIMEOUT(m_silentUdp.hasPendingDatagrams(), 15000);
    cli.signal(SIGTERM);
    const CliRun run = cli.finish(15000);
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 143);

    const QJsonObject o = QJsonDocument::fromJson(run.out).object();
    QVERIFY2(o["interrupted"].toBool(), run.out.constData());
    QCOMPARE(o["verdictsNotReached"].toArray(), (QJsonArray{"openvpn", "ipsec", "portal"}));
    for (const QJsonValue row : o["summary"].toArray()) {
        QVERIFY(row["status"].isNull());
        QCOMPARE(row["reached"].toBool(), false);
    }
    for (const QJsonValue line : o["lines"].toArray())
        QVERIFY(line["kind"].toString() != u"verdict");

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), previous);
    QCOMPARE(QDir(metrics.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"vpncheckup.prom"});
}

void TestCliSigint::signalWhileStdoutIsStalled_data()
{
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<int>("exitCode");
    QTest::addRow("one SIGTERM") << 1 << 143;
    QTest::addRow("SIGTERM twice") << 2 << 143;
}

// A reader that has stopped reading (a pager held, a stalled pipe): the
// program blocks in its write of the first line. A SIGTERM must still end
// it: the write is interrupted, not restarted, so the signal reaches the
// cancel path; a second one ends it at once.
void TestCliSigint::signalWhileStdoutIsStalled()
{
    QFETCH(int, signalCount);
    QFETCH(int, exitCode);
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    auto closeRead = qScopeGuard([&fds] { ::close(fds[0]); });
    // Fill the pipe so the program's first write blocks.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const QByteArray filler(4096, 'x');
    while (::write(fds[1], filler.constData(), size_t(filler.size())) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);

    QProcess cli;
    const int writeEnd = fds[1];
    cli.setChildProcessModifier([writeEnd] {
        ::setsid();
        ::dup2(writeEnd, STDOUT_FILENO);
    });
    cli.setStandardOutputFile(QProcess::nullDevice()); // replaced in the child by the stalled pipe
    cli.start(cliProgram(), {"--ntp-host", kTarget, "--ini", m_dir.filePath("vccl.INI")});
    QVERIFY(cli.waitForStarted(5000));
    ::close(fds[1]);
    const pid_t pid = pid_t(cli.processId());
    auto stop = qScopeGuard([&cli, pid] {
        if (cli.state() != QProcess::NotRunning) {
            ::kill(pid, SIGKILL);
            cli.waitForFinished(5000);
        }
    });
    // Blocked in write(2) on the pipe: the kernel's wait channel says so.
    const auto blockedInWrite = [pid] {
        QFile file(QStringLiteral("/proc/%1/wchan").arg(pid));
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("pipe_write");
    };
    QTRY_VERIFY_WITH_TIMEOUT(blockedInWrite(), 15000);

    for (int i = 0; i < signalCount && cli.state() == QProcess::Running; ++i) {
        ::kill(pid, SIGTERM);
        QTest::qWait(200);
    }
    // (waitForFinished() says false for a program that has already ended.)
    QVERIFY2(cli.state() == QProcess::NotRunning || cli.waitForFinished(10000),
             "the program stays blocked in its write after SIGTERM");
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), exitCode);
}

QTEST_GUILESS_MAIN(TestCliSigint)
#include "tst_cli_sigint.moc"
