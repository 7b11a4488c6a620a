#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// The reliability layer's fields inside an unwrapped control packet (what
// OpenVpnHardReset::readControl hands over after the session id):
//
//   0       1  ack count n (at most kMaxAcks)
//   1     n*4  acknowledged message packet ids
//   1+4n    8  the acknowledging side's view of our session id (n > 0 only)
//   ..      4  message packet id          (every opcode but P_ACK_V1)
//   ..     ..  payload: TLS records, cut at packet boundaries as they come
//
// P_ACK_V1 carries acknowledgements only; P_CONTROL_V1 and the resets carry
// a message packet id, whose packets the receiver puts back in order
// (OpenVpnReassembly) and acknowledges.
class OpenVpnReliable
{
public:
    static constexpr int kMaxAcks = 8;
    // TLS payload we put in one P_CONTROL_V1: OpenVPN's default tls-mtu of
    // 1250 less the largest wrapping and header.
    static constexpr qsizetype kMaxPayloadBytes = 1100;

    struct Body
    {
        QList<quint32> acks;
        quint64 ackedSessionId = 0; // only when acks is not empty
        std::optional<quint32> messageId;
        QByteArray payload;
    };

    // Reads the body of a packet of `opcode`; nothing and a one-line reason
    // when it does not hold together.
    static std::optional<Body> read(int opcode, QByteArrayView body, QString *reason);
    // The inverse; acks beyond kMaxAcks are not written (the caller keeps
    // them for the next packet).
    static QByteArray write(const Body &body);
};
