#pragma once

#include <QString>

// Whether an ICMP "fragmentation needed" (type 3 code 4), or an ICMPv6
// "packet too big" (type 2), is believable for the datagram it quotes.
// Anyone on the way can forge one, and a black hole must not turn into
// "path MTU discovery works" on its word:
//  - RFC 791: every IPv4 link carries 68 bytes, so a next-hop MTU below 68
//    (0 included, which routers older than RFC 1191 send) names no link;
//  - RFC 8200 section 5: every IPv6 link carries 1280 bytes, so an ICMPv6
//    report below 1280 names no IPv6 link either;
//  - RFC 1191 section 4: the MTU is that of the next hop the datagram did
//    not fit, so it is below the size that failed.
// Sizes are whole IP packets in bytes. Pure.
namespace NextHopMtu {

inline constexpr int kIpv4Minimum = 68;
inline constexpr int kIpv6Minimum = 1280;

enum class Verdict {
    Plausible,
    BelowMinimum,      // below the family's minimum: no link is that small
    NotBelowFailedSize // the failed datagram would have fitted
};

enum class Family { Ipv4, Ipv6 };

Verdict judge(int nextHopMtu, int failedSize, Family family = Family::Ipv4);

// One phrase for the line's detail: what the report said and why it was
// not believed. Empty for a plausible report.
QString oddity(int nextHopMtu, int failedSize, Family family = Family::Ipv4);

} // namespace NextHopMtu
