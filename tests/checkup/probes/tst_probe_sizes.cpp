// The packet-size probes one at a time against a sized-echo peer of the
// test's own on loopback, which keeps limits of its own or answers wrongly
// on purpose: acknowledgements only up to a size (the way there), echoes
// only up to a size (the way back), answers for another token. Over ::1 as
// well, where a packet carries 20 bytes more of IP header.
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include "checkup/probes/PathSizeProbes.h"
#include "codec/SizedEcho.h"
#include "common/ProbeWaits.h"
#include "tests/support/AwaitProbe.h"

namespace {

// Answers sized requests as the check server does, within its own limits
// (IP packet bytes; 0: none).
class SizedPeer : public QObject
{
public:
    int thereLimit = 0;
    int backLimit = 0;
    bool wrongToken = false;

    bool listen(const QString &address = QStringLiteral("127.0.0.1"))
    {
        m_overhead = address.contains(u':') ? SizedEcho::kIpv6UdpOverhead : SizedEcho::kIpUdpOverhead;
        return m_socket.bind(QHostAddress(address), 0);
    }
    quint16 port() const { return m_socket.localPort(); }

    SizedPeer()
    {
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                const QNetworkDatagram request = m_socket.receiveDatagram(70000);
                const SizedEcho::Reply reply = SizedEcho::replyTo(request.data());
                if (!reply.isRequest || (thereLimit > 0 && int(reply.receivedSize) + m_overhead > thereLimit))
                    continue;
                const quint32 token = wrongToken ? reply.token + 1 : reply.token;
                if (reply.acknowledge)
                    m_socket.writeDatagram(
                        request.makeReply(SizedEcho::buildAcknowledgement(token, reply.receivedSize)));
                if (reply.echoSize > 0 && (backLimit == 0 || reply.echoSize + m_overhead <= backLimit))
                    m_socket.writeDatagram(request.makeReply(SizedEcho::buildEcho(token, reply.echoSize)));
            }
        });
    }

private:
    QUdpSocket m_socket;
    int m_overhead = SizedEcho::kIpUdpOverhead;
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
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("detail"); // a part of the detail; empty: not looked at

        const QString v4 = QStringLiteral("127.0.0.1");
        const QString v6 = QStringLiteral("::1");
        QTest::addRow("everything passes") << 0 << 0 << "answered" << v4 << QString();
        QTest::addRow("1400 there, silence above") << 1400 << 0 << "too-big-dropped" << v4 << QString();
        QTest::addRow("1337 back, silence above") << 0 << 1337 << "too-big-dropped" << v4 << QString();
        QTest::addRow("IPv6, everything passes") << 0 << 0 << "answered" << v6 << QString();
        // Every IPv6 link carries 1280: less is the path's fault.
        QTest::addRow("IPv6, 1000 there: below the minimum")
            << 1000 << 0 << "too-big-dropped" << v6 << "below 1280 bytes, the IPv6 minimum";
        QTest::addRow("IPv6, 1200 back: below the minimum")
            << 0 << 1200 << "too-big-dropped" << v6 << "below 1280 bytes, the IPv6 minimum";
    }

    // The sizes found are within 8 bytes of the peer's limits and never
    // above them; silence above is a black hole.
    void largest()
    {
        QFETCH(int, thereLimit);
        QFETCH(int, backLimit);
        QFETCH(QString, reason);
        QFETCH(QString, address);
        QFETCH(QString, detail);
        SizedPeer peer;
        peer.thereLimit = thereLimit;
        peer.backLimit = backLimit;
        QVERIFY(peer.listen(address));
        PathSizeProbe probe(peer.port(), address);
        awaitProbe(probe);
        const LineOutcome &why = probe.result().why;
        QCOMPARE(why.reason, reason);
        if (!detail.isEmpty())
            QVERIFY2(why.detail.contains(detail), qPrintable(why.detail));
        else
            QVERIFY2(!why.detail.contains(QLatin1String("minimum")), qPrintable(why.detail));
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
        QTest::addColumn<QString>("address");

        const QString v4 = QStringLiteral("127.0.0.1");
        const QString v6 = QStringLiteral("::1");
        QTest::addRow("both ways") << 0 << 0 << "answered" << FragmentProbe::kFragmentSize << v4;
        QTest::addRow("dropped there") << 1500 << 0 << "fragments-dropped" << 0 << v4;
        QTest::addRow("dropped back") << 0 << 1500 << "fragments-dropped" << FragmentProbe::kFragmentSize << v4;
        QTest::addRow("IPv6, both ways") << 0 << 0 << "answered" << FragmentProbe::kFragmentSize << v6;
        QTest::addRow("IPv6, dropped back") << 0 << 1500 << "fragments-dropped" << FragmentProbe::kFragmentSize << v6;
    }

    void fragments()
    {
        QFETCH(int, thereLimit);
        QFETCH(int, backLimit);
        QFETCH(QString, reason);
        QFETCH(int, sizeThere);
        QFETCH(QString, address);
        SizedPeer peer;
        peer.thereLimit = thereLimit;
        peer.backLimit = backLimit;
        QVERIFY(peer.listen(address));
        FragmentProbe probe(peer.port(), address);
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
