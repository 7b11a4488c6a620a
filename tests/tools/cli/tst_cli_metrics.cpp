// vpncheckup-cli for Prometheus and as a plugin, run for real against the
// check server on loopback: Prometheus' own promtool accepts the metrics
// with no warning, the node exporter's textfile collector serves the file
// the program writes, and the plugin's exit status and time-out hold.
// 127.0.78.4 answers every port; 127.0.78.5 leaves UDP 4500 closed, so
// IPSec fails (port-unreachable) after the probe's 4 s wait.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "tests/support/TestRequirements.h"
#include "tests/support/VccsServer.h"
#include "tests/tools/cli/CliProcess.h"
#include "tests/tools/cli/ToolRun.h"

using namespace commandline_test;

namespace {

const QString kOpen = QStringLiteral("127.0.78.4");
const QString kIpsecSilent = QStringLiteral("127.0.78.5");
const QString kPromtool = QStringLiteral("/usr/bin/promtool");
const QString kNodeExporter = QStringLiteral("/usr/bin/prometheus-node-exporter");

// One GET on loopback, with the whole answer (the exporter closes after it).
QByteArray httpGet(quint16 port, const QByteArray &path, int budgetMs)
{
    // The budget applies once to connecting and once more to reading, so a call may take about
    // twice `budgetMs`. A failed connection gives an empty array, and a budget that runs out while
    // reading gives whatever has arrived; callers have to look for the blank line after the
    // headers themselves.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
    if (!socket.waitForConnected(budgetMs))
        return {};
    // HTTP/1.0 without keep-alive has the server close the connection after its answer, and that
    // close is what ends the loop below before its budget.
    socket.write("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < budgetMs) {
        // The wait is cut into slices of 250 ms so that both the clock and the connection state
        // are looked at again between them.
        if (socket.waitForReadyRead(250))
            answer += socket.readAll();
        if (socket.state() == QAbstractSocket::UnconnectedState)
            break;
    }
    // Bytes that came in together with the close may still be buffered when the loop breaks.
    return answer + socket.readAll();
}

QByteArray firstLine(const QByteArray &text)
{
    // Without a newline indexOf() gives -1 and left() then gives an empty array, so a status text
    // that lacks its line end fails the check for performance data in pluginExitStatus.
    return text.left(text.indexOf('\n'));
}

} // namespace

// The two check servers are started once and shared by all the tests, which choose between them
// only by the address they pass to args().
class TestCliMetrics : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void promtoolAccepts_data();
    void promtoolAccepts();
    void nodeExporterServesTheTextfile();
    void pluginExitStatus_data();
    void pluginExitStatus();
    void pluginTimeOut();

private:
    // Relies on initTestCase having written an INI file named after the address, such as
    // 127.0.78.5.INI. The NTP host is the same server, so no test asks a time server outside
    // loopback.
    QStringList args(const QString &server) const
    {
        return {"--all-ports", "--ntp-host", server, "--ini", m_dir.filePath(server + ".INI")};
    }
    QTemporaryDir m_dir;
    VccsServer m_open;
    VccsServer m_silent;
};

// A skip or a failure in here keeps QTest from running the other test functions, so they use both
// servers and both INI files without checking for them again.
void TestCliMetrics::initTestCase()
{
    if (!isRoot())
        VC_REQUIRE_SKIP("binds the check server to ports below 1024: needs root");
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_open.start({"--bind", kOpen}), m_open.log().constData());
    // Besides 4500 the list also leaves out NTP's port 123, which is why the CRITICAL row of
    // pluginExitStatus expects "also failed: NTP" from this server.
    QVERIFY2(m_silent.start({"--bind", kIpsecSilent, "--udp-ports", "80,1194,500"}), m_silent.log().constData());
    for (const QString &server : {kOpen, kIpsecSilent})
        QVERIFY(writeIni(m_dir.filePath(server + ".INI"),
                         {{"vservername_ip", server}, {"vservername", server}, {"ApplicationName", "Velorna"}}));
}

void TestCliMetrics::promtoolAccepts_data()
{
    QTest::addColumn<QString>("server");
    // Compared as one block, so the three samples must follow each other in this order with
    // nothing between them.
    QTest::addColumn<QByteArray>("verdicts");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("reason"); // a reason sample
    QTest::addRow("all passed") << kOpen
                                << QByteArray("vpncheckup_verdict{verdict=\"openvpn\"} 1\n"
                                              "vpncheckup_verdict{verdict=\"ipsec\"} 1\n"
                                              "vpncheckup_verdict{verdict=\"portal\"} 1\n")
                                << 0
                                << QByteArray(
                                       "vpncheckup_probe_reason{kind=\"udp\",target=\"127.0.78.4\",port=\"4500\","
                                       "via=\"direct\",reason=\"answered\"} 1\n");
    // The exit status for a failed checkup depends on the format: 1 here and with the text output,
    // but 2 with `--format nagios` against the same server.
    QTest::addRow("IPSec failed") << kIpsecSilent
                                  << QByteArray("vpncheckup_verdict{verdict=\"openvpn\"} 1\n"
                                                "vpncheckup_verdict{verdict=\"ipsec\"} 0\n"
                                                "vpncheckup_verdict{verdict=\"portal\"} 1\n")
                                  << 1
                                  << QByteArray(
                                         "vpncheckup_probe_reason{kind=\"udp\",target=\"127.0.78.5\",port=\"4500\","
                                         "via=\"direct\",reason=\"port-unreachable\"} 1\n");
}

void TestCliMetrics::promtoolAccepts()
{
    if (!QFile::exists(kPromtool))
        VC_REQUIRE_SKIP("promtool is not installed (prometheus)");
    QFETCH(QString, server);
    QFETCH(QByteArray, verdicts);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, reason);
    const CliRun run = runCli(args(server) + QStringList{"--format", "prometheus"});
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.out.contains(verdicts), run.out.constData());
    QVERIFY2(run.out.contains(reason), run.out.constData());
    // Asked of both servers: the closed UDP 4500 must not spoil the result of a TCP probe to the
    // same address.
    QVERIFY(run.out.contains(
        QStringLiteral("vpncheckup_probe_success{kind=\"tcp\",target=\"%1\",port=\"443\",via=\"direct\"} 1\n")
            .arg(server)
            .toUtf8()));

    // "check metrics" lints names, units, HELP and TYPE: any remark fails.
    const Ran lint = runTool(kPromtool, {"check", "metrics"}, 30000, run.out);
    // Any text on either stream fails the test even if promtool exits with 0. The message includes
    // the metrics that were checked, since promtool reads them from its input and there is no file
    // to look at afterwards.
    QVERIFY2(lint.code == 0 && lint.out.isEmpty() && lint.err.isEmpty(),
             (lint.out + lint.err + "\n--- for ---\n" + run.out).constData());
}

void TestCliMetrics::nodeExporterServesTheTextfile()
{
    if (!QFile::exists(kNodeExporter))
        VC_REQUIRE_SKIP("prometheus-node-exporter is not installed");
    QTemporaryDir textfiles;
    QVERIFY(textfiles.isValid());
    // The text output goes on as before; the file is written beside it.
    const CliRun run = runCli(args(kIpsecSilent) + QStringList{"--textfile", textfiles.path()});
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.contains("[FAIL] IPSec\n"));
    // The directory was empty before the run, and QDir::Hidden makes dot files count too, so a
    // temporary file left behind by the program would fail this comparison.
    QCOMPARE(QDir(textfiles.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"vpncheckup.prom"});

    // A free loopback port for the exporter: bound, released, handed over.
    quint16 port = 0;
    {
        // Port 0 lets the system choose. The inner block matters: its end destroys the listening
        // socket, and the exporter could not bind the port while that was still open.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        port = probe.serverPort();
    }
    QProcess exporter;
    // The exporter's log goes to stderr; merged, it is part of what readAll() adds to the failure
    // message below.
    exporter.setProcessChannelMode(QProcess::MergedChannels);
    // Only the textfile collector: the others read the whole machine.
    exporter.start(kNodeExporter,
                   {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port), "--collector.disable-defaults",
                    "--collector.textfile", "--collector.textfile.directory=" + textfiles.path()});
    QVERIFY(exporter.waitForStarted(5000));
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    // The exporter may be running before it listens. Until then httpGet() returns an empty array
    // and the loop tries again after 100 ms; the blank line after the headers ends it, whatever
    // the status is.
    while (clock.elapsed() < 10000 && !answer.contains("\r\n\r\n")) {
        answer = httpGet(port, "/metrics", 2000);
        if (!answer.contains("\r\n\r\n"))
            QTest::qWait(100);
    }
    ::kill(pid_t(exporter.processId()), SIGTERM);
    // The exporter is stopped before its answer is judged, because a failing QVERIFY2 leaves the
    // function at once. SIGTERM comes first, and kill() follows only if 5 s were not enough.
    if (!exporter.waitForFinished(5000)) {
        exporter.kill();
        exporter.waitForFinished(5000);
    }
    QVERIFY2(answer.startsWith("HTTP/1.0 200") || answer.startsWith("HTTP/1.1 200"),
             (answer.left(500) + exporter.readAll()).constData());
    // The exporter sorts labels by name; the values are ours.
    for (const char *expected :
         {"\nvpncheckup_verdict{verdict=\"ipsec\"} 0\n", "\nvpncheckup_verdict{verdict=\"openvpn\"} 1\n",
          "\nvpncheckup_probe_success{kind=\"udp\",port=\"4500\",target=\"127.0.78.5\",via=\"direct\"} 0\n",
          "\nvpncheckup_probe_reason{kind=\"udp\",port=\"4500\",reason=\"port-unreachable\",target=\"127.0.78.5\","
          "via=\"direct\"} 1\n",
          "\nvpncheckup_probe_success{kind=\"tcp\",port=\"443\",target=\"127.0.78.5\",via=\"direct\"} 1\n",
          "\nvpncheckup_build_info{version=\"", "\nnode_textfile_scrape_error 0\n",
          "\nvpncheckup_run_duration_seconds "})
        QVERIFY2(answer.contains(expected), (QByteArray(expected) + " in:\n" + answer).constData());
}

void TestCliMetrics::pluginExitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Plugin convention: 0 is OK, 1 WARNING, 2 CRITICAL and 3 UNKNOWN.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("first"); // how the status line starts
    // An empty value means that the run must print no performance data: pluginExitStatus then
    // expects no '|' in the whole output.
    QTest::addColumn<QByteArray>("perf");  // a piece of its performance data

    // The expected start stops before the packet time, which differs from run to run. "Velorna" is
    // the ApplicationName that initTestCase writes. Performance data reads
    // value;warn;crit;min;max, so `1;;;0;1` is a passed verdict without thresholds on a scale from
    // 0 to 1.
    QTest::addRow("OK") << args(kOpen) + QStringList{"--format", "nagios"} << 0
                        << QByteArray("VPNCHECKUP OK - OpenVPN, IPSec and Velorna passed; largest packet time ")
                        << QByteArray("'verdict_ipsec'=1;;;0;1 ");
    // A port that did not answer has no packet time; `U` is the plugin format's mark for a value
    // that could not be determined.
    QTest::addRow("CRITICAL") << args(kIpsecSilent) + QStringList{"--format", "nagios"} << 2
                              << QByteArray("VPNCHECKUP CRITICAL - IPSec failed: UDP 4500 (port-unreachable); also "
                                            "failed: NTP (port-unreachable) | ")
                              << QByteArray("'udp_4500'=U;;;0;4000 ");
    // An OpenVPN-only site: IPSec's closed UDP 4500 neither fails nor warns.
    QTest::addRow("--require openvpn while IPSec fails")
        << args(kIpsecSilent) + QStringList{"--format", "nagios", "--require", "openvpn"} << 0
        << QByteArray("VPNCHECKUP OK - OpenVPN passed; largest packet time ") << QByteArray("'verdict_ipsec'=0;;;0;1 ");
    // A leading @ turns a range round, so it alerts on values inside it. A packet time of 3 lies
    // within 0 to 60000 and meets both thresholds, and critical wins over warning: status 2,
    // although every verdict passed.
    QTest::addRow("-c range alerting inside")
        << args(kOpen) + QStringList{"--format", "nagios", "-w", "@0:60000", "-c", "@0:60000"} << 2
        << QByteArray("VPNCHECKUP CRITICAL - OpenVPN, IPSec and Velorna passed; largest packet time ")
        << QByteArray(";@0:60000;@0:60000;0;4000 ");
    // Thresholds that contradict each other end in UNKNOWN with no performance data, not in a
    // verdict on the server.
    QTest::addRow("-w beyond -c") << args(kOpen) + QStringList{"--format", "nagios", "-w", "2000", "-c", "500"} << 3
                                  << QByteArray("VPNCHECKUP UNKNOWN - --warning 2000 lies beyond --critical 500\n")
                                  << QByteArray();
    // Even a rejected command line has to put its message on stdout as a status line, since that
    // is the stream pluginExitStatus examines.
    QTest::addRow("usage error") << QStringList{"--format", "nagios", "--bogus"} << 3
                                 << QByteArray("VPNCHECKUP UNKNOWN - Unknown option 'bogus'.") << QByteArray();
    QTest::addRow("unreadable INI") << QStringList{"--format", "nagios", "--ini", "/nonexistent/x.INI"} << 3
                                    << QByteArray("VPNCHECKUP UNKNOWN - --ini: cannot read \"/nonexistent/x.INI\"\n")
                                    << QByteArray();
    QTest::addRow("no metrics directory")
        << args(kOpen) + QStringList{"--format", "nagios", "--textfile", "/nonexistent"} << 3
        << QByteArray("VPNCHECKUP UNKNOWN - --textfile: \"/nonexistent\" is not a directory\n") << QByteArray();
}

void TestCliMetrics::pluginExitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, perf);
    const CliRun run = runCli(arguments);
    QVERIFY2(run.finished, run.err.constData());
    qInfo("exit %d: %s", run.exitCode, firstLine(run.out).constData());
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.out.startsWith(first), run.out.constData());
    QVERIFY2(firstLine(run.out).contains(perf), run.out.constData());
    // The separator appears once, on the first line.
    QCOMPARE(run.out.count('|'), perf.isEmpty() ? 0 : 1);
}

void TestCliMetrics::pluginTimeOut()
{
    // The probe of the closed UDP 4500 waits 4 s; -t 2 ends the run inside
    // that wait.
    QElapsedTimer clock;
    clock.start();
    const CliRun run = runCli(args(kIpsecSilent) + QStringList{"--format", "nagios", "-t", "2"}, {}, 10000);
    // Read before any check, so that only the run itself is timed.
    const qint64 ms = clock.elapsed();
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.out.startsWith("VPNCHECKUP UNKNOWN - the checkup timed out after 2 s | 'ping'="), run.out.constData());
    // The lines so far, as long output; no verdict was reached.
    QVERIFY(run.out.contains("\n[PASS] UDP Connection to 127.0.78.5 Port 500 (IPSec). Pakettime = "));
    // The performance data gathered before the time-out is still printed, but a verdict in it
    // would be based on an unfinished checkup.
    QVERIFY(!run.out.contains("verdict_"));
    // In time for an engine that gives up at 2 s; the slack is for starting
    // the process on a busy machine, not for the program.
    QVERIFY2(ms >= 1500 && ms < 2500, qPrintable(QString::number(ms)));
}

// The guiless main sets up a QCoreApplication, enough for QProcess and the sockets, so no display
// is needed.
QTEST_GUILESS_MAIN(TestCliMetrics)
#include "tst_cli_metrics.moc"
