// The control channel's TLS step against Debian's openvpn on loopback, over
// UDP and TCP, unsigned, with tls-auth and with tls-crypt: the server's real
// certificate chain must come back through our reliability layer, and each
// certificate a client must refuse must be refused for its own reason. A
// relay of our own that passes the reset exchange and then drops (UDP) or
// resets (TCP) our P_CONTROL_V1 packets must give tls-cut, within its wait.
#include "codec/OpenVpnTlsCryptV2Key.h"
#include "codec/OvpnProfile.h"
#include "components/ovpn/OpenVpnTlsSession.h"
#include "components/ovpn/OpenVpnTlsWaits.h"
#include "tests/support/OpenVpnServer.h"
#include "tests/support/TestRequirements.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>
#include <QUdpSocket>

#include <sys/socket.h>

namespace {

using Failure = OpenVpnTlsSession::Failure;
using Cert = OpenVpnServer::Cert;
using Wrap = OpenVpnServer::Wrap;
using Proto = OpenVpnServer::Proto;

// The session's own bound and slack for a loaded 2-core machine.
constexpr int kBudgetMs = OpenVpnTlsWaits::kSessionLimitMs + 3000;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// A client profile for the server, with its key and (unless empty) CA
// inline, and `extra` lines.
OvpnProfile profileFor(const OpenVpnServer &server, Proto proto, Wrap wrap, quint16 port, const QByteArray &extra,
                       bool withCa = true)
{
    QByteArray text = "client\ndev tun\nremote 127.0.0.1 " + QByteArray::number(port) + '\n'
                      + (proto == Proto::Udp ? "proto udp\n" : "proto tcp-client\n") + extra;
    if (withCa)
        text += "<ca>\n" + readAll(server.caPath()) + "</ca>\n";
    if (wrap == Wrap::TlsAuth)
        text += "key-direction 1\n<tls-auth>\n" + readAll(server.keyPath()) + "</tls-auth>\n";
    if (wrap == Wrap::TlsCrypt)
        text += "<tls-crypt>\n" + readAll(server.keyPath()) + "</tls-crypt>\n";
    return OvpnProfile::parse(text);
}

OpenVpnServer::Options optionsFor(Proto proto, Wrap wrap, Cert cert = Cert::Valid)
{
    OpenVpnServer::Options options;
    options.proto = proto;
    options.wrap = wrap;
    options.cert = cert;
    return options;
}

OpenVpnTlsSession::Result runSession(const OvpnProfile &profile, quint16 port, qint64 *elapsedMs = nullptr,
                                     const std::optional<OpenVpnTlsCryptV2Key> &v2 = std::nullopt)
{
    OpenVpnTlsSession session;
    if (v2)
        session.setTlsCryptV2Key(*v2);
    QSignalSpy finished(&session, &OpenVpnTlsSession::finished);
    QElapsedTimer clock;
    clock.start();
    session.start(profile, QHostAddress::LocalHost, port);
    finished.wait(kBudgetMs);
    if (elapsedMs)
        *elapsedMs = clock.elapsed();
    [&] { QCOMPARE(finished.size(), 1); }();
    return session.result();
}

// Passes the reset exchange both ways and then cuts the client's first
// P_CONTROL_V1: dropped silently over UDP, the connection reset over TCP.
// The opcode is the first byte of the datagram, after the 2-byte length on
// TCP, in every wrapping.
class ControlCutter : public QObject
{
public:
    ControlCutter(bool udp, quint16 serverPort) : m_udp(udp), m_serverPort(serverPort)
    {
        if (udp) {
            m_front.bind(QHostAddress::LocalHost, 0);
            m_back.bind(QHostAddress::LocalHost, 0);
            connect(&m_front, &QUdpSocket::readyRead, this, [this] {
                while (m_front.hasPendingDatagrams()) {
                    const QNetworkDatagram d = m_front.receiveDatagram();
                    m_client = d.senderPort();
                    if (isControl(d.data(), 0))
                        ++m_cut;
                    else
                        m_back.writeDatagram(d.data(), QHostAddress::LocalHost, m_serverPort);
                }
            });
            connect(&m_back, &QUdpSocket::readyRead, this, [this] {
                while (m_back.hasPendingDatagrams())
                    m_front.writeDatagram(m_back.receiveDatagram().data(), QHostAddress::LocalHost, m_client);
            });
            return;
        }
        m_listener.listen(QHostAddress::LocalHost, 0);
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            m_in = m_listener.nextPendingConnection();
            m_out = new QTcpSocket(this);
            m_out->connectToHost(QHostAddress::LocalHost, m_serverPort);
            connect(m_out, &QTcpSocket::readyRead, this, [this] { m_in->write(m_out->readAll()); });
            connect(m_in, &QTcpSocket::readyRead, this, [this] {
                m_stream += m_in->readAll();
                while (m_stream.size() >= 3) {
                    const int length = (quint8(m_stream[0]) << 8) | quint8(m_stream[1]);
                    if (isControl(m_stream, 2)) {
                        ++m_cut;
                        // A linger of 0 makes the close a reset, as a
                        // firewall's forged RST would be.
                        const linger hard{1, 0};
                        ::setsockopt(int(m_in->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                        m_in->abort();
                        m_out->abort();
                        return;
                    }
                    if (m_stream.size() < 2 + length)
                        return;
                    m_out->write(m_stream.left(2 + length));
                    m_stream.remove(0, 2 + length);
                }
            });
        });
    }
    quint16 port() const { return m_udp ? m_front.localPort() : m_listener.serverPort(); }
    int cut() const { return m_cut; }

private:
    static bool isControl(const QByteArray &bytes, int at)
    {
        return bytes.size() > at && (quint8(bytes[at]) >> 3) == 4;
    }

    bool m_udp;
    quint16 m_serverPort;
    quint16 m_client = 0;
    int m_cut = 0;
    QUdpSocket m_front;
    QUdpSocket m_back;
    QTcpServer m_listener;
    QTcpSocket *m_in = nullptr;
    QTcpSocket *m_out = nullptr;
    QByteArray m_stream;
};

} // namespace

class TestOpenVpnTlsSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!OpenVpnServer::available())
            VC_REQUIRE_SKIP("openvpn and openssl are not installed");
    }

    // The server's certificate and the profile's checks, in every transport
    // and wrapping.
    void verdict_data()
    {
        QTest::addColumn<Proto>("proto");
        QTest::addColumn<Wrap>("wrap");
        QTest::addColumn<Cert>("cert");
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<bool>("withCa");
        QTest::addColumn<Failure>("failure");

        const QByteArray checks = "remote-cert-tls server\nverify-x509-name server name\n";
        for (const Proto proto : {Proto::Udp, Proto::Tcp}) {
            const char *p = proto == Proto::Udp ? "udp" : "tcp";
            QTest::addRow("%s plain valid", p) << proto << Wrap::None << Cert::Valid << checks << true << Failure::None;
            QTest::addRow("%s tls-auth valid", p)
                << proto << Wrap::TlsAuth << Cert::Valid << checks << true << Failure::None;
            QTest::addRow("%s tls-crypt valid", p)
                << proto << Wrap::TlsCrypt << Cert::Valid << checks << true << Failure::None;
        }
        QTest::addRow("no CA: facts only")
            << Proto::Udp << Wrap::None << Cert::OtherCa << QByteArray() << false << Failure::None;
        QTest::addRow("expired") << Proto::Udp << Wrap::TlsCrypt << Cert::Expired << checks << true
                                 << Failure::CertExpired;
        QTest::addRow("not yet valid") << Proto::Tcp << Wrap::None << Cert::NotYetValid << checks << true
                                       << Failure::CertNotYetValid;
        QTest::addRow("another CA") << Proto::Udp << Wrap::TlsAuth << Cert::OtherCa << checks << true
                                    << Failure::CertUntrusted;
        QTest::addRow("no server usage") << Proto::Tcp << Wrap::TlsAuth << Cert::NoServerUsage << checks << true
                                         << Failure::CertNotServer;
        QTest::addRow("no server usage, not asked")
            << Proto::Udp << Wrap::None << Cert::NoServerUsage << QByteArray() << true << Failure::None;
        QTest::addRow("another name") << Proto::Udp << Wrap::None << Cert::OtherName << checks << true
                                      << Failure::CertNameMismatch;
        QTest::addRow("name prefix") << Proto::Udp << Wrap::None << Cert::OtherName
                                     << QByteArray("verify-x509-name other- name-prefix\n") << true << Failure::None;
        QTest::addRow("subject") << Proto::Tcp << Wrap::None << Cert::Valid
                                 << QByteArray("verify-x509-name CN=server\n") << true << Failure::None;
    }
    void verdict()
    {
        QFETCH(Proto, proto);
        QFETCH(Wrap, wrap);
        QFETCH(Cert, cert);
        QFETCH(QByteArray, extra);
        QFETCH(bool, withCa);
        QFETCH(Failure, failure);

        const quint16 port = OpenVpnServer::freePort(proto == Proto::Udp);
        OpenVpnServer server;
        QVERIFY2(server.start(QStringLiteral("127.0.0.1"), port, optionsFor(proto, wrap, cert)),
                 qPrintable(server.lastError()));
        const OvpnProfile profile = profileFor(server, proto, wrap, port, extra, withCa);
        QVERIFY2(profile.isValid(), qPrintable(profile.error()));

        qint64 elapsed = 0;
        const OpenVpnTlsSession::Result result = runSession(profile, port, &elapsed);
        QVERIFY2(result.failure == failure,
                 qPrintable(QStringLiteral("%1: %2 / server log:\n%3")
                                .arg(OpenVpnTlsSession::reasonCode(result.failure), result.reason,
                                     QString::fromLocal8Bit(server.log().right(1500)))));
        QCOMPARE(result.trustChecked, withCa);
        // The chain is the server's real one whatever the verdict.
        QVERIFY(!result.chain.isEmpty());
        const OpenVpnTlsSession::Certificate &leaf = result.chain.first();
        QCOMPARE(leaf.commonName, cert == Cert::OtherName ? QStringLiteral("other-server") : QStringLiteral("server"));
        QCOMPARE(leaf.issuer, cert == Cert::OtherCa ? QStringLiteral("CN=vpncheckup-other-ca")
                                                    : QStringLiteral("CN=vpncheckup-test-ca"));
        QCOMPARE(leaf.sha256.size(), 32);
        QVERIFY(leaf.notBefore.isValid() && leaf.notAfter > leaf.notBefore);
        if (cert == Cert::Expired)
            QCOMPARE(leaf.notAfter, QDateTime(QDate(2020, 2, 1), QTime(0, 0), QTimeZone::utc()));
        QVERIFY2(result.tlsVersion.startsWith(QStringLiteral("TLSv1.")), qPrintable(result.tlsVersion));
        QVERIFY2(elapsed < OpenVpnTlsWaits::kSessionLimitMs, qPrintable(QString::number(elapsed)));
    }

    // A wrong key never gets past the reset. A server that speaks only
    // TLS 1.2 fails a profile that asks for 1.3 (and shows its certificate
    // on the way: every version is offered, the choice is judged).
    void beforeTheCertificate_data()
    {
        QTest::addColumn<Proto>("proto");
        QTest::addColumn<bool>("wrongKey");
        QTest::addColumn<Failure>("failure");
        QTest::addRow("udp version") << Proto::Udp << false << Failure::TlsNoCommonVersion;
        QTest::addRow("tcp version") << Proto::Tcp << false << Failure::TlsNoCommonVersion;
        QTest::addRow("udp wrong key") << Proto::Udp << true << Failure::Reset;
    }
    void beforeTheCertificate()
    {
        QFETCH(Proto, proto);
        QFETCH(bool, wrongKey);
        QFETCH(Failure, failure);
        const quint16 port = OpenVpnServer::freePort(proto == Proto::Udp);
        OpenVpnServer server;
        OpenVpnServer::Options options = optionsFor(proto, Wrap::TlsCrypt);
        options.tlsVersionMax = QStringLiteral("1.2");
        QVERIFY2(server.start(QStringLiteral("127.0.0.1"), port, options), qPrintable(server.lastError()));
        OpenVpnServer other;
        QByteArray extra = "tls-version-min 1.3\n";
        if (wrongKey) {
            // Another server's key: the same layout, not the same bytes.
            QVERIFY2(other.start(QStringLiteral("127.0.0.1"), OpenVpnServer::freePort(true), options),
                     qPrintable(other.lastError()));
            extra = "<tls-crypt>\n" + readAll(other.keyPath()) + "</tls-crypt>\n";
        }
        const OvpnProfile profile = profileFor(server, proto, wrongKey ? Wrap::None : Wrap::TlsCrypt, port, extra);
        QVERIFY2(profile.isValid(), qPrintable(profile.error()));
        const OpenVpnTlsSession::Result result = runSession(profile, port);
        QVERIFY2(result.failure == failure,
                 qPrintable(OpenVpnTlsSession::reasonCode(result.failure) + u' ' + result.reason));
        QCOMPARE(result.chain.isEmpty(), wrongKey);
        if (!wrongKey)
            QCOMPARE(result.tlsVersion, QStringLiteral("TLSv1.2"));
    }

    // tls-crypt-v2: the client key made for this server gets its
    // certificate; one made for another server's key gets silence.
    void tlsCryptV2_data()
    {
        QTest::addColumn<Proto>("proto");
        QTest::addColumn<bool>("wrongKey");
        QTest::addRow("udp") << Proto::Udp << false;
        QTest::addRow("tcp") << Proto::Tcp << false;
        QTest::addRow("udp, another server's client key") << Proto::Udp << true;
    }
    void tlsCryptV2()
    {
        QFETCH(Proto, proto);
        QFETCH(bool, wrongKey);
        const quint16 port = OpenVpnServer::freePort(proto == Proto::Udp);
        OpenVpnServer server;
        QVERIFY2(server.start(QStringLiteral("127.0.0.1"), port, optionsFor(proto, Wrap::TlsCryptV2)),
                 qPrintable(server.lastError()));
        OpenVpnServer other;
        if (wrongKey)
            QVERIFY2(other.start(QStringLiteral("127.0.0.1"), OpenVpnServer::freePort(true),
                                 optionsFor(Proto::Udp, Wrap::TlsCryptV2)),
                     qPrintable(other.lastError()));
        QString error;
        const auto key = OpenVpnTlsCryptV2Key::parse(readAll((wrongKey ? other : server).tlsCryptV2ClientKeyPath()),
                                                     &error);
        QVERIFY2(key, qPrintable(error));
        const OvpnProfile profile = profileFor(server, proto, Wrap::None, port, "remote-cert-tls server\n");
        const OpenVpnTlsSession::Result result = runSession(profile, port, nullptr, key);
        const Failure expected = wrongKey ? Failure::Reset : Failure::None;
        QVERIFY2(result.failure == expected,
                 qPrintable(QStringLiteral("%1: %2 / server log:\n%3")
                                .arg(OpenVpnTlsSession::reasonCode(result.failure), result.reason,
                                     QString::fromLocal8Bit(server.log().right(1500)))));
        QCOMPARE(result.chain.isEmpty(), wrongKey);
    }

    // The reset passes, then our TLS is cut: silence over UDP (the session
    // waits its TLS wait, sending again meanwhile), a reset over TCP (at once).
    void tlsCut_data()
    {
        QTest::addColumn<Proto>("proto");
        QTest::addColumn<Wrap>("wrap");
        QTest::addRow("udp dropped") << Proto::Udp << Wrap::TlsAuth;
        QTest::addRow("tcp reset") << Proto::Tcp << Wrap::TlsCrypt;
    }
    void tlsCut()
    {
        QFETCH(Proto, proto);
        QFETCH(Wrap, wrap);
        const bool udp = proto == Proto::Udp;
        const quint16 port = OpenVpnServer::freePort(udp);
        OpenVpnServer server;
        QVERIFY2(server.start(QStringLiteral("127.0.0.1"), port, optionsFor(proto, wrap)),
                 qPrintable(server.lastError()));
        ControlCutter cutter(udp, port);
        const OvpnProfile profile = profileFor(server, proto, wrap, cutter.port(), QByteArray());

        qint64 elapsed = 0;
        const OpenVpnTlsSession::Result result = runSession(profile, cutter.port(), &elapsed);
        QVERIFY2(result.failure == Failure::TlsCut,
                 qPrintable(OpenVpnTlsSession::reasonCode(result.failure) + u' ' + result.reason));
        QCOMPARE(result.resetAnswer.kind, OpenVpnHardReset::Answer::ServerReset);
        QVERIFY(cutter.cut() >= 1);
        if (udp) {
            QVERIFY2(elapsed >= OpenVpnTlsWaits::kTlsMs - 50, qPrintable(QString::number(elapsed)));
            QVERIFY(result.retransmissions >= OpenVpnTlsWaits::kTlsMs / OpenVpnTlsWaits::kRetransmitMs - 2);
            QVERIFY(cutter.cut() > 1);
        } else {
            // The reset ends it, not the TLS wait (slack for a loaded machine).
            QVERIFY2(elapsed < OpenVpnTlsWaits::kTlsMs / 2, qPrintable(QString::number(elapsed)));
        }
    }
};

QTEST_MAIN(TestOpenVpnTlsSession)
#include "tst_openvpntlssession.moc"
