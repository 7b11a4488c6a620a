// The VPN gateway's lines over both families, against real peers in a test
// network of its own:
//
//   client 198.18.72.1/24, 2001:db8:72::1/64 ──veth── gateway 198.18.72.10/24,
//                                                             2001:db8:72::10/64
//
// The gateway runs Debian's openvpn on "::" (proto udp6 or tcp6-server: one
// socket for both families) and strongSwan's charon answering IKEv2 on both
// addresses. The hosts file names the gateway with both addresses. Where
// IPv6 works each gateway line has an IPv6 twin that passes as IPv4's does;
// where the gateway's firewall drops IPv6 the twins fail as silence does and
// IPv4's lines stay as they were. The truth comes from the openvpn client
// with proto udp6 or tcp6-client against the same server, and from charon's
// own log of what it received.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <algorithm>
#include <memory>

#include "checkup/CheckupEngine.h"
#include "common/ProbeWaits.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/EngineRows.h"
#include "tests/support/OpenVpnServer.h"
#include "tests/support/StrongSwanResponder.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"

namespace {

const QString kArea = QStringLiteral("vcg6");
const char kGatewayVariable[] = "VCG6_GATEWAY_NS";

const QString kClient4 = QStringLiteral("198.18.72.1");
const QString kClient6 = QStringLiteral("2001:db8:72::1");
const QString kGateway4 = QStringLiteral("198.18.72.10");
const QString kGateway6 = QStringLiteral("2001:db8:72::10");
const QString kGatewayName = QStringLiteral("gw.v6gw.test");
// The same gateway under a name whose IPv6 address is unique-local, which
// this computer reaches from its unique-local address only: no global
// source, so no IPv6 line (a VPN client's packets need one past the edge).
const QString kClientUla = QStringLiteral("fd00:72::1");
const QString kGatewayUla = QStringLiteral("fd00:72::10");
const QString kUlaName = QStringLiteral("ula.v6gw.test");

// The gateway's firewall: `protocols` to its IPv6 address vanish (neighbour
// discovery still works, so the path is there and silent).
QString dropIpv6(const QString &protocols)
{
    return QStringLiteral("table inet t { chain i { type filter hook input priority 0; policy accept;"
                          " ip6 daddr %1 meta l4proto { %2 } drop; }\n}")
        .arg(kGateway6, protocols);
}

ServerSettings settings()
{
    ServerSettings s;
    s.CheckServerIp = kGateway4;
    s.CheckServerName = QStringLiteral("check.v6gw.test");
    s.VpnServerIp = kGateway4;
    s.VpnServerName = kGatewayName;
    s.PortalName = QStringLiteral("Test Portal");
    return s;
}

// The engine fixture that also notes when each line came, for a failure's
// message.
class TimedFixture : public EngineFixture
{
public:
    using EngineFixture::EngineFixture;
    void AddResult(ResultStatus status, const QString &text, const LineOutcome &why) override
    {
        EngineFixture::AddResult(status, text, why);
        times << clock.elapsed();
    }
    QElapsedTimer clock;
    QList<qint64> times;
};

} // namespace

class TstE2eGatewayIpv6 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void gatewayLines_data();
    void gatewayLines();

private:
    bool startServers(const QList<int> &ports, OpenVpnServer::Proto proto);

    QString m_gatewayNs;
    std::unique_ptr<TestNetwork> m_net;
    std::unique_ptr<StrongSwanResponder> m_ike;
    QList<OpenVpnServer *> m_servers;
    std::unique_ptr<QTemporaryDir> m_dir; // the case's profile and CA
};

void TstE2eGatewayIpv6::initTestCase()
{
    if (TestNetwork::insideNamespace().isEmpty())
        VC_REQUIRE_SKIP("the test network needs root (network namespaces, nftables, charon on UDP 500)");
    if (!OpenVpnServer::available() || !StrongSwanResponder::available())
        VC_REQUIRE_SKIP("openvpn, openssl or strongSwan's charon is not installed");
    m_gatewayNs = qEnvironmentVariable(kGatewayVariable);
    QVERIFY(!m_gatewayNs.isEmpty());
    m_net = std::make_unique<TestNetwork>(kArea);
    m_ike = std::make_unique<StrongSwanResponder>(*m_net);
    QVERIFY2(m_ike->start(m_gatewayNs,
                          {{kGateway4 + QStringLiteral(", ") + kGateway6, QStringLiteral("aes128-sha256-modp2048")}}),
             qPrintable(m_ike->lastError()));
}

void TstE2eGatewayIpv6::cleanup()
{
    qDeleteAll(m_servers);
    m_servers.clear();
    QVERIFY(m_net->setFirewall(m_gatewayNs, QString()));
}

bool TstE2eGatewayIpv6::startServers(const QList<int> &ports, OpenVpnServer::Proto proto)
{
    qDeleteAll(m_servers);
    m_servers.clear();
    for (const int port : ports) {
        auto *server = new OpenVpnServer;
        m_servers << server;
        OpenVpnServer::Options options;
        options.proto = proto;
        options.netns = m_gatewayNs;
        // Server mode, as a gateway's: its IPv4 and IPv6 clients at once.
        options.serverPool = QStringLiteral("198.18.%1.0").arg(99 - m_servers.size());
        if (!server->start(QStringLiteral("::"), quint16(port), options)) {
            qWarning("openvpn: %s", qPrintable(server->lastError()));
            return false;
        }
    }
    return true;
}

void TstE2eGatewayIpv6::gatewayLines_data()
{
    QTest::addColumn<QString>("profile"); // %1: the remote; empty: no profile
    QTest::addColumn<QString>("remote");
    QTest::addColumn<int>("proto");
    QTest::addColumn<bool>("dropIpv6");
    QTest::addColumn<QList<int>>("ports");

    const int udp = int(OpenVpnServer::Proto::Udp);
    const int tcp = int(OpenVpnServer::Proto::Tcp);
    const QString head = QStringLiteral("client\ndev tun\nremote %1 1194\nca ca.crt\n");
    QTest::addRow("UDP profile by name, IPv6 works") << head << kGatewayName << udp << false << QList<int>{1194};
    QTest::addRow("UDP profile by name, IPv6 dropped at the gateway")
        << head << kGatewayName << udp << true << QList<int>{1194};
    QTest::addRow("TCP profile by name, IPv6 works") << head + "proto tcp-client\n"
                                                     << kGatewayName << tcp << false << QList<int>{1194};
    QTest::addRow("TCP profile by name, IPv6 dropped at the gateway")
        << head + "proto tcp-client\n"
        << kGatewayName << tcp << true << QList<int>{1194};
    // Without a profile: unsigned resets to the VPN server's UDP 1194 and 80.
    QTest::addRow("no profile, the VPN server, IPv6 works")
        << QString() << kGatewayName << udp << false << QList<int>{1194, 80};
    QTest::addRow("UDP profile, the gateway's IPv6 address unique-local")
        << head << kUlaName << udp << false << QList<int>{1194};
}

void TstE2eGatewayIpv6::gatewayLines()
{
    QFETCH(QString, profile);
    QFETCH(QString, remote);
    QFETCH(int, proto);
    QFETCH(bool, dropIpv6);
    QFETCH(QList<int>, ports);
    const auto serverProto = OpenVpnServer::Proto(proto);
    const bool udp = serverProto == OpenVpnServer::Proto::Udp;
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(startServers(ports, serverProto));
    // Over UDP only UDP is dropped, so the checkup's own TCP twins end at
    // once and the row stays short.
    const QString dropped = udp ? QStringLiteral("udp") : QStringLiteral("udp, tcp");
    QVERIFY(m_net->setFirewall(m_gatewayNs, dropIpv6 ? ::dropIpv6(dropped) : QString()));

    QString profilePath;
    if (!profile.isEmpty()) {
        QVERIFY(QFile::copy(m_servers.first()->caPath(), m_dir->filePath(QStringLiteral("ca.crt"))));
        profilePath = m_dir->filePath(QStringLiteral("client.ovpn"));
        QFile file(profilePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(profile.arg(remote).toUtf8());
    }
    TimedFixture f(settings());
    // Fast: the twins start with the rest, and the silent ones wait out
    // their time-outs together.
    f.fields.fast = true;
    f.fields.probeGateway = true;
    f.fields.ovpnProfilePath = profilePath;
    f.fields.ntpHost = kGateway4; // nothing answers NTP there: a quick port-unreachable
    f.clock.start();
    f.engine.armRun();
    f.engine.RunStandardCheckup();
    const qint64 took = f.clock.elapsed();
    QString run; // the whole run, for a failure's message
    for (qsizetype i = 0; i < f.rows.size(); ++i)
        run += QString::number(f.times[i]) + u' ' + comparableText(f.rows[i].text) + QStringLiteral("  [")
               + f.whys[i].summary() + QStringLiteral("]\n");
    run += QStringLiteral("in %1 ms").arg(took);
    const auto showRun = qScopeGuard([&run] {
        if (QTest::currentTestFailed())
            QTextStream(stderr) << run << '\n';
    });

    // The gateway's lines, the profile's notice left out: IPv4's first, then
    // their IPv6 twins.
    QStringList texts4, keys4, texts6, keys6;
    for (qsizetype i = 0; i < f.rows.size(); ++i) {
        const LineOutcome &why = f.whys[i];
        const bool gatewayLine = why.kind == u"openvpn" || why.kind == u"tls" || why.kind == u"ike";
        if (!gatewayLine || why.reason == u"notice")
            continue;
        const QString text = comparableText(f.rows[i].text);
        const bool twin = text.contains(u'[');
        QVERIFY2(twin || texts6.isEmpty(), qPrintable(text)); // no IPv4 line after the twins
        (twin ? texts6 : texts4) << text;
        (twin ? keys6 : keys4) << lineKey(f.rows[i].status, why);
        QCOMPARE(why.family, twin ? QStringLiteral("ipv6") : QString());
        QCOMPARE(why.target, twin ? kGateway6 : kGateway4);
        if (why.kind == u"ike" && f.rows[i].status == ResultStatus::Passed)
            QVERIFY2(why.detail.contains(QStringLiteral("accepted our proposal")), qPrintable(why.detail));
    }

    // IPv4's lines as without IPv6: each reset answered with its TLS lines
    // (the fixture's certificate ends tomorrow: a notice), and IKEv2.
    QStringList expected4;
    for (qsizetype i = 0; i < ports.size(); ++i)
        expected4 << "passed answered" << (profile.isEmpty() ? "passed cert-unchecked" : "passed cert-valid")
                  << "notice cert-expires-soon";
    expected4 << "passed answered"
              << "passed answered";
    QVERIFY2(keys4 == expected4, "the run follows");
    const QString transport = udp ? QStringLiteral("UDP") : QStringLiteral("TCP");
    QCOMPARE(texts4.first(), QStringLiteral("%1 Connection to %2 Port %3 (OpenVPN handshake). Pakettime = N ms")
                                 .arg(transport, kGateway4)
                                 .arg(ports.first()));
    QCOMPARE(texts4.last(), QStringLiteral("IKEv2 NAT-T answer from %1 Port 4500. Pakettime = N ms").arg(kGateway4));

    // The twins: the same lines with the address in brackets, or, where
    // IPv6 is dropped, each failed as silence does and no TLS line.
    QStringList expectedTexts6;
    QStringList expected6;
    const bool twins = remote != kUlaName;
    const QString silence = udp ? QStringLiteral("failed no-answer") : QStringLiteral("failed timeout");
    for (qsizetype i = 0; i < texts4.size(); ++i) {
        QString twin = QString(texts4[i]).replace(kGateway4, u'[' + kGateway6 + u']');
        if (!twins) {
            break;
        } else if (!dropIpv6) {
            expectedTexts6 << twin;
            expected6 << keys4[i];
        } else if (texts4[i].startsWith(transport)) {
            expectedTexts6 << twin.remove(QStringLiteral(". Pakettime = N ms"));
            expected6 << silence;
        } else if (texts4[i].startsWith(QStringLiteral("IKEv2"))) {
            expectedTexts6 << QStringLiteral("No ") + twin.remove(QStringLiteral(". Pakettime = N ms"));
            expected6 << QStringLiteral("failed no-answer");
        }
    }
    QVERIFY2(texts6 == expectedTexts6, "the run follows");
    QVERIFY2(keys6 == expected6, "the run follows");

    // The run waits for its longest probe, the silent twins beside the
    // rest, with room for a loaded machine.
    const int longest = std::max({ProbeWaits::kOpenVpnLimitMs, ProbeWaits::kGatewayUdpWithTlsLimitMs,
                                  ProbeWaits::kGatewayTcpWithTlsLimitMs, ProbeWaits::kIkeLimitMs});
    QVERIFY2(took < longest + 3000, "the run follows");

    // charon got our IKE_SA_INIT over IPv6 exactly when the path was there,
    // and our NAT detection hashes matched the addresses it saw: it never
    // believed in a NAT.
    const QByteArray charon = m_ike->log();
    QVERIFY2(!charon.contains("behind NAT"), charon.right(3000).constData());
    if (twins && !dropIpv6)
        QVERIFY2(charon.contains("received packet: from " + kClient6.toLatin1() + '['), charon.right(3000).constData());

    // The truth: the openvpn client over IPv6 against the same server
    // verifies the certificate where our IPv6 TLS line passed, and hears
    // nothing where IPv6 is dropped.
    if (profile.isEmpty() || !twins)
        return;
    const QByteArray client = OpenVpnServer::clientLog({"--proto", udp ? "udp6" : "tcp6-client", "--remote", kGateway6,
                                                        QString::number(ports.first()), "--ca",
                                                        m_servers.first()->caPath(), "--remote-cert-tls", "server"},
                                                       dropIpv6 ? ProbeWaits::kAnswerMs : 15000);
    QVERIFY2(client.contains("VERIFY OK: depth=0") == !dropIpv6, client.constData());
    QCOMPARE(keys6.contains(QStringLiteral("passed cert-valid")), !dropIpv6);
}

namespace {

// The two hosts and their names; false with the reason on stderr.
bool buildNetwork(TestNetwork &net, QString *client, QString *gateway)
{
    const QString cli = net.addNamespace(QStringLiteral("cli"));
    const QString gw = cli.isEmpty() ? QString() : net.addNamespace(QStringLiteral("gw"));
    QString cliDev, gwDev;
    const auto add6 = [&net](const QString &ns, const QString &device, const QString &cidr) {
        // Usable at once, not tentative until duplicate detection ends.
        return net.exec(ns, {"ip", "-6", "addr", "add", cidr, "dev", device, "nodad"}) == 0;
    };
    const bool ok = !gw.isEmpty()
                    && net.addLink(cli, kClient4 + QStringLiteral("/24"), gw, kGateway4 + QStringLiteral("/24"),
                                   &cliDev, &gwDev)
                    && add6(cli, cliDev, kClient6 + QStringLiteral("/64"))
                    && add6(gw, gwDev, kGateway6 + QStringLiteral("/64"))
                    && add6(cli, cliDev, kClientUla + QStringLiteral("/64"))
                    && add6(gw, gwDev, kGatewayUla + QStringLiteral("/64"))
                    && net.setHosts(cli, QStringLiteral("127.0.0.1 localhost\n%1 %2\n%3 %2\n%1 %4\n%5 %4\n")
                                             .arg(kGateway4, kGatewayName, kGateway6, kUlaName, kGatewayUla)
                                             .toLatin1())
                    // No name server listens: any other name fails at once.
                    && net.setResolvConf(cli, "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    if (!ok)
        return false;
    *client = cli;
    *gateway = gw;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (TestNetwork::isRoot() && TestNetwork::insideNamespace().isEmpty()) {
        TestNetwork net(kArea);
        QString cli;
        QString gw;
        if (!buildNetwork(net, &cli, &gw)) {
            QTextStream(stderr) << "dual-stack gateway network setup failed: " << net.lastError() << '\n';
            return 1;
        }
        QProcessEnvironment env;
        env.insert(QString::fromLatin1(kGatewayVariable), gw);
        return net.runSelfInside(cli, argc, argv, env);
    }
    TstE2eGatewayIpv6 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_gateway_ipv6.moc"
