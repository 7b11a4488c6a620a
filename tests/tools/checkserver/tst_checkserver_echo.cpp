#include "tests/support/TestRequirements.h"
#include "tests/support/VccsServer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// The echo exchange against the real program on loopback.
namespace {

const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));
const QByteArray kPing("PING?\r\n");
const QByteArray kPong("PONG!\r\n");

// Sends `payload` on a fresh connection, half-closes, and returns every byte
// the server sent until it closed (at most 2 s). QTcpSocket cannot
// half-close, hence a plain socket.
QByteArray tcpExchange(quint16 port, const QByteArray &payload, bool *closed)
{
    *closed = false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "<socket failed>";
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        qsizetype sent = 0;
        while (sent < payload.size()) {
            const ssize_t n = ::send(fd, payload.constData() + sent, size_t(payload.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        ::shutdown(fd, SHUT_WR);
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                answer.append(buffer, n);
                continue;
            }
            *closed = n == 0;
            break;
        }
    }
    ::close(fd);
    return answer;
}

} // namespace

class TestCheckServerEcho : public QObject
{
    Q_OBJECT

private:
    VccsServer m_server;
    quint16 m_udp = 0;
    quint16 m_tcp = 0;

    // Sends `payload` from its own socket, then a plain request from a
    // second socket. The server handles datagrams in order, so once the
    // second answer is in, any answer to the first is already queued.
    QList<QNetworkDatagram> udpAnswers(quint16 port, const QByteArray &payload)
    {
        QUdpSocket probe;
        QUdpSocket marker;
        if (!probe.bind(kLoopback, 0) || !marker.bind(kLoopback, 0))
            return {};
        QSignalSpy markerReady(&marker, &QUdpSocket::readyRead);
        probe.writeDatagram(payload, kLoopback, port);
        marker.writeDatagram(kPing, kLoopback, port);
        if (!markerReady.wait(2000))
            return {QNetworkDatagram("<no answer to the marker>")};
        QList<QNetworkDatagram> answers;
        while (probe.hasPendingDatagrams())
            answers.append(probe.receiveDatagram());
        return answers;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start({"--bind", "127.0.0.1", "--udp-ports", "0", "--tcp-ports", "0", "--udp-rate", "100000",
                                 "--udp-burst", "100000"}),
                 m_server.log().constData());
        QCOMPARE(m_server.udpPorts().size(), 1);
        QCOMPARE(m_server.tcpPorts().size(), 1);
        m_udp = m_server.udpPorts().first();
        m_tcp = m_server.tcpPorts().first();
    }

    void cleanupTestCase()
    {
        QVERIFY(m_server.stop());
        QCOMPARE(m_server.exitCode(), 0);
        QVERIFY2(!m_server.log().contains("error"), m_server.log().constData());
    }

    void udp_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("answered");

        QTest::addRow("PING? CR LF") << kPing << true;
        QTest::addRow("PING? inside a longer line") << QByteArray("check PING? now\r\n") << true;
        QTest::addRow("PING? LF, 8 bytes") << QByteArray(" PING?\n\n") << true;
        QTest::addRow("three lines, one answer") << kPing + kPing + kPing << true;
        QTest::addRow("400-byte line") << QByteArray(393, 'x') + kPing << true;
        QTest::addRow("lower case") << QByteArray("ping?\r\n") << false;
        QTest::addRow("answer word sent back") << kPong << false;
        QTest::addRow("no line end") << QByteArray("PING?xx") << false;
        QTest::addRow("PING? LF, 6 bytes: shorter than the answer") << QByteArray("PING?\n") << false;
        QTest::addRow("401-byte line") << QByteArray(394, 'x') + kPing << false;
        QTest::addRow("3000-byte datagram") << QByteArray(2993, 'x').prepend(kPing) << false;
        QTest::addRow("empty datagram") << QByteArray() << false;
    }

    // Exactly "PONG!" CR LF, once per datagram, from the port it was sent to.
    void udp()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, answered);
        const QList<QNetworkDatagram> answers = udpAnswers(m_udp, payload);
        QCOMPARE(answers.size(), answered ? 1 : 0);
        if (answered) {
            QCOMPARE(answers.first().data(), kPong);
            QCOMPARE(answers.first().senderAddress(), kLoopback);
            QCOMPARE(answers.first().senderPort(), int(m_udp));
        }
    }

    void tcp_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("answer");

        const QByteArray x393(393, 'x');
        QTest::addRow("PING? CR LF") << kPing << kPong;
        QTest::addRow("PING? LF") << QByteArray("PING?\n") << kPong;
        QTest::addRow("PING? inside a longer line") << QByteArray("check PING? now\r\n") << kPong;
        QTest::addRow("one answer per line") << QByteArray("PING?\r\nhello\r\nxPING?x\n") << kPong + kPong;
        QTest::addRow("line without PING?") << QByteArray("hello\r\n") << QByteArray();
        QTest::addRow("lower case") << QByteArray("ping?\r\n") << QByteArray();
        QTest::addRow("no line end before close") << QByteArray("PING?") << QByteArray();
        QTest::addRow("400-byte line") << x393 + kPing << kPong;
        QTest::addRow("401-byte line dropped, next answered") << x393 + "x" + kPing + kPing << kPong;
        QTest::addRow("megabyte without line end, then a line") << QByteArray(1 << 20, 'P') + "\n" + kPing << kPong;
    }

    // The server answers everything the client asked before it half-closed,
    // then closes its side too.
    void tcp()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, answer);
        bool closed = false;
        QCOMPARE(tcpExchange(m_tcp, payload, &closed), answer);
        QVERIFY(closed);
    }

    // A connection that stays open gets each answer as its line arrives.
    void tcpLineByLine()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        auto closeFd = qScopeGuard([fd] { ::close(fd); });
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_tcp);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(::send(fd, "PI", 2, MSG_NOSIGNAL), ssize_t(2));
            QCOMPARE(::send(fd, "NG?\r\n", 5, MSG_NOSIGNAL), ssize_t(5));
            char buffer[16];
            QCOMPARE(::recv(fd, buffer, sizeof buffer, 0), ssize_t(7));
            QCOMPARE(QByteArray(buffer, 7), kPong);
        }
    }

    // Bound to the wildcard address, the answer still leaves from the
    // address the request was sent to, so the client's filter accepts it.
    void udpAnswerFromAddressAsked()
    {
        VccsServer wildcard;
        QVERIFY2(wildcard.start({"--bind", "0.0.0.0", "--udp-ports", "0", "--tcp-ports", ""}),
                 wildcard.log().constData());
        const quint16 port = wildcard.udpPorts().value(0);
        QVERIFY(port != 0);
        for (const char *address : {"127.0.0.1", "127.0.77.9"}) {
            QUdpSocket client;
            QVERIFY(client.bind(QHostAddress::AnyIPv4, 0));
            QSignalSpy ready(&client, &QUdpSocket::readyRead);
            client.writeDatagram(kPing, QHostAddress(QString::fromLatin1(address)), port);
            QVERIFY2(ready.wait(2000), address);
            const QNetworkDatagram answer = client.receiveDatagram();
            QCOMPARE(answer.data(), kPong);
            QCOMPARE(answer.senderAddress(), QHostAddress(QString::fromLatin1(address)));
            QCOMPARE(answer.senderPort(), int(port));
        }
        QVERIFY(wildcard.stop());
        QCOMPARE(wildcard.exitCode(), 0);
    }

    // Without --bind the server listens on every address of both families,
    // IPv4 and IPv6 each on a socket of its own: a client of either family
    // gets its answer over UDP and TCP.
    void defaultListensOnBothFamilies()
    {
        QUdpSocket ipv6;
        if (!ipv6.bind(QHostAddress::LocalHostIPv6, 0))
            VC_REQUIRE_SKIP("no IPv6 loopback here");
        VccsServer both;
        QVERIFY2(both.start({"--udp-ports", "0", "--tcp-ports", "0"}), both.log().constData());
        QVERIFY2(both.log().contains("listening on udp 0.0.0.0:") && both.log().contains("listening on udp [::]:")
                     && both.log().contains("listening on tcp 0.0.0.0:")
                     && both.log().contains("listening on tcp [::]:"),
                 both.log().constData());
        QCOMPARE(both.udpPorts().size(), 2);
        QCOMPARE(both.tcpPorts().size(), 2);
        const QHostAddress loopbacks[] = {QHostAddress(QHostAddress::LocalHost),
                                          QHostAddress(QHostAddress::LocalHostIPv6)};
        for (int family = 0; family < 2; ++family) {
            const QHostAddress &to = loopbacks[family];
            QUdpSocket client;
            QVERIFY(client.bind(family == 0 ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(QHostAddress::AnyIPv6),
                                0));
            QSignalSpy ready(&client, &QUdpSocket::readyRead);
            client.writeDatagram(kPing, to, both.udpPorts().at(family));
            QVERIFY2(ready.wait(2000), qPrintable(to.toString()));
            QCOMPARE(client.receiveDatagram().data(), kPong);

            QTcpSocket session;
            session.connectToHost(to, both.tcpPorts().at(family));
            QVERIFY2(session.waitForConnected(2000), qPrintable(to.toString()));
            session.write("PING?\r\n");
            QVERIFY2(session.waitForReadyRead(2000), qPrintable(to.toString()));
            QCOMPARE(session.readAll(), kPong);
        }
        QVERIFY(both.stop());
        QCOMPARE(both.exitCode(), 0);
    }

    // A burst from one source gets no more answers than the bucket holds
    // (plus what refills during the burst); another source is unaffected.
    void udpRateLimit()
    {
        VccsServer limited;
        QVERIFY2(limited.start({"--bind", "127.0.0.1", "--udp-ports", "0", "--tcp-ports", "", "--udp-rate", "5",
                                "--udp-burst", "10"}),
                 limited.log().constData());
        const quint16 port = limited.udpPorts().value(0);

        QUdpSocket flooder;
        QVERIFY(flooder.bind(kLoopback, 0));
        flooder.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 200; ++i)
            QCOMPARE(flooder.writeDatagram(kPing, kLoopback, port), qint64(kPing.size()));

        QUdpSocket other;
        QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        QSignalSpy otherReady(&other, &QUdpSocket::readyRead);
        other.writeDatagram(kPing, kLoopback, port);
        QVERIFY2(otherReady.wait(2000), "a second source was refused as well");
        const qint64 elapsed = clock.elapsed();

        int answers = 0;
        while (flooder.hasPendingDatagrams()) {
            QCOMPARE(flooder.receiveDatagram().data(), kPong);
            ++answers;
        }
        const int ceiling = 10 + int(5 * elapsed / 1000) + 1;
        QVERIFY2(answers >= 10 && answers <= ceiling,
                 qPrintable(QStringLiteral("%1 answers in %2 ms").arg(answers).arg(elapsed)));
        QVERIFY(limited.stop());
    }

    // A source that has been asking keeps its answers while a crowd of new
    // sources fills the rate limiter's table: a one-time newcomer makes room
    // for the next, never the known client.
    void knownSourceAnsweredWhenTableFull()
    {
        VccsServer server;
        QVERIFY2(server.start({"--bind", "127.0.0.1", "--udp-ports", "0", "--tcp-ports", "", "--max-sources", "2"}),
                 server.log().constData());
        const quint16 port = server.udpPorts().value(0);

        auto bound = [](const char *address) {
            auto socket = std::make_unique<QUdpSocket>();
            if (!socket->bind(QHostAddress(QString::fromLatin1(address)), 0))
                return std::unique_ptr<QUdpSocket>();
            return socket;
        };
        auto asks = [port](QUdpSocket &socket) {
            QSignalSpy ready(&socket, &QUdpSocket::readyRead);
            socket.writeDatagram(kPing, kLoopback, port);
            if (!ready.wait(2000))
                return false;
            return socket.receiveDatagram().data() == kPong;
        };
        const auto known = bound("127.0.0.2");
        const auto first = bound("127.0.0.3");
        const auto second = bound("127.0.0.4");
        QVERIFY(known && first && second);

        QVERIFY(asks(*known));
        QVERIFY(asks(*known));
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() > 400, 1000); // its bucket has refilled
        QVERIFY(asks(*first));                                 // the table is full now
        QVERIFY2(asks(*second), "a new source was refused by a full table");
        QVERIFY2(asks(*known), "the known source was pushed out of a full table");
        QVERIFY(server.stop());
    }

    // 4096 sources (the table's default size) ask twice each, so every one
    // of them counts as a known client, within about a second. A new source
    // must still get its three answers, and the server says once that it is
    // limiting, not once per datagram.
    void newSourceAnsweredAfterFlood()
    {
        VccsServer server;
        QVERIFY2(server.start({"--bind", "127.0.0.1", "--udp-ports", "0", "--tcp-ports", ""}),
                 server.log().constData());
        const quint16 port = server.udpPorts().value(0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

        constexpr int kSources = 4096;
        constexpr int kBatch = 128;
        int answeredSources = 0;
        QElapsedTimer clock;
        clock.start();
        for (int first = 0; first < kSources; first += kBatch) {
            // A batch at a time, each source on its own address of 127.1/16,
            // read back before the next, so no datagram is lost to a full
            // receive buffer: the whole flood reaches the table.
            std::vector<int> fds;
            for (int i = first; i < first + kBatch; ++i) {
                const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                QVERIFY(fd >= 0);
                fds.push_back(fd);
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | quint32(i));
                QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
                for (int n = 0; n < 2; ++n)
                    QCOMPARE(::sendto(fd, kPing.constData(), size_t(kPing.size()), 0, reinterpret_cast<sockaddr *>(&to),
                                      sizeof to),
                             ssize_t(kPing.size()));
            }
            for (const int fd : fds) {
                int answers = 0;
                QDeadlineTimer deadline(2000);
                while (answers < 2 && !deadline.hasExpired()) {
                    char buffer[16];
                    if (::recv(fd, buffer, sizeof buffer, 0) > 0)
                        ++answers;
                    else
                        QTest::qSleep(1);
                }
                answeredSources += answers == 2 ? 1 : 0;
                ::close(fd);
            }
        }
        // Every flood source was answered twice: the table is full of
        // known sources.
        QCOMPARE(answeredSources, kSources);
        qInfo("flood of %d datagrams from %d sources took %lld ms", 2 * kSources, kSources, clock.elapsed());

        QUdpSocket newcomer;
        QVERIFY(newcomer.bind(QHostAddress(QStringLiteral("127.2.0.1")), 0));
        for (int n = 0; n < 3; ++n) {
            QSignalSpy ready(&newcomer, &QUdpSocket::readyRead);
            newcomer.writeDatagram(kPing, kLoopback, port);
            QVERIFY2(ready.wait(2000), qPrintable(QStringLiteral("no answer %1 of 3 to a new source").arg(n + 1)));
            QCOMPARE(newcomer.receiveDatagram().data(), kPong);
        }
        QVERIFY(server.stop());
        const QByteArray log = server.log();
        QCOMPARE(log.count("UDP source table full"), qsizetype(1));
        QVERIFY2(log.contains("UDP source table full (4096 sources)"), log.constData());
    }

    // One wake-up reads a bounded number of datagrams: a backlog on one port
    // does not keep another port's question waiting until all of it is read.
    // The server is stopped while the backlog builds up, so both ports are
    // ready at the same wake-up; all answers arrive on one socket, in the
    // order they were sent.
    void floodedPortDoesNotStarveAnother()
    {
        VccsServer server;
        QVERIFY2(server.start({"--bind", "127.0.0.1", "--udp-ports", "0,0", "--tcp-ports", "", "--udp-rate", "1000000",
                               "--udp-burst", "1000000"}),
                 server.log().constData());
        const quint16 flooded = server.udpPorts().value(0);
        const quint16 other = server.udpPorts().value(1);

        QUdpSocket client;
        QVERIFY(client.bind(kLoopback, 0));
        const int big = 8 << 20;
        ::setsockopt(int(client.socketDescriptor()), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);

        QCOMPARE(::kill(pid_t(server.pid()), SIGSTOP), 0);
        for (int i = 0; i < 1000; ++i)
            client.writeDatagram(kPing, kLoopback, flooded);
        client.writeDatagram(kPing, kLoopback, other);
        QCOMPARE(::kill(pid_t(server.pid()), SIGCONT), 0);

        int floodedAnswers = 0;
        int otherAt = -1;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 3000) {
            if (!client.hasPendingDatagrams()) {
                QSignalSpy ready(&client, &QUdpSocket::readyRead);
                if (!ready.wait(500))
                    break; // every answer is in
                continue;
            }
            const QNetworkDatagram answer = client.receiveDatagram();
            if (answer.senderPort() == other)
                otherAt = floodedAnswers;
            else
                ++floodedAnswers;
        }
        QVERIFY2(otherAt >= 0, "the other port's question got no answer");
        QVERIFY2(floodedAnswers > 128, qPrintable(QStringLiteral("only %1 answers: no backlog").arg(floodedAnswers)));
        QVERIFY2(otherAt < floodedAnswers,
                 qPrintable(QStringLiteral("the other port was answered after %1 of %2 flooded answers")
                                .arg(otherAt)
                                .arg(floodedAnswers)));
        QVERIFY(server.stop());
    }
};

QTEST_GUILESS_MAIN(TestCheckServerEcho)
#include "tst_checkserver_echo.moc"
