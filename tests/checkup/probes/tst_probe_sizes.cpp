// The packet-size probes one at a time against a sized-echo peer of the
// test's own on loopback, which keeps limits of its own or answers wrongly
// on purpose: acknowledgements only up to a size (the way there), echoes
// only up to a size (the way back), answers for another token.
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include "checkup/probes/PathSizeProbes.h"
#include "codec/SizedEcho.h"
#include "common/ProbeWaits.h"
#include "tests/support/AwaitProbe.h"

namespace {

constexpr int kIpUdp = SizedEcho::kIpUdpOverhead;

// Answers sized requests as the check server does, within its own limits
// (IP packet bytes; 0: none).
class SizedPeer : public QObject
{
public:
    int thereLimit = 0;
    int backLimit = 0;
    bool wrongToken = false;

    bool listen() { return m_socket.bind(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_socket.localPort(); }

    SizedPeer()
    {
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                const QNetworkDatagram request = m_socket.receiveDatagram(70000);
                const SizedEcho::Reply reply = SizedEcho::replyTo(request.data());
                if (!reply.isRequest || (thereLimit > 0 && int(reply.receivedSize) + kIpUdp > thereLimit))
                    continue;
                const quint32 token = wrongToken ? reply.token + 1 : reply.token;
                if (reply.acknowledge)
                    m_socket.writeDatagram(
                        request.makeReply(SizedEcho::buildAcknowledgement(token, reply.receivedSize)));
                if (reply.echoSize > 0 && (backLimit == 0 || reply.echoSize + kIpUdp <= backLimit))
                    m_socket.writeDatagram(request.makeReply(SizedEcho::buildEcho(token, reply.echoSize)));
            }
        });
    }

private:
    QUdpSocket m_socket;
};

} // namespace

class TestProbeSizes : public QObject
{
    Q_OBJECT

private slots:
    void largest_data()
    {
        QTest::addColumn<int>("thereLimit");
        QTest::addColumn<int>("backLimit");
        QTest::addColumn<QString>("reason");

        QTest::addRow("everything passes") << 0 << 0 << "answered";
        QTest::addRow("1400 there, silence above") << 1400 << 0 << "too-big-dropped";
        QTest::addRow("1337 back, silence above") << 0 << 1337 << "too-big-dropped";
    }

    // The sizes found are within 8 bytes of the peer's limits and never
    // above them; silence above is a black hole.
    void largest()
    {
        QFETCH(int, thereLimit);
        QFETCH(int, backLimit);
        QFETCH(QString, reason);
        SizedPeer peer;
        peer.thereLimit = thereLimit;
        peer.backLimit = backLimit;
        QVERIFY(peer.listen());
        PathSizeProbe probe(peer.port(), QStringLiteral("127.0.0.1"));
        awaitProbe(probe);
        const LineOutcome &why = probe.result().why;
        QCOMPARE(why.reason, reason);
        QCOMPARE(why.kind, QStringLiteral("size"));
        const int there = thereLimit > 0 ? thereLimit : probe.ceiling();
        const int back = std::min(there, backLimit > 0 ? backLimit : probe.ceiling());
        QVERIFY2(why.sizeThere <= there && there - why.sizeThere <= 8, qPrintable(why.detail));
        QVERIFY2(why.sizeBack <= back && back - why.sizeBack <= 8, qPrintable(why.detail));
        QCOMPARE(probe.result().passed, reason == QLatin1String("answered"));
    }

    // Answers for another token are not ours: nothing passes, after the
    // smallest size's two tries.
    void anotherTokenIsNoAnswer()
    {
        SizedPeer peer;
        peer.wrongToken = true;
        QVERIFY(peer.listen());
        QElapsedTimer clock;
        clock.start();
        PathSizeProbe probe(peer.port(), QStringLiteral("127.0.0.1"));
        awaitProbe(probe);
        QCOMPARE(probe.result().why.reason, QStringLiteral("no-answer"));
        QCOMPARE(probe.result().why.sizeThere, 0);
        QVERIFY(clock.elapsed() >= ProbeWaits::kSizeTries * ProbeWaits::kSizeTryMs - 50);
        QVERIFY(clock.elapsed() < ProbeWaits::kSizesSilentLimitMs + 1000);
    }

    void fragments_data()
    {
        QTest::addColumn<int>("thereLimit");
        QTest::addColumn<int>("backLimit");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("sizeThere");

        QTest::addRow("both ways") << 0 << 0 << "answered" << FragmentProbe::kFragmentSize;
        QTest::addRow("dropped there") << 1500 << 0 << "fragments-dropped" << 0;
        QTest::addRow("dropped back") << 0 << 1500 << "fragments-dropped" << FragmentProbe::kFragmentSize;
    }

    void fragments()
    {
        QFETCH(int, thereLimit);
        QFETCH(int, backLimit);
        QFETCH(QString, reason);
        QFETCH(int, sizeThere);
        SizedPeer peer;
        peer.thereLimit = thereLimit;
        peer.backLimit = backLimit;
        QVERIFY(peer.listen());
        FragmentProbe probe(peer.port(), QStringLiteral("127.0.0.1"));
        awaitProbe(probe);
        QCOMPARE(probe.result().why.reason, reason);
        QCOMPARE(probe.result().why.kind, QStringLiteral("fragments"));
        QCOMPARE(probe.result().why.sizeThere, sizeThere);
    }

    // "Cancel Checkup" ends a search at its next look.
    void cancel()
    {
        SizedPeer peer;
        peer.thereLimit = 1400;
        QVERIFY(peer.listen());
        PathSizeProbe probe(peer.port(), QStringLiteral("127.0.0.1"));
        probe.start();
        QTimer::singleShot(300, [&probe] { probe.cancel(); });
        QElapsedTimer clock;
        clock.start();
        awaitProbe(probe);
        QCOMPARE(probe.result().why.reason, QStringLiteral("canceled"));
        QVERIFY(clock.elapsed() < 1500);
    }
};

QTEST_GUILESS_MAIN(TestProbeSizes)
#include "tst_probe_sizes.moc"
