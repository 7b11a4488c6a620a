#pragma once

#include <QString>

// Whether an ICMP "fragmentation needed" (type 3 code 4) is believable for
// the datagram it quotes. Anyone on the way can forge one, and a black hole
// must not turn into "path MTU discovery works" on its word:
//  - RFC 791: every IPv4 link carries 68 bytes, so a next-hop MTU below 68
//    (0 included, which routers older than RFC 1191 send) names no link;
//  - RFC 1191 section 4: the MTU is that of the next hop the datagram did
//    not fit, so it is below the size that failed.
// Sizes are whole IP packets in bytes. Pure.
namespace NextHopMtu {

inline constexpr int kIpv4Minimum = 68;

enum class Verdict {
    Plausible,
    BelowMinimum,      // below 68: no IPv4 link is that small
    NotBelowFailedSize // the failed datagram would have fitted
};

Verdict judge(int nextHopMtu, int failedSize);

// One phrase for the line's detail: what the report said and why it was
// not believed. Empty for a plausible report.
QString oddity(int nextHopMtu, int failedSize);

} // namespace NextHopMtu
