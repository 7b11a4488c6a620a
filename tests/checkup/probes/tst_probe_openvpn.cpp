// The OpenVPN handshake probe against a real openvpn server and against
// peers that answer something else.
#include <QElapsedTimer>
#include <QtTest>

#include "checkup/probes/SocketProbe.h"
#include "tests/checkup/probes/ScriptedPeers.h"
#include "tests/support/OpenVpnServer.h"
#include "tests/support/ProbeDriver.h"
#include "tests/support/TestRequirements.h"

namespace {
// Runs the OpenVPN probe over TCP against a real server, scripted peers and closed ports, and
// judges it by verdict and by time. An accepted answer ends a run early, while a wrong answer,
// silence or a refused connection costs the full wait of about six seconds unless the test cancels
// it. The port helper lets the system choose a port and releases it on return, so the number
// serves both a server about to start and a port where nobody listens; another process could take
// it in between.
quint16 freeTcpPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}
} // namespace

class TestProbeOpenVpn : public QObject
{
    Q_OBJECT
private slots:
    void realServerAnswers();
    void realServerWithTlsAuthDropsTheRequest();
    void scriptedAnswers_data();
    void scriptedAnswers();
    void refusedPortWaitsTheFullTime();
    void cancelDuringConnectionWait();
    void cancelDuringReplyWait();
};

void TestProbeOpenVpn::realServerAnswers()
{
    if (!OpenVpnServer::available())
        VC_REQUIRE_SKIP("openvpn is not installed");
    OpenVpnServer server;
    const quint16 port = freeTcpPort();
    QVERIFY2(server.start(QStringLiteral("127.0.0.1"), port), qPrintable(server.lastError()));
    QObject f;
    ProbeDriver w;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(w.run<OpenVpnTcpProbe>(port, QStringLiteral("127.0.0.1")));
    QVERIFY(clock.elapsed() < 2000);
    // elapsed() cuts to whole milliseconds, so the probe's own figure may be up to one higher.
    QVERIFY(w.packetTime() >= 0 && w.packetTime() < clock.elapsed() + 1);
}

// The third argument of start() turns tls-auth on. Such a server discards packets without a valid
// HMAC and sends nothing back, so a live server looks the same as a silent one.
void TestProbeOpenVpn::realServerWithTlsAuthDropsTheRequest()
{
    if (!OpenVpnServer::available())
        VC_REQUIRE_SKIP("openvpn is not installed");
    OpenVpnServer server;
    const quint16 port = freeTcpPort();
    QVERIFY2(server.start(QStringLiteral("127.0.0.1"), port, true), qPrintable(server.lastError()));
    QObject f;
    ProbeDriver w;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!w.run<OpenVpnTcpProbe>(port, QStringLiteral("127.0.0.1")));
    // Connected at once, then a full 6000 ms for an answer that never comes.
    QVERIFY2(clock.elapsed() >= 5900 && clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
}

void TestProbeOpenVpn::scriptedAnswers_data()
{
    QTest::addColumn<QList<QByteArray>>("segments"); // sent 300 ms apart after the request
    QTest::addColumn<bool>("passes");
    // Over TCP a 16-bit length precedes each packet, and 00 1A stands for 26. The probe looks at
    // the second byte and needs more than two bytes in one receive; it does not check that 26
    // bytes follow.
    QTest::addRow("server reset 00 1A") << QList<QByteArray>{bytes({0x00, 0x1A, 0x40, 1, 2, 3})} << true;
    QTest::addRow("only the second byte counts: 01 1A") << QList<QByteArray>{bytes({0x01, 0x1A, 0x00})} << true;
    QTest::addRow("00 1B is not an answer") << QList<QByteArray>{bytes({0x00, 0x1B, 0x40, 1})} << false;
    QTest::addRow("another service") << QList<QByteArray>{QByteArray("SSH-2.0-OpenSSH_9.2\r\n")} << false;
    QTest::addRow("exactly two bytes are not enough") << QList<QByteArray>{bytes({0x00, 0x1A})} << false;
    // The later receive overwrites the buffer from its start: 40 stands second.
    QTest::addRow("00 1A then the rest") << QList<QByteArray>{bytes({0x00, 0x1A}), bytes({0x40, 0x40, 0x40})} << false;
}

// The request compared at the end is 00 0E for a length of 14, then 38 for opcode 7 with key 0,
// eight bytes of session id, a zero acknowledgement count and four bytes of packet id: 2 + 1 + 8 +
// 1 + 4 = 16.
void TestProbeOpenVpn::scriptedAnswers()
{
    QFETCH(QList<QByteArray>, segments);
    QFETCH(bool, passes);
    ScriptedTcpPeer peer({}, [&segments](QTcpSocket *c) {
        // The mark on the socket keeps the script from being sent again if more data arrives on
        // the same connection.
        if (c->property("answered").toBool())
            return;
        c->setProperty("answered", true);
        int delay = 0;
        for (const QByteArray &s : segments) {
            ScriptedTcpPeer::sendLater(c, delay, s);
            delay += 300;
        }
    });
    QObject f;
    ProbeDriver w;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(w.run<OpenVpnTcpProbe>(peer.port(), QStringLiteral("127.0.0.1")), passes);
    // A wrong answer does not end the wait early, so failing rows take the full time.
    if (!passes)
        QVERIFY2(clock.elapsed() >= 5900, qPrintable(QString::number(clock.elapsed())));
    else
        QVERIFY(clock.elapsed() < 2000);
    // The exact request: 16 bytes, our fixed session id, packet id 0.
    QCOMPARE(peer.received(), QByteArray::fromHex("000e38") + QByteArray("vpncheck") + QByteArray(5, '\0'));
}

void TestProbeOpenVpn::refusedPortWaitsTheFullTime()
{
    // A closed port refuses at once; that does not end the connection wait.
    const quint16 closed = freeTcpPort();
    QObject f;
    ProbeDriver w;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!w.run<OpenVpnTcpProbe>(closed, QStringLiteral("127.0.0.1")));
    // The upper limit shows that the wait for a reply is not added after the connection wait has
    // failed.
    QVERIFY2(clock.elapsed() >= 5900 && clock.elapsed() < 7500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(w.packetTime(), 0.0); // nothing was timed
}

void TestProbeOpenVpn::cancelDuringConnectionWait()
{
    const quint16 closed = freeTcpPort();
    QObject f;
    ProbeDriver w;
    // The refusal arrives long before 400 ms, so the cancel falls into the rest of the connection
    // wait.
    QTimer::singleShot(400, &f, [&w] { w.cancel(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!w.run<OpenVpnTcpProbe>(closed, QStringLiteral("127.0.0.1")));
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(w.packetTime(), 0.0);
}

void TestProbeOpenVpn::cancelDuringReplyWait()
{
    ScriptedTcpPeer silent({});
    QObject f;
    ProbeDriver w;
    // The peer accepts at once, so after 500 ms the probe is already waiting for the reply. Timing
    // has begun by then, unlike in the test above, where a cancel leaves the packet time at zero.
    QTimer::singleShot(500, &f, [&w] { w.cancel(); });
    QVERIFY(!w.run<OpenVpnTcpProbe>(silent.port(), QStringLiteral("127.0.0.1")));
    // Measured up to the cancel.
    QVERIFY2(w.packetTime() >= 450 && w.packetTime() < 1500, qPrintable(QString::number(w.packetTime())));
}

QTEST_MAIN(TestProbeOpenVpn)
#include "tst_probe_openvpn.moc"
