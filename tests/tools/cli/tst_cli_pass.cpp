// A full port checkup that passes: the real check server on 127.0.77.1
// (ports 80, 443, 1194, 500, 4500 need root), the real program, plain and
// JSON output, the RTF report, and colour only on a terminal.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "tests/support/TestRequirements.h"
#include "tests/support/VccsServer.h"
#include "tests/tools/cli/CliProcess.h"

#include <sys/stat.h>

using namespace commandline_test;

namespace {
const QString kServer = QStringLiteral("127.0.77.1");

struct PlainRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray err;
};

// The program with stdout sent to `stdoutPath` and the given umask, as a
// shell redirection or a service with UMask= would start it.
PlainRun runWithStdout(const QStringList &arguments, const QString &stdoutPath, mode_t mask)
{
    QProcess cli;
    cli.setStandardOutputFile(stdoutPath);
    cli.setChildProcessModifier([mask] {
        ::setsid();
        ::umask(mask);
    });
    cli.start(cliProgram(), arguments);
    PlainRun run;
    if (!cli.waitForStarted(5000))
        return run;
    run.finished = cli.waitForFinished(60000);
    if (!run.finished) {
        cli.kill();
        cli.waitForFinished(5000);
    }
    run.exitCode = cli.exitCode();
    run.err = cli.readAllStandardError();
    return run;
}

mode_t modeOf(const QString &path)
{
    struct stat info
    {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}
} // namespace

class TestCliPass : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void plainOutput();
    void jsonAndReport();
    void colourOnlyOnTerminal_data();
    void colourOnlyOnTerminal();
    void outputToFullDevice_data();
    void outputToFullDevice();
    void fileModes_data();
    void fileModes();

private:
    QStringList baseArgs() const { return {"--all-ports", "--ntp-host", kServer, "--ini", m_dir.filePath("vccl.INI")}; }
    QTemporaryDir m_dir;
    VccsServer m_server;
};

void TestCliPass::initTestCase()
{
    if (!isRoot())
        VC_REQUIRE_SKIP("binds the check server to ports below 1024: needs root");
    QVERIFY(m_dir.isValid());
    // Every case runs a full checkup from the same source: the per-source
    // UDP rate limit must not fail a later case's probes.
    QVERIFY2(m_server.start({"--bind", kServer, "--udp-rate", "1000", "--udp-burst", "1000"}),
             m_server.log().constData());
    // Addresses only: nothing is left to a resolver.
    QVERIFY(writeIni(m_dir.filePath("vccl.INI"), {{"vservername_ip", kServer},
                                                  {"vservername", kServer},
                                                  {"vovpnserverip", kServer},
                                                  {"vovpnservername", kServer},
                                                  {"ApplicationName", "Velorna"}}));
}

void TestCliPass::cleanupTestCase()
{
    QVERIFY(m_server.stop());
}

void TestCliPass::plainOutput()
{
    const CliRun run = runCli(baseArgs());
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 0);
    const QList<QByteArray> lines = run.out.split('\n');
    QVERIFY2(run.out.startsWith("[PASS] Success DNS Lookup (127.0.77.1/127.0.77.1)\n"
                                "[....] Trying to Ping 127.0.77.1\n"
                                "[PASS] Server is reachable (127.0.77.1)\n"),
             run.out.constData());
    const QByteArray pass = "[PASS] ";
    for (const char *line : {"UDP Connection to 127.0.77.1 Port 80 (OpenVPN). Pakettime = ",
                             "UDP Connection to 127.0.77.1 Port 1194 (OpenVPN). Pakettime = ",
                             "UDP Connection to 127.0.77.1 Port 500 (IPSec). Pakettime = ",
                             "UDP Connection to 127.0.77.1 Port 4500 (IPSec). Pakettime = ",
                             "TCP Connection to 127.0.77.1 Port 80 (Velorna). Pakettime = ",
                             "TCP Connection to 127.0.77.1 Port 443 (Velorna). Pakettime = ",
                             "TCP Connection to 127.0.77.1 Port 1194 (Velorna). Pakettime = ",
                             "You are able to establish a IPSec connection.",
                             "You are able to establish a Velorna connection through the checked ports "
                             "TCP(80), TCP(443), TCP(1194)"})
        QVERIFY2(run.out.contains("\n" + pass + line), line);
    QVERIFY(run.out.endsWith("\nResult for VPN functionality:\n"
                             "  [PASS] OpenVPN\n  [PASS] IPSec\n  [PASS] Velorna\n"));
    // A pipe gets no escape sequences; every result line carries a tag.
    QVERIFY(!run.out.contains('\033'));
    for (const QByteArray &line : lines.mid(0, lines.indexOf(QByteArray()))) {
        static const QList<QByteArray> tags{"[PASS] ", "[FAIL] ", "[....] ", "[NOTE] "};
        QVERIFY2(std::any_of(tags.begin(), tags.end(), [&](const QByteArray &t) { return line.startsWith(t); }),
                 line.constData());
    }
}

void TestCliPass::jsonAndReport()
{
    const QString report = m_dir.filePath("report.rtf");
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const CliRun run = runCli(baseArgs() + QStringList{"--json", "--report", report});
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 0);

    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(run.out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(o["checkup"].toString(), QStringLiteral("full"));
    QCOMPARE(o["interrupted"].toBool(), false);
    QCOMPARE(o["report"].toString(), report);
    const QDateTime start = QDateTime::fromString(o["start"].toString(), Qt::ISODateWithMs);
    QVERIFY(start.isValid());
    QVERIFY(qAbs(start.toUTC().msecsTo(before)) < 5000);
    QVERIFY(o["durationMs"].toInteger() > 0); // the run itself, measured
    QVERIFY(o["durationMs"].toInteger() < 60000);

    const QJsonArray summary = o["summary"].toArray();
    QCOMPARE(summary.size(), 3);
    const QStringList captions{"OpenVPN", "IPSec", "Velorna"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(summary[i]["caption"].toString(), captions[i]);
        QCOMPARE(summary[i]["status"].toString(), QStringLiteral("passed"));
    }
    const QJsonArray lines = o["lines"].toArray();
    QCOMPARE(lines[1]["status"].toString(), QStringLiteral("in-progress"));
    QCOMPARE(lines[1]["code"].toInt(), 2);
    QCOMPARE(lines[1]["text"].toString(), QStringLiteral("Trying to Ping 127.0.77.1"));
    QStringList texts;
    for (const QJsonValue &line : lines)
        texts.append(line["text"].toString());
    QVERIFY(texts.last().startsWith("Network IP-Addresses on this computer "));

    const QJsonObject settings = o["settings"].toObject();
    QCOMPARE(settings["allPorts"].toBool(), true);
    QCOMPARE(settings["ntpHost"].toString(), kServer);
    QVERIFY(settings["proxy"].isNull());
    QCOMPARE(settings["servers"]["checkServerIp"].toString(), kServer);

    // The report: RTF with one PASSED/FAILED line per result line, in order.
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray rtf = file.readAll();
    QVERIFY(rtf.startsWith("{\\rtf1"));
    qsizetype at = rtf.indexOf("Results:");
    QVERIFY(at > 0);
    for (const QJsonValue &line : lines) {
        const QByteArray prefix = line["code"].toInt() == 0 ? "FAILED: " : "PASSED: ";
        // Dots, colons and digits need no RTF escape; cut at the first character that might.
        QByteArray text = line["text"].toString().toUtf8();
        text = text.left(text.indexOf('(') < 0 ? text.size() : text.indexOf('('));
        at = rtf.indexOf(prefix + text, at);
        QVERIFY2(at > 0, (prefix + text).constData());
    }
    QVERIFY(!rtf.contains("Proxy settings:"));
}

void TestCliPass::colourOnlyOnTerminal_data()
{
    QTest::addColumn<QString>("noColor");
    QTest::addColumn<bool>("coloured");
    QTest::addRow("terminal") << QString() << true;
    QTest::addRow("terminal, NO_COLOR=1") << QStringLiteral("1") << false;
}

void TestCliPass::colourOnlyOnTerminal()
{
    QFETCH(QString, noColor);
    QFETCH(bool, coloured);
    QMap<QString, QString> env;
    if (!noColor.isNull())
        env.insert("NO_COLOR", noColor);
    const CliRun run = runCliOnTerminal(baseArgs(), env);
    QVERIFY2(run.finished, run.out.constData());
    QCOMPARE(run.exitCode, 0);
    // A terminal turns "\n" into "\r\n".
    QVERIFY2(run.out.contains("Trying to Ping 127.0.77.1\r\n"), run.out.constData());
    QCOMPARE(run.out.contains("\033[32m[PASS]\033[0m UDP Connection to 127.0.77.1 Port 80 (OpenVPN)"), coloured);
    QCOMPARE(run.out.contains('\033'), coloured);
}

// Output that cannot be written is not a passed checkup: whoever reads it
// (a script, a monitoring engine) got nothing. The same passing run, each
// format sent to /dev/full, where every write fails with ENOSPC.
void TestCliPass::outputToFullDevice_data()
{
    QTest::addColumn<QStringList>("format");
    QTest::addRow("text") << QStringList{};
    QTest::addRow("text with reasons") << QStringList{"--why"};
    QTest::addRow("json") << QStringList{"--json"};
    QTest::addRow("metrics") << QStringList{"--format", "prometheus"};
    QTest::addRow("plugin") << QStringList{"--format", "nagios"};
    QTest::addRow("dry run") << QStringList{"--dry-run"};
    QTest::addRow("help") << QStringList{"--help"};
}

void TestCliPass::outputToFullDevice()
{
    QFETCH(QStringList, format);
    if (!QFile::exists(QStringLiteral("/dev/full")))
        VC_REQUIRE_SKIP("this system has no /dev/full");
    const PlainRun run = runWithStdout(baseArgs() + format, QStringLiteral("/dev/full"), 022);
    QVERIFY2(run.finished, run.err.constData());
    // UNKNOWN for a plugin, the command line's "not written" otherwise: 3 both.
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains("vpncheckup-cli: error: cannot write the output: No space left on device"),
             run.err.constData());
}

// The metrics file is read by the node exporter, whatever the umask of the
// job that wrote it: always 0644. The report takes 0644 narrowed by the
// umask, never more than 0644.
void TestCliPass::fileModes_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("metricsMode");
    QTest::addColumn<int>("reportMode");
    QTest::addRow("umask 000") << 0000 << 0644 << 0644;
    QTest::addRow("umask 022") << 0022 << 0644 << 0644;
    QTest::addRow("umask 077") << 0077 << 0644 << 0600;
    QTest::addRow("umask 027") << 0027 << 0644 << 0640;
}

void TestCliPass::fileModes()
{
    QFETCH(int, umask);
    QFETCH(int, metricsMode);
    QFETCH(int, reportMode);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString report = out.filePath("report.rtf");
    const PlainRun run = runWithStdout(baseArgs() + QStringList{"--textfile", out.path(), "--report", report},
                                       QStringLiteral("/dev/null"), mode_t(umask));
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::number(modeOf(out.filePath("vpncheckup.prom")), 8), QString::number(metricsMode, 8));
    QCOMPARE(QString::number(modeOf(report), 8), QString::number(reportMode, 8));
    // Only the two files: no temporary file is left beside them.
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"report.rtf", "vpncheckup.prom"}));
}

QTEST_GUILESS_MAIN(TestCliPass)
#include "tst_cli_pass.moc"
