// Both checkups in a dual-stack network, through a router that forwards
// IPv6 or drops it:
//   client 198.18.60.1/24, 2001:db8:60::1/64; a route to the servers' IPv4
//          network and a default IPv6 route, both via the router
//   router 198.18.60.2 | 198.18.61.1, 2001:db8:60::2 | 2001:db8:61::1
//   server 198.18.61.10, 2001:db8:61::10: openvpn on TCP 443 (both families)
//          198.18.61.11, 2001:db8:61::11: openvpn on TCP 443 (IPv4; a second
//          VPN server, since each point-to-point server takes one client
//          and then restarts)
//          198.18.61.20, 2001:db8:61::20: the check server (both families)
// The hosts file names each server with both addresses. With IPv6 working
// every IPv6 line passes beside its IPv4 line; with the router dropping
// IPv6 the IPv6 lines fail as silence does and the verdicts say IPv4 only.
// The truth comes from getent ahosts and ping -6.
#include "checkup/CheckupEngine.h"
#include "checkup/probes/ComponentProbes.h"
#include "common/ProbeWaits.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/EngineRows.h"
#include "tests/support/OpenVpnServer.h"
#include "tests/support/ProbeDriver.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VcpingDnsPeer.h"
#include "tests/tools/cli/CliProcess.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

namespace {

const QString kVpnName = QStringLiteral("vpn.v6.test");
const QString kCheckName = QStringLiteral("check.v6.test");
const QString kVpn4 = QStringLiteral("198.18.61.10");
const QString kVpn6 = QStringLiteral("2001:db8:61::10");
const QString kOtherVpnName = QStringLiteral("vpn2.v6.test");
const QString kOtherVpn4 = QStringLiteral("198.18.61.11");
const QString kOtherVpn6 = QStringLiteral("2001:db8:61::11");
const QString kCheck4 = QStringLiteral("198.18.61.20");
const QString kCheck6 = QStringLiteral("2001:db8:61::20");
const char kRouterEnv[] = "VC6E2E_ROUTER";
const char kPortal[] = "Test Portal";
// Forwarded IPv6 vanishes at the router; IPv4 passes.
const char kDropIpv6[] =
    "table inet t {\n chain f {\n  type filter hook forward priority 0;\n  meta nfproto ipv6 drop\n }\n}";

// A command here, its output and exit code; -1 when it did not end.
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(8000)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

ServerSettings settings()
{
    ServerSettings s;
    s.CheckServerIp = kCheck4;
    s.CheckServerName = kCheckName;
    s.VpnServerIp = kVpn4;
    s.VpnServerName = kVpnName;
    s.PortalName = QString::fromLatin1(kPortal);
    return s;
}

// The lines of one port over both families: IPv4's, then its IPv6 twin.
QStringList portLines(const QString &protocol, int port, const QString &label, bool ipv6Passes)
{
    const QString n = QString::number(port);
    const QString pass = QStringLiteral(" (") + label + QStringLiteral("). Pakettime = N ms");
    QStringList lines{QStringLiteral("1 %1 Connection to %2 Port %3").arg(protocol, kCheck4, n) + pass};
    if (ipv6Passes)
        lines << QStringLiteral("1 %1 Connection to [%2] Port %3").arg(protocol, kCheck6, n) + pass;
    else
        lines << QStringLiteral("0 %1 Connection to [%2] Port %3").arg(protocol, kCheck6, n);
    return lines;
}

} // namespace

class TstE2eIpv6 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void fullPortCheckup_data();
    void fullPortCheckup();
    void standardCheckup_data();
    void standardCheckup();
    void commandLine_data();
    void commandLine();
    void aaaaDroppedByTheNameServer();

private:
    bool breakIpv6(bool broken);
    std::unique_ptr<TestNetwork> m_net;
};

void TstE2eIpv6::initTestCase()
{
    if (TestNetwork::insideNamespace().isEmpty())
        VC_REQUIRE_SKIP("needs root, openvpn and the check server: runs inside a test network namespace");
    m_net = std::make_unique<TestNetwork>(QStringLiteral("vc6i"));
    // The check server listens on both families before the tests begin
    // (openvpn was awaited as it started: a trial connection would use up
    // its one client).
    for (const QString &address : {kCheck4, kCheck6}) {
        QElapsedTimer waited;
        waited.start();
        bool open = false;
        while (!open && waited.elapsed() < 10000) {
            QTcpSocket socket;
            socket.connectToHost(address, 443);
            open = socket.waitForConnected(1000);
            if (!open)
                QTest::qWait(100);
        }
        QVERIFY2(open, qPrintable(address + QStringLiteral(" does not listen on TCP 443")));
    }
}

void TstE2eIpv6::cleanup()
{
    QVERIFY(breakIpv6(false));
}

bool TstE2eIpv6::breakIpv6(bool broken)
{
    if (m_net->setFirewall(qEnvironmentVariable(kRouterEnv), broken ? QString::fromLatin1(kDropIpv6) : QString()))
        return true;
    qWarning() << m_net->lastError();
    return false;
}

void TstE2eIpv6::fullPortCheckup_data()
{
    QTest::addColumn<bool>("broken");
    QTest::addColumn<bool>("fast");
    QTest::addRow("IPv6 works") << false << false;
    QTest::addRow("IPv6 works, fast") << false << true;
    QTest::addRow("IPv6 dropped on the way") << true << false;
    QTest::addRow("IPv6 dropped on the way, fast") << true << true;
}

void TstE2eIpv6::fullPortCheckup()
{
    QFETCH(bool, broken);
    QFETCH(bool, fast);
    QVERIFY(breakIpv6(broken));

    // The truth: the resolver gives both addresses, and ping -6 passes
    // exactly when the router forwards IPv6.
    QByteArray ahosts;
    QCOMPARE(run(QStringLiteral("getent"), {"ahosts", kCheckName}, &ahosts), 0);
    QVERIFY2(ahosts.contains(kCheck4.toLatin1()) && ahosts.contains(kCheck6.toLatin1()), ahosts.constData());
    QCOMPARE(run(QStringLiteral("ping"), {"-6", "-n", "-c", "1", "-W", "2", kCheck6}) == 0, !broken);

    EngineFixture f(settings());
    f.fields.fast = fast;
    f.fields.ntpHost = kCheck4; // nothing answers NTP there: a quick port-unreachable
    f.engine.armRun();
    f.engine.RunFullPortCheckup();

    const bool ok6 = !broken;
    QStringList expected{
        QStringLiteral("1 Success DNS Lookup (%1/%2)").arg(kCheckName, kCheck4),
        QStringLiteral("2 Trying to Ping ") + kCheck4,
        QStringLiteral("1 Server is reachable (%1)").arg(kCheck4),
        QStringLiteral("2 Trying to Ping [%1]").arg(kCheck6),
        QStringLiteral("%1 Server is %2reachable ([%3])").arg(ok6 ? "1" : "0", ok6 ? "" : "NOT ", kCheck6),
    };
    expected << portLines("UDP", 80, "OpenVPN", ok6) << portLines("UDP", 1194, "OpenVPN", ok6)
             << portLines("UDP", 500, "IPSec", ok6) << portLines("UDP", 4500, "IPSec", ok6)
             << portLines("TCP", 80, kPortal, ok6) << portLines("TCP", 443, kPortal, ok6)
             << portLines("TCP", 1194, kPortal, ok6);
    const QString families = ok6 ? QStringLiteral(" over IPv4 and IPv6") : QStringLiteral(" over IPv4 only");
    expected << QStringLiteral("0 NTP port 123 with %1 failed").arg(kCheck4)
             << QStringLiteral("1 You are able to establish a OpenVPN connection through the checked ports UDP(80), "
                               "UDP(1194)")
                    + families
             << QStringLiteral("1 You are able to establish a IPSec connection. For IPSec you need the ports UDP(500) "
                               "and UDP(4500)")
                    + families
             << QStringLiteral("1 You are able to establish a %1 connection through the checked ports TCP(80), "
                               "TCP(443), TCP(1194)")
                        .arg(QString::fromLatin1(kPortal))
                    + families
             << QStringLiteral("1 Network IP-Addresses on this computer 198.18.60.1, 2001:db8:60::1");
    QCOMPARE(comparableRows(f), expected);

    // The DNS line names both families; each IPv6 line says it is one, and
    // fails as silence does where the router drops it.
    QCOMPARE(f.whys.first().addresses, (QStringList{kCheck4, kCheck6}));
    for (qsizetype i = 0; i < f.rows.size(); ++i) {
        const LineOutcome &why = f.whys[i];
        if (why.kind == QLatin1String("verdict"))
            continue; // below
        const bool ipv6Line = f.rows[i].text.contains(u'[');
        QCOMPARE(why.family == QLatin1String("ipv6"), ipv6Line);
        if (ipv6Line && f.rows[i].status == ResultStatus::Failed) {
            const QString expectedReason = why.kind == QLatin1String("ping")  ? QStringLiteral("no-reply")
                                           : why.kind == QLatin1String("udp") ? QStringLiteral("no-answer")
                                                                              : QStringLiteral("timeout");
            QCOMPARE(why.reason, expectedReason);
            QCOMPARE(why.target, kCheck6);
        }
    }
    // The verdicts name the family the client will use: the resolver's
    // first where both pass (getent's first line), IPv4 where only it does.
    const QString first = QString::fromLatin1(ahosts.left(ahosts.indexOf(' ')));
    const QString used = ok6 && first == kCheck6 ? QStringLiteral("ipv6") : QStringLiteral("ipv4");
    for (qsizetype i = f.rows.size() - 4; i < f.rows.size() - 1; ++i)
        QCOMPARE(f.whys[i].family, used);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(f.summary[row].image, ResultStatus::Passed);
}

void TstE2eIpv6::standardCheckup_data()
{
    QTest::addColumn<bool>("broken");
    QTest::addRow("IPv6 works") << false;
    QTest::addRow("IPv6 dropped on the way") << true;
}

void TstE2eIpv6::standardCheckup()
{
    QFETCH(bool, broken);
    QVERIFY(breakIpv6(broken));
    ServerSettings s = settings();
    // Each row asks a server of its own.
    const QString vpnName = broken ? kOtherVpnName : kVpnName;
    const QString vpn4 = broken ? kOtherVpn4 : kVpn4;
    const QString vpn6 = broken ? kOtherVpn6 : kVpn6;
    s.VpnServerName = vpnName;
    s.VpnServerIp = vpn4;
    // Fast, so the dropped IPv6 lines wait out their time-outs together.
    EngineFixture f(s);
    f.fields.fast = true;
    f.fields.ntpHost = vpn4;
    f.engine.armRun();
    f.engine.RunStandardCheckup();

    const QString portal = QString::fromLatin1(kPortal);
    const QStringList rows = comparableRows(f);
    QVERIFY2(rows.size() > 12, qPrintable(rows.join(u'\n')));
    QCOMPARE(rows.mid(0, 5),
             (QStringList{
                 QStringLiteral("1 Success DNS Lookup (%1/%2)").arg(vpnName, vpn4),
                 QStringLiteral("2 Trying to Ping ") + vpn4,
                 QStringLiteral("1 Server is reachable (%1)").arg(vpn4),
                 QStringLiteral("2 Trying to Ping [%1]").arg(vpn6),
                 QStringLiteral("%1 Server is %2reachable ([%3])").arg(broken ? "0" : "1", broken ? "NOT " : "", vpn6),
             }));
    // Only TCP 443 has an OpenVPN server: refused at 80 and 1194 over both
    // families; 443 passes over IPv6 exactly when the router forwards it.
    QCOMPARE(rows.mid(5, 6),
             (QStringList{
                 QStringLiteral("0 TCP Connection to %1 Port 80").arg(vpn4),
                 QStringLiteral("0 TCP Connection to [%1] Port 80").arg(vpn6),
                 QStringLiteral("1 TCP Connection to %1 Port 443 (%2). Pakettime = N ms").arg(vpn4, portal),
                 broken ? QStringLiteral("0 TCP Connection to [%1] Port 443").arg(vpn6)
                        : QStringLiteral("1 TCP Connection to [%1] Port 443 (%2). Pakettime = N ms").arg(vpn6, portal),
                 QStringLiteral("0 TCP Connection to %1 Port 1194").arg(vpn4),
                 QStringLiteral("0 TCP Connection to [%1] Port 1194").arg(vpn6),
             }));
    QCOMPARE(f.whys[6].reason, broken ? QStringLiteral("timeout") : QStringLiteral("refused"));
    QCOMPARE(
        rows[12],
        QStringLiteral("1 You are able to establish a %1 connection through the checked ports TCP(443)").arg(portal)
            + (broken ? QStringLiteral(" over IPv4 only") : QStringLiteral(" over IPv4 and IPv6")));
    QCOMPARE(rows.last(),
             QStringLiteral("3 The used server %1 could change in case of redundancy. If you need local firewall "
                            "settings add the DNS instead of the IP.")
                 .arg(vpn4));
}

void TstE2eIpv6::commandLine_data()
{
    QTest::addColumn<bool>("broken");
    QTest::addRow("IPv6 works") << false;
    QTest::addRow("IPv6 dropped on the way") << true;
}

void TstE2eIpv6::commandLine()
{
    QFETCH(bool, broken);
    QVERIFY(breakIpv6(broken));
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("vpncheckup.INI"));
    QVERIFY(commandline_test::writeIni(ini, {{"vservername_ip", kCheck4},
                                             {"vservername", kCheckName},
                                             {"vovpnserverip", kVpn4},
                                             {"vovpnservername", kVpnName},
                                             {"ApplicationName", QString::fromLatin1(kPortal)}}));
    const QStringList common{"--ini", ini, "--all-ports", "--fast", "--ntp-host", kCheck4};

    // JSON: the DNS line's addresses, the IPv6 lines' family, the family
    // each verdict's client will use.
    const commandline_test::CliRun json = commandline_test::runCli(common + QStringList{"--json"}, {}, 60000);
    QVERIFY2(json.finished, json.err.constData());
    const QJsonArray lines = QJsonDocument::fromJson(json.out).object().value("lines").toArray();
    QVERIFY2(!lines.isEmpty(), json.out.constData());
    QCOMPARE(lines.first().toObject().value("addresses").toArray(), (QJsonArray{kCheck4, kCheck6}));
    int ipv6Lines = 0;
    for (const QJsonValue &value : lines) {
        const QJsonObject line = value.toObject();
        if (line.value("text").toString().contains(u'[')) {
            ++ipv6Lines;
            QCOMPARE(line.value("family").toString(), QStringLiteral("ipv6"));
        } else if (line.value("kind") == QStringLiteral("verdict")) {
            QVERIFY(line.value("family").isString());
        } else {
            QVERIFY2(!line.contains("family"), qPrintable(line.value("text").toString()));
        }
    }
    QCOMPARE(ipv6Lines, 9); // the ping's two, UDP 80, 1194, 500, 4500, TCP 80, 443, 1194

    // The plugin: OK when the family the client uses passes, and it says
    // which; the IPv6 samples stand beside the IPv4 ones.
    const commandline_test::CliRun plugin = commandline_test::runCli(common + QStringList{"--format", "nagios"}, {},
                                                                     60000);
    QVERIFY2(plugin.finished, plugin.err.constData());
    const QByteArray status = plugin.out.left(plugin.out.indexOf('\n'));
    QCOMPARE(plugin.exitCode, 0);
    QVERIFY2(status.startsWith(broken ? "VPNCHECKUP OK - OpenVPN, IPSec and Test Portal passed over IPv4;"
                                      : "VPNCHECKUP OK - OpenVPN, IPSec and Test Portal passed over IPv"),
             status.constData());
    QVERIFY2(status.contains(broken ? "'tcp_443_ipv6'=U;" : "'tcp_443_ipv6'="), status.constData());
    QVERIFY2(status.contains("'tcp_443'="), status.constData());
}

void TstE2eIpv6::aaaaDroppedByTheNameServer()
{
    // A name server that answers A and drops AAAA: the system's resolver
    // would wait its own 5000 ms; the lookup waits its bound, then the IPv4
    // answer stands alone.
    VcpingDnsPeer dns;
    QVERIFY2(dns.listen(), qPrintable(dns.errorString()));
    const QString name = QStringLiteral("dropsaaaa.v6.test");
    dns.setBehaviour(name, VcpingDnsPeer::Behaviour::DropsAaaa, QHostAddress(kCheck4));
    QElapsedTimer took;
    took.start();
    ProbeDriver w;
    QVERIFY(w.run<LookupProbe>(name));
    const qint64 elapsed = took.elapsed();
    QCOMPARE(w.last().as<LookupFacts>().address, kCheck4);
    QCOMPARE(w.last().why.addresses, QStringList{kCheck4});
    QVERIFY(w.last().as<LookupFacts>().ipv6Addresses.isEmpty());
    QVERIFY2(elapsed >= ProbeWaits::kBothFamiliesLookupMs - 50, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < ProbeWaits::kBothFamiliesLookupMs + 1500, qPrintable(QString::number(elapsed)));
}

namespace {

struct Peers
{
    std::unique_ptr<OpenVpnServer> openVpn4;
    std::unique_ptr<OpenVpnServer> openVpn6;
    std::unique_ptr<OpenVpnServer> otherOpenVpn4;
};

// The three hosts and the peers; false with the reason on stderr.
bool buildNetwork(TestNetwork &net, Peers &peers, QString *client, QString *router)
{
    const QString cli = net.addNamespace(QStringLiteral("cli"));
    const QString rtr = cli.isEmpty() ? QString() : net.addNamespace(QStringLiteral("rtr"));
    const QString srv = rtr.isEmpty() ? QString() : net.addNamespace(QStringLiteral("srv"));
    QString cliDev, rtrCliDev, rtrSrvDev, srvDev;
    const auto ip = [&net](const QString &ns, const QStringList &args) {
        return net.exec(ns, QStringList{"ip"} + args) == 0;
    };
    // Addresses usable at once, not tentative until duplicate detection ends.
    const auto add6 = [&ip](const QString &ns, const QString &device, const QString &cidr) {
        return ip(ns, {"-6", "addr", "add", cidr, "dev", device, "nodad"});
    };
    bool ok = !srv.isEmpty()
              && net.addLink(cli, QStringLiteral("198.18.60.1/24"), rtr, QStringLiteral("198.18.60.2/24"), &cliDev,
                             &rtrCliDev)
              && net.addLink(rtr, QStringLiteral("198.18.61.1/24"), srv, QStringLiteral("198.18.61.10/24"), &rtrSrvDev,
                             &srvDev)
              && ip(srv, {"addr", "add", "198.18.61.20/24", "dev", srvDev})
              && add6(cli, cliDev, QStringLiteral("2001:db8:60::1/64"))
              && add6(rtr, rtrCliDev, QStringLiteral("2001:db8:60::2/64"))
              && add6(rtr, rtrSrvDev, QStringLiteral("2001:db8:61::1/64"))
              && add6(srv, srvDev, QStringLiteral("2001:db8:61::10/64"))
              && add6(srv, srvDev, QStringLiteral("2001:db8:61::20/64"))
              && ip(srv, {"addr", "add", kOtherVpn4 + QStringLiteral("/24"), "dev", srvDev})
              && add6(srv, srvDev, kOtherVpn6 + QStringLiteral("/64"))
              && ip(cli, {"route", "add", "198.18.61.0/24", "via", "198.18.60.2"})
              && ip(cli, {"-6", "route", "add", "default", "via", "2001:db8:60::2"})
              && ip(srv, {"route", "add", "198.18.60.0/24", "via", "198.18.61.1"})
              && ip(srv, {"-6", "route", "add", "2001:db8:60::/64", "via", "2001:db8:61::1"})
              && net.setSysctl(rtr, QStringLiteral("net.ipv4.ip_forward"), QStringLiteral("1"))
              && net.setSysctl(rtr, QStringLiteral("net.ipv6.conf.all.forwarding"), QStringLiteral("1"))
              && net.setHosts(cli, QStringLiteral("127.0.0.1 localhost\n%1 %2\n%3 %2\n%4 %5\n%6 %5\n%7 %8\n%9 %8\n")
                                       .arg(kVpn4, kVpnName, kVpn6, kCheck4, kCheckName, kCheck6, kOtherVpn4,
                                            kOtherVpnName, kOtherVpn6)
                                       .toLatin1())
              // The scripted name server of aaaaDroppedByTheNameServer(); the
              // servers' names are in the hosts file.
              && net.setResolvConf(cli, "nameserver 127.0.0.1\noptions timeout:5 attempts:1\n");
    if (!ok)
        return false;
    const QString checkServer = QStringLiteral(VPNCHECKUP_BINARY_DIR "/tools/checkserver/vpncheckup-checkserver");
    if (net.start(srv, {checkServer, "--bind", kCheck4}) <= 0 || net.start(srv, {checkServer, "--bind", kCheck6}) <= 0)
        return false;
    OpenVpnServer::Options options;
    options.netns = srv;
    peers.openVpn4 = std::make_unique<OpenVpnServer>();
    peers.openVpn6 = std::make_unique<OpenVpnServer>();
    peers.otherOpenVpn4 = std::make_unique<OpenVpnServer>();
    if (!peers.openVpn4->start(kVpn4, 443, options) || !peers.openVpn6->start(kVpn6, 443, options)
        || !peers.otherOpenVpn4->start(kOtherVpn4, 443, options)) {
        QTextStream(stderr) << "openvpn: " << peers.openVpn4->lastError() << peers.openVpn6->lastError()
                            << peers.otherOpenVpn4->lastError() << '\n';
        return false;
    }
    *client = cli;
    *router = rtr;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (OpenVpnServer::available() && TestNetwork::isRoot() && TestNetwork::insideNamespace().isEmpty()) {
        TestNetwork net(QStringLiteral("vc6e"));
        Peers peers;
        QString cli;
        QString rtr;
        if (!buildNetwork(net, peers, &cli, &rtr)) {
            QTextStream(stderr) << "dual-stack test network setup failed: " << net.lastError() << '\n';
            return 1;
        }
        QProcessEnvironment env;
        env.insert(QString::fromLatin1(kRouterEnv), rtr);
        return net.runSelfInside(cli, argc, argv, env);
    }
    TstE2eIpv6 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_ipv6.moc"
