#pragma once

#include <QStringList>

// Source of this computer's IPv4 addresses: interfaces that are up, loopback
// excluded, in the system's order, as dotted-decimal text. A failure to read
// them gives an empty list.
// Beside them, read at the same moments, its IPv6 addresses that reach past
// the link: global and unique-local (fc00::/7) ones of interfaces that are
// up, in the system's order, as RFC 5952 text; loopback, link-local,
// multicast and IPv4-mapped addresses are left out.
class TIdIPAddrMon
{
public:
    bool Active() const { return m_active; }
    void setActive(bool active);
    int Interval = 500;

    void ForceCheck();
    QStringList IPAddresses() const { return m_addresses; }
    QStringList IPv6Addresses() const { return m_ipv6Addresses; }

private:
    bool m_active = false;
    QStringList m_addresses;
    QStringList m_ipv6Addresses;
};
