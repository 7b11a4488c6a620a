#pragma once

#include <QString>
#include <memory>

#include "checkup/probes/Probe.h"

class DualStackLookup;

// Whether this network translates IPv6 to IPv4 (NAT64 with DNS64), found as
// RFC 7050 says: the AAAA records of "ipv4only.arpa", whose only A records
// are well known, carry the network's prefix. Passes when a prefix was
// found; its Nat64Facts::prefix is it ("64:ff9b::/96"). The lookup is bounded by
// the resolver's own time-out; a cancel ends the wait at once.
class Nat64Probe : public Probe
{
public:
    Nat64Probe();
    ~Nat64Probe() override;

protected:
    void begin() override;
    void step() override;

private:
    std::unique_ptr<DualStackLookup> m_lookup;
    bool m_looking = false;
    QString m_prefix;
};
