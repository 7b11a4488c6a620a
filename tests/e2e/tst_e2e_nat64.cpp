// Both checkups from an IPv6-only client behind NAT64 and DNS64 (the
// network of tests/support/Nat64Network.h), against an IPv4-only server:
// openvpn on TCP 443 of server.example (198.18.46.2) and chronyd on its UDP
// 123, the check server on a second address (198.18.46.3), the full
// checkup's configured one. The IPv4 lines fail at once for want of a route
// and say so; a notice names the NAT64 prefix; the IPv6 lines go to the
// synthesized address and pass through the translator, so the verdicts pass
// over IPv6 only; the NTP query goes the same way, as the computer's own
// time service would. Fast and sequential runs give the same lines. The
// truth comes from getent ahosts. With the gateway's probes on, openvpn over
// UDP on the server answers the gateway's IPv6 twins through the
// translator; no IKEv2 responder runs there (the check server holds UDP 500
// and 4500 of its other address), so IKEv2's twins hear the port
// unreachable the translator carries back.
#include "checkup/CheckupEngine.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/EngineRows.h"
#include "tests/support/Nat64Network.h"
#include "tests/support/OpenVpnServer.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>

namespace {

const QString kName = QStringLiteral("server.example");
const QString kServer4 = QStringLiteral("198.18.46.2");
// 198.18.46.2 in the network's prefix (RFC 6052 2.2, a /64: the "u" octet
// skipped).
const QString kServer6 = QStringLiteral("2001:db8:46:64:c6:122e:200:0");
const QString kCheck4 = QStringLiteral("198.18.46.3");
const QString kCheck6 = QStringLiteral("2001:db8:46:64:c6:122e:300:0");
const char kPortal[] = "Test Portal";
const char kServerEnv[] = "VC6N_SERVER";

ServerSettings settings()
{
    ServerSettings s;
    s.CheckServerIp = kCheck4;
    s.CheckServerName = kName;
    s.VpnServerIp = kServer4;
    s.VpnServerName = kName;
    s.PortalName = QString::fromLatin1(kPortal);
    return s;
}

// An IPv4 line that fails for want of a route, and its IPv6 twin passing.
QStringList twinLines(const QString &protocol, int port, const QString &label, const QString &ipv4, const QString &ipv6,
                      bool ipv4Named = true)
{
    const QString n = QString::number(port);
    return {QStringLiteral("0 %1 Connection to %2Port %3").arg(protocol, ipv4Named ? ipv4 + u' ' : QString(), n),
            QStringLiteral("1 %1 Connection to [%2] Port %3 (%4). Pakettime = N ms").arg(protocol, ipv6, n, label)};
}

// The lookup of server.example, the notice and the pings of the probed
// address: its IPv4 ping cannot leave, its twin's passes.
QStringList openingLines(const QString &ipv4, const QString &ipv6)
{
    return {
        QStringLiteral("1 Success DNS Lookup (%1/%2)").arg(kName, kServer4),
        QStringLiteral("3 this network reaches IPv4 servers through NAT64 (prefix %1)")
            .arg(QString::fromLatin1(netio::kNat64Prefix)),
        QStringLiteral("2 Trying to Ping ") + ipv4,
        QStringLiteral("0 Server is NOT reachable (%1)").arg(ipv4),
        QStringLiteral("2 Trying to Ping [%1]").arg(ipv6),
        QStringLiteral("1 Server is reachable ([%1])").arg(ipv6),
    };
}

// The rows with the NTP line's time left out.
QStringList rowsWithoutTime(const EngineFixture &f)
{
    static const QRegularExpression time(QStringLiteral("^(1 NTP port 123 with \\S+ : ).+$"));
    QStringList rows = comparableRows(f);
    for (QString &row : rows)
        row.replace(time, QStringLiteral("\\1T"));
    return rows;
}

// chronyd on the IPv4-only server, serving its own clock (-x keeps it off
// the system's); up once its UDP socket is bound.
bool startChrony(TestNetwork &net, const QString &srv, const QString &dir)
{
    const QString conf = dir + QStringLiteral("/chrony.conf");
    QFile file(conf);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QStringLiteral("port 123\nbindaddress %1\nlocal stratum 8\nallow 198.18.0.0/15\ncmdport 0\n"
                                     "pidfile %2/chronyd.pid\n")
                          .arg(kServer4, dir)
                          .toUtf8())
               < 0)
        return false;
    file.close();
    if (net.start(srv, {"/usr/sbin/chronyd", "-f", conf, "-d", "-x", "-u", "root"}) <= 0)
        return false;
    for (int i = 0; i < 100; ++i) {
        QByteArray sockets;
        if (net.exec(srv, {"ss", "-Hnlu", "sport", "=", "123"}, &sockets) == 0 && sockets.contains(kServer4.toLatin1()))
            return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace

class TstE2eNat64 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fullPortCheckup_data();
    void fullPortCheckup();
    void standardCheckup();
    void gatewayThroughNat64_data();
    void gatewayThroughNat64();
};

void TstE2eNat64::initTestCase()
{
    if (TestNetwork::insideNamespace().isEmpty())
        VC_REQUIRE_SKIP("needs root, unbound, tayga, openvpn and chrony: runs inside a test network namespace");
    // The DNS64 comes up in its own time: the first synthesized answer is
    // awaited here; it is the address the IPv6 lines must go to.
    QByteArray ahosts;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&ahosts] {
            QProcess getent;
            getent.start(QStringLiteral("getent"), {QStringLiteral("ahosts"), kName});
            getent.waitForFinished(4000);
            ahosts = getent.readAllStandardOutput();
            return ahosts.contains(kServer6.toLatin1());
        }(),
        10000);
}

void TstE2eNat64::fullPortCheckup_data()
{
    QTest::addColumn<bool>("fast");
    QTest::addRow("one after another") << false;
    QTest::addRow("all at once") << true;
}

void TstE2eNat64::fullPortCheckup()
{
    QFETCH(bool, fast);
    EngineFixture f(settings());
    f.fields.fast = fast;
    f.fields.ntpHost = kServer4;
    f.engine.armRun();
    f.engine.RunFullPortCheckup();

    const QString portal = QString::fromLatin1(kPortal);
    QStringList expected = openingLines(kCheck4, kCheck6);
    // The configured address is probed, at its synthesized twin.
    expected << twinLines("UDP", 80, "OpenVPN", kCheck4, kCheck6, false)
             << twinLines("UDP", 1194, "OpenVPN", kCheck4, kCheck6) << twinLines("UDP", 500, "IPSec", kCheck4, kCheck6)
             << twinLines("UDP", 4500, "IPSec", kCheck4, kCheck6) << twinLines("TCP", 80, portal, kCheck4, kCheck6)
             << twinLines("TCP", 443, portal, kCheck4, kCheck6) << twinLines("TCP", 1194, portal, kCheck4, kCheck6)
             << QStringLiteral("1 NTP port 123 with %1 : T").arg(kServer4)
             << QStringLiteral("1 You are able to establish a OpenVPN connection through the checked ports UDP(80), "
                               "UDP(1194) over IPv6 only")
             << QStringLiteral("1 You are able to establish a IPSec connection. For IPSec you need the ports UDP(500) "
                               "and UDP(4500) over IPv6 only")
             << QStringLiteral("1 You are able to establish a %1 connection through the checked ports TCP(80), "
                               "TCP(443), TCP(1194) over IPv6 only")
                    .arg(portal)
             << QStringLiteral("1 Network IP-Addresses on this computer 2001:db8:46::1");
    QCOMPARE(rowsWithoutTime(f), expected);

    QCOMPARE(f.whys.first().addresses, (QStringList{kServer4, kServer6}));
    for (qsizetype i = 0; i < f.rows.size(); ++i) {
        const LineOutcome &why = f.whys[i];
        // Every failed line is an IPv4 one that could not leave: none says
        // "blocked on the way".
        if (f.rows[i].status == ResultStatus::Failed) {
            QVERIFY2(why.is(Reason::NoIpv4Route), qPrintable(f.rows[i].text + u' ' + why.reason));
            QCOMPARE(why.family, QString());
        }
        // The NTP query, too, went through the translator.
        if (why.kind == QLatin1String("verdict") || why.kind == QLatin1String("ntp"))
            QCOMPARE(why.family, QStringLiteral("ipv6"));
    }
    for (int row = 0; row < 3; ++row)
        QCOMPARE(f.summary[row].image, ResultStatus::Passed);
}

void TstE2eNat64::standardCheckup()
{
    EngineFixture f(settings());
    f.fields.ntpHost = kServer4;
    // Fast: the OpenVPN probes wait out their time whatever ended them.
    f.fields.fast = true;
    f.engine.armRun();
    f.engine.RunStandardCheckup();

    const QString portal = QString::fromLatin1(kPortal);
    QStringList expected = openingLines(kServer4, kServer6);
    expected << QStringLiteral("0 TCP Connection to %1 Port 80").arg(kServer4)
             << QStringLiteral("0 TCP Connection to [%1] Port 80").arg(kServer6);
    // Only TCP 443 has an OpenVPN server behind the translator.
    expected << twinLines("TCP", 443, portal, kServer4, kServer6)
             << QStringLiteral("0 TCP Connection to %1 Port 1194").arg(kServer4)
             << QStringLiteral("0 TCP Connection to [%1] Port 1194").arg(kServer6)
             << QStringLiteral("1 NTP port 123 with %1 : T").arg(kServer4)
             << QStringLiteral("1 You are able to establish a %1 connection through the checked ports TCP(443) over "
                               "IPv6 only")
                    .arg(portal)
             << QStringLiteral("1 Network IP-Addresses on this computer 2001:db8:46::1")
             << QStringLiteral("3 The used server %1 could change in case of redundancy. If you need local firewall "
                               "settings add the DNS instead of the IP.")
                    .arg(kServer4);
    QCOMPARE(rowsWithoutTime(f), expected);
    // The IPv6 line of a closed port is closed at the server, not missing a
    // route.
    QCOMPARE(f.whys[7].reason, QStringLiteral("refused"));
    QCOMPARE(f.whys[6].reason, QStringLiteral("no-ipv4-route"));
    QCOMPARE(f.summary[SummaryRowPortal].image, ResultStatus::Passed);
}

void TstE2eNat64::gatewayThroughNat64_data()
{
    QTest::addColumn<QString>("profile"); // empty: none
    QTest::addColumn<QList<int>>("ports");
    // The VPN server's name: DNS64 gives its synthesized AAAA.
    QTest::addRow("the VPN server by name") << QString() << QList<int>{1194, 80};
    // An IPv4 address in the profile has no AAAA: the gateway is reached at
    // its twin in the network's NAT64 prefix.
    QTest::addRow("a profile's IPv4 remote")
        << QStringLiteral("client\nremote %1 1194\n").arg(kServer4) << QList<int>{1194};
}

void TstE2eNat64::gatewayThroughNat64()
{
    QFETCH(QString, profile);
    QFETCH(QList<int>, ports);
    const QString server = qEnvironmentVariable(kServerEnv);
    QVERIFY(!server.isEmpty());
    QList<std::shared_ptr<OpenVpnServer>> openVpn;
    for (const int port : ports) {
        OpenVpnServer::Options options;
        options.proto = OpenVpnServer::Proto::Udp;
        options.netns = server;
        openVpn << std::make_shared<OpenVpnServer>();
        QVERIFY2(openVpn.last()->start(kServer4, quint16(port), options), qPrintable(openVpn.last()->lastError()));
    }
    QTemporaryDir dir;
    const QString profilePath = profile.isEmpty() ? QString() : dir.filePath(QStringLiteral("client.ovpn"));
    if (!profile.isEmpty()) {
        QFile file(profilePath);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(profile.toUtf8()) == profile.toUtf8().size());
    }

    EngineFixture f(settings());
    f.fields.ntpHost = kServer4;
    f.fields.fast = true;
    f.fields.probeGateway = true;
    f.fields.ovpnProfilePath = profilePath;
    f.engine.armRun();
    f.engine.RunStandardCheckup();

    // IPv4's lines fail for want of a route; their twins at the synthesized
    // address pass through the translator, each reset with its TLS lines,
    // and IKEv2's are closed at the server, not missing a route.
    QStringList lines;
    QStringList expected;
    for (qsizetype i = 0; i < f.rows.size(); ++i) {
        const LineOutcome &why = f.whys[i];
        if ((why.kind == u"openvpn" || why.kind == u"tls" || why.kind == u"ike") && why.reason != u"notice")
            lines << QString::number(int(f.rows[i].status)) + u' ' + comparableText(f.rows[i].text) + u' ' + why.reason
                         + u' ' + why.family;
    }
    for (const int port : ports)
        expected << QStringLiteral("0 UDP Connection to %1 Port %2 (OpenVPN handshake) no-ipv4-route ")
                        .arg(kServer4)
                        .arg(port);
    expected << QStringLiteral("0 No IKEv2 answer from %1 Port 500 no-ipv4-route ").arg(kServer4)
             << QStringLiteral("0 No IKEv2 NAT-T answer from %1 Port 4500 no-ipv4-route ").arg(kServer4);
    for (const int port : ports) {
        const QString tls = QStringLiteral("OpenVPN TLS with [%1] UDP %2: ").arg(kServer6).arg(port);
        expected << QStringLiteral(
                        "1 UDP Connection to [%1] Port %2 (OpenVPN handshake). Pakettime = N ms answered ipv6")
                        .arg(kServer6)
                        .arg(port);
        // The TLS lines' texts hold the certificate's dates: compared by
        // their start.
        for (const QString &reason : {QStringLiteral("cert-unchecked"), QStringLiteral("cert-expires-soon")}) {
            const qsizetype at = lines.indexOf(
                QRegularExpression(QStringLiteral("^\\d ") + QRegularExpression::escape(tls) + QStringLiteral(".* ")
                                   + reason + QStringLiteral(" ipv6$")));
            QVERIFY2(at >= 0, qPrintable(lines.join(u'\n')));
            expected << lines[at];
        }
    }
    expected << QStringLiteral("0 No IKEv2 answer from [%1] Port 500 port-unreachable ipv6").arg(kServer6)
             << QStringLiteral("0 No IKEv2 NAT-T answer from [%1] Port 4500 port-unreachable ipv6").arg(kServer6);
    QCOMPARE(lines, expected);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool havePeers =
        !QStandardPaths::findExecutable(QStringLiteral("unbound"), {"/usr/sbin", "/usr/bin"}).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("tayga"), {"/usr/sbin", "/usr/bin"}).isEmpty()
        && OpenVpnServer::available() && QFile::exists(QStringLiteral("/usr/sbin/chronyd"));
    if (havePeers && TestNetwork::isRoot() && TestNetwork::insideNamespace().isEmpty()) {
        // The directory outlives the network, whose end stops the peers.
        QTemporaryDir dir;
        TestNetwork net(QStringLiteral("vc6n"));
        QString cli;
        QString srv;
        OpenVpnServer openVpn;
        OpenVpnServer::Options options;
        const QString checkServer = QStringLiteral(VPNCHECKUP_BINARY_DIR "/tools/checkserver/vpncheckup-checkserver");
        // The second address answers ARP on the wire from the loopback
        // device, as any local address does.
        bool ok = dir.isValid() && netio::buildNat64Network(net, dir.path(), &cli, &srv)
                  && net.exec(srv, {"ip", "addr", "add", kCheck4 + QStringLiteral("/32"), "dev", "lo"}) == 0
                  && net.start(srv, {checkServer, "--bind", kCheck4}) > 0;
        options.netns = srv;
        ok = ok && openVpn.start(kServer4, 443, options) && startChrony(net, srv, dir.path());
        if (!ok) {
            QTextStream(stderr) << "NAT64 test network setup failed: " << net.lastError() << openVpn.lastError()
                                << '\n';
            return 1;
        }
        QProcessEnvironment env;
        env.insert(QString::fromLatin1(kServerEnv), srv);
        return net.runSelfInside(cli, argc, argv, env);
    }
    TstE2eNat64 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_nat64.moc"
