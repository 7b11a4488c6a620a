#pragma once

#include "codec/Nat64Prefix.h"

#include <QString>
#include <QtGlobal>

// Whether this computer has a route for a family, read from the system
// without sending anything: a UDP socket's connect() picks the route and
// the source address, or fails with ENETUNREACH (EHOSTUNREACH, EACCES for a
// route the routing rules refuse). No datagram leaves the computer.
namespace netio::RouteCheck {

struct Route
{
    bool exists = false;
    int error = 0;  // errno constant when there is none
    QString source; // the local address the route would send from
};

Route toIpv4(quint32 target);
Route toIpv6(const Nat64::Ipv6Bytes &target);

// Targets that no network routes on purpose, so only a default route (or a
// route for the whole documentation range) finds them: 192.0.2.1 (TEST-NET-1)
// and 2001:db8:ffff:ffff::1 (RFC 3849). Test networks keep their links out of
// 192.0.2.0/24 and 2001:db8:ffff::/48.
inline constexpr quint32 kIpv4Target = 0xc0000201;
Nat64::Ipv6Bytes ipv6Target();

// An IPv4 route to the internet: the IPv4 probes can go out at all.
bool hasIpv4Route();
// An IPv6 route to the internet with a global source address (2000::/3),
// not a link-local or unique-local one: the IPv6 probes can go out.
bool hasGlobalIpv6();
// An IPv6-only network as seen from here: no IPv4 route to `target` nor
// any default one, and a global IPv6 route. A computer that merely lacks a
// route to this one address is not on one.
bool ipv6Only(quint32 target);

} // namespace netio::RouteCheck
