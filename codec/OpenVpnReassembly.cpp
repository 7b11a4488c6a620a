#include "codec/OpenVpnReassembly.h"

OpenVpnReassembly::Take OpenVpnReassembly::add(quint32 messageId, const QByteArray &payload)
{
    // Ids are compared as distances from the next one expected, so the
    // window never wraps into the past.
    const quint32 ahead = messageId - m_next;
    if (ahead >= 0x80000000u || m_held.contains(messageId))
        return Take::Duplicate;
    if (ahead >= kWindow)
        return Take::Beyond;
    if (m_heldBytes + payload.size() > kMaxHeldBytes)
        return Take::Full;
    m_held.insert(messageId, payload);
    m_heldBytes += payload.size();
    return Take::Accepted;
}

QByteArray OpenVpnReassembly::takeInOrder()
{
    QByteArray out;
    for (auto it = m_held.find(m_next); it != m_held.end(); it = m_held.find(m_next)) {
        out += it.value();
        m_heldBytes -= it.value().size();
        m_held.erase(it);
        ++m_next;
    }
    return out;
}
