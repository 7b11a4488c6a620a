#include "tests/support/VccsServer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// Resource limits of the TCP side: the connection cap and the idle time-out.
namespace {

const QByteArray kPing("PING?\r\n");
const QByteArray kPong("PONG!\r\n");

// Connects and completes one exchange; false if the server closed instead.
bool exchange(QTcpSocket &socket, quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    QSignalSpy connected(&socket, &QTcpSocket::connected);
    if (socket.state() != QAbstractSocket::ConnectedState && !connected.wait(2000))
        return false;
    socket.write(kPing);
    QElapsedTimer clock;
    clock.start();
    while (socket.bytesAvailable() < kPong.size() && socket.state() == QAbstractSocket::ConnectedState
           && clock.elapsed() < 2000) {
        QSignalSpy ready(&socket, &QTcpSocket::readyRead);
        QSignalSpy gone(&socket, &QTcpSocket::disconnected);
        if (socket.bytesAvailable() < kPong.size() && gone.isEmpty())
            ready.wait(int(2000 - clock.elapsed()));
    }
    return socket.read(kPong.size()) == kPong;
}

} // namespace

class TestCheckServerLimits : public QObject
{
    Q_OBJECT

private slots:
    // Beyond the cap a new connection is closed at once, unanswered; once a
    // connection ends, there is room again.
    void connectionCap()
    {
        VccsServer server;
        QVERIFY2(server.start({"--bind", "127.0.0.1", "--udp-ports", "", "--tcp-ports", "0", "--max-connections", "3"}),
                 server.log().constData());
        const quint16 port = server.tcpPorts().value(0);

        std::vector<std::unique_ptr<QTcpSocket>> admitted;
        for (int i = 0; i < 3; ++i) {
            admitted.push_back(std::make_unique<QTcpSocket>());
            QVERIFY2(exchange(*admitted.back(), port), qPrintable(QStringLiteral("connection %1").arg(i + 1)));
        }

        QTcpSocket refused;
        QSignalSpy refusedGone(&refused, &QTcpSocket::disconnected);
        refused.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(refused.waitForConnected(2000)); // the kernel completes the handshake
        refused.write(kPing);
        QVERIFY2(refusedGone.wait(2000) || refused.state() == QAbstractSocket::UnconnectedState,
                 "the fourth connection was kept open");
        QCOMPARE(refused.readAll(), QByteArray());
        QVERIFY(server.log().contains("connection limit of 3 reached"));

        // The server learns of the close by its next event; allow a few tries.
        admitted.front()->disconnectFromHost();
        bool readmitted = false;
        for (int attempt = 0; attempt < 10 && !readmitted; ++attempt) {
            QTcpSocket again;
            readmitted = exchange(again, port);
        }
        QVERIFY(readmitted);
        for (auto &socket : admitted)
            socket->abort();
        QVERIFY(server.stop());
        QCOMPARE(server.exitCode(), 0);
    }

    // One address cannot take every slot: its connections beyond the
    // per-source limit are closed at once while another address still gets in.
    void perSourceCap()
    {
        VccsServer server;
        QVERIFY2(server.start({"--bind", "127.0.0.1", "--udp-ports", "", "--tcp-ports", "0", "--max-connections", "10",
                               "--max-per-source", "2"}),
                 server.log().constData());
        const quint16 port = server.tcpPorts().value(0);

        QTcpSocket first, second;
        QVERIFY(exchange(first, port));
        QVERIFY(exchange(second, port));
        QTcpSocket third;
        QVERIFY(!exchange(third, port));
        QVERIFY(server.log().contains("limit of 2 connections"));

        QTcpSocket elsewhere;
        QVERIFY(elsewhere.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        QVERIFY(exchange(elsewhere, port));
        QVERIFY(server.stop());
    }

    // A client that asks without reading its answers is dropped once the
    // answers back up, instead of growing the server's memory; others are
    // still served.
    void nonReadingClientDropped()
    {
        VccsServer server;
        QVERIFY2(server.start({"--bind", "127.0.0.1", "--udp-ports", "", "--tcp-ports", "0"}),
                 server.log().constData());
        const quint16 port = server.tcpPorts().value(0);

        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        auto closeFd = qScopeGuard([fd] { ::close(fd); });
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

        const QByteArray lines = kPing.repeated(4096); // 28 KiB of requests per send
        qint64 sent = 0;
        bool dropped = false;
        QElapsedTimer clock;
        clock.start();
        // At most 64 MiB or 10 s; the server's socket buffers hold a few MiB.
        while (sent < (qint64(64) << 20) && clock.elapsed() < 10000) {
            const ssize_t n = ::send(fd, lines.constData(), size_t(lines.size()), MSG_NOSIGNAL);
            if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
                dropped = true;
                break;
            }
            if (n < 0 && errno != EINTR)
                break; // send time-out: the server stopped reading without closing
            sent += qMax<ssize_t>(n, 0);
        }
        QVERIFY2(dropped,
                 qPrintable(QStringLiteral("still open after %1 bytes, %2 ms").arg(sent).arg(clock.elapsed())));

        QTcpSocket other;
        QVERIFY(exchange(other, port));
        QVERIFY(server.stop());
        QCOMPARE(server.exitCode(), 0);
    }

    // Every connection ends at its fixed deadline counted from accept, even
    // one that keeps asking (or trickles a byte now and then): slots cannot
    // be held forever. The default deadline is 10 s.
    void connectionDeadline_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<QByteArray>("trickle"); // sent every 700 ms

        QTest::addRow("asking, --connection-timeout 3")
            << QStringList{"--connection-timeout", "3"} << 3000 << QByteArray("PING?\r\n");
        QTest::addRow("one byte at a time, --connection-timeout 3")
            << QStringList{"--connection-timeout", "3"} << 3000 << QByteArray("x");
        QTest::addRow("asking, default") << QStringList{} << 10000 << QByteArray("PING?\r\n");
    }

    void connectionDeadline()
    {
        QFETCH(QStringList, options);
        QFETCH(int, deadlineMs);
        QFETCH(QByteArray, trickle);

        VccsServer server;
        QVERIFY2(server.start(QStringList{"--bind", "127.0.0.1", "--udp-ports", "", "--tcp-ports", "0"} + options),
                 server.log().constData());
        const quint16 port = server.tcpPorts().value(0);

        QTcpSocket busy;
        QSignalSpy gone(&busy, &QTcpSocket::disconnected);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(exchange(busy, port));
        QTimer ask;
        QObject::connect(&ask, &QTimer::timeout, &busy, [&] { busy.write(trickle); });
        ask.start(700);

        QVERIFY(gone.wait(deadlineMs + 3000));
        const qint64 closedAfter = clock.elapsed();
        ask.stop();
        QVERIFY2(closedAfter >= deadlineMs - 100 && closedAfter < deadlineMs + 1000,
                 qPrintable(QStringLiteral("closed after %1 ms").arg(closedAfter)));

        // The slot is free again.
        QTcpSocket next;
        QVERIFY(exchange(next, port));
        QVERIFY(server.stop());
    }

    // A silent connection is closed after the idle time-out; one that keeps
    // asking stays open past it.
    void idleTimeout()
    {
        VccsServer server;
        QVERIFY2(server.start({"--bind", "127.0.0.1", "--udp-ports", "", "--tcp-ports", "0", "--idle-timeout", "2"}),
                 server.log().constData());
        const quint16 port = server.tcpPorts().value(0);

        QTcpSocket silent;
        QSignalSpy silentGone(&silent, &QTcpSocket::disconnected);
        silent.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(silent.waitForConnected(2000));
        QElapsedTimer clock;
        clock.start();

        QTcpSocket busy;
        QSignalSpy busyGone(&busy, &QTcpSocket::disconnected);
        QVERIFY(exchange(busy, port));
        QTimer ask;
        int asked = 1;
        QObject::connect(&ask, &QTimer::timeout, &busy, [&] {
            busy.write(kPing);
            ++asked;
        });
        ask.start(700);

        QVERIFY(silentGone.wait(4000));
        const qint64 closedAfter = clock.elapsed();
        QVERIFY2(closedAfter >= 1900 && closedAfter < 3000, qPrintable(QStringLiteral("%1 ms").arg(closedAfter)));

        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() > 3500, 4000);
        ask.stop();
        QTRY_COMPARE_WITH_TIMEOUT(busy.bytesAvailable(), qint64(kPong.size() * (asked - 1)), 2000);
        QVERIFY(busyGone.isEmpty());
        QCOMPARE(busy.state(), QAbstractSocket::ConnectedState);
        busy.abort();
        QVERIFY(server.stop());
    }
};

QTEST_GUILESS_MAIN(TestCheckServerLimits)
#include "tst_checkserver_limits.moc"
