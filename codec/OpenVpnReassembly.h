#pragma once

#include <QByteArray>
#include <QMap>

// The server's control payloads put back in message packet id order, as
// OpenVPN's receive window does: packets may come twice (retransmissions) or
// out of order (UDP); only the run that follows the last delivered id is
// handed on. The window and the bytes held are capped, so a peer cannot make
// us hold more than a handshake needs.
class OpenVpnReassembly
{
public:
    // OpenVPN's receive window is 8 packets; ids beyond it are dropped (and
    // not acknowledged, so the peer sends them again).
    static constexpr quint32 kWindow = 8;
    static constexpr qsizetype kMaxHeldBytes = 64 * 1024;

    enum class Take {
        Accepted,  // new, held or delivered
        Duplicate, // already had it: acknowledge again, nothing else
        Beyond,    // outside the window: drop, do not acknowledge
        Full       // the byte cap is reached: drop, do not acknowledge
    };

    // `firstId` is the id of the first packet to deliver (after the server's
    // reset, id 0, it is 1).
    explicit OpenVpnReassembly(quint32 firstId = 1) : m_next(firstId) {}

    Take add(quint32 messageId, const QByteArray &payload);
    // The bytes of every packet that now follows in order, once each.
    QByteArray takeInOrder();
    quint32 nextId() const { return m_next; }
    qsizetype heldBytes() const { return m_heldBytes; }

private:
    quint32 m_next;
    QMap<quint32, QByteArray> m_held;
    qsizetype m_heldBytes = 0;
};
