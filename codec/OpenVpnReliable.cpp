#include "codec/OpenVpnReliable.h"

#include "codec/BigEndian.h"
#include "codec/OpenVpnHardReset.h"

#include <QtEndian>

namespace {

bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

} // namespace

std::optional<OpenVpnReliable::Body> OpenVpnReliable::read(int opcode, QByteArrayView body, QString *reason)
{
    // Checks in order, each with its reason:
    // 1. an ack count within the cap;
    // 2. the ack array and, with acks, the session id are all there;
    // 3. a P_ACK_V1 ends there; any other packet has its message packet id;
    // 4. the payload fits the largest control packet.
    Body out;
    if (body.isEmpty()) {
        fail(reason, QStringLiteral("the packet ends before its acknowledgements"));
        return std::nullopt;
    }
    const int acks = quint8(body[0]);
    if (acks > kMaxAcks) {
        fail(reason, QStringLiteral("%1 acknowledgements (at most %2)").arg(acks).arg(kMaxAcks));
        return std::nullopt;
    }
    qsizetype at = 1;
    const qsizetype ackBytes = 4 * acks + (acks > 0 ? OpenVpnHardReset::kSessionIdBytes : 0);
    if (body.size() < at + ackBytes) {
        fail(reason, QStringLiteral("the acknowledgements are cut short"));
        return std::nullopt;
    }
    for (int i = 0; i < acks; ++i, at += 4)
        out.acks.append(qFromBigEndian<quint32>(body.data() + at));
    if (acks > 0) {
        out.ackedSessionId = qFromBigEndian<quint64>(body.data() + at);
        at += OpenVpnHardReset::kSessionIdBytes;
    }
    if (opcode == OpenVpnHardReset::kAckV1) {
        if (acks == 0 || at != body.size()) {
            fail(reason, acks == 0 ? QStringLiteral("an acknowledgement packet that acknowledges nothing")
                                   : QStringLiteral("bytes after the acknowledgements of P_ACK_V1"));
            return std::nullopt;
        }
        return out;
    }
    if (body.size() < at + 4) {
        fail(reason, QStringLiteral("the packet ends before its message packet id"));
        return std::nullopt;
    }
    out.messageId = qFromBigEndian<quint32>(body.data() + at);
    at += 4;
    if (body.size() - at > OpenVpnHardReset::kMaxPacketBytes) {
        fail(reason, QStringLiteral("a payload longer than any control packet"));
        return std::nullopt;
    }
    out.payload = body.sliced(at).toByteArray();
    return out;
}

QByteArray OpenVpnReliable::write(const Body &body)
{
    QByteArray out;
    const int acks = int(qMin<qsizetype>(body.acks.size(), kMaxAcks));
    out.append(char(acks));
    for (int i = 0; i < acks; ++i)
        BigEndian::append<quint32>(out, body.acks[i]);
    if (acks > 0)
        BigEndian::append<quint64>(out, body.ackedSessionId);
    if (body.messageId) {
        BigEndian::append<quint32>(out, *body.messageId);
        out.append(body.payload);
    }
    return out;
}
