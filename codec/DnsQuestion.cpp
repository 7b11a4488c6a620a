/*
 * Builds a one-question DNS query as raw bytes and reads back the fixed header of a reply. The two
 * directions share no state: the caller picks the 16-bit id, passes it to both, and a reply with
 * another id is dropped. Records behind the header are not parsed, so the result tells how the
 * server answered but not with which address.
 */
#include "codec/DnsQuestion.h"

#include <QList>

#include "codec/BigEndian.h"

namespace {

constexpr int kHeaderBytes = 12;
constexpr quint16 kFlagResponse = 0x8000;
constexpr quint16 kFlagTruncated = 0x0200;
constexpr quint16 kFlagRecursionDesired = 0x0100;
constexpr quint16 kTypeA = 1;
constexpr quint16 kClassIn = 1;
constexpr qsizetype kMaxLabel = 63;
// Counted as text without the final dot; on the wire the first length byte and the closing zero
// bring it to the 255 bytes DNS allows.
constexpr qsizetype kMaxName = 253;

// Does no bounds check, so the size must be tested first, as answer() does. The quint8 casts keep
// bytes from 0x80 up from sign-extending over the high byte.
quint16 get16(QByteArrayView bytes, qsizetype at)
{
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

} // namespace

namespace DnsQuestion {

QByteArray query(quint16 id, const QString &name)
{
    QString plain = name;
    // Without this, "example.com." would split into a final empty label and be refused.
    if (plain.endsWith(u'.'))
        plain.chop(1);
    if (plain.isEmpty() || plain.size() > kMaxName)
        return {};
    for (const QChar c : plain) {
        // Leaves one byte per character, so label.size() below is also the byte count and
        // toLatin1() loses nothing.
        if (c.unicode() <= u' ' || c.unicode() > u'~')
            return {};
    }
    QByteArray out;
    BigEndian::append<quint16>(out, id);
    BigEndian::append<quint16>(out, kFlagRecursionDesired);
    BigEndian::append<quint16>(out, 1); // QDCOUNT
    BigEndian::append<quint16>(out, 0);
    BigEndian::append<quint16>(out, 0);
    BigEndian::append<quint16>(out, 0);
    // "a.bc" becomes 01 'a' 02 'b' 'c' 00. A length of at most 63 keeps the top two bits clear,
    // which DNS uses to mark compression pointers.
    for (const QString &label : plain.split(u'.')) {
        if (label.isEmpty() || label.size() > kMaxLabel)
            return {};
        out.append(char(label.size()));
        out.append(label.toLatin1());
    }
    out.append('\0');
    BigEndian::append<quint16>(out, kTypeA);
    BigEndian::append<quint16>(out, kClassIn);
    return out;
}

std::optional<Answer> answer(QByteArrayView datagram, quint16 id)
{
    if (datagram.size() < kHeaderBytes || get16(datagram, 0) != id)
        return std::nullopt;
    const quint16 flags = get16(datagram, 2);
    if (!(flags & kFlagResponse))
        return std::nullopt;
    Answer answer;
    // The low four bits hold the code: flags 0x8183 give rcode 3 with truncated false.
    answer.rcode = flags & 0x000F;
    answer.truncated = flags & kFlagTruncated;
    answer.answers = get16(datagram, 6);
    return answer;
}

QString rcodeName(int rcode)
{
    switch (rcode) {
    case 0:
        return QStringLiteral("NOERROR");
    case 1:
        return QStringLiteral("FORMERR");
    case 2:
        return QStringLiteral("SERVFAIL");
    case 3:
        return QStringLiteral("NXDOMAIN");
    case 4:
        return QStringLiteral("NOTIMP");
    case 5:
        return QStringLiteral("REFUSED");
    default:
        return QStringLiteral("RCODE %1").arg(rcode);
    }
}

} // namespace DnsQuestion
