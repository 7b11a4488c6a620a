// The VPN gateway probes against real peers: Debian's openvpn (UDP without a
// key, with tls-auth, with tls-crypt and tls-crypt-v2; TCP with tls-auth;
// the TLS step after each reset that passed, cut by nftables at the gateway
// and judged beside the openvpn client's own verdict) and strongSwan's
// charon as an IKEv2 responder, in a test network of their own. Every case
// a technician meets (the right key, a wrong key, no key at a keyed server,
// silence, a reject, this computer's firewall, a profile that cannot be
// used) gives its status and reason in the engine, on the command line (text
// and JSON) and in the window, and no key ever shows in any output.
//
//   client 198.18.4.1 ──veth── gateway 198.18.4.10  charon: a proposal we offer
//                                      198.18.4.11  charon: none we offer
//                                      198.18.4.12  charon: ECP 256 only
//                                      198.18.4.13  (TCP tls-auth server)
//                                      198.18.4.15  drops everything
//                                      198.18.4.16  rejects everything
//          198.18.5.1 ──veth── cookie  198.18.5.10  charon asking for cookies
//
// The openvpn servers are started per case on the address the case probes:
// a point-to-point server answers the first client's reset only.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "app/TForm_Main.h"
#include "common/ProbeWaits.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/EngineRows.h"
#include "tests/support/OpenVpnServer.h"
#include "tests/support/StrongSwanResponder.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"
#include "tests/tools/cli/CliProcess.h"

namespace {

const QString kArea = QStringLiteral("vcgt");
const char kGatewayVariable[] = "VCGT_GATEWAY_NS";

const QString kClient = QStringLiteral("198.18.4.1");
const QString kGateway = QStringLiteral("198.18.4.10");
const QString kForeign = QStringLiteral("198.18.4.11");
const QString kWantsEcp = QStringLiteral("198.18.4.12");
const QString kTcpGateway = QStringLiteral("198.18.4.13");
const QString kSilent = QStringLiteral("198.18.4.15");
const QString kRejecting = QStringLiteral("198.18.4.16");
const QString kCookieClient = QStringLiteral("198.18.5.1");
const QString kCookieGateway = QStringLiteral("198.18.5.10");

const QString kGatewayName = QStringLiteral("gw.e2e.test");
const QString kForeignName = QStringLiteral("foreign.e2e.test");
const QString kCheckName = QStringLiteral("check.e2e.test");

// The outer run: namespaces, addresses, the gateway side's firewall and the
// two charon daemons. Everything goes with the object.
class GatewayBed
{
public:
    GatewayBed() : m_net(kArea), m_ike(m_net), m_cookie(m_net) {}

    bool build()
    {
        m_client = m_net.addNamespace(QStringLiteral("cli"));
        m_gateway = m_net.addNamespace(QStringLiteral("gw"));
        const QString cookie = m_net.addNamespace(QStringLiteral("ck"));
        if (m_client.isEmpty() || m_gateway.isEmpty() || cookie.isEmpty())
            return fail(m_net.lastError());
        QString device;
        if (!m_net.addLink(m_client, kClient + QStringLiteral("/24"), m_gateway, kGateway + QStringLiteral("/24"),
                           nullptr, &device)
            || !m_net.addLink(m_client, kCookieClient + QStringLiteral("/24"), cookie,
                              kCookieGateway + QStringLiteral("/24")))
            return fail(m_net.lastError());
        for (const QString &address : {kForeign, kWantsEcp, kTcpGateway, kSilent, kRejecting}) {
            if (m_net.exec(m_gateway, {QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"),
                                       address + QStringLiteral("/24"), QStringLiteral("dev"), device})
                != 0)
                return fail(QStringLiteral("cannot add ") + address);
        }
        // A firewall on the way: one address drops, one rejects.
        if (!m_net.setFirewall(m_gateway, QStringLiteral("table inet g { chain i { type filter hook input priority 0;"
                                                         " policy accept; ip daddr %1 drop;"
                                                         " ip daddr %2 meta l4proto tcp reject with tcp reset;"
                                                         " ip daddr %2 reject with icmp type port-unreachable; }\n}")
                                              .arg(kSilent, kRejecting)))
            return fail(m_net.lastError());
        // Names through the hosts file; any other name goes to a resolver
        // that rejects, so a lookup fails at once.
        if (!m_net.setHosts(m_client, QStringLiteral("127.0.0.1 localhost\n%1 %2\n%3 %4\n%5 %6\n")
                                          .arg(kGateway, kGatewayName, kForeign, kForeignName, kRejecting, kCheckName)
                                          .toUtf8())
            || !m_net.setResolvConf(m_client, "nameserver " + kRejecting.toUtf8() + '\n'))
            return fail(m_net.lastError());
        if (!m_ike.start(m_gateway, {{kGateway, QStringLiteral("aes128-sha256-modp2048")},
                                     {kForeign, QStringLiteral("aes192-sha384-modp3072")},
                                     {kWantsEcp, QStringLiteral("aes256-sha256-ecp256")}}))
            return fail(m_ike.lastError());
        // From the first half-open SA on, every request must bring a cookie.
        if (!m_cookie.start(cookie, {{kCookieGateway, QStringLiteral("aes128-sha256-modp2048")}}, 1))
            return fail(m_cookie.lastError());
        return true;
    }

    QString error() const { return m_error; }
    QString client() const { return m_client; }
    QString gateway() const { return m_gateway; }

private:
    bool fail(const QString &what)
    {
        m_error = what;
        return false;
    }

    TestNetwork m_net;
    StrongSwanResponder m_ike;
    StrongSwanResponder m_cookie;
    QString m_client;
    QString m_gateway;
    QString m_error;
};

ServerSettings gatewaySettings(const QString &vpnServer = kGateway)
{
    ServerSettings s;
    s.CheckServerIp = kRejecting;
    s.CheckServerName = kCheckName;
    s.VpnServerIp = vpnServer;
    s.VpnServerName = kGatewayName;
    s.PortalName = QStringLiteral("E2E Portal");
    return s;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The 256 key bytes of an OpenVPN static key file, as hex.
QByteArray keyHex(const QString &path)
{
    QByteArray hex;
    for (const QByteArray &line : readAll(path).split('\n')) {
        if (!line.startsWith('#') && !line.startsWith("-----"))
            hex += line.trimmed();
    }
    return hex;
}

} // namespace

class TestE2eGateway : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unsignedResets_data();
    void unsignedResets();
    void profiles_data();
    void profiles();
    void tlsCut_data();
    void tlsCut();
    void verdictOfOpenVpnClient_data();
    void verdictOfOpenVpnClient();
    void commandLine();
    void fullCheckupOrder();
    void window();

private:
    // An openvpn server in the gateway namespace for this case.
    OpenVpnServer *startServer(const QString &address, quint16 port, OpenVpnServer::Proto proto,
                               OpenVpnServer::Wrap wrap);
    // A profile in the case's folder; %KEY% is the server's key inline,
    // %OTHER% another key inline, key files ta.key (the server's) and
    // other.key (another) lie beside it.
    QString writeProfile(const QString &text, const OpenVpnServer *server);
    static QStringList keysOf(const EngineFixture &f);
    // The TLS lines' keys, taken out of the rows.
    QStringList takeTlsLines(EngineFixture &f);
    static void runGatewayStep(EngineFixture &f, const QString &profile = QString());

    QString m_gatewayNs;
    std::unique_ptr<TestNetwork> m_net; // for the firewall of this computer
    QList<OpenVpnServer *> m_servers;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_otherKey;
    QString m_otherV2Key;     // a tls-crypt-v2 client key of another server
    QStringList m_tlsDetails; // the TLS lines taken out, for a failure's message
};

void TestE2eGateway::initTestCase()
{
    if (TestNetwork::insideNamespace().isEmpty())
        VC_REQUIRE_SKIP("the test network needs root (network namespaces, nftables, charon on UDP 500)");
    if (!OpenVpnServer::available() || !StrongSwanResponder::available())
        VC_REQUIRE_SKIP("openvpn, openssl or strongSwan's charon is not installed");
    m_gatewayNs = qEnvironmentVariable(kGatewayVariable);
    QVERIFY(!m_gatewayNs.isEmpty());
    m_net = std::make_unique<TestNetwork>(kArea);
}

void TestE2eGateway::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_otherKey = m_dir->filePath(QStringLiteral("other.key"));
    QProcess genkey;
    genkey.start(QStringLiteral("openvpn"), {QStringLiteral("--genkey"), QStringLiteral("secret"), m_otherKey});
    QVERIFY(genkey.waitForFinished(10000) && genkey.exitCode() == 0);
    m_otherV2Key = m_dir->filePath(QStringLiteral("other-v2.key"));
    const QString v2Server = m_dir->filePath(QStringLiteral("other-v2-server.key"));
    genkey.start(QStringLiteral("openvpn"),
                 {QStringLiteral("--genkey"), QStringLiteral("tls-crypt-v2-server"), v2Server});
    QVERIFY(genkey.waitForFinished(10000) && genkey.exitCode() == 0);
    genkey.start(QStringLiteral("openvpn"), {QStringLiteral("--tls-crypt-v2"), v2Server, QStringLiteral("--genkey"),
                                             QStringLiteral("tls-crypt-v2-client"), m_otherV2Key});
    QVERIFY(genkey.waitForFinished(10000) && genkey.exitCode() == 0);
    QVERIFY(m_net->setFirewall(TestNetwork::insideNamespace(), QString()));
}

void TestE2eGateway::cleanup()
{
    qDeleteAll(m_servers);
    m_servers.clear();
    m_net->setFirewall(TestNetwork::insideNamespace(), QString());
}

OpenVpnServer *TestE2eGateway::startServer(const QString &address, quint16 port, OpenVpnServer::Proto proto,
                                           OpenVpnServer::Wrap wrap)
{
    auto *server = new OpenVpnServer;
    m_servers << server;
    OpenVpnServer::Options options;
    options.proto = proto;
    options.wrap = wrap;
    options.netns = m_gatewayNs;
    if (!server->start(address, port, options)) {
        qWarning("openvpn: %s", qPrintable(server->lastError()));
        return nullptr;
    }
    return server;
}

QString TestE2eGateway::writeProfile(const QString &text, const OpenVpnServer *server)
{
    const QString serverKey = server ? server->keyPath() : QString();
    if (!serverKey.isEmpty())
        QFile::copy(serverKey, m_dir->filePath(QStringLiteral("ta.key")));
    QString profile = text;
    if (!serverKey.isEmpty())
        profile.replace(QStringLiteral("%KEY%"), QString::fromLatin1(readAll(serverKey)));
    profile.replace(QStringLiteral("%OTHER%"), QString::fromLatin1(readAll(m_otherKey)));
    profile.replace(QStringLiteral("%OTHERV2%"), QString::fromLatin1(readAll(m_otherV2Key)));
    if (server)
        QFile::copy(server->tlsCryptV2ClientKeyPath(), m_dir->filePath(QStringLiteral("v2.key")));
    const QString path = m_dir->filePath(QStringLiteral("client.ovpn"));
    return writeFile(path, profile.toUtf8()) ? path : QString();
}

// The gateway step as a fast standard checkup runs it, its lines cut out of
// the run: they follow the TCP lines and come before the NTP line.
void TestE2eGateway::runGatewayStep(EngineFixture &f, const QString &profile)
{
    f.fields.fast = true;
    f.fields.probeGateway = true;
    f.fields.ovpnProfilePath = profile;
    f.engine.armRun();
    f.engine.RunStandardCheckup();
    qsizetype first = 0;
    qsizetype end = f.rows.size();
    for (qsizetype i = 0; i < f.rows.size(); ++i) {
        if (f.whys[i].kind == u"tcp")
            first = i + 1;
        if (f.whys[i].kind == u"ntp" && end == f.rows.size())
            end = i;
    }
    f.rows = f.rows.mid(first, end - first);
    f.whys = f.whys.mid(first, end - first);
}

QStringList TestE2eGateway::takeTlsLines(EngineFixture &f)
{
    QStringList keys;
    m_tlsDetails.clear();
    for (qsizetype i = f.rows.size() - 1; i >= 0; --i) {
        if (f.whys[i].kind != u"tls")
            continue;
        keys.prepend(lineKey(f.rows[i].status, f.whys[i]));
        m_tlsDetails.prepend(f.rows[i].text + QStringLiteral(": ") + f.whys[i].summary());
        f.rows.removeAt(i);
        f.whys.removeAt(i);
    }
    return keys;
}

QStringList TestE2eGateway::keysOf(const EngineFixture &f)
{
    QStringList keys;
    for (qsizetype i = 0; i < f.rows.size(); ++i)
        keys << lineKey(f.rows[i].status, f.whys[i]);
    return keys;
}

// Without a profile: an unsigned reset to UDP 1194 and 80, IKEv2 on 500 and
// 4500, to the VPN server.
void TestE2eGateway::unsignedResets_data()
{
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<bool>("servers");
    QTest::addColumn<QString>("localFirewall");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("ikeDetail"); // in the NAT-T line's detail

    const QString answered = QStringLiteral("passed answered");
    QTest::addRow("open gateway") << kGateway << true << QString()
                                  << QStringList{answered, answered, answered, answered}
                                  << QStringLiteral("accepted our proposal: AES-CBC-128");
    QTest::addRow("no OpenVPN, IKEv2 without a common proposal")
        << kForeign << false << QString()
        << QStringList{"failed port-unreachable", "failed port-unreachable", answered, answered}
        << QStringLiteral("NO_PROPOSAL_CHOSEN");
    QTest::addRow("IKEv2 asks for another group")
        << kWantsEcp << false << QString()
        << QStringList{"failed port-unreachable", "failed port-unreachable", answered, answered}
        << QStringLiteral("INVALID_KE_PAYLOAD), then accepted");
    QTest::addRow("IKEv2 asks for a cookie")
        << kCookieGateway << false << QString()
        << QStringList{"failed port-unreachable", "failed port-unreachable", answered, answered}
        << QStringLiteral("(COOKIE), then accepted our proposal");
    QTest::addRow("silent gateway") << kSilent << false << QString()
                                    << QStringList{"failed no-answer", "failed no-answer", "failed no-answer",
                                                   "failed no-answer"}
                                    << QString();
    QTest::addRow("rejecting gateway") << kRejecting << false << QString()
                                       << QStringList{"failed port-unreachable", "failed port-unreachable",
                                                      "failed port-unreachable", "failed port-unreachable"}
                                       << QString();
    QTest::addRow("this computer's firewall")
        << kGateway << true
        << QStringLiteral("table inet r { chain o { type filter hook output priority 0; policy accept;"
                          " ip daddr 198.18.0.0/15 udp dport { 80, 500, 1194, 4500 } drop; }\n}")
        << QStringList{"failed refused-locally", "failed refused-locally", "failed refused-locally",
                       "failed refused-locally"}
        << QString();
}

void TestE2eGateway::unsignedResets()
{
    QFETCH(QString, gateway);
    QFETCH(bool, servers);
    QFETCH(QString, localFirewall);
    QFETCH(QStringList, expected);
    QFETCH(QString, ikeDetail);
    const QString answered = QStringLiteral("passed answered");
    if (servers) {
        QVERIFY(startServer(gateway, 1194, OpenVpnServer::Proto::Udp, OpenVpnServer::Wrap::None));
        QVERIFY(startServer(gateway, 80, OpenVpnServer::Proto::Udp, OpenVpnServer::Wrap::None));
    }
    QVERIFY(m_net->setFirewall(TestNetwork::insideNamespace(), localFirewall));

    ServerSettings settings = gatewaySettings(gateway);
    settings.VpnServerName = gateway; // the run's VPN server is the gateway
    EngineFixture f(settings);
    QElapsedTimer clock;
    clock.start();
    runGatewayStep(f);
    // Each reset that passed is followed by its TLS line (no profile, so no
    // CA: the certificate is shown, not judged) and, as the fixture's
    // certificate ends tomorrow, the notice of its end.
    const QStringList tlsLines = takeTlsLines(f);
    QCOMPARE(keysOf(f), expected);
    QStringList tlsExpected;
    for (qsizetype i = 0; i < 2; ++i) {
        if (expected[i] == answered)
            tlsExpected << "passed cert-unchecked"
                        << "notice cert-expires-soon";
    }
    QVERIFY2(tlsLines == tlsExpected, qPrintable(m_tlsDetails.join(u'\n')));

    const QString port[] = {QStringLiteral("1194"), QStringLiteral("80"), QStringLiteral("500"),
                            QStringLiteral("4500")};
    const QString text[] = {QStringLiteral("UDP Connection to %1 Port 1194 (OpenVPN handshake)"),
                            QStringLiteral("UDP Connection to %1 Port 80 (OpenVPN handshake)"),
                            QStringLiteral("IKEv2 answer from %1 Port 500"),
                            QStringLiteral("IKEv2 NAT-T answer from %1 Port 4500")};
    for (int i = 0; i < 4; ++i) {
        const QString line = text[i].arg(gateway);
        const ResultRow &row = f.rows[i];
        if (row.status == ResultStatus::Passed) {
            QVERIFY2(row.text.startsWith(line + QStringLiteral(". Pakettime = ")) && row.text.endsWith(" ms"),
                     qPrintable(row.text));
        } else {
            QCOMPARE(row.text, i < 2 ? line : QStringLiteral("No ") + line);
            QVERIFY2(!f.whys[i].detail.isEmpty(), qPrintable(row.text));
        }
        QCOMPARE(f.whys[i].kind, i < 2 ? QStringLiteral("openvpn") : QStringLiteral("ike"));
        QCOMPARE(QString::number(f.whys[i].port), port[i]);
        QCOMPARE(f.whys[i].target, gateway);
    }
    if (!ikeDetail.isEmpty())
        QVERIFY2(f.whys[3].detail.contains(ikeDetail), qPrintable(f.whys[3].detail));
    // The whole fast run: no wait longer than its longest probe's (the
    // OpenVPN request over TCP, or a gateway's reset with its TLS step after
    // it), with room for a loaded machine.
    const int longest = std::max(ProbeWaits::kOpenVpnLimitMs, ProbeWaits::kGatewayUdpWithTlsLimitMs);
    QVERIFY2(clock.elapsed() < longest + 3000, qPrintable(QString::number(clock.elapsed())));
}

// With a profile: its remote, port, protocol and key.
void TestE2eGateway::profiles_data()
{
    QTest::addColumn<int>("proto");  // of the case's server; -1: none
    QTest::addColumn<int>("wrap");   // of the case's server
    QTest::addColumn<QString>("at"); // the server's address
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QStringList>("expected"); // the OpenVPN lines (profile notice or error first)
    QTest::addColumn<QString>("detail");       // in the last of them

    const int udp = int(OpenVpnServer::Proto::Udp);
    const int tcp = int(OpenVpnServer::Proto::Tcp);
    const int none = int(OpenVpnServer::Wrap::None);
    const int auth = int(OpenVpnServer::Wrap::TlsAuth);
    const int crypt = int(OpenVpnServer::Wrap::TlsCrypt);
    const QString head = QStringLiteral("client\ndev tun\nremote %1 1194\nscript-security 2\nup /bin/false\n");
    const QString notice = QStringLiteral("notice notice");

    QTest::addRow("tls-auth inline, the server's key")
        << udp << auth << kGateway << head.arg(kGateway) + "key-direction 1\n<tls-auth>\n%KEY%</tls-auth>\n"
        << QStringList{notice, "passed answered"} << QStringLiteral("server hard reset");
    QTest::addRow("tls-auth inline, another key")
        << udp << auth << kGateway << head.arg(kGateway) + "key-direction 1\n<tls-auth>\n%OTHER%</tls-auth>\n"
        << QStringList{notice, "failed no-answer"} << QStringLiteral("another key or key-direction");
    QTest::addRow("tls-auth server, no key in the profile")
        << udp << auth << kGateway << head.arg(kGateway) << QStringList{notice, "failed no-answer"}
        << QStringLiteral("drops an unsigned reset");
    QTest::addRow("tls-auth file by name, the server's key")
        << udp << auth << kForeign << head.arg(kForeignName) + "tls-auth ta.key 1\n"
        << QStringList{"passed resolved", notice, "passed answered"} << QStringLiteral("server hard reset");
    QTest::addRow("tls-crypt file, the server's key")
        << udp << crypt << kGateway << head.arg(kGateway) + "tls-crypt ta.key\n"
        << QStringList{notice, "passed answered"} << QStringLiteral("server hard reset");
    QTest::addRow("tls-crypt file, another key")
        << udp << crypt << kGateway << head.arg(kGateway) + "tls-crypt other.key\n"
        << QStringList{notice, "failed no-answer"} << QStringLiteral("another key or key-direction");
    QTest::addRow("TCP tls-auth, the server's key")
        << tcp << auth << kTcpGateway << head.arg(kTcpGateway) + "proto tcp-client\ntls-auth ta.key 1\n"
        << QStringList{notice, "passed answered"} << QStringLiteral("server hard reset");
    QTest::addRow("TCP tls-auth, another key")
        << tcp << auth << kTcpGateway << head.arg(kTcpGateway) + "proto tcp-client\ntls-auth other.key 1\n"
        << QStringList{notice, "failed closed-by-peer"} << QStringLiteral("not signed with its key");
    QTest::addRow("TCP, nothing listens")
        << -1 << none << kRejecting << head.arg(kRejecting) + "proto tcp\ntls-auth other.key 1\n"
        << QStringList{notice, "failed refused"} << QStringLiteral("ECONNREFUSED");
    // Nothing is sent to a remote that does not resolve: a failed gateway
    // probe, never a missing one, and IKEv2 goes to the VPN server. No name
    // server listens in this network, and the lookup line says so.
    QTest::addRow("remote name unknown") << -1 << none << kGateway << head.arg("nosuch.e2e.test")
                                         << QStringList{"failed resolver-unreachable", notice, "failed lookup-failed"}
                                         << QStringLiteral("did not resolve");
    QTest::addRow("key file missing") << -1 << none << kGateway << head.arg(kGateway) + "tls-auth missing.key 1\n"
                                      << QStringList{"failed profile-unusable"} << QStringLiteral("missing.key");
    QTest::addRow("broken inline key") << -1 << none << kGateway
                                       << head.arg(kGateway) + "<tls-crypt>\nnot a key\n</tls-crypt>\n"
                                       << QStringList{"failed profile-unusable"} << QStringLiteral("tls-crypt");
    // tls-crypt-v2: the client key made from the server's key passes, one
    // of another server's key meets silence.
    const int v2 = int(OpenVpnServer::Wrap::TlsCryptV2);
    QTest::addRow("tls-crypt-v2, the server's client key")
        << udp << v2 << kGateway << head.arg(kGateway) + "tls-crypt-v2 v2.key\n"
        << QStringList{notice, "passed answered"} << QStringLiteral("server hard reset");
    QTest::addRow("tls-crypt-v2 inline, another server's client key")
        << udp << v2 << kGateway << head.arg(kGateway) + "<tls-crypt-v2>\n%OTHERV2%</tls-crypt-v2>\n"
        << QStringList{notice, "failed no-answer"} << QStringLiteral("another key or key-direction");
    // Digests OpenSSL knows by name but cannot compute without its legacy
    // provider: no empty packet goes out, the profile is refused.
    QTest::addRow("auth MD4") << -1 << none << kGateway << head.arg(kGateway) + "tls-auth other.key 1\nauth MD4\n"
                              << QStringList{"failed profile-unusable"} << QStringLiteral("\"MD4\"");
    QTest::addRow("auth whirlpool") << -1 << none << kGateway
                                    << head.arg(kGateway) + "tls-auth other.key 1\nauth whirlpool\n"
                                    << QStringList{"failed profile-unusable"} << QStringLiteral("\"whirlpool\"");
}

void TestE2eGateway::profiles()
{
    QFETCH(int, proto);
    QFETCH(int, wrap);
    QFETCH(QString, at);
    QFETCH(QString, profile);
    QFETCH(QStringList, expected);
    QFETCH(QString, detail);
    OpenVpnServer *server = nullptr;
    if (proto >= 0) {
        server = startServer(at, 1194, OpenVpnServer::Proto(proto), OpenVpnServer::Wrap(wrap));
        QVERIFY(server);
    }
    QFile::copy(m_otherKey, m_dir->filePath(QStringLiteral("other.key")));
    const QString path = writeProfile(profile, server);
    QVERIFY(!path.isEmpty());

    ServerSettings settings = gatewaySettings();
    settings.VpnServerName = kGateway;
    EngineFixture f(settings);
    runGatewayStep(f, path);
    // The IKEv2 lines close every run, to the profile's remote or, when it
    // cannot be used, to the VPN server; their cases are the unsigned ones'.
    const QStringList tlsLines = takeTlsLines(f);
    QStringList seen = keysOf(f);
    const qsizetype ike = 2;
    QVERIFY(f.whys.size() >= 2 && f.whys[f.whys.size() - 2].kind == u"ike" && f.whys.constLast().kind == u"ike");
    seen.resize(seen.size() - ike);
    QVERIFY2(seen == expected, qPrintable(seen.join(u',')));
    // A reset that passed is followed by its TLS step, which gets the
    // certificate through the same key (no CA in these profiles).
    const QStringList tlsExpected = expected.last() == u"passed answered"
                                        ? QStringList{"passed cert-unchecked", "notice cert-expires-soon"}
                                        : QStringList{};
    QVERIFY2(tlsLines == tlsExpected,
             qPrintable(m_tlsDetails.join(u'\n')
                        + (server ? u'\n' + QString::fromUtf8(server->log().right(1500)) : QString())));
    if (!detail.isEmpty())
        QVERIFY2(f.whys[seen.size() - 1].detail.contains(detail), qPrintable(f.whys[seen.size() - 1].detail));

    // The key never shows: not in a line, not in a reason.
    const QByteArray serverKey = server && wrap != int(OpenVpnServer::Wrap::None) ? keyHex(server->keyPath()) : "";
    const QByteArray otherKey = keyHex(m_otherKey);
    for (qsizetype i = 0; i < f.rows.size(); ++i) {
        const QByteArray shown = (f.rows[i].text + f.whys[i].description()).toUtf8();
        for (const QByteArray &key : {serverKey, otherKey}) {
            for (qsizetype at = 0; at + 32 <= key.size(); at += 32)
                QVERIFY2(!shown.contains(key.mid(at, 32)), shown.constData());
        }
    }
    if (server && expected.last().startsWith(QLatin1String("passed")))
        QVERIFY2(server->log().contains("Initial packet from") || proto == int(OpenVpnServer::Proto::Tcp),
                 server->log().right(800).constData());
}

// Deep packet inspection on the way: a firewall at the gateway that lets the
// reset exchange through and cuts the client's first TLS packet
// (P_CONTROL_V1, opcode 4 in the top five bits of the first byte of the UDP
// payload, after the two-byte length on TCP): dropped over UDP, answered
// with a TCP reset over TCP. The reset line passes, the TLS line reads
// tls-cut, never a pass.
void TestE2eGateway::tlsCut_data()
{
    QTest::addColumn<int>("proto");
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("rule");
    QTest::addRow("UDP, dropped") << int(OpenVpnServer::Proto::Udp) << kGateway
                                  << QStringLiteral("udp dport 1194 @th,64,8 & 0xf8 == 0x20 drop");
    QTest::addRow("TCP, reset") << int(OpenVpnServer::Proto::Tcp) << kTcpGateway
                                << QStringLiteral("tcp dport 1194 @ih,16,8 & 0xf8 == 0x20 reject with tcp reset");
}

void TestE2eGateway::tlsCut()
{
    QFETCH(int, proto);
    QFETCH(QString, at);
    QFETCH(QString, rule);
    const bool udp = proto == int(OpenVpnServer::Proto::Udp);
    OpenVpnServer *server = startServer(at, 1194, OpenVpnServer::Proto(proto), OpenVpnServer::Wrap::TlsAuth);
    QVERIFY(server);
    const QString rules = m_dir->filePath(QStringLiteral("cut.nft"));
    QVERIFY(writeFile(rules, QStringLiteral("table inet cut {\n chain i {\n  type filter hook input priority -1; "
                                            "policy accept;\n  ip daddr %1 %2\n }\n}\n")
                                 .arg(at, rule)
                                 .toUtf8()));
    QCOMPARE(m_net->exec(m_gatewayNs, {QStringLiteral("nft"), QStringLiteral("-f"), rules}), 0);
    const auto removeCut = qScopeGuard([this] {
        m_net->exec(m_gatewayNs, {QStringLiteral("nft"), QStringLiteral("delete"), QStringLiteral("table"),
                                  QStringLiteral("inet"), QStringLiteral("cut")});
    });
    const QString path = writeProfile(
        QStringLiteral("client\nremote %1 1194 %2\ntls-auth ta.key 1\n").arg(at, udp ? "udp" : "tcp"), server);
    QVERIFY(!path.isEmpty());

    EngineFixture f(gatewaySettings());
    QElapsedTimer clock;
    clock.start();
    runGatewayStep(f, path);
    const QStringList tlsLines = takeTlsLines(f);
    QVERIFY2(keysOf(f).mid(0, 2) == (QStringList{"notice notice", "passed answered"}),
             qPrintable(keysOf(f).join(u',')));
    QVERIFY2(tlsLines == QStringList{"failed tls-cut"}, qPrintable(m_tlsDetails.join(u'\n')));
    QVERIFY2(m_tlsDetails.first().startsWith(
                 QStringLiteral("OpenVPN TLS with %1 %2 1194: cut once TLS began").arg(at, udp ? "UDP" : "TCP")),
             qPrintable(m_tlsDetails.first()));
    // Dropped: the whole silence it waits for; reset: at once. Either way
    // the fast run stays within the reset's and the TLS step's bounds.
    QVERIFY2(clock.elapsed() >= (udp ? ProbeWaits::kGatewayTlsMs - 50 : 0),
             qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(clock.elapsed() < std::max(ProbeWaits::kOpenVpnLimitMs, ProbeWaits::kGatewayTcpWithTlsLimitMs) + 3000,
             qPrintable(QString::number(clock.elapsed())));
}

// The TLS line's verdict against Debian's openvpn client's own on the same
// kind of server (the server takes one client, so each gets a server of its
// own with a certificate of the same kind): the client's log says whether
// it verified the server's certificate, or why not.
void TestE2eGateway::verdictOfOpenVpnClient_data()
{
    QTest::addColumn<int>("cert");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("clientSays");
    using C = OpenVpnServer::Cert;
    QTest::addRow("valid") << int(C::Valid) << "cert-valid"
                           << "VERIFY OK: depth=0";
    QTest::addRow("expired") << int(C::Expired) << "cert-expired"
                             << "certificate has expired";
    QTest::addRow("another CA") << int(C::OtherCa) << "cert-untrusted"
                                << "unable to get local issuer certificate";
    QTest::addRow("another name") << int(C::OtherName) << "cert-name-mismatch"
                                  << "VERIFY X509NAME ERROR";
}

void TestE2eGateway::verdictOfOpenVpnClient()
{
    QFETCH(int, cert);
    QFETCH(QString, reason);
    QFETCH(QString, clientSays);
    const auto serverOf = [this, cert] {
        auto *server = new OpenVpnServer;
        m_servers << server;
        OpenVpnServer::Options options;
        options.proto = OpenVpnServer::Proto::Udp;
        options.wrap = OpenVpnServer::Wrap::TlsAuth;
        options.cert = OpenVpnServer::Cert(cert);
        options.netns = m_gatewayNs;
        return server->start(kGateway, 1194, options) ? server : nullptr;
    };
    const QString checks = QStringLiteral("remote-cert-tls server\nverify-x509-name server name\n");

    // Ours.
    OpenVpnServer *server = serverOf();
    QVERIFY(server);
    QFile::remove(m_dir->filePath(QStringLiteral("ca.crt")));
    QVERIFY(QFile::copy(server->caPath(), m_dir->filePath(QStringLiteral("ca.crt"))));
    const QString path = writeProfile(
        QStringLiteral("client\nremote %1 1194\ntls-auth ta.key 1\nca ca.crt\n").arg(kGateway) + checks, server);
    EngineFixture f(gatewaySettings());
    runGatewayStep(f, path);
    const QStringList ours = takeTlsLines(f);
    QVERIFY2(!ours.isEmpty() && ours.first().endsWith(u' ' + reason), qPrintable(m_tlsDetails.join(u'\n')));
    qDeleteAll(m_servers);
    m_servers.clear();

    // The openvpn client's, against a fresh server.
    server = serverOf();
    QVERIFY(server);
    const QByteArray log = OpenVpnServer::clientLog(
        {"--proto", "udp", "--remote", kGateway, "1194", "--ca", server->caPath(), "--tls-auth", server->keyPath(), "1",
         "--remote-cert-tls", "server", "--verify-x509-name", "server", "name"},
        15000);
    QVERIFY2(log.contains(clientSays.toUtf8()), log.constData());
    // Where the client verified the server's certificate, so did we.
    QCOMPARE(log.contains("VERIFY OK: depth=0") && !log.contains("ERROR"), reason == u"cert-valid");
}

// The program without a window: the gateway lines between the TCP lines and
// the NTP line, with reasons in JSON, and the key nowhere in the output or
// the report.
void TestE2eGateway::commandLine()
{
    OpenVpnServer *server = startServer(kGateway, 1194, OpenVpnServer::Proto::Udp, OpenVpnServer::Wrap::TlsAuth);
    QVERIFY(server);
    const QString profile = writeProfile(QStringLiteral(
                                             "client\nremote %1 1194 udp\nremote 198.18.4.99 443 tcp\nkey-direction 1\n"
                                             "<tls-auth>\n%KEY%</tls-auth>\n"
                                             "management 127.0.0.1 7505\nplugin /nonexistent/plugin.so\n")
                                             .arg(kGateway),
                                         server);
    const QString ini = m_dir->filePath(QStringLiteral("cli.ini"));
    QVERIFY(commandline_test::writeIni(ini, {{"vservername_ip", kRejecting},
                                             {"vservername", kCheckName},
                                             {"vovpnserverip", kGateway},
                                             {"vovpnservername", kGatewayName}}));
    const QString report = m_dir->filePath(QStringLiteral("report.rtf"));
    const commandline_test::CliRun run = commandline_test::runCli(
        {"--ini", ini, "--ntp-host", kRejecting, "--ovpn", profile, "--json", "--report", report}, {}, 90000);
    QVERIFY2(run.finished, run.err.constData());
    const QJsonObject doc = QJsonDocument::fromJson(run.out).object();
    QVERIFY2(!doc.isEmpty(), run.out.constData());
    QCOMPARE(doc.value("settings").toObject().value("gateway").toBool(), true);
    QStringList kinds;
    QStringList keys;
    for (const QJsonValue &v : doc.value("lines").toArray()) {
        const QJsonObject line = v.toObject();
        kinds << line.value("kind").toString();
        keys << line.value("status").toString() + u' ' + line.value("reason").toString();
    }
    // DNS, ping (two lines), three TCP lines, the gateway's seven (the
    // profile, the reset, its TLS line and the notice of the certificate's
    // end, IKEv2 twice), NTP, the verdict, the addresses, the notice.
    const qsizetype first = kinds.indexOf(QStringLiteral("openvpn"));
    QVERIFY2(first == 6, qPrintable(kinds.join(u',')));
    QCOMPARE(kinds.mid(first, 7), (QStringList{"openvpn", "openvpn", "tls", "tls", "ike", "ike", "ntp"}));
    QCOMPARE(keys.mid(first, 6), (QStringList{"notice notice", "passed answered", "passed cert-unchecked",
                                              "notice cert-expires-soon", "passed answered", "passed answered"}));
    const QJsonObject tls = doc.value("lines").toArray().at(first + 2).toObject();
    QVERIFY2(tls.value("text").toString().startsWith(
                 QStringLiteral("OpenVPN TLS with %1 UDP 1194: certificate CN=server, valid until ").arg(kGateway)),
             qPrintable(tls.value("text").toString()));
    QCOMPARE(tls.value("cert").toObject().value("issuer").toString(), QStringLiteral("CN=vpncheckup-test-ca"));
    QCOMPARE(doc.value("lines").toArray().at(first).toObject().value("text").toString(),
             QStringLiteral("OpenVPN profile client.ovpn: UDP to %1 Port 1194 (the first of 2 remotes), signed with "
                            "its tls-auth key (SHA1)")
                 .arg(kGateway));
    const QJsonObject passed = doc.value("lines").toArray().at(first + 1).toObject();
    QVERIFY2(passed.value("text").toString().startsWith(
                 QStringLiteral("UDP Connection to %1 Port 1194 (OpenVPN handshake). Pakettime = ").arg(kGateway)),
             qPrintable(passed.value("text").toString()));
    QCOMPARE(passed.value("answerKind").toString(), QStringLiteral("OpenVPN server hard reset"));
    QCOMPARE(passed.value("protocol").toString(), QStringLiteral("udp"));
    QCOMPARE(passed.value("port").toInt(), 1194);

    const QByteArray key = keyHex(server->keyPath());
    QVERIFY(key.size() >= 512);
    const QByteArray written = readAll(report);
    QVERIFY(!written.isEmpty());
    for (qsizetype at = 0; at + 32 <= key.size(); at += 32) {
        QVERIFY(!run.out.contains(key.mid(at, 32)));
        QVERIFY(!run.err.contains(key.mid(at, 32)));
        QVERIFY(!written.contains(key.mid(at, 32)));
    }
    // Nothing in the profile was run or opened: no management port.
    QCOMPARE(m_net->exec(TestNetwork::insideNamespace(), {"sh", "-c", "ss -Hltn | grep -q ':7505 '"}), 1);

    // The text form, with --why under the failed lines.
    const commandline_test::CliRun dry = commandline_test::runCli(
        {"--ini", ini, "--ntp-host", kRejecting, "--ovpn", profile, "--dry-run"}, {}, 30000);
    QVERIFY2(dry.out.contains("Gateway       probed with the OpenVPN profile " + QFile::encodeName(profile)),
             dry.out.constData());
}

// The full port checkup: the gateway's lines right after the TCP echo lines.
void TestE2eGateway::fullCheckupOrder()
{
    const QString ini = m_dir->filePath(QStringLiteral("cli.ini"));
    QVERIFY(commandline_test::writeIni(ini, {{"vservername_ip", kRejecting},
                                             {"vservername", kCheckName},
                                             {"vovpnserverip", kForeign},
                                             {"vovpnservername", kForeignName}}));
    const commandline_test::CliRun run = commandline_test::runCli(
        {"--ini", ini, "--ntp-host", kRejecting, "--all-ports", "--gateway", "--json"}, {}, 90000);
    QVERIFY2(run.finished, run.err.constData());
    QStringList kinds;
    for (const QJsonValue &v : QJsonDocument::fromJson(run.out).object().value("lines").toArray())
        kinds << v.toObject().value("kind").toString() + u' ' + v.toObject().value("reason").toString();
    // The check server's DNS line, ping, four UDP and three TCP lines, then
    // the VPN server's lookup and the gateway.
    const qsizetype first = kinds.indexOf(QStringLiteral("openvpn port-unreachable"));
    QVERIFY2(first > 0, qPrintable(kinds.join(u',')));
    QCOMPARE(kinds.mid(first - 2, 7),
             (QStringList{"tcp refused", "tcp refused", "openvpn port-unreachable", "openvpn port-unreachable",
                          "ike answered", "ike answered", "ntp port-unreachable"}));
}

// The window: "Probe the VPN gateway" and "OpenVPN profile…" in the Settings
// menu, the profile from the INI shown in the item, the lines in the list
// with their tooltips.
void TestE2eGateway::window()
{
    OpenVpnServer *server = startServer(kGateway, 1194, OpenVpnServer::Proto::Udp, OpenVpnServer::Wrap::TlsCrypt);
    QVERIFY(server);
    const QString profile = writeProfile(QStringLiteral("client\nremote %1 1194\ntls-crypt ta.key\n").arg(kGateway),
                                         server);
    QVERIFY(QFile::rename(profile, m_dir->filePath(QStringLiteral("gateway & co.ovpn"))));
    const QString ini = m_dir->filePath(QStringLiteral("window.ini"));
    QVERIFY(commandline_test::writeIni(ini, {{"vservername_ip", kRejecting},
                                             {"vservername", kCheckName},
                                             {"vovpnserverip", kGateway},
                                             {"vovpnservername", kGatewayName},
                                             {"vovpnprofile", "gateway & co.ovpn"}}));
    TForm_Main::setIniPathOverride(ini);
    TForm_Main window;
    auto *gateway = window.findChild<QAction *>(QStringLiteral("probegateway"));
    auto *chooser = window.findChild<QAction *>(QStringLiteral("ovpnprofile"));
    QVERIFY(gateway && chooser);
    QVERIFY(gateway->isCheckable() && !gateway->isChecked());
    QCOMPARE(gateway->text(), QStringLiteral("Probe the VPN gateway"));
    const QString chosen = m_dir->filePath(QStringLiteral("gateway & co.ovpn"));
    QCOMPARE(window.ovpnProfile(), chosen);
    QCOMPARE(chooser->text(), QStringLiteral("OpenVPN profile… (") + QString(chosen).replace("&", "&&") + u')');
    window.findChild<QLineEdit *>(QStringLiteral("Edt_NTPHost"))->setText(kRejecting);

    // Off: the standard checkup's lines only.
    QSignalSpy ended(&window, &TForm_Main::runEnded);
    window.BtnCheckupClick();
    QVERIFY(ended.wait(60000));
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("LV"));
    QVERIFY(list->findItems(QStringLiteral("OpenVPN handshake"), Qt::MatchContains, 1).isEmpty());

    gateway->trigger();
    window.BtnCheckupClick();
    QVERIFY(ended.wait(60000));
    const QList<QTreeWidgetItem *> lines = list->findItems(
        QStringLiteral("UDP Connection to %1 Port 1194 (OpenVPN handshake). Pakettime = ").arg(kGateway),
        Qt::MatchStartsWith, 1);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first()->toolTip(1).contains(QStringLiteral("answered")), qPrintable(lines.first()->toolTip(1)));
    QCOMPARE(list->findItems(QStringLiteral("IKEv2 NAT-T answer from "), Qt::MatchStartsWith, 1).size(), 1);
    // The TLS line after it; selected, the details pane shows the
    // server's certificate.
    const QList<QTreeWidgetItem *> tls = list->findItems(
        QStringLiteral("OpenVPN TLS with %1 UDP 1194: certificate CN=server, valid until ").arg(kGateway),
        Qt::MatchStartsWith, 1);
    QCOMPARE(tls.size(), 1);
    QCOMPARE(list->indexOfTopLevelItem(tls.first()), list->indexOfTopLevelItem(lines.first()) + 1);
    list->setCurrentItem(tls.first());
    const QString details = window.findChild<QTextEdit *>(QStringLiteral("DetailsText"))->toPlainText();
    for (const QString &fact :
         {QStringLiteral("Certificate: CN=server"), QStringLiteral("Issuer: CN=vpncheckup-test-ca"),
          QStringLiteral("SHA-256: "), QStringLiteral("TLS version: TLSv1."),
          QStringLiteral("Not checked: the profile has no CA")})
        QVERIFY2(details.contains(fact), qPrintable(details));

    // Another profile through the dialog; a cancelled dialog keeps it.
    const QString other = writeProfile(QStringLiteral("remote %1 1194\n").arg(kGateway), nullptr);
    window.setProfileChooser([&](QFileDialog &dialog) {
        dialog.selectFile(other);
        static_cast<QDialog &>(dialog).accept();
    });
    chooser->trigger();
    QCOMPARE(window.ovpnProfile(), other);
    QVERIFY(chooser->text().endsWith(QStringLiteral("client.ovpn)")));
    window.setProfileChooser([](QFileDialog &dialog) { dialog.reject(); });
    chooser->trigger();
    QCOMPARE(window.ovpnProfile(), other);

    // And back to none: the unsigned probes of the VPN server.
    auto *none = window.findChild<QAction *>(QStringLiteral("noovpnprofile"));
    QVERIFY(none && none->isEnabled());
    none->trigger();
    QCOMPARE(window.ovpnProfile(), QString());
    QCOMPARE(chooser->text(), QStringLiteral("OpenVPN profile…"));
    QVERIFY(!none->isEnabled());
}

int main(int argc, char **argv)
{
    if (TestNetwork::isRoot() && TestNetwork::insideNamespace().isEmpty()
        && qEnvironmentVariable("TESTNETWORK_INSIDE") != QLatin1String("rows-only")) {
        QCoreApplication app(argc, argv);
        GatewayBed bed;
        if (!bed.build()) {
            std::fprintf(stderr, "vcgt: test network not built: %s\n", qPrintable(bed.error()));
            return 1;
        }
        QProcessEnvironment env;
        env.insert(QString::fromLatin1(kGatewayVariable), bed.gateway());
        TestNetwork runner(kArea);
        return runner.runSelfInside(bed.client(), argc, argv, env, 210000);
    }
    QApplication app(argc, argv);
    TestE2eGateway test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_gateway.moc"
