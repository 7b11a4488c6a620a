// Checkups that fail: the check server on 127.0.78.1 without UDP 4500 (one
// 4 s wait, IPSec fails), and a proxy that refuses the connection, with the
// proxy password given the only way there is, the environment.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "tests/support/TestRequirements.h"
#include "tests/support/VccsServer.h"
#include "tests/tools/cli/CliProcess.h"

using namespace commandline_test;

namespace {
// An address in the 127 block, which Linux treats as local without setting up an interface. It
// serves as check server, NTP host and proxy host at once. The expected texts below spell it out,
// so a change here needs the same change in them.
const QString kServer = QStringLiteral("127.0.78.1");
// Kept as bytes because it is searched for in raw output. It holds only letters, digits and
// hyphens, which neither JSON nor RTF needs to escape, so a plain byte search would find it in
// either.
const QByteArray kSecret = "vccl-S3cret-Pa55";
} // namespace

// Qt Test runs the private slots in the order declared, with initTestCase before and
// cleanupTestCase after them. The test slots share one check server and one INI file; neither is
// changed between tests, so each test can also run alone.
class TestCliFail : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void oneUdpPortSilent_data();
    void oneUdpPortSilent();
    // Runs the program twice with the same proxy settings, as text and as JSON, and searches
    // stdout, stderr and the saved report for the password.
    void proxyPasswordNeverShows();
    // Compares whole outputs instead of picking out pieces: first the text with --why and --rules,
    // then the failed lines and the firewall rules of a JSON run. Any change of wording, order or
    // column width in the program shows up here.
    void whyOfAFailedRun();

private:
    // Asks for all ports, as the standard checkup would not probe the IPSec ports. The NTP host is
    // the check server's address, where nothing answers on UDP 123, so the NTP line fails in these
    // runs as well.
    QStringList baseArgs() const { return {"--all-ports", "--ntp-host", kServer, "--ini", m_dir.filePath("vccl.INI")}; }
    // Holds the INI file and the RTF report, and removes both when the test object is destroyed.
    QTemporaryDir m_dir;
    VccsServer m_server;
};

// The server must be listening and the INI file written before the first test, since every run of
// the program reads that file and most probe that server.
void TestCliFail::initTestCase()
{
    if (!isRoot())
        VC_REQUIRE_SKIP("binds the check server to ports below 1024: needs root");
    QVERIFY(m_dir.isValid());
    // UDP 4500 is left out on purpose. With 80 and 1194 served OpenVPN passes, while IPSec needs
    // both 500 and 4500 and so fails. Adding 4500 here would turn the expected failures of this
    // class into passes.
    QVERIFY2(m_server.start({"--bind", kServer, "--udp-ports", "80,1194,500"}), m_server.log().constData());
    // The name equals the address, which is why the lookup line later shows the same text on both
    // sides of the slash. ApplicationName is what the TCP lines and the third verdict are called.
    // No VPN server is set, so the rules list falls back to the built-in one.
    QVERIFY(writeIni(m_dir.filePath("vccl.INI"),
                     {{"vservername_ip", kServer}, {"vservername", kServer}, {"ApplicationName", "Velorna"}}));
}

void TestCliFail::cleanupTestCase()
{
    QVERIFY(m_server.stop());
}

// One row per output format, so that both are held to the same outcome. The column name must match
// the QFETCH in the test.
void TestCliFail::oneUdpPortSilent_data()
{
    QTest::addColumn<bool>("json");
    QTest::addRow("plain") << false;
    QTest::addRow("json") << true;
}

void TestCliFail::oneUdpPortSilent()
{
    QFETCH(bool, json);
    const CliRun run = runCli(baseArgs() + (json ? QStringList{"--json"} : QStringList{}));
    QVERIFY2(run.finished, run.err.constData());
    // Two of the three verdicts pass, yet the exit code is 1: a partial success is not reported as
    // 0.
    QCOMPARE(run.exitCode, 1);
    if (!json) {
        // The line breaks at both ends pin the complete line: without --why a failed probe shows
        // neither a reason nor a packet time, and it lacks the "(IPSec)" that the passed line for
        // port 500 carries.
        QVERIFY2(run.out.contains("\n[FAIL] UDP Connection to 127.0.78.1 Port 4500\n"), run.out.constData());
        QVERIFY(run.out.contains("\n[PASS] UDP Connection to 127.0.78.1 Port 500 (IPSec). Pakettime = "));
        QVERIFY(run.out.contains("\n[FAIL] You are NOT able to establish a IPSec connection."));
        // endsWith also proves that nothing follows the result block, such as the firewall rules,
        // which are printed only on request.
        QVERIFY(run.out.endsWith("\nResult for VPN functionality:\n"
                                 "  [PASS] OpenVPN\n  [FAIL] IPSec\n  [PASS] Velorna\n"));
        return;
    }
    QJsonParseError error{};
    // All of stdout goes to the parser, so a stray progress or warning line around the document
    // would be a parse error. object() of a failed parse is just empty; the next check reports the
    // real cause.
    const QJsonObject o = QJsonDocument::fromJson(run.out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // The verdicts come in the order of the text output: OpenVPN, IPSec, then the portal. An index
    // past the end yields an undefined value, whose string is empty, so a short array fails the
    // comparison instead of crashing.
    const QJsonArray summary = o["summary"].toArray();
    QCOMPARE(summary[0]["status"].toString(), QStringLiteral("passed"));
    QCOMPARE(summary[1]["status"].toString(), QStringLiteral("failed"));
    QCOMPARE(summary[2]["status"].toString(), QStringLiteral("passed"));
    // The comparisons in the loop run only for the matching line. Without this flag a missing or
    // reworded line would let the test pass with nothing compared.
    bool found = false;
    for (const QJsonValue &line : o["lines"].toArray()) {
        if (line["text"].toString() == QStringLiteral("UDP Connection to 127.0.78.1 Port 4500")) {
            QCOMPARE(line["status"].toString(), QStringLiteral("failed"));
            QCOMPARE(line["code"].toInt(), 0);
            found = true;
        }
    }
    QVERIFY(found);
}

// Only the proxy probes run; they fail at once (refused). The password goes
// to the window's password field and from there into nothing we can read.
void TestCliFail::proxyPasswordNeverShows()
{
    // A port known to be closed: bound, then released.
    quint16 port = 0;
    {
        // Port 0 lets the system choose a free port. The inner scope matters: the destructor
        // closes the listener before the program starts. Were it still open, the connection would
        // be accepted and the probe would wait for a proxy reply instead of being refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(kServer), 0));
        port = probe.serverPort();
    }
    const QString report = m_dir.filePath("proxy.rtf");
    // The password is absent from the arguments, as a command line can be read in the process
    // list. The user name is passed openly and is expected back in the report and in the JSON
    // settings.
    const QStringList args = baseArgs() + QStringList{"--proxy",      QStringLiteral("%1:%2").arg(kServer).arg(port),
                                                      "--proxy-user", "alice",
                                                      "--report",     report};
    // The secret is plain ASCII, so the conversion keeps every character, and the bytes searched
    // for are the ones the program was given.
    const QMap<QString, QString> env{{"VPNCHECKUP_PROXY_PASSWORD", QString::fromLatin1(kSecret)}};

    const CliRun plain = runCli(args, env);
    QVERIFY2(plain.finished, plain.err.constData());
    QCOMPARE(plain.exitCode, 1);
    // Stops at the opening bracket, so the text inside it is left open here.
    QVERIFY2(plain.out.contains(" Port 1194 via Proxy. ("), plain.out.constData());
    // The arguments still ask for all ports, so this line's absence shows that the proxy setting
    // replaces the direct probes.
    QVERIFY(!plain.out.contains(" Port 4500"));
    QVERIFY(!plain.out.contains(kSecret) && !plain.err.contains(kSecret));

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray rtf = file.readAll();
    QVERIFY(rtf.contains("Username: alice"));
    // The label must be followed by at least ten asterisks. The next check covers the rest of the
    // report, where the password could still stand in some other place.
    QVERIFY(rtf.contains("Password: **********"));
    QVERIFY(!rtf.contains(kSecret));

    // Same arguments and environment, only the format differs. The report was read before this
    // run, so the checks above concern the text run.
    const CliRun json = runCli(args + QStringList{"--json"}, env);
    QCOMPARE(json.exitCode, 1);
    QVERIFY(!json.out.contains(kSecret) && !json.err.contains(kSecret));
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    // The settings are echoed in the document, so this is where a password would most likely slip
    // in; the user name proves that the proxy block is really there.
    QCOMPARE(o["settings"]["proxy"]["user"].toString(), QStringLiteral("alice"));
    // Index 1 is IPSec. Neither UDP 500 nor UDP 4500 passed in this run, so it cannot be anything
    // but failed.
    QCOMPARE(o["summary"][1]["status"].toString(), QStringLiteral("failed"));
}

// What varies from run to run (times, this computer's addresses) becomes a
// placeholder; everything else must stay byte for byte.
QByteArray steady(QByteArray out)
{
    QString text = QString::fromUtf8(out);
    text.replace(QRegularExpression(QStringLiteral("Pakettime = \\d+ ms")), QStringLiteral("Pakettime = {t} ms"));
    // Expects exactly one decimal: "after 0.3 ms" becomes "after {t} ms", while "after 0.34 ms"
    // stays as it is and fails the comparison. The number format is thus still tested.
    text.replace(QRegularExpression(QStringLiteral("after \\d+\\.\\d ms")), QStringLiteral("after {t} ms"));
    // Matches digits only, so the null of a verdict line, which has no time of its own, is kept
    // and compared. The result is no longer valid JSON and serves only for comparing bytes.
    text.replace(QRegularExpression(QStringLiteral("\"elapsedMs\":[0-9.]+")), QStringLiteral("\"elapsedMs\":{t}"));
    // Takes the rest of the line, however many addresses the computer has, but not the line break,
    // so the following lines stay in the comparison.
    text.replace(QRegularExpression(QStringLiteral("on this computer [^\\n]*")),
                 QStringLiteral("on this computer {a}"));
    return text.toUtf8();
}

// The failed lines of one run with --why, and the same lines in JSON: the
// closed UDP port and the NTP port each get a port unreachable back.
void TestCliFail::whyOfAFailedRun()
{
    const CliRun run = runCli(baseArgs() + QStringList{"--why", "--rules"});
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 1);
    // Adjacent literals form one string, so breaks inside a table row are only for the source.
    // Columns are as wide as their longest cell plus two spaces: "closed at the server
    // (port-unreachable)" has 39 characters, so "Needed for" starts 41 after "This run". A longer
    // state or host name moves every row. The failed NTP line gets a reason and advice but no
    // entry in the result block.
    const QByteArray expected =
        "[PASS] Success DNS Lookup (127.0.78.1/127.0.78.1)\n"
        "[....] Trying to Ping 127.0.78.1\n"
        "[PASS] Server is reachable (127.0.78.1)\n"
        "[PASS] UDP Connection to 127.0.78.1 Port 80 (OpenVPN). Pakettime = {t} ms\n"
        "[PASS] UDP Connection to 127.0.78.1 Port 1194 (OpenVPN). Pakettime = {t} ms\n"
        "[PASS] UDP Connection to 127.0.78.1 Port 500 (IPSec). Pakettime = {t} ms\n"
        "[FAIL] UDP Connection to 127.0.78.1 Port 4500\n"
        "  why: port-unreachable (ICMP port unreachable came back) after {t} ms\n"
        "  advice: UDP 4500 to 127.0.78.1 is closed: the server, or a firewall on the way, "
        "answered that the port is unreachable. Ask the customer's firewall admin to allow "
        "outgoing UDP 4500 to 127.0.78.1; if it is allowed, ask the portal's operator whether "
        "the server listens there.\n"
        "[PASS] TCP Connection to 127.0.78.1 Port 80 (Velorna). Pakettime = {t} ms\n"
        "[PASS] TCP Connection to 127.0.78.1 Port 443 (Velorna). Pakettime = {t} ms\n"
        "[PASS] TCP Connection to 127.0.78.1 Port 1194 (Velorna). Pakettime = {t} ms\n"
        "[FAIL] NTP port 123 with 127.0.78.1 failed\n"
        "  why: port-unreachable (ICMP port unreachable came back) after {t} ms\n"
        "  advice: UDP 123 to 127.0.78.1 is closed: the server, or a firewall on the way, "
        "answered that the port is unreachable. Ask the customer's firewall admin to allow "
        "outgoing UDP 123 to 127.0.78.1; if it is allowed, ask the portal's operator whether "
        "the server listens there.\n"
        "[PASS] You are able to establish a OpenVPN connection through the checked ports "
        "UDP(80), UDP(1194)\n"
        "[FAIL] You are NOT able to establish a IPSec connection. Make sure the ports UDP(500) "
        "and UDP(4500) should be OK in that checkup.\n"
        "  why: failed (UDP(4500) did not pass)\n"
        "  advice: UDP 4500 to 127.0.78.1 did not pass; both UDP 500 and UDP 4500 are needed. Follow the "
        "advice of the failed lines above; the firewall rules list what to ask for.\n"
        "[PASS] You are able to establish a Velorna connection through the checked ports "
        "TCP(80), TCP(443), TCP(1194)\n"
        "[PASS] Network IP-Addresses on this computer {a}\n"
        "\n"
        "Result for VPN functionality:\n"
        "  [PASS] OpenVPN\n"
        "  [FAIL] IPSec\n"
        "  [PASS] Velorna\n"
        // --rules: the check server's ports with this run's state, the VPN server's
        // (the built-in documentation address: not tried) and the NTP host's.
        "\n"
        "Firewall rules:\n"
        "Allow outgoing  To                            This run                                 Needed for\n"
        "TCP 443         vpn.example.net (192.0.2.20)  not tried                                the portal (OpenVPN "
        "over TCP)\n"
        "TCP 80          vpn.example.net (192.0.2.20)  not tried                                the portal (OpenVPN "
        "over TCP)\n"
        "TCP 1194        vpn.example.net (192.0.2.20)  not tried                                the portal (OpenVPN "
        "over TCP)\n"
        "UDP 1194        vpn.example.net (192.0.2.20)  not tried                                OpenVPN over UDP\n"
        "UDP 80          vpn.example.net (192.0.2.20)  not tried                                OpenVPN over UDP\n"
        "UDP 500         vpn.example.net (192.0.2.20)  not tried                                IPSec (IKEv2)\n"
        "UDP 4500        vpn.example.net (192.0.2.20)  not tried                                IPSec (IKEv2)\n"
        "ICMP echo       vpn.example.net (192.0.2.20)  not tried                                ping (not needed by "
        "the VPN)\n"
        "UDP 80          127.0.78.1                    open (answered)                          Check all ports\n"
        "UDP 1194        127.0.78.1                    open (answered)                          Check all ports\n"
        "UDP 500         127.0.78.1                    open (answered)                          Check all ports\n"
        "UDP 4500        127.0.78.1                    closed at the server (port-unreachable)  Check all ports\n"
        "TCP 80          127.0.78.1                    open (answered)                          Check all ports\n"
        "TCP 443         127.0.78.1                    open (answered)                          Check all ports\n"
        "TCP 1194        127.0.78.1                    open (answered)                          Check all ports\n"
        "ICMP echo       127.0.78.1                    open (echo-reply)                        ping (not needed by "
        "the VPN)\n"
        "UDP 123         127.0.78.1                    closed at the server (port-unreachable)  time (NTP)\n"
        "\n"
        "This run:\n"
        "  open                  an answer came back\n"
        "  blocked here          this computer's firewall refused to send\n"
        "  blocked on the way    dropped, cut or answered by something on the way\n"
        "  closed at the server  refused, or port unreachable came back\n"
        "  not tried             this run did not probe it\n";
    QCOMPARE(steady(run.out), expected);

    // Neither --why nor --rules is given: the JSON document carries reasons, advice and rules
    // without them.
    const CliRun json = runCli(baseArgs() + QStringList{"--json"});
    QCOMPARE(json.exitCode, 1);
    const QJsonArray lines = QJsonDocument::fromJson(json.out).object()["lines"].toArray();
    // Collects the failed lines in document order, one per row. QJsonObject keeps its keys sorted,
    // so the bytes do not depend on the order in which the program wrote them.
    QByteArray failed;
    for (const QJsonValue &line : lines) {
        if (line["status"].toString() == QLatin1String("failed"))
            failed += QJsonDocument(line.toObject()).toJson(QJsonDocument::Compact) + '\n';
    }
    // Three lines fail: UDP 4500, NTP and the IPSec verdict. The probes carry the system's view
    // (errno 111 is ECONNREFUSED on Linux) and the ICMP message behind it, type 3 code 3, port
    // unreachable. The verdict is derived from other lines, so its port, target, errno and time
    // are null, while its byte counts are 0.
    QCOMPARE(steady(failed),
             QByteArray("{\"advice\":\"UDP 4500 to 127.0.78.1 is closed: the server, or a firewall on the way, "
                        "answered that the port is unreachable. Ask the customer's firewall admin to allow outgoing "
                        "UDP 4500 to 127.0.78.1; if it is allowed, ask the portal's operator whether the server "
                        "listens "
                        "there.\",\"answerKind\":null,\"blocker\":\"server\",\"bytesReceived\":0,\"bytesSent\":7,"
                        "\"code\":0,\"detail\":\"ICMP port "
                        "unreachable came back\",\"elapsedMs\":{t},\"errno\":111,\"errnoName\":\"ECONNREFUSED\","
                        "\"firstBytes\":null,\"icmpCode\":3,\"icmpType\":3,\"kind\":\"udp\",\"port\":4500,"
                        "\"protocol\":\"udp\",\"reason\":\"port-unreachable\",\"status\":\"failed\",\"target\":"
                        "\"127.0.78.1\",\"text\":\"UDP Connection to 127.0.78.1 Port 4500\",\"via\":null}\n"
                        "{\"advice\":\"UDP 123 to 127.0.78.1 is closed: the server, or a firewall on the way, "
                        "answered that the port is unreachable. Ask the customer's firewall admin to allow outgoing "
                        "UDP 123 to 127.0.78.1; if it is allowed, ask the portal's operator whether the server "
                        "listens "
                        "there.\",\"answerKind\":null,\"blocker\":\"server\",\"bytesReceived\":0,\"bytesSent\":48,"
                        "\"code\":0,\"detail\":\"ICMP port "
                        "unreachable came back\",\"elapsedMs\":{t},\"errno\":111,\"errnoName\":\"ECONNREFUSED\","
                        "\"firstBytes\":null,\"icmpCode\":3,\"icmpType\":3,\"kind\":\"ntp\",\"port\":123,"
                        "\"protocol\":\"udp\",\"reason\":\"port-unreachable\",\"status\":\"failed\",\"target\":"
                        "\"127.0.78.1\",\"text\":\"NTP port 123 with 127.0.78.1 failed\",\"via\":null}\n"
                        "{\"advice\":\"UDP 4500 to 127.0.78.1 did not pass; both UDP 500 and UDP 4500 are needed. "
                        "Follow the advice of the failed lines above; the firewall rules list what to ask for.\","
                        "\"answerKind\":null,\"blocker\":null,"
                        "\"bytesReceived\":0,\"bytesSent\":0,\"code\":0,\"detail\":\"UDP(4500) "
                        "did not pass\",\"elapsedMs\":null,\"errno\":null,\"errnoName\":null,\"firstBytes\":null,"
                        "\"icmpCode\":null,\"icmpType\":null,\"kind\":\"verdict\",\"port\":null,\"protocol\":null,"
                        "\"reason\":\"failed\",\"status\":\"failed\",\"target\":null,\"text\":\"You are NOT able to "
                        "establish a IPSec connection. Make sure the ports UDP(500) and UDP(4500) should be OK in that "
                        "checkup.\",\"via\":null}\n"));

    // The same firewall rules as --rules, as the document's "rules".
    const QJsonArray rules = QJsonDocument::fromJson(json.out).object()["rules"].toArray();
    // Eight rules for the VPN server (three TCP, four UDP, ping) and nine for the check server's
    // address (four UDP, three TCP, ping, NTP), the same 17 rows as in the table above.
    QCOMPARE(rules.size(), 17);
    QByteArray checkServer;
    for (const QJsonValue &rule : rules) {
        // Selecting by address also takes in the NTP rule, as the NTP host is the same machine.
        // The VPN server's rules are only counted here; their contents are compared in the text
        // table.
        if (rule["address"].toString() == kServer)
            checkServer += QJsonDocument(rule.toObject()).toJson(QJsonDocument::Compact) + '\n';
    }
    // The state is an identifier here, "closed-at-the-server", where the table prints words with
    // spaces, and the reason has a field of its own. Ping has no port, so its port is null rather
    // than 0.
    QCOMPARE(checkServer,
             QByteArray("{\"address\":\"127.0.78.1\",\"host\":null,\"port\":80,\"protocol\":\"udp\",\"purpose\":"
                        "\"Check all ports\",\"reason\":\"answered\",\"state\":\"open\"}\n"
                        "{\"address\":\"127.0.78.1\",\"host\":null,\"port\":1194,\"protocol\":\"udp\",\"purpose\":"
                        "\"Check all ports\",\"reason\":\"answered\",\"state\":\"open\"}\n"
                        "{\"address\":\"127.0.78.1\",\"host\":null,\"port\":500,\"protocol\":\"udp\",\"purpose\":"
                        "\"Check all ports\",\"reason\":\"answered\",\"state\":\"open\"}\n"
                        "{\"address\":\"127.0.78.1\",\"host\":null,\"port\":4500,\"protocol\":\"udp\",\"purpose\":"
                        "\"Check all ports\",\"reason\":\"port-unreachable\",\"state\":\"closed-at-the-server\"}\n"
                        "{\"address\":\"127.0.78.1\",\"host\":null,\"port\":80,\"protocol\":\"tcp\",\"purpose\":"
                        "\"Check all ports\",\"reason\":\"answered\",\"state\":\"open\"}\n"
                        "{\"address\":\"127.0.78.1\",\"host\":null,\"port\":443,\"protocol\":\"tcp\",\"purpose\":"
                        "\"Check all ports\",\"reason\":\"answered\",\"state\":\"open\"}\n"
                        "{\"address\":\"127.0.78.1\",\"host\":null,\"port\":1194,\"protocol\":\"tcp\",\"purpose\":"
                        "\"Check all ports\",\"reason\":\"answered\",\"state\":\"open\"}\n"
                        "{\"address\":\"127.0.78.1\",\"host\":null,\"port\":null,\"protocol\":\"icmp\",\"purpose\":"
                        "\"ping (not needed by the VPN)\",\"reason\":\"echo-reply\",\"state\":\"open\"}\n"
                        "{\"address\":\"127.0.78.1\",\"host\":null,\"port\":123,\"protocol\":\"udp\",\"purpose\":"
                        "\"time (NTP)\",\"reason\":\"port-unreachable\",\"state\":\"closed-at-the-server\"}\n"));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCliFail)
#include "tst_cli_fail.moc"
