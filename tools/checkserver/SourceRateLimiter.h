#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>

namespace checkserver {

// The key a source is counted under: an IPv4 address (also when it comes
// IPv4-mapped), or the /64 of an IPv6 address, since one IPv6 host commonly
// holds a whole /64 and could otherwise count as 2^64 sources.
QByteArray sourceKey(const QHostAddress &address);

// Token bucket per source (see sourceKey): `burst` answers at once, refilled
// at `ratePerSecond`. The table holds at most `maxSources` sources; when it
// is full, sources whose bucket has refilled completely are forgotten (they
// lose nothing) unless they are known: a source seen more than once is kept
// until it has been silent for kKnownSourceMemoryMs. If nothing can go, a
// new source gets no answer: a flood from many forged sources must not grow
// memory, turn this server into a reflector, or push out the clients it is
// already serving.
class SourceRateLimiter
{
public:
    SourceRateLimiter(double ratePerSecond, int burst, int maxSources);

    // True when `source` may get one more answer at `nowMs` (a monotonic
    // clock in milliseconds); takes a token then.
    bool allow(const QHostAddress &source, qint64 nowMs);

    int size() const { return int(m_buckets.size()); }

    static constexpr qint64 kKnownSourceMemoryMs = 60000;

private:
    struct Bucket
    {
        double tokens = 0;
        qint64 updatedMs = 0;
        qint64 lastSeenMs = 0;
        int seen = 0; // datagrams, counted up to 2
    };

    void refill(Bucket &bucket, qint64 nowMs) const;
    void forgetRefilled(qint64 nowMs);

    double m_rate;
    double m_burst;
    int m_maxSources;
    qint64 m_lastSweepMs = 0;
    bool m_swept = false;
    QHash<QByteArray, Bucket> m_buckets;
};

} // namespace checkserver
