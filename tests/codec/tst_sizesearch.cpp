/*
 * Checks the search for the largest datagram a path carries, the judgement of ICMP "too big"
 * reports, and the bytes and reply rules of the sized echo messages. The search is driven in a
 * loop: next() names a size, record() takes its outcome, and done() ends it, with largestPass() as
 * the result. The other tests call functions that keep no state between rows, so those rows are
 * independent of one another.
 */
#include "codec/NextHopMtu.h"
#include "codec/SizeSearch.h"
#include "codec/SizedEcho.h"

#include <QTest>

// The search driven against a path of known limit: every size up to the
// limit passes, every size above is lost.
class TestSizeSearch : public QObject
{
    Q_OBJECT

private slots:
    // The search first climbs through fixed sizes, 576, 1280, 1400, 1492 and 1500, capped by the
    // ceiling. After the first loss it halves the gap between the largest pass and the smallest
    // loss. Only the opening tries are listed; the later ones are covered by the bounds checked in
    // search().
    void search_data()
    {
        QTest::addColumn<int>("ceiling");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<int>>("firstTries");

        QTest::addRow("Ethernet all the way") << 1500 << 1500 << QList<int>{576, 1280, 1400, 1492, 1500};
        // 1400 passes and 1492 is lost, so the next try is their midpoint, (1400 + 1492) / 2 =
        // 1446.
        QTest::addRow("tunnel of 1400") << 1500 << 1400 << QList<int>{576, 1280, 1400, 1492, 1446};
        QTest::addRow("PPPoE") << 1500 << 1492 << QList<int>{576, 1280, 1400, 1492, 1500};
        // The loss comes one step earlier here: 1280 passes, 1400 is lost, and the midpoint is
        // 1340.
        QTest::addRow("odd limit 1337") << 1500 << 1337 << QList<int>{576, 1280, 1400, 1340};
        QTest::addRow("just above the minimum") << 1500 << 600 << QList<int>{576, 1280, 928};
        QTest::addRow("interface of 1400") << 1400 << 1400 << QList<int>{576, 1280, 1400};
        // Above 1500 there is no further fixed step, so the ceiling itself is tried next.
        QTest::addRow("jumbo interface, path 1500") << 9000 << 1500 << QList<int>{576, 1280, 1400, 1492, 1500, 9000};
        // 576 is tried even though the interface carries only 500. It is lost, and the search ends
        // without a result.
        QTest::addRow("interface smaller than the minimum") << 500 << 500 << QList<int>{576};
    }

    // The largest pass is within kResolution of the limit, never above it,
    // and the tries are few.
    void search()
    {
        QFETCH(int, ceiling);
        QFETCH(int, limit);
        QFETCH(QList<int>, firstTries);
        SizeSearch search(ceiling);
        QList<int> tries;
        while (!search.done()) {
            // Stops a search that never reports done(), which would otherwise loop here for ever.
            QVERIFY(tries.size() < 20);
            const int size = search.next();
            tries.append(size);
            search.record(size, size <= limit);
        }
        // first() needs at least as many tries as the row lists, so the row's list must not be
        // longer than the whole search.
        QCOMPARE(tries.first(firstTries.size()), firstTries);
        // The ceiling is read back from the search rather than taken from the row, because the
        // search may work with a different one than it was given.
        const int reachable = std::min(limit, search.ceiling());
        QVERIFY2(search.largestPass() <= reachable, QByteArray::number(search.largestPass()).constData());
        // Below the smallest size nothing can pass, so closeness to the limit is asked only from
        // there up. The comparison is strict because the limit lies at least one byte under the
        // smallest loss: a gap of exactly kResolution between pass and loss leaves at most
        // kResolution - 1 between pass and limit.
        if (reachable >= SizeSearch::kSmallest)
            QVERIFY2(reachable - search.largestPass() < SizeSearch::kResolution,
                     QByteArray::number(search.largestPass()).constData());
        // Zero stands for "none seen" in both values. A path that carries the full ceiling has no
        // loss, and one that carries nothing has no pass, so neither has a gap to measure.
        if (search.smallestLoss() != 0 && search.largestPass() != 0)
            QVERIFY(search.smallestLoss() - search.largestPass() <= SizeSearch::kResolution);
    }

    // Nothing passes: one size tried, nothing reported.
    void nothingPasses()
    {
        // A loss at the smallest size ends the search at once, since no smaller size is left to
        // try.
        SizeSearch search(1500);
        QCOMPARE(search.next(), 576);
        search.record(576, false);
        QVERIFY(search.done());
        QCOMPARE(search.largestPass(), 0);
    }

    // Outcomes known from elsewhere (the way back sees what the way there
    // already sent) are taken without a try.
    void knownOutcomes()
    {
        SizeSearch search(1500);
        search.record(576, true);
        search.record(1280, true);
        QCOMPARE(search.next(), 1400);
        // The loss at 1500 is recorded before the pass at 1400, so outcomes need not arrive in
        // ascending order or match the size next() just named.
        search.record(1500, false);
        search.record(1400, true);
        // With a loss already known, the fixed step 1492 is skipped and the gap is halved: (1400 +
        // 1500) / 2 = 1450.
        QCOMPARE(search.next(), 1450);
    }

    // A "fragmentation needed" is believed only when the hop it names can
    // exist (68 bytes at least) and is smaller than the datagram that failed.
    void nextHopMtu_data()
    {
        QTest::addColumn<int>("mtu");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("oddity");
        QTest::addColumn<bool>("ipv6"); // an ICMPv6 "packet too big"

        using V = NextHopMtu::Verdict;
        QTest::addRow("0 (no MTU given)") << 0 << 1500 << int(V::BelowMinimum) << "below 68, the IPv4 minimum" << false;
        QTest::addRow("67") << 67 << 1500 << int(V::BelowMinimum) << "below 68, the IPv4 minimum" << false;
        QTest::addRow("68 below the failed size") << 68 << 1500 << int(V::Plausible) << "" << false;
        // 68 meets the minimum but is not smaller than the packet that failed, so the second rule
        // refuses it. Equality counts as a refusal.
        QTest::addRow("68 for a 68-byte packet")
            << 68 << 68 << int(V::NotBelowFailedSize) << "not below the size that failed" << false;
        QTest::addRow("65535") << 65535 << 1500 << int(V::NotBelowFailedSize) << "not below the size that failed"
                               << false;
        QTest::addRow("equal to the failed size")
            << 1500 << 1500 << int(V::NotBelowFailedSize) << "not below the size that failed" << false;
        QTest::addRow("one below the failed size") << 1499 << 1500 << int(V::Plausible) << "" << false;
        QTest::addRow("a normal 1400") << 1400 << 1500 << int(V::Plausible) << "" << false;
        QTest::addRow("negative") << -1 << 1500 << int(V::BelowMinimum) << "below 68, the IPv4 minimum" << false;
        // Every IPv6 link carries 1280 (RFC 8200 5).
        QTest::addRow("IPv6 1279") << 1279 << 1500 << int(V::BelowMinimum) << "below 1280, the IPv6 minimum" << true;
        // The same numbers are plausible for IPv4, as a row above shows; only the family changes
        // the verdict.
        QTest::addRow("IPv6 68") << 68 << 1500 << int(V::BelowMinimum) << "below 1280, the IPv6 minimum" << true;
        QTest::addRow("IPv6 1280") << 1280 << 1500 << int(V::Plausible) << "" << true;
        QTest::addRow("IPv6 equal to the failed size")
            << 1500 << 1500 << int(V::NotBelowFailedSize) << "not below the size that failed" << true;
    }

    void nextHopMtu()
    {
        QFETCH(int, mtu);
        QFETCH(int, failed);
        QFETCH(int, verdict);
        QFETCH(QString, oddity);
        QFETCH(bool, ipv6);
        const NextHopMtu::Family family = ipv6 ? NextHopMtu::Family::Ipv6 : NextHopMtu::Family::Ipv4;
        QCOMPARE(int(NextHopMtu::judge(mtu, failed, family)), verdict);
        const QString text = NextHopMtu::oddity(mtu, failed, family);
        // An empty oddity marks a plausible report, which must produce no text at all. The return
        // ends this row only, before the checks on wording.
        if (oddity.isEmpty()) {
            QCOMPARE(text, QString());
            return;
        }
        // The detail names the report's numbers and why it was not believed.
        QVERIFY2(text.contains(oddity), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("next-hop MTU %1").arg(mtu)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("for %1 bytes").arg(failed)), qPrintable(text));
        QVERIFY2(text.contains(ipv6 ? QLatin1String("ICMPv6 \"packet too big\"")
                                    : QLatin1String("ICMP \"fragmentation needed\"")),
                 qPrintable(text));
    }

    // All answers to one request together are never longer than it: the
    // acknowledgement beside an echo that leaves room for it, an echo that
    // fills the request alone.
    void replyWithinRequest_data()
    {
        // An acknowledgement is a bare 16-byte header, so it is sent beside an echo only if the
        // echo leaves 16 bytes of the request's size. With 100 bytes, an echo of 84 leaves exactly
        // 16 and both go out; an echo of 85 leaves 15 and goes alone.
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("echo"); // asked for; 0 none
        QTest::addColumn<bool>("acknowledge");
        QTest::addColumn<int>("echoSize");

        QTest::addRow("16 bytes, echo of its size") << 16 << 16 << false << 16;
        QTest::addRow("16 bytes, no echo") << 16 << 0 << true << 0;
        QTest::addRow("32 bytes, echo of 16") << 32 << 16 << true << 16;
        QTest::addRow("100 bytes, echo of 84") << 100 << 84 << true << 84;
        QTest::addRow("100 bytes, echo of 85") << 100 << 85 << false << 85;
        QTest::addRow("1472 bytes, echo of its size") << 1472 << 1472 << false << 1472;
    }

    void replyWithinRequest()
    {
        QFETCH(int, size);
        QFETCH(int, echo);
        QFETCH(bool, acknowledge);
        QFETCH(int, echoSize);
        // An echo of 0 clears the echo flag as well, so the request then asks for an
        // acknowledgement only.
        const QByteArray request = SizedEcho::buildRequest(9, size, echo > 0, false, echo);
        QCOMPARE(request.size(), size);
        const SizedEcho::Reply reply = SizedEcho::replyTo(request);
        QVERIFY(reply.isRequest);
        QCOMPARE(reply.acknowledge, acknowledge);
        QCOMPARE(reply.echoSize, echoSize);
        // Checks the sum itself, independently of the row's expected values: 16 + 84 = 100 just
        // fits.
        QVERIFY((reply.acknowledge ? SizedEcho::kHeaderSize : 0) + reply.echoSize <= size);
    }

    void codecRoundTrip()
    {
        // No echo size is passed here, and the reply below shows what that means: the echo has the
        // request's own size, 1472.
        const QByteArray request = SizedEcho::buildRequest(0xdeadbeef, 1472, true, true);
        QCOMPARE(request.size(), 1472);
        const auto message = SizedEcho::parse(request);
        QVERIFY(message);
        QCOMPARE(message->token, 0xdeadbeefu);
        QCOMPARE(int(message->size), 1472);
        // Both flags together give the 03 in the header bytes below.
        QCOMPARE(message->flags, quint8(SizedEcho::kFlagEcho | SizedEcho::kFlagDontFragment));
        // The exact header bytes: the format is a contract with the server.
        QCOMPARE(request.first(16).toHex(), QByteArray("5643535a"
                                                       "01"
                                                       "01"
                                                       "03"
                                                       "10"
                                                       "deadbeef"
                                                       "000005c0"));
        const SizedEcho::Reply reply = SizedEcho::replyTo(request);
        QVERIFY(reply.isRequest);
        QCOMPARE(reply.echoSize, 1472);
        QVERIFY(reply.dontFragment);
        // The acknowledgement is 16 bytes long although it reports 1472 (0x5c0) in its last field.
        // It differs from a request in its sixth byte, 02 instead of 01. Token and size are
        // big-endian.
        QCOMPARE(SizedEcho::buildAcknowledgement(1, 1472).toHex(), QByteArray("5643535a"
                                                                              "01"
                                                                              "02"
                                                                              "00"
                                                                              "10"
                                                                              "00000001"
                                                                              "000005c0"));
    }
};

QTEST_GUILESS_MAIN(TestSizeSearch)
#include "tst_sizesearch.moc"
