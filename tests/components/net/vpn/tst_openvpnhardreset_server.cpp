// The client hard reset against Debian's openvpn on loopback, over UDP and
// TCP, unsigned, with tls-auth and with tls-crypt: the profile's right key
// must get the server's hard reset, which our parser accepts; a wrong key,
// a wrong direction or no key must get silence. The server's real answer,
// checked with a wrong key, must be rejected as a forgery would be.
#include "codec/OpenVpnHardReset.h"
#include "codec/OvpnProfile.h"
#include "components/io/OvpnProfileFile.h"
#include "tests/support/OpenVpnServer.h"
#include "tests/support/TestRequirements.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

namespace {

constexpr int kUdpAnswerWaitMs = 4000;
constexpr int kTcpAnswerWaitMs = 6000;

bool genkey(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("openvpn"), {QStringLiteral("--genkey"), QStringLiteral("secret"), path});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// What came back within the wait: the first whole answer, or nothing.
struct Outcome
{
    bool answered = false;
    bool closedByPeer = false;
    QByteArray bytes;
};

Outcome exchangeUdp(quint16 port, const QByteArray &request)
{
    Outcome outcome;
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(1000) || socket.write(request) != request.size())
        return outcome;
    QSignalSpy ready(&socket, &QUdpSocket::readyRead);
    if (!socket.hasPendingDatagrams() && !ready.wait(kUdpAnswerWaitMs))
        return outcome;
    const QNetworkDatagram datagram = socket.receiveDatagram(OpenVpnHardReset::kMaxPacketBytes + 1);
    outcome.answered = true;
    outcome.bytes = datagram.data();
    return outcome;
}

Outcome exchangeTcp(quint16 port, const QByteArray &request, const OpenVpnHardReset &reset, quint64 session)
{
    Outcome outcome;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000) || socket.write(request) != request.size())
        return outcome;
    QDeadlineTimer deadline(kTcpAnswerWaitMs);
    while (!deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime()))) {
            outcome.closedByPeer = socket.state() != QAbstractSocket::ConnectedState;
            break;
        }
        outcome.bytes += socket.read(OpenVpnHardReset::kMaxPacketBytes + 2);
        if (reset.parseAnswer(outcome.bytes, session).kind != OpenVpnHardReset::Answer::Incomplete) {
            outcome.answered = true;
            break;
        }
    }
    return outcome;
}

} // namespace

class TestOpenVpnHardResetServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!OpenVpnServer::available())
            VC_REQUIRE_SKIP("openvpn and openssl are not installed");
    }

    void handshake_data()
    {
        QTest::addColumn<int>("proto");      // OpenVpnServer::Proto
        QTest::addColumn<int>("serverWrap"); // OpenVpnServer::Wrap
        QTest::addColumn<QString>("serverAuth");
        QTest::addColumn<QString>("keyLines");  // the profile's key lines; %KEY% inlines the key, %FILE% names it
        QTest::addColumn<QString>("clientKey"); // "server", "other"
        // Empty: the server answers; else what its log says about the dropped request.
        QTest::addColumn<QString>("serverSays");

        const int udp = int(OpenVpnServer::Proto::Udp);
        const int tcp = int(OpenVpnServer::Proto::Tcp);
        const int none = int(OpenVpnServer::Wrap::None);
        const int auth = int(OpenVpnServer::Wrap::TlsAuth);
        const int crypt = int(OpenVpnServer::Wrap::TlsCrypt);
        const QString inlineAuth = QStringLiteral("key-direction 1\n<tls-auth>\n%KEY%</tls-auth>\n");

        QTest::addRow("udp, no key") << udp << none << QString() << QString() << "server" << QString();
        QTest::addRow("udp, tls-auth file, direction 1") << udp << auth << QString() << "tls-auth %FILE% 1\n"
                                                         << "server" << QString();
        QTest::addRow("udp, tls-auth inline, key-direction 1")
            << udp << auth << QString() << inlineAuth << "server" << QString();
        QTest::addRow("udp, tls-auth with auth SHA256") << udp << auth << "SHA256"
                                                        << "tls-auth %FILE% 1\nauth SHA256\n"
                                                        << "server" << QString();
        QTest::addRow("udp, tls-auth with auth SHA512") << udp << auth << "SHA512"
                                                        << "tls-auth %FILE% 1\nauth SHA512\n"
                                                        << "server" << QString();
        QTest::addRow("udp, tls-crypt file") << udp << crypt << QString() << "tls-crypt %FILE%\n"
                                             << "server" << QString();
        QTest::addRow("udp, tls-crypt inline") << udp << crypt << QString() << "<tls-crypt>\n%KEY%</tls-crypt>\n"
                                               << "server" << QString();
        QTest::addRow("tcp, no key") << tcp << none << QString() << QString() << "server" << QString();
        QTest::addRow("tcp, tls-auth file, direction 1") << tcp << auth << QString() << "tls-auth %FILE% 1\n"
                                                         << "server" << QString();
        QTest::addRow("tcp, tls-crypt file") << tcp << crypt << QString() << "tls-crypt %FILE%\n"
                                             << "server" << QString();

        QTest::addRow("udp, tls-auth, unsigned request")
            << udp << auth << QString() << QString() << "server" << QStringLiteral("cannot locate HMAC");
        QTest::addRow("udp, tls-auth, another key") << udp << auth << QString() << "tls-auth %FILE% 1\n"
                                                    << "other" << QStringLiteral("packet HMAC authentication failed");
        QTest::addRow("udp, tls-auth, the server's own direction 0")
            << udp << auth << QString() << "tls-auth %FILE% 0\n"
            << "server" << QStringLiteral("packet HMAC authentication failed");
        QTest::addRow("udp, tls-auth, no direction") << udp << auth << QString() << "tls-auth %FILE%\n"
                                                     << "server" << QStringLiteral("packet HMAC authentication failed");
        QTest::addRow("udp, tls-auth, digest SHA1 against SHA256") << udp << auth << "SHA256"
                                                                   << "tls-auth %FILE% 1\n"
                                                                   << "server" << QStringLiteral("cannot locate HMAC");
        QTest::addRow("udp, tls-crypt, another key")
            << udp << crypt << QString() << "tls-crypt %FILE%\n"
            << "other" << QStringLiteral("tls-crypt unwrap error: packet authentication failed");
        QTest::addRow("udp, tls-crypt key used as tls-auth") << udp << crypt << QString() << "tls-auth %FILE% 1\n"
                                                             << "server" << QStringLiteral("tls-crypt unwrap error");
        QTest::addRow("tcp, tls-auth, another key") << tcp << auth << QString() << "tls-auth %FILE% 1\n"
                                                    << "other" << QStringLiteral("packet HMAC authentication failed");
    }

    void handshake()
    {
        QFETCH(int, proto);
        QFETCH(int, serverWrap);
        QFETCH(QString, serverAuth);
        QFETCH(QString, keyLines);
        QFETCH(QString, clientKey);
        QFETCH(QString, serverSays);
        const bool answered = serverSays.isEmpty();
        const bool udp = proto == int(OpenVpnServer::Proto::Udp);

        OpenVpnServer server;
        OpenVpnServer::Options options;
        options.proto = OpenVpnServer::Proto(proto);
        options.wrap = OpenVpnServer::Wrap(serverWrap);
        options.authDigest = serverAuth;
        const quint16 port = OpenVpnServer::freePort(udp);
        QVERIFY2(server.start(QStringLiteral("127.0.0.1"), port, options), qPrintable(server.lastError()));

        // The client's profile, in a folder of its own, as a user would have it.
        QTemporaryDir client;
        QVERIFY(client.isValid());
        const QString otherKey = client.filePath(QStringLiteral("other.key"));
        QVERIFY(genkey(otherKey));
        const QString keyFile = clientKey == "server" ? server.keyPath() : otherKey;
        QVERIFY(QFile::copy(keyFile, client.filePath(QStringLiteral("ta.key"))));
        QString text = QStringLiteral("client\ndev tun\nproto %1\nremote 127.0.0.1 %2\n"
                                      "script-security 2\nup /bin/false\n")
                           .arg(udp ? "udp" : "tcp")
                           .arg(port);
        text += QString(keyLines)
                    .replace(QStringLiteral("%FILE%"), QStringLiteral("ta.key"))
                    .replace(QStringLiteral("%KEY%"), QString::fromLatin1(readAll(keyFile)));
        const QString profilePath = client.filePath(QStringLiteral("client.ovpn"));
        {
            QFile f(profilePath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text.toUtf8());
        }
        const OvpnProfile profile = OvpnProfileFile::read(profilePath);
        QVERIFY2(profile.isValid(), qPrintable(profile.error()));
        QCOMPARE(profile.port(), port);
        QVERIFY(profile.ignoredDirectives().contains(QStringLiteral("up")));

        const OpenVpnHardReset reset = OpenVpnHardReset::fromProfile(profile);
        QVERIFY2(reset.isValid(), qPrintable(reset.error()));
        const quint64 session = OpenVpnHardReset::newSessionId();
        const QByteArray request = reset.clientReset(session);
        const Outcome outcome = udp ? exchangeUdp(port, request) : exchangeTcp(port, request, reset, session);

        if (!answered) {
            QVERIFY2(!outcome.answered,
                     qPrintable(QStringLiteral("answered: ") + QString::fromLatin1(outcome.bytes.toHex())));
            // Silence for the reason the row names, not for want of a server.
            QVERIFY2(server.log().contains(serverSays.toLatin1()), server.log().right(600).constData());
            // Over TCP openvpn ends the connection after a failed HMAC.
            QCOMPARE(outcome.closedByPeer, !udp);
            return;
        }
        QVERIFY2(outcome.answered, server.log().right(1500).constData());
        const OpenVpnHardReset::Answer answer = reset.parseAnswer(outcome.bytes, session);
        QVERIFY2(answer.kind == OpenVpnHardReset::Answer::ServerReset,
                 qPrintable(answer.reason + u' ' + QString::fromLatin1(outcome.bytes.toHex())));
        QCOMPARE(answer.opcode, int(OpenVpnHardReset::kServerResetV2));
        QVERIFY(answer.serverSessionId != 0);
        QCOMPARE(answer.packetBytes, outcome.bytes.size());

        // Another session's id in the acknowledgement: not our answer.
        QCOMPARE(reset.parseAnswer(outcome.bytes, session ^ 1).kind, OpenVpnHardReset::Answer::NotOurSession);
        if (profile.keyMode() == OvpnProfile::KeyMode::None)
            return;
        // The same bytes judged with another key: exactly what a forged
        // answer looks like, and it must not pass.
        QString error;
        const auto other = OpenVpnStaticKey::parse(readAll(otherKey), &error);
        QVERIFY2(other, qPrintable(error));
        const OpenVpnHardReset forger(reset.transport(), reset.wrap(), *other, profile.keyDirection(),
                                      profile.digest());
        QCOMPARE(forger.parseAnswer(outcome.bytes, session).kind, OpenVpnHardReset::Answer::WrongAuth);
    }
};

QTEST_GUILESS_MAIN(TestOpenVpnHardResetServer)
#include "tst_openvpnhardreset_server.moc"
