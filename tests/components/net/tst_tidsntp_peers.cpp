#include "common/ProbeWaits.h"
#include "components/net/TIdSNTP.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VcntpNetns.h"
#include "tests/support/VcntpSntpPeer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

// Scripted servers on 127.0.123.x port 123, one address per case, so this
// program can run beside the other SNTP programs.
namespace {

using Reply = VcntpSntpPeer::Reply;
using Script = VcntpSntpPeer::Script;

// 2026-01-01 00:00:00.250 UTC
constexpr qint64 kServerUnixMs = 1767225600250LL;
constexpr quint64 kServerTransmit = (quint64(1767225600ULL + 2208988800ULL) << 32) | 0x40000000ULL;

Script mutated(std::function<void(QByteArray &)> change)
{
    return [change](const QByteArray &request) {
        QByteArray answer = vcntpGoodAnswer(request, kServerTransmit);
        change(answer);
        return QList<Reply>{{answer, 0}};
    };
}

quint64 nowAsNtp()
{
    using namespace std::chrono;
    const qint64 ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return (quint64(ns / 1000000000LL + 2208988800LL) << 32) | ((quint64(ns % 1000000000LL) << 32) / 1000000000ULL);
}

} // namespace

Q_DECLARE_METATYPE(VcntpSntpPeer::Script)
Q_DECLARE_METATYPE(std::function<QByteArray(const QByteArray &)>)

class TestSntpPeers : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (!vcntpIsRoot())
            VC_REQUIRE_SKIP("binding port 123 needs root");
    }

    void answers_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<Script>("script");
        QTest::addColumn<bool>("valid");

        QTest::addRow("valid answer") << "127.0.123.10" << mutated([](QByteArray &) {}) << true;
        QTest::addRow("valid answer with extension bytes")
            << "127.0.123.11" << mutated([](QByteArray &a) { a.append(20, '\x5A'); }) << true;
        QTest::addRow("stratum 0 kiss RATE") << "127.0.123.12" << mutated([](QByteArray &a) {
            a[1] = 0;
            a.replace(12, 4, "RATE");
        }) << false;
        QTest::addRow("stratum 16") << "127.0.123.13" << mutated([](QByteArray &a) { a[1] = char(16); }) << false;
        QTest::addRow("LI 3") << "127.0.123.14" << mutated([](QByteArray &a) { a[0] = char(0xDC); }) << false;
        QTest::addRow("zero transmit") << "127.0.123.18"
                                       << mutated([](QByteArray &a) { a.replace(40, 8, QByteArray(8, '\0')); })
                                       << false;
    }

    // One request with exactly the client bytes; a valid answer gives the
    // server's transmit time in local time, any other answer an invalid
    // value without waiting out the time-out.
    void answers()
    {
        QFETCH(QString, address);
        QFETCH(Script, script);
        QFETCH(bool, valid);

        VcntpSntpPeer peer(address, 123, script);
        QVERIFY2(peer.start(), qPrintable(peer.error()));

        TIdSNTP sntp(ProbeWaits::kNtpMs);
        sntp.Host = address;
        QVERIFY(!sntp.Active());
        const quint64 before = nowAsNtp();
        QElapsedTimer clock;
        clock.start();
        const QDateTime time = sntp.DateTime();
        const qint64 elapsed = clock.elapsed();
        const quint64 after = nowAsNtp();

        QCOMPARE(time.isValid(), valid);
        if (valid) {
            QCOMPARE(time.toMSecsSinceEpoch(), kServerUnixMs);
            QCOMPARE(time.timeSpec(), Qt::LocalTime);
        }
        QVERIFY2(elapsed < 800, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
        QVERIFY(sntp.Active());
        sntp.Disconnect();
        QVERIFY(!sntp.Active());

        const QList<QByteArray> requests = peer.requests();
        QCOMPARE(requests.size(), 1);
        const QByteArray &request = requests.first();
        QCOMPARE(request.size(), 48);
        QCOMPARE(quint8(request[0]), quint8(0x1B));
        QCOMPARE(request.mid(1, 39), QByteArray(39, '\0'));
        const quint64 transmit = qFromBigEndian<quint64>(request.constData() + 40);
        QVERIFY2(transmit >= before && transmit <= after, "transmit timestamp is not the local clock");
    }

    // A datagram from the server's address and port that does not answer
    // our request (too short, not a server's, another origin) is dropped:
    // the wait goes on to its 1000 ms end, and the real answer after it
    // still counts. Kiss-o'-death and the like end it only with our origin.
    void forgedFromServerAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<std::function<QByteArray(const QByteArray &)>>("forge");
        QTest::addColumn<bool>("realAnswerFollows");

        using Forge = std::function<QByteArray(const QByteArray &)>;
        auto good = [](const QByteArray &r) { return vcntpGoodAnswer(r, kServerTransmit + (quint64(3600) << 32)); };
        const Forge shortPacket = [good](const QByteArray &r) { return good(r).left(47); };
        const Forge reflected = [](const QByteArray &r) { return r; };
        const Forge wrongOrigin = [good](const QByteArray &r) {
            QByteArray a = good(r);
            a[31] = char(a[31] ^ 1);
            return a;
        };
        const Forge kissWithoutOrigin = [good](const QByteArray &r) {
            QByteArray a = good(r);
            a[1] = 0;
            a.replace(12, 4, "DENY");
            a.replace(24, 8, QByteArray(8, '\0'));
            return a;
        };
        const Forge leap3WrongOrigin = [wrongOrigin](const QByteArray &r) {
            QByteArray a = wrongOrigin(r);
            a[0] = char(0xDC);
            return a;
        };
        QTest::addRow("47 bytes, then nothing") << "127.0.123.40" << shortPacket << false;
        QTest::addRow("47 bytes, then the answer") << "127.0.123.41" << shortPacket << true;
        QTest::addRow("request reflected, then nothing") << "127.0.123.42" << reflected << false;
        QTest::addRow("request reflected, then the answer") << "127.0.123.43" << reflected << true;
        QTest::addRow("wrong origin, then nothing") << "127.0.123.44" << wrongOrigin << false;
        QTest::addRow("wrong origin, then the answer") << "127.0.123.45" << wrongOrigin << true;
        QTest::addRow("kiss without our origin, then the answer") << "127.0.123.46" << kissWithoutOrigin << true;
        QTest::addRow("LI 3 with another origin, then the answer") << "127.0.123.47" << leap3WrongOrigin << true;
    }

    void forgedFromServerAddress()
    {
        using Forge = std::function<QByteArray(const QByteArray &)>;
        QFETCH(QString, address);
        QFETCH(Forge, forge);
        QFETCH(bool, realAnswerFollows);

        // The forged datagram first, the real answer right behind it.
        VcntpSntpPeer peer(address, 123, [forge, realAnswerFollows](const QByteArray &request) {
            QList<Reply> replies{{forge(request), 0}};
            if (realAnswerFollows)
                replies.append({vcntpGoodAnswer(request, kServerTransmit), 0});
            return replies;
        });
        QVERIFY2(peer.start(), qPrintable(peer.error()));

        TIdSNTP sntp(ProbeWaits::kNtpMs);
        sntp.Host = address;
        QElapsedTimer clock;
        clock.start();
        const QDateTime time = sntp.DateTime();
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(peer.requests().size(), 1);
        if (realAnswerFollows) {
            QVERIFY(time.isValid());
            QCOMPARE(time.toMSecsSinceEpoch(), kServerUnixMs);
        } else {
            QVERIFY(!time.isValid());
            QVERIFY2(elapsed >= 990 && elapsed < 1500, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
        }
    }

    // Decision: only the server's address and port may answer. A well-formed
    // answer from elsewhere is ignored and the wait runs out.
    void answerFromElsewhere_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("senderAddress");
        QTest::addColumn<int>("senderPort");

        QTest::addRow("same address, port 124") << "127.0.123.20"
                                                << "127.0.123.20" << 124;
        QTest::addRow("other address, port 123") << "127.0.123.21"
                                                 << "127.0.123.22" << 123;
    }

    void answerFromElsewhere()
    {
        QFETCH(QString, address);
        QFETCH(QString, senderAddress);
        QFETCH(int, senderPort);

        VcntpSntpPeer peer(address, 123, [](const QByteArray &request) {
            return QList<Reply>{{vcntpGoodAnswer(request, kServerTransmit), 1}};
        });
        QCOMPARE(peer.addSender(senderAddress, quint16(senderPort)), 1);
        QVERIFY2(peer.start(), qPrintable(peer.error()));

        TIdSNTP sntp(ProbeWaits::kNtpMs);
        sntp.Host = address;
        QElapsedTimer clock;
        clock.start();
        const QDateTime time = sntp.DateTime();
        const qint64 elapsed = clock.elapsed();
        QVERIFY(!time.isValid());
        QCOMPARE(peer.requests().size(), 1);
        QVERIFY2(elapsed >= 990 && elapsed < 1500, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
    }

    // A stray answer does not end the wait: the server's own answer after it
    // still counts.
    void strayAnswerThenServer()
    {
        VcntpSntpPeer peer(QStringLiteral("127.0.123.23"), 123, [](const QByteArray &request) {
            QByteArray stray = vcntpGoodAnswer(request, kServerTransmit + (quint64(3600) << 32));
            return QList<Reply>{{stray, 1}, {vcntpGoodAnswer(request, kServerTransmit), 0}};
        });
        QCOMPARE(peer.addSender(QStringLiteral("127.0.123.23"), 124), 1);
        QVERIFY2(peer.start(), qPrintable(peer.error()));

        TIdSNTP sntp(ProbeWaits::kNtpMs);
        sntp.Host = QStringLiteral("127.0.123.23");
        const QDateTime time = sntp.DateTime();
        QVERIFY(time.isValid());
        QCOMPARE(time.toMSecsSinceEpoch(), kServerUnixMs);
    }

    void silence()
    {
        VcntpSntpPeer peer(QStringLiteral("127.0.123.30"), 123, [](const QByteArray &) { return QList<Reply>{}; });
        QVERIFY2(peer.start(), qPrintable(peer.error()));

        TIdSNTP sntp(ProbeWaits::kNtpMs);
        sntp.Host = QStringLiteral("127.0.123.30");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!sntp.DateTime().isValid());
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(peer.requests().size(), 1);
        QVERIFY2(elapsed >= 990 && elapsed < 1500, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
        QVERIFY(sntp.Active());
    }

    // No server: the host's port-unreachable reaches the connected socket and
    // counts as no answer, at once and without an exception.
    void portUnreachable()
    {
        TIdSNTP sntp(ProbeWaits::kNtpMs);
        sntp.Host = QStringLiteral("127.0.123.31");
        QElapsedTimer clock;
        clock.start();
        QDateTime time;
        try {
            time = sntp.DateTime();
        } catch (const ESntpException &e) {
            QFAIL(e.what());
        }
        QVERIFY(!time.isValid());
        QVERIFY2(clock.elapsed() < 800, qPrintable(QStringLiteral("took %1 ms").arg(clock.elapsed())));
    }

    // A second query on the same client opens a fresh socket; Disconnect()
    // in between is not required.
    void secondQueryReusesClient()
    {
        VcntpSntpPeer peer(QStringLiteral("127.0.123.32"), 123, [](const QByteArray &request) {
            return QList<Reply>{{vcntpGoodAnswer(request, kServerTransmit), 0}};
        });
        QVERIFY2(peer.start(), qPrintable(peer.error()));
        TIdSNTP sntp(ProbeWaits::kNtpMs);
        sntp.Host = QStringLiteral("127.0.123.32");
        QVERIFY(sntp.DateTime().isValid());
        QVERIFY(sntp.DateTime().isValid());
        QCOMPARE(peer.requests().size(), 2);
        QVERIFY(peer.requests().at(0).mid(40) != peer.requests().at(1).mid(40));
    }

    // Over IPv6 (an IPv6-only network) the same rules hold: the server's
    // answer counts, one from another port of its address does not.
    void ipv6Query_data()
    {
        QTest::addColumn<bool>("fromServerPort");
        QTest::addRow("the server answers") << true;
        QTest::addRow("only another port answers") << false;
    }

    void ipv6Query()
    {
        QFETCH(bool, fromServerPort);
        QUdpSocket server;
        QUdpSocket elsewhere;
        if (!server.bind(QHostAddress::LocalHostIPv6, 0) || !elsewhere.bind(QHostAddress::LocalHostIPv6, 0))
            VC_REQUIRE_SKIP("no IPv6 loopback here");
        TIdSNTP sntp(ProbeWaits::kNtpMs);
        sntp.Port = server.localPort();
        const Q_IPV6ADDR loopback = QHostAddress(QHostAddress::LocalHostIPv6).toIPv6Address();
        std::array<quint8, 16> address{};
        std::copy(std::begin(loopback.c), std::end(loopback.c), address.begin());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(sntp.StartQuery6(address));
        QVERIFY(server.waitForReadyRead(2000));
        QHostAddress client;
        quint16 clientPort = 0;
        QByteArray request(server.pendingDatagramSize(), '\0');
        server.readDatagram(request.data(), request.size(), &client, &clientPort);
        (fromServerPort ? server : elsewhere)
            .writeDatagram(vcntpGoodAnswer(request, kServerTransmit), client, clientPort);
        while (!sntp.StepQuery())
            QThread::msleep(10);
        QVERIFY(sntp.trace().ipv6);
        QCOMPARE(sntp.QueryTime().isValid(), fromServerPort);
        if (fromServerPort) {
            QCOMPARE(sntp.QueryTime().toMSecsSinceEpoch(), kServerUnixMs);
        } else {
            QCOMPARE(sntp.trace().outcome, TIdSNTP::Trace::NoAnswer);
            QVERIFY2(clock.elapsed() >= 990, qPrintable(QString::number(clock.elapsed())));
        }
    }

    void emptyHostRaises()
    {
        TIdSNTP sntp(ProbeWaits::kNtpMs);
        sntp.Host = QString();
        QVERIFY_THROWS_EXCEPTION(ESntpException, sntp.DateTime());
        QVERIFY(!sntp.Active());
    }
};

QTEST_GUILESS_MAIN(TestSntpPeers)
#include "tst_tidsntp_peers.moc"
