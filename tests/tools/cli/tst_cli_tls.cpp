// The gateway's TLS step through the real command line: Debian's openvpn on
// loopback with the fixture's test PKI, the profile with its CA, and every
// output that carries the server's certificate (the line, JSON's "cert" and
// "tlsVersion", the expiry metric, the plugin's state under --cert-warn).
// The truth about each certificate is openssl's reading of the file the
// server uses.
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <memory>

#include "tests/support/OpenVpnServer.h"
#include "tests/support/TestRequirements.h"
#include "tests/tools/cli/CliProcess.h"

using namespace commandline_test;

namespace {

const QString kServer = QStringLiteral("127.0.78.2");

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "notAfter=Dec 19 05:45:00 2026 GMT" from openssl, as seconds since the epoch.
qint64 notAfterOf(const QString &certificate)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"x509", "-noout", "-enddate", "-dateopt", "iso_8601", "-in", certificate});
    if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0)
        return -1;
    const QString text = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed().section(u'=', 1);
    QDateTime at = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ssZ"));
    at.setTimeZone(QTimeZone::utc());
    return at.isValid() ? at.toSecsSinceEpoch() : -1;
}

} // namespace

class TestCliTls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void certificateInEveryOutput_data();
    void certificateInEveryOutput();
    void tlsCryptV2();

private:
    OpenVpnServer *start(const OpenVpnServer::Options &options);
    QString profile(const OpenVpnServer &server, const QString &key);
    QStringList args(const QString &profile) const;

    QTemporaryDir m_dir;
    std::unique_ptr<OpenVpnServer> m_server;
    quint16 m_port = 0;
};

void TestCliTls::initTestCase()
{
    if (!OpenVpnServer::available())
        VC_REQUIRE_SKIP("openvpn or openssl is not installed");
    QVERIFY(m_dir.isValid());
    QVERIFY(writeIni(m_dir.filePath("vccl.INI"), {{"vservername_ip", kServer},
                                                  {"vservername", kServer},
                                                  {"vovpnserverip", kServer},
                                                  {"vovpnservername", kServer}}));
}

void TestCliTls::cleanup()
{
    m_server.reset();
}

OpenVpnServer *TestCliTls::start(const OpenVpnServer::Options &options)
{
    m_server = std::make_unique<OpenVpnServer>();
    m_port = OpenVpnServer::freePort(options.proto == OpenVpnServer::Proto::Udp);
    if (!m_server->start(kServer, m_port, options)) {
        qWarning("openvpn: %s", qPrintable(m_server->lastError()));
        return nullptr;
    }
    return m_server.get();
}

// The profile a client of `server` uses: its CA inline, `key` as written.
QString TestCliTls::profile(const OpenVpnServer &server, const QString &key)
{
    const QString path = m_dir.filePath(QStringLiteral("client.ovpn"));
    QFile f(path);
    const QByteArray text = QStringLiteral("client\nremote %1 %2 udp\nremote-cert-tls server\n%3\n<ca>\n")
                                .arg(kServer)
                                .arg(m_port)
                                .arg(key)
                                .toUtf8()
                            + readAll(server.caPath()) + "</ca>\n";
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() ? path : QString();
}

QStringList TestCliTls::args(const QString &profile) const
{
    return {"--ini", m_dir.filePath("vccl.INI"), "--ntp-host", kServer, "--ovpn", profile, "--fast"};
}

void TestCliTls::certificateInEveryOutput_data()
{
    QTest::addColumn<int>("cert");
    QTest::addColumn<QString>("certWarn"); // empty: the default
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("words"); // after the line's colon
    QTest::addColumn<QString>("plugin");
    using C = OpenVpnServer::Cert;
    // The fixture's good certificate ends tomorrow: within the default 30 days.
    QTest::addRow("valid, ends within --cert-warn") << int(C::Valid) << QString() << "cert-valid"
                                                    << "certificate CN=server, valid until "
                                                    << "WARNING";
    QTest::addRow("valid, --cert-warn 0") << int(C::Valid) << "0"
                                          << "cert-valid"
                                          << "certificate CN=server, valid until "
                                          << "OK";
    QTest::addRow("expired") << int(C::Expired) << QString() << "cert-expired"
                             << "certificate CN=server expired on 2020-02-01 (issuer CN=vpncheckup-test-ca)"
                             << "CRITICAL";
    QTest::addRow("another CA") << int(C::OtherCa) << QString() << "cert-untrusted"
                                << "certificate CN=server not signed by the profile's CA (issuer "
                                   "CN=vpncheckup-other-ca)"
                                << "CRITICAL";
    QTest::addRow("no server key usage") << int(C::NoServerUsage) << "0"
                                         << "cert-not-server"
                                         << "certificate CN=server lacks the TLS server key usage"
                                         << "WARNING";
}

void TestCliTls::certificateInEveryOutput()
{
    QFETCH(int, cert);
    QFETCH(QString, certWarn);
    QFETCH(QString, reason);
    QFETCH(QString, words);
    QFETCH(QString, plugin);
    OpenVpnServer::Options options;
    options.proto = OpenVpnServer::Proto::Udp;
    options.wrap = OpenVpnServer::Wrap::TlsAuth;
    options.cert = OpenVpnServer::Cert(cert);
    OpenVpnServer *server = start(options);
    QVERIFY(server);
    const QString path = profile(*server, QStringLiteral("tls-auth %1 1").arg(server->keyPath()));
    QVERIFY(!path.isEmpty());
    QStringList common = args(path);
    if (!certWarn.isEmpty())
        common << "--cert-warn" << certWarn;
    const qint64 notAfter = notAfterOf(server->serverCertPath());
    QVERIFY(notAfter > 0);
    const QString head = QStringLiteral("OpenVPN TLS with %1 UDP %2: ").arg(kServer).arg(m_port);

    // JSON: the line right after the reset line, its facts from the certificate.
    const CliRun json = runCli(common + QStringList{"--json"}, {}, 60000);
    QVERIFY2(json.finished, json.err.constData());
    const QJsonArray lines = QJsonDocument::fromJson(json.out).object().value("lines").toArray();
    qsizetype at = -1;
    for (qsizetype i = 0; i < lines.size() && at < 0; ++i) {
        if (lines[i].toObject().value("kind").toString() == u"tls")
            at = i;
    }
    QVERIFY2(at > 0, json.out.constData());
    const QJsonObject reset = lines[at - 1].toObject();
    QCOMPARE(reset.value("kind").toString(), QStringLiteral("openvpn"));
    QCOMPARE(reset.value("status").toString(), QStringLiteral("passed"));
    const QJsonObject line = lines[at].toObject();
    QVERIFY2(line.value("text").toString().startsWith(head + words), qPrintable(line.value("text").toString()));
    QCOMPARE(line.value("reason").toString(), reason);
    QCOMPARE(line.value("status").toString(),
             reason == u"cert-valid" ? QStringLiteral("passed") : QStringLiteral("failed"));
    QVERIFY(!line.value("advice").toString().isEmpty());
    const QJsonObject c = line.value("cert").toObject();
    QCOMPARE(c.value("subject").toString(), QStringLiteral("CN=server"));
    QCOMPARE(QDateTime::fromString(c.value("notAfter").toString(), Qt::ISODate).toSecsSinceEpoch(), notAfter);
    QCOMPARE(c.value("sha256").toString().size(), 64);
    QVERIFY2(line.value("tlsVersion").toString().startsWith(QStringLiteral("TLSv1.")),
             qPrintable(line.value("tlsVersion").toString()));
    // The notice of an end within --cert-warn, right after, with the date.
    const bool warned = plugin == u"WARNING" && reason == u"cert-valid";
    const QJsonObject next = lines[at + 1].toObject();
    QCOMPARE(next.value("reason").toString() == u"cert-expires-soon", warned);
    if (warned) {
        QCOMPARE(next.value("status").toString(), QStringLiteral("notice"));
        QVERIFY2(next.value("text").toString().endsWith(
                     QDateTime::fromSecsSinceEpoch(notAfter, QTimeZone::utc()).toString(u"yyyy-MM-dd")),
                 qPrintable(next.value("text").toString()));
    }

    // A point-to-point server takes one client: a fresh one (with a fresh
    // certificate) for the monitoring run, which writes the metrics beside
    // the plugin's output.
    server = start(options);
    QVERIFY(server);
    const qint64 secondNotAfter = notAfterOf(server->serverCertPath());
    QVERIFY(secondNotAfter > 0);
    common = args(profile(*server, QStringLiteral("tls-auth %1 1").arg(server->keyPath())));
    if (!certWarn.isEmpty())
        common << "--cert-warn" << certWarn;
    QTemporaryDir textfile;
    QVERIFY(textfile.isValid());
    const CliRun nagios = runCli(common + QStringList{"--format", "nagios", "--textfile", textfile.path()}, {}, 60000);
    QVERIFY2(nagios.finished, nagios.err.constData());

    // The metric carries the certificate's own notAfter.
    CliRun metrics;
    metrics.out = readAll(textfile.filePath(QStringLiteral("vpncheckup.prom")));
    const QByteArray sample = QStringLiteral(
                                  "vpncheckup_gateway_cert_expiry_timestamp_seconds{kind=\"tls\",target=\"%1\","
                                  "port=\"%2\",via=\"direct\"} %3\n")
                                  .arg(kServer)
                                  .arg(m_port)
                                  .arg(secondNotAfter)
                                  .toUtf8();
    QVERIFY2(metrics.out.contains(sample), metrics.out.constData());

    // The plugin's state, and the TLS step's sample in its performance data.
    const QByteArray status = nagios.out.left(nagios.out.indexOf('\n'));
    // Nothing serves the portal's own ports here, so the portal verdict
    // fails (CRITICAL) whatever the certificate: the gateway's part of the
    // status line says what the certificate made of the state
    // (tst_cli_monitor has each state on its own).
    QCOMPARE(nagios.exitCode, 2);
    const QByteArray ending =
        "the OpenVPN gateway's certificate ends soon: OpenVPN TLS UDP " + QByteArray::number(m_port) + " on "
        + QDateTime::fromSecsSinceEpoch(secondNotAfter, QTimeZone::utc()).toString(u"yyyy-MM-dd").toLatin1();
    const QByteArray refused = "the OpenVPN gateway fails OpenVPN TLS UDP " + QByteArray::number(m_port) + " ("
                               + reason.toLatin1() + ')';
    QCOMPARE(status.contains(ending), plugin == u"WARNING" && reason == u"cert-valid");
    QCOMPARE(status.contains(refused), plugin == u"CRITICAL");
    static const QRegularExpression tls(QStringLiteral("'tls_udp_\\d+'=(\\d+(\\.\\d+)?ms|U);;;0;(\\d+)"));
    const QRegularExpressionMatch m = tls.match(QString::fromUtf8(status));
    QVERIFY2(m.hasMatch(), status.constData());
    QCOMPARE(m.captured(1) == u"U", reason != u"cert-valid");
}

// A tls-crypt-v2 profile is probed: it passes with the client key made from
// the server's key and fails with a client key of another server.
void TestCliTls::tlsCryptV2()
{
    OpenVpnServer::Options options;
    options.proto = OpenVpnServer::Proto::Udp;
    options.wrap = OpenVpnServer::Wrap::TlsCryptV2;
    OpenVpnServer other;
    QVERIFY2(other.start(kServer, OpenVpnServer::freePort(true), options), qPrintable(other.lastError()));
    const QString otherKey = m_dir.filePath(QStringLiteral("other-v2.key"));
    QFile::remove(otherKey);
    QVERIFY(QFile::copy(other.tlsCryptV2ClientKeyPath(), otherKey));
    other.stop();
    OpenVpnServer *server = start(options);
    QVERIFY(server);

    for (const bool right : {true, false}) {
        const QString key = right ? server->tlsCryptV2ClientKeyPath() : otherKey;
        const QString path = profile(*server, right ? QStringLiteral("<tls-crypt-v2>\n")
                                                          + QString::fromLatin1(readAll(key))
                                                          + QStringLiteral("</tls-crypt-v2>")
                                                    : QStringLiteral("tls-crypt-v2 ") + key);
        const CliRun run = runCli(args(path) + QStringList{"--json"}, {}, 60000);
        QVERIFY2(run.finished, run.err.constData());
        QStringList seen;
        for (const QJsonValue &v : QJsonDocument::fromJson(run.out).object().value("lines").toArray()) {
            const QJsonObject line = v.toObject();
            if (line.value("kind").toString() == u"openvpn" || line.value("kind").toString() == u"tls")
                seen << line.value("status").toString() + u' ' + line.value("reason").toString();
        }
        const QStringList expected = right ? QStringList{"notice notice", "passed answered", "passed cert-valid",
                                                         "notice cert-expires-soon"}
                                           : QStringList{"notice notice", "failed no-answer"};
        QVERIFY2(seen == expected, qPrintable(seen.join(u',') + u'\n' + QString::fromUtf8(run.out)));
        QVERIFY(run.out.contains("encrypted with its tls-crypt-v2 client key"));
    }
}

QTEST_GUILESS_MAIN(TestCliTls)
#include "tst_cli_tls.moc"
