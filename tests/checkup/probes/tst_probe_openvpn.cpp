// The OpenVPN handshake probe against a real openvpn server and against
// peers that answer something else.
#include <QElapsedTimer>
#include <QtTest>

#include "EngineFixture.h"
#include "OpenVpnServer.h"
#include "ScriptedPeers.h"
#include "TTimer.h"
#include "TestRequirements.h"

namespace {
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

private:
    void checkTimerLeftIdle(CheckupEngine &w)
    {
        QVERIFY(!w.Timerout->Enabled());
        QCOMPARE(w.Timerout->Interval(), 4000);
    }
};

void TestProbeOpenVpn::realServerAnswers()
{
    if (!OpenVpnServer::available())
        VC_REQUIRE_SKIP("openvpn is not installed");
    OpenVpnServer server;
    const quint16 port = freeTcpPort();
    QVERIFY2(server.start(QStringLiteral("127.0.0.1"), port), qPrintable(server.lastError()));
    EngineFixture f;
    CheckupEngine &w = f.engine;
    w.PacketTime = -1;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(w.ProbeOpenVpnTcp(port, QStringLiteral("127.0.0.1")));
    QVERIFY(clock.elapsed() < 2000);
    QVERIFY(w.PacketTime >= 0 && w.PacketTime < clock.elapsed() + 1);
    QVERIFY(w.Connected); // the session stays open for the next probe
    checkTimerLeftIdle(w);
}

void TestProbeOpenVpn::realServerWithTlsAuthDropsTheRequest()
{
    if (!OpenVpnServer::available())
        VC_REQUIRE_SKIP("openvpn is not installed");
    OpenVpnServer server;
    const quint16 port = freeTcpPort();
    QVERIFY2(server.start(QStringLiteral("127.0.0.1"), port, true), qPrintable(server.lastError()));
    EngineFixture f;
    CheckupEngine &w = f.engine;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!w.ProbeOpenVpnTcp(port, QStringLiteral("127.0.0.1")));
    // Connected at once, then a full 6000 ms for an answer that never comes.
    QVERIFY2(clock.elapsed() >= 5900 && clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    checkTimerLeftIdle(w);
}

void TestProbeOpenVpn::scriptedAnswers_data()
{
    QTest::addColumn<QList<QByteArray>>("segments"); // sent 300 ms apart after the request
    QTest::addColumn<bool>("passes");
    QTest::addRow("server reset 00 1A") << QList<QByteArray>{bytes({0x00, 0x1A, 0x40, 1, 2, 3})} << true;
    QTest::addRow("only the second byte counts: 01 1A") << QList<QByteArray>{bytes({0x01, 0x1A, 0x00})} << true;
    QTest::addRow("00 1B is not an answer") << QList<QByteArray>{bytes({0x00, 0x1B, 0x40, 1})} << false;
    QTest::addRow("another service") << QList<QByteArray>{QByteArray("SSH-2.0-OpenSSH_9.2\r\n")} << false;
    QTest::addRow("exactly two bytes are not enough") << QList<QByteArray>{bytes({0x00, 0x1A})} << false;
    // The later receive overwrites the buffer from its start: 40 stands second.
    QTest::addRow("00 1A then the rest") << QList<QByteArray>{bytes({0x00, 0x1A}), bytes({0x40, 0x40, 0x40})} << false;
}

void TestProbeOpenVpn::scriptedAnswers()
{
    QFETCH(QList<QByteArray>, segments);
    QFETCH(bool, passes);
    ScriptedTcpPeer peer({}, [&segments](QTcpSocket *c) {
        if (c->property("answered").toBool())
            return;
        c->setProperty("answered", true);
        int delay = 0;
        for (const QByteArray &s : segments) {
            ScriptedTcpPeer::sendLater(c, delay, s);
            delay += 300;
        }
    });
    EngineFixture f;
    CheckupEngine &w = f.engine;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(w.ProbeOpenVpnTcp(peer.port(), QStringLiteral("127.0.0.1")), passes);
    if (!passes)
        QVERIFY2(clock.elapsed() >= 5900, qPrintable(QString::number(clock.elapsed())));
    else
        QVERIFY(clock.elapsed() < 2000);
    // The exact request: 16 bytes, our fixed session id, packet id 0.
    QCOMPARE(peer.received(), QByteArray::fromHex("000e38") + QByteArray("vpncheck") + QByteArray(5, '\0'));
    checkTimerLeftIdle(w);
}

void TestProbeOpenVpn::refusedPortWaitsTheFullTime()
{
    // A closed port refuses at once; that does not end the connection wait.
    const quint16 closed = freeTcpPort();
    EngineFixture f;
    CheckupEngine &w = f.engine;
    w.PacketTime = 123.5;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!w.ProbeOpenVpnTcp(closed, QStringLiteral("127.0.0.1")));
    QVERIFY2(clock.elapsed() >= 5900 && clock.elapsed() < 7500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(double(w.PacketTime), 123.5);
    checkTimerLeftIdle(w);
}

void TestProbeOpenVpn::cancelDuringConnectionWait()
{
    const quint16 closed = freeTcpPort();
    EngineFixture f;
    CheckupEngine &w = f.engine;
    w.PacketTime = 7.25;
    QTimer::singleShot(400, &f, [&w] { w.Cancel(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!w.ProbeOpenVpnTcp(closed, QStringLiteral("127.0.0.1")));
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(double(w.PacketTime), 7.25);
    checkTimerLeftIdle(w);
}

void TestProbeOpenVpn::cancelDuringReplyWait()
{
    ScriptedTcpPeer silent({});
    EngineFixture f;
    CheckupEngine &w = f.engine;
    QTimer::singleShot(500, &f, [&w] { w.Cancel(); });
    QVERIFY(!w.ProbeOpenVpnTcp(silent.port(), QStringLiteral("127.0.0.1")));
    // Measured up to the cancel.
    QVERIFY2(w.PacketTime >= 450 && w.PacketTime < 1500, qPrintable(QString::number(double(w.PacketTime))));
    checkTimerLeftIdle(w);
}

QTEST_MAIN(TestProbeOpenVpn)
#include "tst_probe_openvpn.moc"
