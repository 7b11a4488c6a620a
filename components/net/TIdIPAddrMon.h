#pragma once

#include <QStringList>

// Source of this computer's IPv4 addresses: interfaces that are up, loopback
// excluded, in the system's order, as dotted-decimal text. A failure to read
// them gives an empty list.
class TIdIPAddrMon
{
public:
    bool Active() const { return m_active; }
    void setActive(bool active);
    int Interval = 500;

    void ForceCheck();
    QStringList IPAddresses() const { return m_addresses; }

private:
    bool m_active = false;
    QStringList m_addresses;
};
