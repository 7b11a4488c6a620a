#include "codec/SntpPacket.h"

#include <QtEndian>

namespace SntpPacket {

namespace {

quint64 readTimestamp(const QByteArray &bytes, int offset)
{
    Q_ASSERT(offset + 8 <= bytes.size());
    return qFromBigEndian<quint64>(bytes.constData() + offset);
}

} // namespace

quint64 timestampFromUnixNanoseconds(qint64 unixNs)
{
    const qint64 seconds = unixNs / 1000000000LL;
    const qint64 nanos = unixNs % 1000000000LL;
    const quint64 ntpSeconds = quint64(seconds + kNtpToUnixSeconds) & 0xFFFFFFFFULL;
    const quint64 fraction = (quint64(nanos) << 32) / 1000000000ULL;
    return (ntpSeconds << 32) | (fraction & 0xFFFFFFFFULL);
}

qint64 unixMillisecondsFromTimestamp(quint64 timestamp)
{
    qint64 seconds = qint64(timestamp >> 32);
    if ((seconds & 0x80000000LL) == 0)
        seconds += 0x100000000LL; // era 1: 2036 and later
    const qint64 millis = qint64(((timestamp & 0xFFFFFFFFULL) * 1000ULL) >> 32);
    return (seconds - kNtpToUnixSeconds) * 1000LL + millis;
}

QByteArray buildRequest(quint64 transmit)
{
    QByteArray request(kHeaderSize, '\0');
    request[0] = char(kClientFirstByte);
    qToBigEndian<quint64>(transmit, request.data() + kTransmitOffset);
    return request;
}

Verdict judgeAnswer(const QByteArray &datagram, quint64 ourTransmit)
{
    // Tests 1 to 3 decide whether the datagram answers our request at all;
    // they come first so a forged or stray packet cannot end the wait.
    // Test 1: the fixed header must be complete before any field is read.
    if (datagram.size() < kHeaderSize)
        return {Verdict::NotOurs, 0};

    const quint8 first = quint8(datagram[0]);
    const quint8 leap = first >> 6;
    const quint8 mode = first & 0x07;
    const quint8 stratum = quint8(datagram[1]);

    // Test 2: only a server (mode 4) answers a client request; this also
    // rejects our own request reflected back (mode 3).
    if (mode != 4)
        return {Verdict::NotOurs, 0};
    // Test 3: the originate timestamp must echo our transmit timestamp, else
    // the packet answers some other request or is forged (RFC 4330 section 5).
    if (readTimestamp(datagram, kOriginOffset) != ourTransmit)
        return {Verdict::NotOurs, 0};

    // Test 4: LI 3 is "clock not synchronised": its time means nothing.
    if (leap == 3)
        return {Verdict::Unusable, 0, "leap-3"};
    // Test 5: stratum 0 is a kiss-o'-death (RATE, DENY, ...), 16 and above
    // mean unsynchronised (RFC 4330 section 8).
    if (stratum < 1)
        return {Verdict::Unusable, 0, "stratum-0", qFromBigEndian<quint32>(datagram.constData() + 12)};
    if (stratum > 15)
        return {Verdict::Unusable, 0, "stratum-16-or-above"};
    // Test 6: a zero transmit timestamp carries no time at all.
    const quint64 transmit = readTimestamp(datagram, kTransmitOffset);
    if (transmit == 0)
        return {Verdict::Unusable, 0, "zero-transmit"};

    return {Verdict::Usable, transmit};
}

QByteArray kissCode(quint32 referenceId)
{
    QByteArray code(4, '\0');
    qToBigEndian(referenceId, code.data());
    for (const char c : code) {
        if (c < 0x20 || c > 0x7e)
            return {};
    }
    return code.trimmed();
}

std::optional<quint64> checkAnswer(const QByteArray &datagram, quint64 ourTransmit)
{
    const Verdict verdict = judgeAnswer(datagram, ourTransmit);
    if (verdict.kind != Verdict::Usable)
        return std::nullopt;
    return verdict.transmit;
}

} // namespace SntpPacket
