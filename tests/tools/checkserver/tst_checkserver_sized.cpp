#include "codec/SizedEcho.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VccsServer.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// The sized echo against the real program on loopback: what each request,
// well-formed or hostile, gets back, and that all answers to one datagram
// together are never longer than it.
namespace {

const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));
const QByteArray kPing("PING?\r\n");

QByteArray withField(QByteArray request, int offset, QByteArray bytes)
{
    request.replace(offset, bytes.size(), bytes);
    return request;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Sends `payload` from its own socket, then a "PING?" from a second one;
// the server handles datagrams in order, so once the marker's answer is in,
// every answer to the payload is queued.
QList<QByteArray> answersTo(quint16 port, const QByteArray &payload)
{
    QUdpSocket probe;
    QUdpSocket marker;
    if (!probe.bind(kLoopback, 0) || !marker.bind(kLoopback, 0))
        return {"<bind failed>"};
    QSignalSpy markerReady(&marker, &QUdpSocket::readyRead);
    if (probe.writeDatagram(payload, kLoopback, port) != payload.size())
        return {"<send failed>"};
    marker.writeDatagram(kPing, kLoopback, port);
    if (!markerReady.wait(2000))
        return {"<no answer to the marker>"};
    QList<QByteArray> answers;
    while (probe.hasPendingDatagrams())
        answers.append(probe.receiveDatagram(70000).data());
    return answers;
}

} // namespace

class TestCheckServerSized : public QObject
{
    Q_OBJECT

private:
    VccsServer m_server;
    quint16 m_udp = 0;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start({"--bind", "127.0.0.1", "--udp-ports", "0", "--tcp-ports", "", "--udp-rate", "100000",
                                 "--udp-burst", "100000"}),
                 m_server.log().constData());
        QCOMPARE(m_server.udpPorts().size(), 1);
        m_udp = m_server.udpPorts().first();
    }

    void cleanupTestCase()
    {
        QVERIFY(m_server.stop());
        QCOMPARE(m_server.exitCode(), 0);
    }

    void requests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("acknowledged"); // the length the acknowledgement names; -1 none
        QTest::addColumn<int>("echoed");       // the echo's length; 0 none

        using namespace SizedEcho;
        const QByteArray hundred = buildRequest(7, 100, true, false);
        // An echo of the request's own length fills it: it comes alone.
        QTest::addRow("100 bytes, echo of 100") << hundred << -1 << 100;
        QTest::addRow("100 bytes, echo of 100 with don't-fragment") << buildRequest(7, 100, true, true) << -1 << 100;
        QTest::addRow("100 bytes, echo of 84 beside the acknowledgement")
            << buildRequest(7, 100, true, false, 84) << 100 << 84;
        QTest::addRow("100 bytes, echo of 85: no room for the acknowledgement")
            << buildRequest(7, 100, true, false, 85) << -1 << 85;
        QTest::addRow("100 bytes, no echo") << buildRequest(7, 100, false, false) << 100 << 0;
        QTest::addRow("16 bytes, echo of 16") << buildRequest(7, kHeaderSize, true, false) << -1 << kHeaderSize;
        QTest::addRow("16 bytes, no echo") << buildRequest(7, kHeaderSize, false, false) << kHeaderSize << 0;
        QTest::addRow("32 bytes, echo of 16") << buildRequest(7, 32, true, false, kHeaderSize) << 32 << kHeaderSize;
        QTest::addRow("largest request") << buildRequest(7, kMaxDatagram, true, false) << -1 << kMaxDatagram;
        QTest::addRow("largest request, echo beside the acknowledgement")
            << buildRequest(7, kMaxDatagram, true, false, kMaxDatagram - kHeaderSize) << kMaxDatagram
            << kMaxDatagram - kHeaderSize;
        QTest::addRow("size larger than the datagram") << withField(hundred, 12, bigEndian(101)) << 100 << 0;
        QTest::addRow("size smaller than the datagram") << withField(hundred, 12, bigEndian(40)) << 100 << 40;
        QTest::addRow("size smaller than a header") << withField(hundred, 12, bigEndian(15)) << 100 << 0;
        QTest::addRow("size zero") << withField(hundred, 12, bigEndian(0)) << 100 << 0;
        QTest::addRow("size huge") << withField(hundred, 12, bigEndian(0x7fffffff)) << 100 << 0;
        QTest::addRow("size negative as a 32-bit number") << withField(hundred, 12, bigEndian(0xffffff9c)) << 100 << 0;
        QTest::addRow("a later version with a longer header")
            << withField(withField(hundred, 4, "\x02"), 7, "\x18") << -1 << 100;
        QTest::addRow("unknown flags ignored") << withField(hundred, 6, "\xfd") << -1 << 100;

        QTest::addRow("version 0") << withField(hundred, 4, QByteArray(1, '\0')) << -1 << 0;
        QTest::addRow("kind acknowledgement") << buildAcknowledgement(7, 5000) << -1 << 0;
        QTest::addRow("kind echo") << buildEcho(7, 100) << -1 << 0;
        QTest::addRow("kind 0") << withField(hundred, 5, QByteArray(1, '\0')) << -1 << 0;
        QTest::addRow("kind 4") << withField(hundred, 5, "\x04") << -1 << 0;
        QTest::addRow("header length 0") << withField(hundred, 7, QByteArray(1, '\0')) << -1 << 0;
        QTest::addRow("header length 15") << withField(hundred, 7, "\x0f") << -1 << 0;
        QTest::addRow("header length beyond the datagram") << withField(hundred, 7, "\xff") << -1 << 0;
        QTest::addRow("15 bytes: a header cut short") << hundred.first(15) << -1 << 0;
        QTest::addRow("magic alone") << QByteArray("VCSZ") << -1 << 0;
        QTest::addRow("over the largest request") << buildRequest(7, kMaxDatagram, true, false) + 'x' << -1 << 0;
        QTest::addRow("garbage after the magic") << QByteArray("VCSZ\xff\xff\xff\xff garbage garbage") << -1 << 0;
    }

    // The acknowledgement names the length that arrived and carries the
    // token; the echo is exactly the named length; both together never more
    // than arrived.
    void requests()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, acknowledged);
        QFETCH(int, echoed);
        const QList<QByteArray> answers = answersTo(m_udp, request);
        const int expected = (acknowledged >= 0 ? 1 : 0) + (echoed > 0 ? 1 : 0);
        QCOMPARE(answers.size(), expected);
        qsizetype total = 0;
        for (const QByteArray &answer : answers)
            total += answer.size();
        QVERIFY2(total <= request.size(), qPrintable(QStringLiteral("%1 bytes for %2").arg(total).arg(request.size())));
        if (acknowledged >= 0) {
            const auto ack = SizedEcho::parse(answers.first());
            QVERIFY(ack);
            QCOMPARE(int(ack->kind), int(SizedEcho::Kind::Acknowledgement));
            QCOMPARE(answers.first().size(), SizedEcho::kHeaderSize);
            QCOMPARE(int(ack->size), acknowledged);
            QCOMPARE(ack->token, 7u);
        }
        if (echoed == 0)
            return;
        const auto echo = SizedEcho::parse(answers.last());
        QVERIFY(echo);
        QCOMPARE(int(echo->kind), int(SizedEcho::Kind::Echo));
        QCOMPARE(answers.last().size(), echoed);
        QCOMPARE(int(echo->size), echoed);
        QCOMPARE(echo->token, 7u);
    }

    // A "PING?" line after the magic is still answered as a "PING?".
    void pingAfterMagicStaysAPing()
    {
        const QList<QByteArray> answers = answersTo(m_udp, "VCSZPING?\r\n");
        QCOMPARE(answers, QList<QByteArray>{"PONG!\r\n"});
    }

    // Many hostile datagrams: the magic, then random header fields and
    // lengths. Each answer is measured against its own request.
    void randomRequestsNeverAmplify()
    {
        QRandomGenerator random(25); // fixed, so a failure can be replayed
        qint64 sent = 0;
        qint64 answered = 0;
        for (int i = 0; i < 300; ++i) {
            QByteArray request = SizedEcho::buildRequest(random.generate(), int(random.bounded(16, 1400)),
                                                         random.bounded(2) == 1, false);
            for (int field = 4; field < 16; ++field)
                if (random.bounded(3) == 0)
                    request[field] = char(random.bounded(256));
            if (random.bounded(4) == 0)
                request.truncate(int(random.bounded(request.size() + 1)));
            const QList<QByteArray> answers = answersTo(m_udp, request);
            sent += request.size();
            QVERIFY2(answers.size() <= 2, request.toHex().constData());
            qsizetype total = 0;
            for (const QByteArray &answer : answers) {
                QVERIFY2(!answer.startsWith('<'), answer.constData());
                total += answer.size();
            }
            QVERIFY2(total <= request.size(), request.toHex().constData());
            answered += total;
        }
        QVERIFY(answered <= sent);
    }

    // Don't-fragment on the echo exactly when the request asks for it: in a
    // namespace whose loopback takes 1400 bytes, an echo of 1984 bytes
    // (beside the acknowledgement of a 2000-byte request) leaves as
    // fragments without it, and with it the server's own interface refuses
    // it (only the acknowledgement comes).
    void dontFragmentOnTheEcho()
    {
        if (!TestNetwork::isRoot())
            VC_REQUIRE_SKIP("needs root for a network namespace");
        TestNetwork net(QStringLiteral("vcsd"));
        const QString ns = net.addNamespace(QStringLiteral("df"));
        QVERIFY2(!ns.isEmpty(), qPrintable(net.lastError()));
        QCOMPARE(net.exec(ns, {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                               QStringLiteral("lo"), QStringLiteral("mtu"), QStringLiteral("1400")}),
                 0);
        QVERIFY(net.start(ns, {VccsServer::program(), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("--udp-ports"), QStringLiteral("4500"), QStringLiteral("--tcp-ports"),
                               QString()})
                > 0);
        QByteArray sockets;
        QTRY_VERIFY_WITH_TIMEOUT((net.exec(ns, {QStringLiteral("ss"), QStringLiteral("-uln")}, &sockets),
                                  sockets.contains("127.0.0.1:4500")),
                                 5000);
        const int fd = TestNetwork::openSocketIn(ns, AF_INET, SOCK_DGRAM, 0);
        QVERIFY(fd >= 0);
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });
        timeval wait{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(4500);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server), 0);
        for (const bool dontFragment : {false, true}) {
            const QByteArray request = SizedEcho::buildRequest(dontFragment ? 2 : 1, 2000, true, dontFragment, 1984);
            QCOMPARE(::send(fd, request.constData(), size_t(request.size()), 0), ssize_t(request.size()));
            QList<qsizetype> answers;
            char buffer[4096];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                answers.append(n);
            const QList<qsizetype> expected = dontFragment ? QList<qsizetype>{16} : QList<qsizetype>{16, 1984};
            QCOMPARE(answers, expected);
        }
    }

    // The per-source UDP limits count sized requests like every other
    // request: one token for an acknowledgement and its echo.
    void limited()
    {
        VccsServer server;
        QVERIFY2(server.start({"--bind", "127.0.0.1", "--udp-ports", "0", "--tcp-ports", "", "--udp-rate", "1",
                               "--udp-burst", "3"}),
                 server.log().constData());
        QUdpSocket probe;
        QVERIFY(probe.bind(kLoopback, 0));
        for (quint32 token = 1; token <= 6; ++token)
            probe.writeDatagram(SizedEcho::buildRequest(token, 200, true, false, 184), kLoopback,
                                server.udpPorts().first());
        QSet<quint32> acknowledged;
        int echoes = 0;
        QDeadlineTimer budget(1500);
        while (!budget.hasExpired()) {
            if (!probe.hasPendingDatagrams() && !probe.waitForReadyRead(int(budget.remainingTime())))
                break;
            while (probe.hasPendingDatagrams()) {
                const auto message = SizedEcho::parse(probe.receiveDatagram().data());
                QVERIFY(message);
                if (message->kind == SizedEcho::Kind::Acknowledgement)
                    acknowledged.insert(message->token);
                else
                    ++echoes;
            }
        }
        QCOMPARE(acknowledged, (QSet<quint32>{1, 2, 3}));
        QCOMPARE(echoes, 3);
        QVERIFY(server.stop());
    }
};

QTEST_GUILESS_MAIN(TestCheckServerSized)
#include "tst_checkserver_sized.moc"
