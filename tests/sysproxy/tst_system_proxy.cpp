// Which proxy this computer uses, found the way a VPN client set to "use
// the system's proxy" finds it: PAC files served by a small web server of
// this test on loopback (direct, one proxy, failover, per port, SOCKS, a
// broken, a looping and a huge script, a missing file) and the environment
// (http_proxy, https_proxy, no_proxy, a pac+ URL). The proxies are
// listeners of this test; nothing is probed through them here.
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "codec/PacFrame.h"
#include "common/ProbeWaits.h"
#include "sysproxy/SystemProxy.h"
#include "tests/support/PacWebServer.h"
#include "tests/support/TestRequirements.h"

namespace {

constexpr const char *kServer = "vpn.corp.vctest";
const QList<int> kPorts{1194, 80, 443};

QByteArray pac(const QByteArray &body)
{
    return "function FindProxyForURL(url, host) {\n" + body + "\n}\n";
}

void clearProxyEnvironment()
{
    for (const char *name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(name);
}

} // namespace

class TestSystemProxy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { clearProxyEnvironment(); }
    void cleanup() { clearProxyEnvironment(); }
    void explicitPac_data();
    void explicitPac();
    void environment_data();
    void environment();
    void gnomeSettings_data();
    void gnomeSettings();

private:
    PacWebServer m_web;
    QTcpServer m_proxyA; // accepts: a proxy that is there
    QTcpServer m_proxyB;
    quint16 m_closedPort = 0;
};

void TestSystemProxy::initTestCase()
{
    QVERIFY(m_proxyA.listen(QHostAddress::LocalHost, 0));
    QVERIFY(m_proxyB.listen(QHostAddress::LocalHost, 0));
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        m_closedPort = probe.serverPort();
    }
    const QByteArray a = "127.0.0.1:" + QByteArray::number(m_proxyA.serverPort());
    const QByteArray b = "127.0.0.1:" + QByteArray::number(m_proxyB.serverPort());
    const QByteArray closed = "127.0.0.1:" + QByteArray::number(m_closedPort);
    m_web.files["/direct.pac"] = pac("return 'DIRECT';");
    m_web.files["/one.pac"] = pac("return 'PROXY " + a + "';");
    m_web.files["/failover.pac"] = pac("return 'PROXY " + closed + "; PROXY " + b + "; DIRECT';");
    m_web.files["/none-answers.pac"] = pac("return 'PROXY " + closed + "';");
    m_web.files["/by-port.pac"] = pac("if (shExpMatch(url, '*:443/')) return 'PROXY " + a + "';\nreturn 'DIRECT';");
    m_web.files["/by-domain.pac"] = pac("if (dnsDomainIs(host, '.corp.vctest')) return 'PROXY " + b
                                        + "';\nreturn 'PROXY " + a + "';");
    m_web.files["/socks.pac"] = pac("return 'SOCKS5 127.0.0.1:1080';");
    m_web.files["/broken.pac"] = "function FindProxyForURL(url, host) { return 'DIRECT' ";
    m_web.files["/loop.pac"] = pac("for (;;) {}");
    m_web.files["/bad-answer.pac"] = pac("return 'PROXY nowhere';");
    // Cut short: what came is a whole script, and still no script.
    const QByteArray script = "function FindProxyForURL(u, h) { return 'DIRECT'; }                    ";
    m_web.raw["/cut.pac"] = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + script.left(70);
    m_web.raw["/cut-chunked.pac"] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    + QByteArray::number(script.size(), 16) + "\r\n" + script + "\r\n";
    m_web.raw["/moved.pac"] = "HTTP/1.1 302 Found\r\nLocation: /one.pac\r\nContent-Length: 0\r\n\r\n";
    m_web.files["/huge.pac"] = pac("return 'DIRECT';") + QByteArray(PacFrame::kMaxScriptBytes, '/');
    QVERIFY(m_web.start());
}

void TestSystemProxy::explicitPac_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("lines"); // "failed: " marks a failed line
    QTest::addColumn<QString>("proxy");     // what the probes use; empty: direct
    QTest::addColumn<int>("maxMs");

    const QString a = QStringLiteral("127.0.0.1:%1").arg(m_proxyA.serverPort());
    const QString b = QStringLiteral("127.0.0.1:%1").arg(m_proxyB.serverPort());
    // Fetched over plain HTTP: what the file says, the network says.
    const QString from = QStringLiteral(" (automatic configuration URL, named by the network)");
    QTest::addRow("direct") << "direct.pac" << QStringList{"This computer connects to vpn.corp.vctest directly"} << ""
                            << 2000;
    QTest::addRow("one proxy") << "one.pac" << QStringList{"Proxy of this computer for vpn.corp.vctest: " + a + from}
                               << a << 2000;
    QTest::addRow("a redirect followed") << "moved.pac"
                                         << QStringList{"Proxy of this computer for vpn.corp.vctest: " + a + from} << a
                                         << 2000;
    QTest::addRow("failover: the first is closed")
        << "failover.pac" << QStringList{"Proxy of this computer for vpn.corp.vctest: " + b + from} << b << 3000;
    QTest::addRow("failover: none answers, the first is probed")
        << "none-answers.pac"
        << QStringList{QStringLiteral("Proxy of this computer for vpn.corp.vctest: 127.0.0.1:%1").arg(m_closedPort)
                       + from}
        << QStringLiteral("127.0.0.1:%1").arg(m_closedPort) << 3000;
    QTest::addRow("per port") << "by-port.pac"
                              << QStringList{"This computer connects to vpn.corp.vctest:1194 directly",
                                             "This computer connects to vpn.corp.vctest:80 directly",
                                             "Proxy of this computer for vpn.corp.vctest:443: " + a + from}
                              << a << 2000;
    QTest::addRow("by domain") << "by-domain.pac"
                               << QStringList{"Proxy of this computer for vpn.corp.vctest: " + b + from} << b << 2000;
    QTest::addRow("SOCKS is not probed")
        << "socks.pac"
        << QStringList{"Proxy of this computer for vpn.corp.vctest: SOCKS5 127.0.0.1:1080" + from + ", not probed"}
        << "" << 2000;
    QTest::addRow("broken script") << "broken.pac"
                                   << QStringList{"failed: Proxy of this computer for vpn.corp.vctest not found" + from}
                                   << "" << 2000;
    // One run into the bound; the other ports are not run again.
    QTest::addRow("looping script") << "loop.pac"
                                    << QStringList{"failed: Proxy of this computer for vpn.corp.vctest not found"
                                                   + from}
                                    << "" << ProbeWaits::kPacEvaluationMs + 1500;
    QTest::addRow("an answer that is no PAC answer")
        << "bad-answer.pac" << QStringList{"failed: Proxy of this computer for vpn.corp.vctest not found" + from} << ""
        << 2000;
    QTest::addRow("huge script") << "huge.pac"
                                 << QStringList{"failed: Proxy of this computer for vpn.corp.vctest not found" + from}
                                 << "" << 2000;
    QTest::addRow("a download cut before its length")
        << "cut.pac" << QStringList{"failed: Proxy of this computer for vpn.corp.vctest not found" + from} << ""
        << 2000;
    QTest::addRow("a chunked download without its last chunk")
        << "cut-chunked.pac" << QStringList{"failed: Proxy of this computer for vpn.corp.vctest not found" + from} << ""
        << 2000;
    QTest::addRow("missing file") << "missing.pac"
                                  << QStringList{"failed: Proxy of this computer for vpn.corp.vctest not found" + from}
                                  << "" << 2000;
}

void TestSystemProxy::explicitPac()
{
    QFETCH(QString, file);
    QFETCH(QStringList, lines);
    QFETCH(QString, proxy);
    QFETCH(int, maxMs);
    SystemProxy system;
    system.pacLocation = m_web.url(qPrintable(file));
    QElapsedTimer clock;
    clock.start();
    const QList<SystemProxy::Found> found = system.find(QString::fromLatin1(kServer), kPorts);
    QVERIFY2(clock.elapsed() <= maxMs, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    QCOMPARE(found.size(), kPorts.size());
    QStringList got;
    for (const SystemProxy::Line &line : SystemProxy::lines(QString::fromLatin1(kServer), found)) {
        got << (line.failed ? QStringLiteral("failed: ") : QString()) + line.text;
        QVERIFY(LineOutcome::isKnownReason(line.why.reason));
        QCOMPARE(line.why.reason, line.failed ? QStringLiteral("pac-failed") : QStringLiteral("notice"));
        QVERIFY(!line.why.detail.isEmpty());
        if (line.failed)
            qInfo("%s: %s", QTest::currentDataTag(), qPrintable(line.why.detail));
        // What came of a download cut short is no script.
        if (file.startsWith(QLatin1String("cut")))
            QVERIFY2(line.why.detail.endsWith(QStringLiteral("the download ended early (%1 bytes came)")
                                                  .arg(file == QLatin1String("cut.pac") ? 70 : 71)),
                     qPrintable(line.why.detail));
    }
    QCOMPARE(got, lines);
    QString host, port;
    const bool useProxy = SystemProxy::chosenProxy(found, &host, &port);
    QCOMPARE(useProxy ? host + u':' + port : QString(), proxy);
}

void TestSystemProxy::environment_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=VALUE
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("proxy");
    const QString a = QStringLiteral("127.0.0.1:%1").arg(m_proxyA.serverPort());
    QTest::addRow("https_proxy") << QStringList{"https_proxy=http://" + a + "/"}
                                 << "Proxy of this computer for vpn.corp.vctest: " + a + " (environment)" << a;
    QTest::addRow("http_proxy serves https too")
        << QStringList{"http_proxy=http://" + a}
        << "Proxy of this computer for vpn.corp.vctest: " + a + " (environment)" << a;
    QTest::addRow("no_proxy names the server") << QStringList{"https_proxy=http://" + a, "no_proxy=.corp.vctest"}
                                               << "This computer connects to vpn.corp.vctest directly"
                                               << "";
    QTest::addRow("a PAC URL in http_proxy")
        << QStringList{"http_proxy=pac+" + m_web.url("one.pac")}
        << "Proxy of this computer for vpn.corp.vctest: " + a + " (automatic configuration URL, named by the network)"
        << a;
    QTest::addRow("nothing set") << QStringList{} << "This computer connects to vpn.corp.vctest directly"
                                 << "";
}

void TestSystemProxy::environment()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, line);
    QFETCH(QString, proxy);
    for (const QString &v : variables)
        qputenv(qPrintable(v.section(u'=', 0, 0)), v.section(u'=', 1).toLocal8Bit());
    SystemProxy system;
    system.wpad = false;  // the machine's own search domain is not this test's
    system.gnome = false; // nor its desktop's settings
    const QList<SystemProxy::Found> found = system.find(QString::fromLatin1(kServer), kPorts);
    const QList<SystemProxy::Line> lines = SystemProxy::lines(QString::fromLatin1(kServer), found);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().text, line);
    QString host, port;
    const bool useProxy = SystemProxy::chosenProxy(found, &host, &port);
    QCOMPARE(useProxy ? host + u':' + port : QString(), proxy);
}

// GNOME's settings, read with gsettings. The settings live in a keyfile
// backend in a temporary folder: the memory backend would keep nothing
// between the gsettings that writes and the one that reads.
void TestSystemProxy::gnomeSettings_data()
{
    QTest::addColumn<QStringList>("settings"); // "SCHEMA KEY VALUE" for gsettings set
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("proxy");
    const QString a = QStringLiteral("127.0.0.1:%1").arg(m_proxyA.serverPort());
    const QString aPort = QString::number(m_proxyA.serverPort());
    const QString proxy = QStringLiteral("org.gnome.system.proxy");
    QTest::addRow("manual: the https proxy")
        << QStringList{proxy + " mode manual", proxy + ".https host 127.0.0.1", proxy + ".https port " + aPort}
        << "Proxy of this computer for vpn.corp.vctest: " + a + " (settings)" << a;
    QTest::addRow("manual: the http proxy serves https too")
        << QStringList{proxy + " mode manual", proxy + ".http host 127.0.0.1", proxy + ".http port " + aPort}
        << "Proxy of this computer for vpn.corp.vctest: " + a + " (settings)" << a;
    QTest::addRow("manual: the server on the ignore list")
        << QStringList{proxy + " mode manual", proxy + ".https host 127.0.0.1", proxy + ".https port " + aPort,
                       proxy + " ignore-hosts ['localhost', '*.corp.vctest']"}
        << "This computer connects to vpn.corp.vctest directly"
        << "";
    QTest::addRow("manual: SOCKS only")
        << QStringList{proxy + " mode manual", proxy + ".socks host 127.0.0.1", proxy + ".socks port 1080"}
        << "Proxy of this computer for vpn.corp.vctest: SOCKS5 127.0.0.1:1080 (settings), not probed"
        << "";
    QTest::addRow("auto: a PAC URL") << QStringList{proxy + " mode auto",
                                                    proxy + " autoconfig-url " + m_web.url("one.pac")}
                                     << "Proxy of this computer for vpn.corp.vctest: " + a
                                            + " (automatic configuration URL, named by the network)"
                                     << a;
    QTest::addRow("none") << QStringList{proxy + " mode none", proxy + ".https host 127.0.0.1",
                                         proxy + ".https port " + aPort}
                          << "This computer connects to vpn.corp.vctest directly"
                          << "";
}

void TestSystemProxy::gnomeSettings()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, line);
    QFETCH(QString, proxy);
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        VC_REQUIRE_SKIP("gsettings is not installed (Debian packages libglib2.0-bin, gsettings-desktop-schemas)");
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldBackend = qgetenv("GSETTINGS_BACKEND");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("GSETTINGS_BACKEND", "keyfile");
    for (const QString &setting : settings) {
        QProcess set;
        set.start(gsettings, QStringList{QStringLiteral("set")} + setting.split(u' ').mid(0, 2)
                                 + QStringList{setting.section(u' ', 2)});
        QVERIFY(set.waitForFinished(10000));
        QVERIFY2(set.exitCode() == 0, qPrintable(setting + u'\n' + QString::fromLocal8Bit(set.readAllStandardError())));
    }
    SystemProxy system;
    system.wpad = false;
    const QList<SystemProxy::Found> found = system.find(QString::fromLatin1(kServer), kPorts);
    oldConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", oldConfig);
    oldBackend.isNull() ? qunsetenv("GSETTINGS_BACKEND") : qputenv("GSETTINGS_BACKEND", oldBackend);
    const QList<SystemProxy::Line> lines = SystemProxy::lines(QString::fromLatin1(kServer), found);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().text, line);
    QString host, port;
    const bool useProxy = SystemProxy::chosenProxy(found, &host, &port);
    QCOMPARE(useProxy ? host + u':' + port : QString(), proxy);
}

QTEST_GUILESS_MAIN(TestSystemProxy)
#include "tst_system_proxy.moc"
