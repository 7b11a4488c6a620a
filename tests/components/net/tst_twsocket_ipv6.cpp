// TWSocket over IPv6 against real peers on ::1: a TCP session with the bytes
// both ways, a refused port, a UDP exchange that takes datagrams only from
// the peer, the local end, and the settings an IPv6 session refuses.
#include "components/net/TWSocket.h"
#include "tests/support/TestRequirements.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <cerrno>

namespace {

constexpr int kBudgetMs = 4000;
const QHostAddress kLoopback6 = QHostAddress(QHostAddress::LocalHostIPv6);

void setTarget(TWSocket &s, const char *proto, const QString &addr, quint16 port)
{
    s.setProto(QString::fromLatin1(proto));
    s.setAddr(addr);
    s.setPort(QString::number(port));
}

// Every arrival received and appended to `received`.
void collectInto(TWSocket &s, QByteArray &received)
{
    s.OnDataAvailable = [&received](TWSocket *sender, quint16) {
        char buffer[64];
        const int n = sender->Receive(buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, n);
    };
}

} // namespace

class TstTWSocketIpv6 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void tcpSession();
    void tcpRefused();
    void udpTakesOnlyThePeer();
    void badSettingsThrow_data();
    void badSettingsThrow();
};

void TstTWSocketIpv6::initTestCase()
{
    QUdpSocket probe;
    if (!probe.bind(kLoopback6, 0))
        VC_REQUIRE_SKIP("this machine has no IPv6 loopback");
}

void TstTWSocketIpv6::tcpSession()
{
    QTcpServer server;
    QVERIFY(server.listen(kLoopback6, 0));
    TWSocket s;
    setTarget(s, "tcp", QStringLiteral("::1"), server.serverPort());
    QList<quint16> connected;
    QByteArray received;
    s.OnSessionConnected = [&](TWSocket *, quint16 e) { connected.append(e); };
    collectInto(s, received);
    s.Connect();
    QTRY_COMPARE_WITH_TIMEOUT(connected, QList<quint16>{0}, kBudgetMs);
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), kBudgetMs);
    QTcpSocket *peer = server.nextPendingConnection();
    QCOMPARE(s.GetXAddr(), QStringLiteral("::1"));
    QCOMPARE(s.GetXPort(), QString::number(peer->peerPort()));
    QVERIFY(s.trace().connected);

    QCOMPARE(s.SendLine(QStringLiteral("PING?")), 7);
    QTRY_COMPARE_WITH_TIMEOUT(peer->bytesAvailable(), qint64(7), kBudgetMs);
    QCOMPARE(peer->readAll(), QByteArrayLiteral("PING?\r\n"));
    peer->write("PONG!\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArrayLiteral("PONG!\r\n"), kBudgetMs);
    s.Close();
    QVERIFY(s.GetXAddr().isEmpty());
}

void TstTWSocketIpv6::tcpRefused()
{
    quint16 port = 0;
    {
        QTcpServer gone;
        QVERIFY(gone.listen(kLoopback6, 0));
        port = gone.serverPort();
    }
    TWSocket s;
    setTarget(s, "tcp", QStringLiteral("::1"), port);
    QList<quint16> events;
    s.OnSessionConnected = [&](TWSocket *, quint16 e) { events.append(e); };
    s.OnSessionClosed = [&](TWSocket *, quint16) { events.append(0xffff); };
    s.Connect();
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, kBudgetMs);
    QCOMPARE(events.first(), quint16(ECONNREFUSED));
    QCOMPARE(s.trace().connectError, ECONNREFUSED);
    QVERIFY(!s.trace().connected);
}

// A connected datagram socket: the peer's answer arrives, a stranger's
// datagram to the same port does not.
void TstTWSocketIpv6::udpTakesOnlyThePeer()
{
    QUdpSocket peer;
    QUdpSocket stranger;
    QVERIFY(peer.bind(kLoopback6, 0));
    QVERIFY(stranger.bind(kLoopback6, 0));
    TWSocket s;
    setTarget(s, "udp", QStringLiteral("0:0:0:0:0:0:0:1"), peer.localPort());
    QByteArray received;
    collectInto(s, received);
    s.Connect();
    QVERIFY(s.sessionExists());
    QCOMPARE(s.GetXAddr(), QStringLiteral("::1"));
    const quint16 localPort = s.GetXPort().toUShort();
    QVERIFY(localPort != 0);

    QCOMPARE(s.Send("PING?"), 5);
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingDatagrams(), kBudgetMs);
    const QNetworkDatagram request = peer.receiveDatagram();
    QCOMPARE(request.data(), QByteArrayLiteral("PING?"));
    QCOMPARE(request.senderPort(), int(localPort));

    stranger.writeDatagram("stranger", kLoopback6, localPort);
    peer.writeDatagram("PONG!", kLoopback6, localPort);
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArrayLiteral("PONG!"), kBudgetMs);
    QTest::qWait(100);
    QCOMPARE(received, QByteArrayLiteral("PONG!"));
    s.Close();
}

void TstTWSocketIpv6::badSettingsThrow_data()
{
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("localAddr");
    QTest::addRow("IPv4 local address for an IPv6 peer") << "::1"
                                                         << "127.0.0.1";
    QTest::addRow("IPv6 local address for an IPv4 peer") << "127.0.0.1"
                                                         << "::1";
    QTest::addRow("malformed IPv6 literal") << "2001:db8:::1"
                                            << "0.0.0.0";
    QTest::addRow("bracketed literal") << "[::1]"
                                       << "0.0.0.0";
}

void TstTWSocketIpv6::badSettingsThrow()
{
    QFETCH(QString, addr);
    QFETCH(QString, localAddr);
    TWSocket s;
    setTarget(s, "udp", addr, 9);
    s.LocalAddr = localAddr;
    QVERIFY_THROWS_EXCEPTION(ESocketException, s.Connect());
    QVERIFY(!s.sessionExists());
}

QTEST_GUILESS_MAIN(TstTWSocketIpv6)
#include "tst_twsocket_ipv6.moc"
