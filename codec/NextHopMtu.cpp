#include "codec/NextHopMtu.h"

namespace NextHopMtu {

Verdict judge(int nextHopMtu, int failedSize)
{
    if (nextHopMtu < kIpv4Minimum) // names no IPv4 link
        return Verdict::BelowMinimum;
    if (nextHopMtu >= failedSize) // the datagram would have fitted that hop
        return Verdict::NotBelowFailedSize;
    return Verdict::Plausible;
}

QString oddity(int nextHopMtu, int failedSize)
{
    QString why;
    switch (judge(nextHopMtu, failedSize)) {
    case Verdict::Plausible:
        return QString();
    case Verdict::BelowMinimum:
        why = QStringLiteral("below %1, the IPv4 minimum").arg(kIpv4Minimum);
        break;
    case Verdict::NotBelowFailedSize:
        why = QStringLiteral("not below the size that failed");
        break;
    }
    return QStringLiteral("an ICMP \"fragmentation needed\" for %1 bytes named next-hop MTU %2, %3: not believed")
        .arg(failedSize)
        .arg(nextHopMtu)
        .arg(why);
}

} // namespace NextHopMtu
