// SNTP answers (RFC 4330 section 4/5): any datagram that arrives on the
// client's socket. Input: the first 8 bytes are the transmit timestamp the
// client sent, the rest is the datagram.
#include "codec/SntpPacket.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QtEndian>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    const quint64 ours = qFromBigEndian<quint64>(data);
    // An exact-size copy, so a read past the datagram is a read past the heap block.
    const QByteArray datagram(reinterpret_cast<const char *>(data + 8), qsizetype(size - 8));

    const std::optional<quint64> answer = SntpPacket::checkAnswer(datagram, ours);
    // Only a packet that echoes our transmit timestamp may end the wait.
    const SntpPacket::Verdict verdict = SntpPacket::judgeAnswer(datagram, ours);
    VCFZ_CHECK((verdict.kind == SntpPacket::Verdict::Usable) == answer.has_value());
    // A kiss code is shown to the user: at most four printable characters.
    const QByteArray kiss = SntpPacket::kissCode(verdict.referenceId);
    VCFZ_CHECK(kiss.size() <= 4);
    for (const char c : kiss)
        VCFZ_CHECK(c >= 0x20 && c < 0x7f);
    if (verdict.kind != SntpPacket::Verdict::NotOurs) {
        VCFZ_CHECK(datagram.size() >= SntpPacket::kHeaderSize);
        VCFZ_CHECK((quint8(datagram[0]) & 0x07) == 4);
        VCFZ_CHECK(qFromBigEndian<quint64>(datagram.constData() + SntpPacket::kOriginOffset) == ours);
    }
    if (answer) {
        VCFZ_CHECK(datagram.size() >= SntpPacket::kHeaderSize);
        const auto first = quint8(datagram[0]);
        VCFZ_CHECK((first & 0x07) == 4); // server mode only
        VCFZ_CHECK((first >> 6) != 3);   // never an unsynchronised clock
        VCFZ_CHECK(quint8(datagram[1]) >= 1 && quint8(datagram[1]) <= 15);
        VCFZ_CHECK(qFromBigEndian<quint64>(datagram.constData() + SntpPacket::kOriginOffset) == ours);
        VCFZ_CHECK(*answer == qFromBigEndian<quint64>(datagram.constData() + SntpPacket::kTransmitOffset));
        VCFZ_CHECK(*answer != 0);
        // The time shown to the user: any 64-bit timestamp must convert
        // without overflow, into era 0 (1900..2036) or era 1 (2036..2104).
        const qint64 ms = SntpPacket::unixMillisecondsFromTimestamp(*answer);
        VCFZ_CHECK(ms >= -2208988800000LL + 68LL * 365 * 86400 * 1000 - 86400000LL * 30);
        VCFZ_CHECK(ms < (0x100000000LL * 2 - SntpPacket::kNtpToUnixSeconds) * 1000);
    }

    // Our own clock side: the request carries our timestamp back unchanged.
    qint64 unixNs = 0;
    std::memcpy(&unixNs, data, sizeof unixNs);
    const quint64 stamp = SntpPacket::timestampFromUnixNanoseconds(unixNs / 4); // within +-73 years of 1970
    const QByteArray request = SntpPacket::buildRequest(stamp);
    VCFZ_CHECK(request.size() == SntpPacket::kHeaderSize);
    VCFZ_CHECK(quint8(request[0]) == SntpPacket::kClientFirstByte);
    VCFZ_CHECK(qFromBigEndian<quint64>(request.constData() + SntpPacket::kTransmitOffset) == stamp);
    // Our request reflected back is not an answer (mode 3).
    VCFZ_CHECK(!SntpPacket::checkAnswer(request, stamp));
    return 0;
}
