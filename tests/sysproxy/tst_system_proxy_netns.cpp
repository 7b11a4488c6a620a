// --proxy auto in a test network of its own: the namespace's resolver asks a
// DNS peer of this test (search domain corp.vctest), which names
// wpad.corp.vctest; a web server of this test serves wpad.dat there; squid
// (Basic) is the proxy. Each case compares the proxy found with what the
// PAC or the environment says, and the checkup's tunnel lines through the
// proxy found with those through the same proxy typed by hand.
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "common/ProbeWaits.h"
#include "sysproxy/SystemProxy.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/PacWebServer.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VcHttpSquid.h"
#include "tests/support/VcpingDnsPeer.h"
#include "tests/support/VcsockTwoHosts.h"

namespace {

const QString kServer = QStringLiteral("vpn.corp.vctest");
const QString kServerAddress = QStringLiteral("127.0.0.2");

struct Tunnel
{
    int status;
    QString reason;
    int port;
    bool operator==(const Tunnel &) const = default;
};

QList<Tunnel> tunnelsOf(const EngineFixture &f)
{
    QList<Tunnel> out;
    for (qsizetype i = 0; i < f.rows.size(); ++i) {
        if (f.whys[i].kind == QLatin1String("proxy"))
            out << Tunnel{int(f.rows[i].status), f.whys[i].reason, f.whys[i].port};
    }
    return out;
}

QString describe(const QList<Tunnel> &tunnels)
{
    QStringList parts;
    for (const Tunnel &t : tunnels)
        parts << QStringLiteral("%1 %2 %3").arg(t.port).arg(t.status).arg(t.reason);
    return parts.join(QStringLiteral(", "));
}

} // namespace

class TestSystemProxyNetns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void autoProxy_data();
    void autoProxy();

private:
    QList<Tunnel> runWith(const QString &host, const QString &port, bool withUser);

    QThread m_dnsThread;
    VcpingDnsPeer *m_dns = nullptr;
    PacWebServer m_web;
    std::unique_ptr<VcHttpSquid> m_squid;
    QTcpServer m_target; // the VPN server's TCP 443
    quint16 m_closedPort = 0;
};

void TestSystemProxyNetns::initTestCase()
{
    if (TestNetwork::insideNamespace().isEmpty())
        VC_REQUIRE_SKIP("needs root: runs inside a test network namespace");
    if (VcHttpSquid::executable().isEmpty())
        VC_REQUIRE_SKIP("squid is not installed (Debian package squid)");
    // The DNS peer answers on a thread of its own: a PAC's dnsResolve waits
    // on this thread while the lookup runs.
    m_dns = new VcpingDnsPeer;
    QVERIFY2(m_dns->listen(), qPrintable(m_dns->errorString()));
    m_dns->setBehaviour(QStringLiteral("wpad.corp.vctest"), VcpingDnsPeer::Behaviour::Answer,
                        QHostAddress(QStringLiteral("127.0.0.1")));
    m_dns->setBehaviour(kServer, VcpingDnsPeer::Behaviour::Answer, QHostAddress(kServerAddress));
    for (const char *name : {"wpad.a.b.c.d.silent.vctest", "wpad.b.c.d.silent.vctest", "wpad.c.d.silent.vctest",
                             "wpad.d.silent.vctest", "wpad.silent.vctest"})
        m_dns->setBehaviour(QString::fromLatin1(name), VcpingDnsPeer::Behaviour::Silent);
    // A network firewall in front of ports 9001-9010: their SYNs are dropped
    // where they arrive, so a connection waits and is never refused.
    QProcess nft;
    nft.start(QStringLiteral("nft"), {QStringLiteral("add table inet vcwpad; "
                                                     "add chain inet vcwpad in { type filter hook input priority 0; }; "
                                                     "add rule inet vcwpad in tcp dport 9001-9010 drop")});
    QVERIFY2(nft.waitForFinished(10000) && nft.exitCode() == 0, nft.readAllStandardError().constData());
    m_dns->moveToThread(&m_dnsThread);
    connect(&m_dnsThread, &QThread::finished, m_dns, &QObject::deleteLater);
    m_dnsThread.start();

    QVERIFY(m_web.start(QHostAddress(QStringLiteral("127.0.0.1")), 80));
    QVERIFY(m_target.listen(QHostAddress(kServerAddress), 443));
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        m_closedPort = probe.serverPort();
    }
    m_squid = std::make_unique<VcHttpSquid>(VcHttpSquid::Scheme::Basic);
    const QString error = m_squid->start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestSystemProxyNetns::cleanupTestCase()
{
    m_squid.reset();
    m_dnsThread.quit();
    m_dnsThread.wait(5000);
}

void TestSystemProxyNetns::init()
{
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "no_proxy"})
        qunsetenv(name);
}

QList<Tunnel> TestSystemProxyNetns::runWith(const QString &host, const QString &port, bool withUser)
{
    ServerSettings s = EngineFixture::loopbackSettings();
    s.VpnServerName = kServer;
    s.VpnServerIp = kServerAddress;
    EngineFixture f(s);
    f.fields.proxy.use = true;
    f.fields.proxy.name = host;
    f.fields.proxy.port = port;
    if (withUser) {
        f.fields.proxy.user = QString::fromLatin1(VcHttpSquid::kUser);
        f.fields.proxy.password = QString::fromLatin1(VcHttpSquid::kPassword);
    }
    f.engine.armRun();
    f.engine.RunStandardCheckup();
    return tunnelsOf(f);
}

void TestSystemProxyNetns::autoProxy_data()
{
    QTest::addColumn<QByteArray>("wpad");         // wpad.dat; %O open squid, %A Basic squid, %C closed
    QTest::addColumn<QString>("domain");          // the search domain WPAD starts from
    QTest::addColumn<QStringList>("environment"); // NAME=VALUE
    QTest::addColumn<QString>("line");            // %O, %A as above
    QTest::addColumn<QString>("proxy");           // "open", "auth" or "" (direct or failed)
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int>("maxMs"); // the whole look-up

    // What a busy machine may add; the whole look-up's own bound.
    const int kSlackMs = 2500;
    const int kWholeMs = ProbeWaits::kProxyDiscoveryMs + kSlackMs;
    const QByteArray open = "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:%O'; }";
    QTest::addRow("WPAD: one proxy")
        << open << "corp.vctest" << QStringList{}
        << "Proxy of this computer for vpn.corp.vctest: 127.0.0.1:%O (WPAD, named by the network)"
        << "open" << false << kWholeMs;
    QTest::addRow("WPAD: failover past a closed proxy")
        << QByteArray("function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:%C; PROXY 127.0.0.1:%O'; }")
        << "corp.vctest" << QStringList{}
        << "Proxy of this computer for vpn.corp.vctest: 127.0.0.1:%O (WPAD, named by the network)"
        << "open" << false << kWholeMs;
    QTest::addRow("WPAD: a proxy that asks for Basic")
        << QByteArray("function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:%A'; }") << "corp.vctest"
        << QStringList{} << "Proxy of this computer for vpn.corp.vctest: 127.0.0.1:%A (WPAD, named by the network)"
        << "auth" << false << kWholeMs;
    QTest::addRow("WPAD: by the server's address through DNS")
        << QByteArray("function FindProxyForURL(url, host) {\n"
                      "  if (isInNet(dnsResolve(host), '127.0.0.2', '255.255.255.255')) return 'PROXY 127.0.0.1:%O';\n"
                      "  return 'DIRECT';\n}")
        << "corp.vctest" << QStringList{}
        << "Proxy of this computer for vpn.corp.vctest: 127.0.0.1:%O (WPAD, named by the network)"
        << "open" << false << kWholeMs;
    QTest::addRow("WPAD: direct") << QByteArray("function FindProxyForURL(url, host) { return 'DIRECT'; }")
                                  << "corp.vctest" << QStringList{}
                                  << "This computer connects to vpn.corp.vctest directly"
                                  << "" << false << kWholeMs;
    QTest::addRow("no WPAD server") << open << "other.vctest" << QStringList{}
                                    << "This computer connects to vpn.corp.vctest directly"
                                    << "" << false << kWholeMs;
    QTest::addRow("WPAD: a looping script")
        << QByteArray("function FindProxyForURL(url, host) { for (;;) {} }") << "corp.vctest" << QStringList{}
        << "Proxy of this computer for vpn.corp.vctest not found (WPAD, named by the network)"
        << "" << true << kWholeMs;
    // Ten proxies that never answer a SYN (dropped on input), then one
    // that does: tried at once, not 4000 ms each in turn.
    QTest::addRow("WPAD: ten black-holed proxies before one that answers")
        << QByteArray("function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:9001; PROXY 127.0.0.1:9002; "
                      "PROXY 127.0.0.1:9003; PROXY 127.0.0.1:9004; PROXY 127.0.0.1:9005; PROXY 127.0.0.1:9006; "
                      "PROXY 127.0.0.1:9007; PROXY 127.0.0.1:9008; PROXY 127.0.0.1:9009; PROXY 127.0.0.1:9010; "
                      "PROXY 127.0.0.1:%O'; }")
        << "corp.vctest" << QStringList{}
        << "Proxy of this computer for vpn.corp.vctest: 127.0.0.1:%O (WPAD, named by the network)"
        << "open" << false << ProbeWaits::kProxyConnectMs + kSlackMs;
    // Five names whose questions the name server never answers: asked at
    // once, given up together.
    QTest::addRow("WPAD: a silent name server for five names")
        << open << "a.b.c.d.silent.vctest" << QStringList{} << "This computer connects to vpn.corp.vctest directly"
        << "" << false << ProbeWaits::kPacFetchMs + kSlackMs;
    QTest::addRow("environment: https_proxy")
        << QByteArray() << "corp.vctest" << QStringList{"https_proxy=http://127.0.0.1:%O/"}
        << "Proxy of this computer for vpn.corp.vctest: 127.0.0.1:%O "
           "(environment)"
        << "open" << false << kWholeMs;
    QTest::addRow("environment: a PAC URL by name")
        << open << "other.vctest" << QStringList{"http_proxy=pac+http://wpad.corp.vctest/wpad.dat"}
        << "Proxy of this computer for vpn.corp.vctest: 127.0.0.1:%O (automatic configuration URL, named by the "
           "network)"
        << "open" << false << kWholeMs;
}

void TestSystemProxyNetns::autoProxy()
{
    QFETCH(QByteArray, wpad);
    QFETCH(QString, domain);
    QFETCH(QStringList, environment);
    QFETCH(QString, line);
    QFETCH(QString, proxy);
    QFETCH(bool, failed);
    QFETCH(int, maxMs);
    const QString openPort = m_squid->openPort();
    const QString authPort = m_squid->authPort();
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("%O"), openPort)
            .replace(QStringLiteral("%A"), authPort)
            .replace(QStringLiteral("%C"), QString::number(m_closedPort));
    };
    m_web.files.clear();
    if (!wpad.isEmpty())
        m_web.files["/wpad.dat"] = fill(QString::fromLatin1(wpad)).toLatin1();
    for (const QString &v : environment)
        qputenv(qPrintable(v.section(u'=', 0, 0)), fill(v.section(u'=', 1)).toLocal8Bit());
    QTemporaryDir dir;
    QFile conf(dir.filePath(QStringLiteral("resolv.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("nameserver 127.0.0.1\nsearch " + domain.toLatin1() + "\n");
    conf.close();

    SystemProxy system;
    system.resolvConfPath = conf.fileName();
    QElapsedTimer clock;
    clock.start();
    const QList<SystemProxy::Found> found = system.find(kServer, {1194, 80, 443});
    const qint64 ms = clock.elapsed();
    QVERIFY2(ms < maxMs, qPrintable(QStringLiteral("%1 ms").arg(ms)));
    const QList<SystemProxy::Line> lines = SystemProxy::lines(kServer, found);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().text, fill(line));
    QCOMPARE(lines.first().failed, failed);
    if (failed) {
        QCOMPARE(lines.first().why.reason, QStringLiteral("pac-failed"));
        // Fetching, then one run into the 2000 ms bound; no second run.
        QVERIFY2(ms < ProbeWaits::kPacEvaluationMs + 2500, qPrintable(QString::number(ms)));
    }

    QString host, port;
    const bool useProxy = SystemProxy::chosenProxy(found, &host, &port);
    QCOMPARE(useProxy, !proxy.isEmpty());
    if (!useProxy)
        return;
    const QString expectedPort = proxy == QLatin1String("auth") ? authPort : openPort;
    QCOMPARE(host + u':' + port, QStringLiteral("127.0.0.1:") + expectedPort);

    // The tunnel lines through the proxy found are those through the proxy
    // typed by hand, and the tunnel to TCP 443 stands.
    const bool withUser = proxy == QLatin1String("auth");
    const QList<Tunnel> found443 = runWith(host, port, withUser);
    const QList<Tunnel> typed = runWith(QStringLiteral("127.0.0.1"), expectedPort, withUser);
    QCOMPARE(describe(found443), describe(typed));
    QCOMPARE(found443.size(), 3);
    QCOMPARE(found443.last().port, 443);
    QCOMPARE(found443.last().reason, QStringLiteral("tunnel-established"));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int exitCode = 0;
    if (VcsockTwoHosts::runInsideClient(argc, argv, "127.0.0.1 localhost\n",
                                        "nameserver 127.0.0.1\nsearch corp.vctest\n", &exitCode))
        return exitCode;
    TestSystemProxyNetns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_system_proxy_netns.moc"
