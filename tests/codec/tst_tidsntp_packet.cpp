/*
 * Checks the SNTP client's packet code: which answers are accepted, the bytes of a request, and
 * the conversion between NTP timestamps and Unix time. Answers are built valid by default and then
 * spoiled in one field per row, so a refusal points at that field. An accepted answer yields the
 * server's transmit time, and it must carry our own request's timestamp back as its origin.
 */
#include "codec/SntpPacket.h"

#include <QTest>
#include <QtEndian>

#include <optional>

namespace {

// The upper 32 bits are seconds and the lower 32 a binary fraction, so kServer is 1.25 seconds
// after kOurs. They must differ, or returning the origin instead of the transmit time would go
// unnoticed.
constexpr quint64 kOurs = 0xEB3A'1C00'4000'0000ULL;
constexpr quint64 kServer = 0xEB3A'1C01'8000'0000ULL;

// The first byte packs leap indicator (2 bits), version (3) and mode (3): 0x1C is 00 011 100, so
// no leap warning, version 3, mode 4 (server).
QByteArray answer(quint8 first = 0x1C, quint8 stratum = 2, quint64 origin = kOurs, quint64 transmit = kServer,
                  int size = 48)
{
    // The buffer has at least 48 bytes even for a shorter answer, so the writes at offsets 24 and
    // 40 stay inside it; the cut to size comes last.
    QByteArray bytes(qMax(size, 48), '\0');
    bytes[0] = char(first);
    bytes[1] = char(stratum);
    qToBigEndian<quint64>(origin, bytes.data() + 24);
    qToBigEndian<quint64>(transmit, bytes.data() + 40);
    return bytes.left(size);
}

} // namespace

class TestSntpPacket : public QObject
{
    Q_OBJECT

private slots:
    void checkAnswer_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("valid");

        QTest::addRow("valid server answer") << answer() << true;
        QTest::addRow("valid with extension field after the header") << answer(0x1C, 2, kOurs, kServer, 68) << true;
        // 0x5C is 01 011 100: only the leap bits differ from the default. 0xDC further down has
        // them at 11 and is refused.
        QTest::addRow("leap warning LI 1 still carries time") << answer(0x5C) << true;
        QTest::addRow("version 4 server") << answer(0x24) << true;
        QTest::addRow("stratum 1") << answer(0x1C, 1) << true;
        QTest::addRow("stratum 15") << answer(0x1C, 15) << true;

        QTest::addRow("empty datagram") << QByteArray() << false;
        QTest::addRow("47 bytes") << answer(0x1C, 2, kOurs, kServer, 47) << false;
        QTest::addRow("LI 3 unsynchronised") << answer(0xDC) << false;
        QByteArray kiss = answer(0x1C, 0);
        // The kiss code sits in the reference identifier at offset 12; stratum 0 marks the packet
        // as a kiss.
        kiss.replace(12, 4, "RATE");
        QTest::addRow("stratum 0 kiss RATE") << kiss << false;
        QTest::addRow("stratum 16") << answer(0x1C, 16) << false;
        QTest::addRow("stratum 255") << answer(0x1C, 255) << false;
        QTest::addRow("mode 3 client") << answer(0x1B) << false;
        QTest::addRow("mode 5 broadcast") << answer(0x1D) << false;
        QTest::addRow("mode 0 reserved") << answer(0x18) << false;
        // A request has mode 3 and carries kOurs in the transmit field, not in the origin field.
        QTest::addRow("our request reflected") << SntpPacket::buildRequest(kOurs) << false;
        QTest::addRow("origin off by one fraction") << answer(0x1C, 2, kOurs + 1) << false;
        QTest::addRow("origin zero") << answer(0x1C, 2, 0) << false;
        QTest::addRow("transmit zero") << answer(0x1C, 2, kOurs, 0) << false;
    }

    void checkAnswer()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, valid);
        const std::optional<quint64> transmit = SntpPacket::checkAnswer(datagram, kOurs);
        QCOMPARE(transmit.has_value(), valid);
        if (valid)
            QCOMPARE(*transmit, kServer);
    }

    void requestBytes()
    {
        const QByteArray request = SntpPacket::buildRequest(0x0102030405060708ULL);
        QByteArray expected(48, '\0');
        expected[0] = char(0x1B);
        // Our timestamp goes into the transmit field at offset 40, big-endian; the server copies
        // it into the origin of its answer.
        expected.replace(40, 8, QByteArray::fromHex("0102030405060708"));
        QCOMPARE(request.toHex(), expected.toHex());
    }

    void timestamps_data()
    {
        QTest::addColumn<qint64>("unixMs");
        QTest::addColumn<quint64>("ntp");

        // 2208988800 is the number of seconds from 1900, where NTP era 0 starts, to 1970.
        QTest::addRow("Unix epoch") << qint64(0) << (quint64(2208988800ULL) << 32);
        QTest::addRow("2026-01-01 00:00:00.250 UTC")
            << qint64(1767225600250) << ((quint64(1767225600ULL + 2208988800ULL) << 32) | 0x40000000ULL);
        QTest::addRow("last second of era 0 plus half")
            << qint64(2085978495500) << ((quint64(0xFFFFFFFFULL) << 32) | 0x80000000ULL);
        // One second after 0xFFFFFFFF the 32-bit seconds wrap to 0. Decoding must read such small
        // values as era 1, not as 1900.
        QTest::addRow("start of era 1 (2036-02-07 06:28:16 UTC)") << qint64(2085978496000) << quint64(0);
        QTest::addRow("era 1, 2040-01-01") << qint64(2208988800000) << (quint64(2208988800ULL - 2085978496ULL) << 32);
    }

    void timestamps()
    {
        QFETCH(qint64, unixMs);
        QFETCH(quint64, ntp);
        QCOMPARE(SntpPacket::unixMillisecondsFromTimestamp(ntp), unixMs);
        // The product stays within 64 signed bits: the largest row gives about 2.2e18 of 9.2e18.
        QCOMPARE(SntpPacket::timestampFromUnixNanoseconds(unixMs * 1000000LL), ntp);
    }

    void fractionKeepsSubMillisecondTime()
    {
        // 1 ns after the epoch: the fraction is about 4.29, never rounded up to a millisecond.
        QCOMPARE(SntpPacket::timestampFromUnixNanoseconds(1) & 0xFFFFFFFFULL, quint64(4));
        // The exact fraction is about 4294967291.7; it is cut to 0xFFFFFFFB, so it cannot carry
        // into the seconds.
        QCOMPARE(SntpPacket::timestampFromUnixNanoseconds(999999999) & 0xFFFFFFFFULL, quint64(0xFFFFFFFBULL));
    }
};

QTEST_GUILESS_MAIN(TestSntpPacket)
#include "tst_tidsntp_packet.moc"
