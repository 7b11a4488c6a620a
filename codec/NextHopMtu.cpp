/*
 * Decides whether a reported next-hop MTU can be true for the datagram that failed, and words the
 * reason when it cannot. oddity takes its verdict from judge, so the text and the decision cannot
 * disagree.
 */
#include "codec/NextHopMtu.h"

namespace NextHopMtu {

Verdict judge(int nextHopMtu, int failedSize, Family family)
{
    // Tested first, so a value that fails both tests counts as below the minimum: IPv4 with MTU 60
    // and failed size 50.
    if (nextHopMtu < (family == Family::Ipv6 ? kIpv6Minimum : kIpv4Minimum)) // names no link of the family
        return Verdict::BelowMinimum;
    // Equality is refused too, since a 1500-byte datagram fits an MTU of 1500.
    if (nextHopMtu >= failedSize) // the datagram would have fitted that hop
        return Verdict::NotBelowFailedSize;
    return Verdict::Plausible;
}

QString oddity(int nextHopMtu, int failedSize, Family family)
{
    const bool ipv6 = family == Family::Ipv6;
    QString why;
    switch (judge(nextHopMtu, failedSize, family)) {
    case Verdict::Plausible:
        return QString();
    case Verdict::BelowMinimum:
        why = ipv6 ? QStringLiteral("below %1, the IPv6 minimum").arg(kIpv6Minimum)
                   : QStringLiteral("below %1, the IPv4 minimum").arg(kIpv4Minimum);
        break;
    case Verdict::NotBelowFailedSize:
        why = QStringLiteral("not below the size that failed");
        break;
    }
    const QString report = ipv6 ? QStringLiteral("an ICMPv6 \"packet too big\"")
                                : QStringLiteral("an ICMP \"fragmentation needed\"");
    return (report + QStringLiteral(" for %1 bytes named next-hop MTU %2, %3: not believed"))
        .arg(failedSize)
        .arg(nextHopMtu)
        .arg(why);
}

} // namespace NextHopMtu
