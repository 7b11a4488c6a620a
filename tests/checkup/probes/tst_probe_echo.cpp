// The check server's echo probes over UDP and TCP: against the real check
// server and against peers that answer wrongly, late or from elsewhere.
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "checkup/probes/SocketProbe.h"
#include "tests/checkup/probes/ScriptedPeers.h"
#include "tests/support/ProbeDriver.h"

namespace {

quint16 freePort(QAbstractSocket::SocketType type)
{
    if (type == QAbstractSocket::TcpSocket) {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        return s.serverPort();
    }
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

// The real check server on loopback, stopped by its PID.
class CheckServer
{
public:
    bool start(quint16 udpPort, quint16 tcpPort)
    {
        m_process.setProgram(QStringLiteral(VPNCHECKUP_BINARY_DIR "/tools/checkserver/vpncheckup-checkserver"));
        m_process.setArguments(
            {"--bind", "127.0.0.1", "--udp-ports", QString::number(udpPort), "--tcp-ports", QString::number(tcpPort)});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        // A quiet second is no failure: a loaded machine (or a sanitizer
        // build) may take longer to start; only the budget or an exit ends
        // the wait.
        QByteArray log;
        QElapsedTimer clock;
        clock.start();
        while (!log.contains("started:") && clock.elapsed() < 15000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(1000);
            log += m_process.readAll();
        }
        if (!log.contains("started:"))
            qWarning("check server did not start: %s", log.constData());
        return log.contains("started:");
    }
    ~CheckServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000))
                m_process.kill();
        }
    }

private:
    QProcess m_process;
};

QString elapsed(const QElapsedTimer &clock)
{
    return QString::number(clock.elapsed());
}

} // namespace

class TestProbeEcho : public QObject
{
    Q_OBJECT
private slots:
    void checkServerAnswersBoth();
    void udpAnswers_data();
    void udpAnswers();
    void udpLeftoverOfAnEarlierReplyNeverPasses();
    void udpAnswerFromAnotherPortIsIgnored();
    void udpRefusedPortFailsAfterTheTimeOut();
    void udpCancel();
    void tcpAnswers_data();
    void tcpAnswers();
    void tcpRefusedPortWaitsTheFullTimeEvenWhenCancelled();
    void tcpSlowConnectionAndSlowAnswerPass();
    void tcpCancelDuringAnswerWait();
};

void TestProbeEcho::checkServerAnswersBoth()
{
    const quint16 udp = freePort(QAbstractSocket::UdpSocket);
    const quint16 tcp = freePort(QAbstractSocket::TcpSocket);
    CheckServer server;
    QVERIFY(server.start(udp, tcp));
    QObject f;
    ProbeDriver w;
    QVERIFY(w.run<UdpEchoProbe>(udp, QStringLiteral("127.0.0.1")));
    QVERIFY2(w.packetTime() < 100, qPrintable(QString::number(w.packetTime())));
    QVERIFY(w.run<TcpEchoProbe>(tcp, QStringLiteral("127.0.0.1")));
    QVERIFY2(w.packetTime() < 100, qPrintable(QString::number(w.packetTime())));
    QCOMPARE(w.last().why.bytesReceived, qint64(7)); // "PONG!" CR LF
}

void TestProbeEcho::udpAnswers_data()
{
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::addColumn<bool>("passes");
    QTest::addRow("PONG! CR LF") << QList<QByteArray>{"PONG!\r\n"} << true;
    QTest::addRow("PONG! inside a line") << QList<QByteArray>{"ok: PONG! from check\r\n"} << true;
    QTest::addRow("small letters") << QList<QByteArray>{"pong!\r\n"} << false;
    QTest::addRow("no line end: held, no event") << QList<QByteArray>{"PONG!"} << false;
    QTest::addRow("a wrong line, then the answer") << QList<QByteArray>{"hello\r\n", "PONG!\r\n"} << true;
    QTest::addRow("line split over datagrams") << QList<QByteArray>{"PO", "NG!\r\n"} << true;
    QTest::addRow("two lines in one datagram") << QList<QByteArray>{"x\r\nPONG!\r\n"} << true;
    QTest::addRow("NUL before PONG!") << QList<QByteArray>{QByteArray("a\0PONG!\r\n", 9)} << false;
}

void TestProbeEcho::udpAnswers()
{
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(bool, passes);
    QByteArray request;
    ScriptedUdpPeer peer([&](QUdpSocket *s, const QHostAddress &from, quint16 port, const QByteArray &d) {
        request = d;
        for (const QByteArray &answer : datagrams)
            s->writeDatagram(answer, from, port);
    });
    QObject f;
    ProbeDriver w;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(w.run<UdpEchoProbe>(peer.port(), QStringLiteral("127.0.0.1")), passes);
    QCOMPARE(request, QByteArray("PING?\r\n"));
    if (passes)
        QVERIFY2(clock.elapsed() < 1000, qPrintable(elapsed(clock)));
    else
        QVERIFY2(clock.elapsed() >= 3950 && clock.elapsed() < 5000, qPrintable(elapsed(clock)));
    // PacketTime is measured whatever the outcome.
    QVERIFY(w.packetTime() <= clock.elapsed() + 1);
}

void TestProbeEcho::udpLeftoverOfAnEarlierReplyNeverPasses()
{
    // A longer reply to one probe holds "PONG!"; the next probe's shorter
    // reply does not. Nothing of the first may pass the second.
    ScriptedUdpPeer web([](QUdpSocket *s, const QHostAddress &from, quint16 port, const QByteArray &) {
        s->writeDatagram("banner of a web server, PONG! in it\r\n", from, port);
    });
    ScriptedUdpPeer other([](QUdpSocket *s, const QHostAddress &from, quint16 port, const QByteArray &) {
        s->writeDatagram("no\r\n", from, port);
    });
    QObject f;
    ProbeDriver w;
    QVERIFY(w.run<UdpEchoProbe>(web.port(), QStringLiteral("127.0.0.1")));
    QVERIFY(!w.run<UdpEchoProbe>(other.port(), QStringLiteral("127.0.0.1")));
    QCOMPARE(w.last().why.bytesReceived, qint64(4));
    QCOMPARE(w.last().why.reason, QStringLiteral("unexpected-answer"));
}

void TestProbeEcho::udpAnswerFromAnotherPortIsIgnored()
{
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress::LocalHost, 0));
    ScriptedUdpPeer peer([&other](QUdpSocket *, const QHostAddress &from, quint16 port, const QByteArray &) {
        other.writeDatagram("PONG!\r\n", from, port);
    });
    QObject f;
    ProbeDriver w;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!w.run<UdpEchoProbe>(peer.port(), QStringLiteral("127.0.0.1")));
    QVERIFY(clock.elapsed() >= 3950);
    QCOMPARE(peer.count(), 1);
}

void TestProbeEcho::udpRefusedPortFailsAfterTheTimeOut()
{
    // Port unreachable comes back at once; it is silence, not an error.
    QObject f;
    ProbeDriver w;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!w.run<UdpEchoProbe>(freePort(QAbstractSocket::UdpSocket), QStringLiteral("127.0.0.1")));
    QVERIFY2(clock.elapsed() >= 3950 && clock.elapsed() < 5000, qPrintable(elapsed(clock)));
}

void TestProbeEcho::udpCancel()
{
    ScriptedUdpPeer silent([](QUdpSocket *, const QHostAddress &, quint16, const QByteArray &) {});
    QObject f;
    ProbeDriver w;
    QTimer::singleShot(300, &f, [&w] { w.cancel(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!w.run<UdpEchoProbe>(silent.port(), QStringLiteral("127.0.0.1")));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(elapsed(clock)));
    QVERIFY(w.packetTime() >= 250 && w.packetTime() < 1000);
}

void TestProbeEcho::tcpAnswers_data()
{
    QTest::addColumn<QByteArray>("banner"); // sent as soon as the connection is up
    QTest::addColumn<QByteArray>("answer"); // sent after the request
    QTest::addColumn<bool>("passes");
    QTest::addRow("any line passes") << QByteArray() << QByteArray("pong!\r\n") << true;
    QTest::addRow("a line before the request") << QByteArray("220 hello\r\n") << QByteArray() << true;
    QTest::addRow("no line end") << QByteArray() << QByteArray("PONG!") << false;
    QTest::addRow("connection but silence") << QByteArray() << QByteArray() << false;
}

void TestProbeEcho::tcpAnswers()
{
    QFETCH(QByteArray, banner);
    QFETCH(QByteArray, answer);
    QFETCH(bool, passes);
    ScriptedTcpPeer peer(
        [&](QTcpSocket *c) {
            if (!banner.isEmpty())
                c->write(banner);
        },
        [&](QTcpSocket *c) {
            if (!answer.isEmpty())
                c->write(answer);
        });
    QObject f;
    ProbeDriver w;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(w.run<TcpEchoProbe>(peer.port(), QStringLiteral("127.0.0.1")), passes);
    if (!passes)
        QVERIFY2(clock.elapsed() >= 3950 && clock.elapsed() < 5000, qPrintable(elapsed(clock)));
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), QByteArray("PING?\r\n"), 1000);
}

void TestProbeEcho::tcpRefusedPortWaitsTheFullTimeEvenWhenCancelled()
{
    // Cancel is not looked at while connecting: the time-out ends the wait.
    QObject f;
    ProbeDriver w;
    QTimer::singleShot(300, &f, [&w] { w.cancel(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!w.run<TcpEchoProbe>(freePort(QAbstractSocket::TcpSocket), QStringLiteral("127.0.0.1")));
    QVERIFY2(clock.elapsed() >= 3950 && clock.elapsed() < 5000, qPrintable(elapsed(clock)));
    QCOMPARE(w.packetTime(), 0.0); // nothing was timed
}

void TestProbeEcho::tcpSlowConnectionAndSlowAnswerPass()
{
    // A listener whose accept queue is full drops SYNs: the client's SYN is
    // retransmitted after 1 s and 3 s. Freeing the queue at 2.5 s lets the
    // connection come up at about 3 s; the answer then comes 3 s after the
    // request, within the answer's own 4000 ms.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
    QVERIFY(::listen(fd, 0) == 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    const quint16 port = ntohs(addr.sin_port);
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(filler.waitForConnected(1000));

    QTcpServer server;
    QTimer::singleShot(2500, &server, [&server, fd] {
        const int first = ::accept(fd, nullptr, nullptr);
        if (first >= 0)
            ::close(first);
        server.setSocketDescriptor(fd);
    });
    QByteArray request;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *c = server.nextPendingConnection();
        QObject::connect(c, &QTcpSocket::readyRead, c, [&request, c] {
            request += c->readAll();
            if (request == "PING?\r\n")
                ScriptedTcpPeer::sendLater(c, 3000, "PONG!\r\n");
        });
    });

    QObject f;
    ProbeDriver w;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(w.run<TcpEchoProbe>(port, QStringLiteral("127.0.0.1")));
    QVERIFY2(clock.elapsed() >= 5500 && clock.elapsed() < 7900, qPrintable(elapsed(clock)));
    // Measured from the connection, not from the start.
    QVERIFY2(w.packetTime() >= 2800 && w.packetTime() < 3900, qPrintable(QString::number(w.packetTime())));
}

void TestProbeEcho::tcpCancelDuringAnswerWait()
{
    ScriptedTcpPeer silent({});
    QObject f;
    ProbeDriver w;
    QTimer::singleShot(300, &f, [&w] { w.cancel(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!w.run<TcpEchoProbe>(silent.port(), QStringLiteral("127.0.0.1")));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(elapsed(clock)));
    QVERIFY(w.packetTime() >= 250 && w.packetTime() < 1000);
}

QTEST_MAIN(TestProbeEcho)
#include "tst_probe_echo.moc"
