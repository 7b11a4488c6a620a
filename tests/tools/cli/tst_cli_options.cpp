// The command line's pure parts: option parsing, the printed line format,
// the colour rule, the exit status and the JSON record.
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include "tools/cli/CheckupSettings.h"
#include "tools/cli/CliOptions.h"
#include "tools/cli/RunRecord.h"

using namespace commandline;

class TestCliOptions : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void systemProxy_data();
    void systemProxy();
    void gateway_data();
    void gateway();
    void usageErrors_data();
    void usageErrors();
    void lineFormat_data();
    void lineFormat();
    void summaryFormat();
    void colour_data();
    void colour();
    void exitStatus_data();
    void exitStatus();
    void jsonRecordLeavesNoPasswordAndNamesStatuses();
    void iniChoice();
};

void TestCliOptions::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("allPorts");
    QTest::addColumn<QString>("proxyHost");
    QTest::addColumn<QString>("proxyPort");
    QTest::addColumn<QString>("proxyUser");
    QTest::addColumn<QString>("ntpHost");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("json");

    QTest::addRow("nothing: standard checkup") << QStringList{} << false << ""
                                               << ""
                                               << ""
                                               << ""
                                               << ""
                                               << "" << false;
    QTest::addRow("all options") << QStringList{"--all-ports", "--proxy",    "proxy.lan:3128", "--proxy-user",
                                                "alice",       "--ntp-host", "127.0.0.1",      "--ini",
                                                "/etc/x.INI",  "--report",   "out.rtf",        "--json"}
                                 << true << "proxy.lan"
                                 << "3128"
                                 << "alice"
                                 << "127.0.0.1"
                                 << "/etc/x.INI"
                                 << "out.rtf" << true;
    QTest::addRow("--opt=value form") << QStringList{"--proxy=10.0.0.1:8080", "--ntp-host=ntp.lan"} << false
                                      << "10.0.0.1"
                                      << "8080"
                                      << ""
                                      << "ntp.lan"
                                      << ""
                                      << "" << false;
    QTest::addRow("IPv6 proxy in brackets") << QStringList{"--proxy", "[::1]:3128"} << false << "::1"
                                            << "3128"
                                            << ""
                                            << ""
                                            << ""
                                            << "" << false;
    QTest::addRow("leading zeros in port") << QStringList{"--proxy", "p:08080"} << false << "p"
                                           << "8080"
                                           << ""
                                           << ""
                                           << ""
                                           << "" << false;
}

void TestCliOptions::parse()
{
    QFETCH(QStringList, args);
    CliOptions o;
    QString error;
    QCOMPARE(parseArguments(QStringList{"vpncheckup-cli"} + args, &o, &error), ParseOutcome::Run);
    QFETCH(bool, allPorts);
    QFETCH(QString, proxyHost);
    QFETCH(QString, proxyPort);
    QFETCH(QString, proxyUser);
    QFETCH(QString, ntpHost);
    QFETCH(QString, ini);
    QFETCH(QString, report);
    QFETCH(bool, json);
    QCOMPARE(o.allPorts, allPorts);
    QCOMPARE(o.useProxy, !proxyHost.isEmpty());
    QCOMPARE(o.proxyHost, proxyHost);
    QCOMPARE(o.proxyPort, proxyPort);
    QCOMPARE(o.hasProxyUser, !proxyUser.isEmpty());
    QCOMPARE(o.proxyUser, proxyUser);
    QCOMPARE(o.hasNtpHost, !ntpHost.isEmpty());
    QCOMPARE(o.ntpHost, ntpHost);
    QCOMPARE(o.iniPath, ini);
    QCOMPARE(o.reportPath, report);
    QCOMPARE(o.json, json);
}

void TestCliOptions::systemProxy_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("proxyAuto");
    QTest::addColumn<QString>("pac");
    QTest::addColumn<QString>("user");
    QTest::addRow("--proxy auto") << QStringList{"--proxy", "auto"} << true << ""
                                  << "";
    QTest::addRow("--proxy=AUTO") << QStringList{"--proxy=AUTO"} << true << ""
                                  << "";
    QTest::addRow("--pac URL") << QStringList{"--pac", "http://wpad.corp.vctest/wpad.dat"} << true
                               << "http://wpad.corp.vctest/wpad.dat"
                               << "";
    QTest::addRow("--pac FILE with --proxy auto")
        << QStringList{"--proxy", "auto", "--pac", "/etc/proxy.pac"} << true << "/etc/proxy.pac"
        << "";
    QTest::addRow("a user for the proxy found") << QStringList{"--proxy", "auto", "--proxy-user", "alice"} << true << ""
                                                << "alice";
}

void TestCliOptions::systemProxy()
{
    QFETCH(QStringList, args);
    QFETCH(bool, proxyAuto);
    QFETCH(QString, pac);
    QFETCH(QString, user);
    CliOptions o;
    QString error;
    QCOMPARE(parseArguments(QStringList{"vpncheckup-cli"} + args, &o, &error), ParseOutcome::Run);
    QCOMPARE(o.proxyAuto, proxyAuto);
    // Nothing is known of the proxy until the run asks the system.
    QVERIFY(!o.useProxy);
    QVERIFY(o.proxyHost.isEmpty());
    QCOMPARE(o.pacLocation, pac);
    QCOMPARE(o.proxyUser, user);
}

void TestCliOptions::gateway_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("gateway");
    QTest::addColumn<QString>("ovpn");
    QTest::addRow("off") << QStringList{} << false << "";
    QTest::addRow("--gateway: no profile") << QStringList{"--gateway"} << true << "";
    QTest::addRow("--ovpn implies --gateway") << QStringList{"--ovpn", "site.ovpn"} << true << "site.ovpn";
    QTest::addRow("both") << QStringList{"--gateway", "--ovpn=/etc/a b.ovpn"} << true << "/etc/a b.ovpn";
}

void TestCliOptions::gateway()
{
    QFETCH(QStringList, args);
    QFETCH(bool, gateway);
    QFETCH(QString, ovpn);
    CliOptions o;
    QString error;
    QCOMPARE(parseArguments(QStringList{"vpncheckup-cli"} + args, &o, &error), ParseOutcome::Run);
    QCOMPARE(o.gateway, gateway);
    QCOMPARE(o.ovpnPath, ovpn);
}

void TestCliOptions::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason"); // a piece of the one-line reason

    QTest::addRow("unknown option") << QStringList{"--bogus"} << "bogus";
    QTest::addRow("password on the command line is no option")
        << QStringList{"--proxy-password", "x"} << "proxy-password";
    QTest::addRow("positional argument") << QStringList{"check.example.net"} << "unexpected";
    QTest::addRow("proxy without port") << QStringList{"--proxy", "proxy.lan"} << "HOST:PORT";
    QTest::addRow("proxy port zero") << QStringList{"--proxy", "p:0"} << "port number";
    QTest::addRow("proxy port too big") << QStringList{"--proxy", "p:65536"} << "port number";
    QTest::addRow("proxy port not decimal") << QStringList{"--proxy", "p:0x50"} << "port number";
    QTest::addRow("proxy port empty") << QStringList{"--proxy", "p:"} << "port number";
    QTest::addRow("proxy host empty") << QStringList{"--proxy", ":3128"} << "HOST:PORT";
    QTest::addRow("proxy host with CR LF") << QStringList{"--proxy", "p\r\nX-Evil: 1:80"} << "control";
    QTest::addRow("bare IPv6 proxy") << QStringList{"--proxy", "::1:3128"} << "IPv6";
    QTest::addRow("missing value") << QStringList{"--ntp-host"} << "ntp-host";
    QTest::addRow("user without proxy") << QStringList{"--proxy-user", "alice"} << "needs --proxy";
    QTest::addRow("user with newline") << QStringList{"--proxy", "p:1", "--proxy-user", "a\nb"} << "control";
    QTest::addRow("empty NTP host") << QStringList{"--ntp-host", ""} << "ntp-host";
    QTest::addRow("empty report name") << QStringList{"--report", ""} << "report";
    QTest::addRow("empty INI name") << QStringList{"--ini", ""} << "ini";
    QTest::addRow("empty profile name") << QStringList{"--ovpn", ""} << "ovpn";
    QTest::addRow("--pac beside a typed proxy") << QStringList{"--proxy", "p:1", "--pac", "x.pac"} << "exclude";
    QTest::addRow("empty PAC") << QStringList{"--pac", ""} << "--pac";
    QTest::addRow("PAC URL with a blank") << QStringList{"--pac", "http://w/a b.pac"} << "--pac";
}

void TestCliOptions::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    CliOptions o;
    QString error;
    QCOMPARE(parseArguments(QStringList{"vpncheckup-cli"} + args, &o, &error), ParseOutcome::UsageError);
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(!error.contains(u'\n') && !error.contains(u'\r'));
}

void TestCliOptions::lineFormat_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("colour");
    QTest::addColumn<QByteArray>("expected");

    const QString text = QStringLiteral("UDP Connection to Port 80");
    QTest::addRow("failed") << 0 << false << QByteArray("[FAIL] UDP Connection to Port 80\n");
    QTest::addRow("passed") << 1 << false << QByteArray("[PASS] UDP Connection to Port 80\n");
    QTest::addRow("in progress") << 2 << false << QByteArray("[....] UDP Connection to Port 80\n");
    QTest::addRow("notice") << 3 << false << QByteArray("[NOTE] UDP Connection to Port 80\n");
    QTest::addRow("failed, red") << 0 << true << QByteArray("\033[1;31m[FAIL]\033[0m UDP Connection to Port 80\n");
    QTest::addRow("passed, green") << 1 << true << QByteArray("\033[32m[PASS]\033[0m UDP Connection to Port 80\n");
    QTest::addRow("unknown status, no colour") << 7 << true << QByteArray("[    ] UDP Connection to Port 80\n");
}

void TestCliOptions::lineFormat()
{
    QFETCH(int, status);
    QFETCH(bool, colour);
    QFETCH(QByteArray, expected);
    QCOMPARE(plainLine(ResultStatus(status), QStringLiteral("UDP Connection to Port 80"), colour), expected);
    // Every tag has the same width, so the texts line up.
    QCOMPARE(statusTag(ResultStatus(status)).size(), 6);
}

void TestCliOptions::summaryFormat()
{
    // The standard checkup's blanked rows are left out; a non-ASCII portal
    // name comes out as UTF-8.
    const QList<SummaryRowState> standard{{"", ResultStatus::None},
                                          {"", ResultStatus::None},
                                          {QStringLiteral("Pörtal"), ResultStatus::Passed}};
    QCOMPARE(plainSummary(standard, false), QByteArray("\nResult for VPN functionality:\n  [PASS] P\xc3\xb6rtal\n"));
    const QList<SummaryRowState> full{{"OpenVPN", ResultStatus::Passed},
                                      {"IPSec", ResultStatus::Failed},
                                      {"Velorna", ResultStatus::Passed}};
    QCOMPARE(plainSummary(full, false), QByteArray("\nResult for VPN functionality:\n"
                                                   "  [PASS] OpenVPN\n  [FAIL] IPSec\n  [PASS] Velorna\n"));
}

void TestCliOptions::colour_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("noColorSet");
    QTest::addColumn<QByteArray>("noColor");
    QTest::addColumn<QByteArray>("term");
    QTest::addColumn<bool>("expected");

    QTest::addRow("terminal") << true << false << QByteArray() << QByteArray("xterm") << true;
    QTest::addRow("pipe") << false << false << QByteArray() << QByteArray("xterm") << false;
    QTest::addRow("terminal, NO_COLOR=1") << true << true << QByteArray("1") << QByteArray("xterm") << false;
    QTest::addRow("terminal, NO_COLOR=0 still means no colour")
        << true << true << QByteArray("0") << QByteArray("xterm") << false;
    QTest::addRow("terminal, NO_COLOR empty is ignored") << true << true << QByteArray() << QByteArray("xterm") << true;
    QTest::addRow("dumb terminal") << true << false << QByteArray() << QByteArray("dumb") << false;
}

void TestCliOptions::colour()
{
    QFETCH(bool, terminal);
    QFETCH(bool, noColorSet);
    QFETCH(QByteArray, noColor);
    QFETCH(QByteArray, term);
    QFETCH(bool, expected);
    QCOMPARE(colourWanted(terminal, noColor, noColorSet, term), expected);
}

void TestCliOptions::exitStatus_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<int>("expected");

    QTest::addRow("standard, portal passed") << QList<int>{-1, -1, 1} << 0;
    QTest::addRow("standard, portal failed") << QList<int>{-1, -1, 0} << 1;
    QTest::addRow("full, all passed") << QList<int>{1, 1, 1} << 0;
    QTest::addRow("full, IPSec failed") << QList<int>{1, 0, 1} << 1;
    QTest::addRow("nothing rated") << QList<int>{-1, -1, -1} << 1;
}

void TestCliOptions::exitStatus()
{
    QFETCH(QList<int>, statuses);
    QFETCH(int, expected);
    QList<SummaryRowState> rows;
    for (int s : statuses)
        rows.append({QStringLiteral("row"), ResultStatus(s)});
    QCOMPARE(verdictExitStatus(rows), expected);
}

void TestCliOptions::jsonRecordLeavesNoPasswordAndNamesStatuses()
{
    RunRecord r;
    r.settings.iniPath = QStringLiteral("/opt/vpncheckup/vpncheckup.INI");
    r.settings.servers.CheckServerIp = QStringLiteral("198.18.0.1");
    r.allPorts = true;
    r.useProxy = true;
    r.proxyHost = QStringLiteral("proxy.lan");
    r.proxyPort = QStringLiteral("3128");
    r.proxyUser = QStringLiteral("alice");
    r.ntpHost = QStringLiteral("ntp.lan");
    r.started = QDateTime(QDate(2026, 12, 15), QTime(13, 30, 16, 250), Qt::OffsetFromUTC, 3600);
    r.durationMs = 4321;
    r.lines = {{ResultStatus::InProgress, "Trying to Ping 198.18.0.1", {}},
               {ResultStatus::Failed, "UDP Connection to Port 80", {}},
               {ResultStatus::Notice, "note", {}},
               {ResultStatus::Passed, "ok", {}}};
    r.summary = {{"OpenVPN", ResultStatus::Passed}, {"IPSec", ResultStatus::Failed}, {"", ResultStatus::None}};

    const QJsonObject o = QJsonDocument::fromJson(QJsonDocument(runJson(r)).toJson()).object();
    QCOMPARE(o["checkup"].toString(), QStringLiteral("full"));
    QCOMPARE(o["start"].toString(), QStringLiteral("2026-12-15T13:30:16.250+01:00"));
    QCOMPARE(o["durationMs"].toInteger(), 4321);
    const QJsonArray lines = o["lines"].toArray();
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0]["status"].toString(), QStringLiteral("in-progress"));
    QCOMPARE(lines[1]["status"].toString(), QStringLiteral("failed"));
    QCOMPARE(lines[2]["status"].toString(), QStringLiteral("notice"));
    QCOMPARE(lines[3]["status"].toString(), QStringLiteral("passed"));
    QCOMPARE(lines[1]["text"].toString(), QStringLiteral("UDP Connection to Port 80"));
    const QJsonArray summary = o["summary"].toArray();
    QCOMPARE(summary[1]["status"].toString(), QStringLiteral("failed"));
    QVERIFY(summary[2]["status"].isNull());
    const QJsonObject proxy = o["settings"]["proxy"].toObject();
    QCOMPARE(proxy["host"].toString(), QStringLiteral("proxy.lan"));
    QCOMPARE(proxy["port"].toInt(), 3128);
    QCOMPARE(proxy["user"].toString(), QStringLiteral("alice"));
    QCOMPARE(QStringList(proxy.keys()), (QStringList{"host", "port", "user"}));
    QCOMPARE(o["settings"]["servers"]["checkServerIp"].toString(), QStringLiteral("198.18.0.1"));

    r.useProxy = false;
    const QJsonObject withoutProxy = runJson(r);
    QVERIFY(withoutProxy["settings"]["proxy"].isNull());
}

void TestCliOptions::iniChoice()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exe = dir.filePath("vpncheckup-cli");
    const QString own = dir.filePath("vpncheckup-cli.INI");
    const QString shared = dir.filePath("vpncheckup.INI");

    // Neither file: its own name, whose absence gives the built-in defaults.
    QCOMPARE(chooseIniPath(QString(), exe), own);
    QFile(shared).open(QIODevice::WriteOnly);
    QCOMPARE(chooseIniPath(QString(), exe), shared);
    QFile(own).open(QIODevice::WriteOnly);
    QCOMPARE(chooseIniPath(QString(), exe), own);
    QCOMPARE(chooseIniPath(QStringLiteral("/x/y.INI"), exe), QStringLiteral("/x/y.INI"));

    QFile ini(own);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[general]\nVSERVERNAME_IP = \"198.18.0.9\"\nApplicationName=\n");
    ini.close();
    const CheckupSettings s = CheckupSettings::read(own);
    QVERIFY(s.iniFound);
    QCOMPARE(s.servers.CheckServerIp, QStringLiteral("198.18.0.9"));
    QCOMPARE(s.servers.PortalName, QString(""));
    QCOMPARE(s.servers.VpnServerName, QStringLiteral("vpn.example.net"));
}

QTEST_GUILESS_MAIN(TestCliOptions)
#include "tst_cli_options.moc"
