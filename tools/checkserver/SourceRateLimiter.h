#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>

#include <list>

namespace checkserver {

// The key a source is counted under: an IPv4 address (also when it comes
// IPv4-mapped), or the /64 of an IPv6 address, since one IPv6 host commonly
// holds a whole /64 and could otherwise count as 2^64 sources.
QByteArray sourceKey(const QHostAddress &address);

// Token bucket per source (see sourceKey): `burst` answers at once, refilled
// at `ratePerSecond`. The table holds at most `maxSources` sources, so a
// flood from many forged sources cannot grow memory. When it is full,
// sources whose bucket has refilled completely are forgotten (they lose
// nothing) unless they are known: a source seen more than once is kept
// until it has been silent for kKnownSourceMemoryMs. If that frees nothing,
// the least recently seen source that has asked only once makes room, else
// the least recently seen known one: a new source always gets its answers,
// and a client being served stays ahead of a crowd of one-time senders.
// A source that was pushed out starts again with a full bucket; the server
// still never answers with more than it received.
class SourceRateLimiter
{
public:
    SourceRateLimiter(double ratePerSecond, int burst, int maxSources);

    // True when `source` may get one more answer at `nowMs` (a monotonic
    // clock in milliseconds); takes a token then.
    bool allow(const QHostAddress &source, qint64 nowMs);

    int size() const { return int(m_buckets.size()); }
    // Sources pushed out of a full table so far.
    quint64 evicted() const { return m_evicted; }

    static constexpr qint64 kKnownSourceMemoryMs = 60000;

private:
    using Order = std::list<QByteArray>;
    struct Bucket
    {
        double tokens = 0;
        qint64 updatedMs = 0;
        qint64 lastSeenMs = 0;
        int seen = 0; // datagrams, counted up to 2
        Order::iterator place;
    };

    void refill(Bucket &bucket, qint64 nowMs) const;
    void forgetRefilled(qint64 nowMs);
    bool evictOne();
    Order &orderOf(const Bucket &bucket) { return bucket.seen > 1 ? m_known : m_once; }

    double m_rate;
    double m_burst;
    int m_maxSources;
    qint64 m_lastSweepMs = 0;
    bool m_swept = false;
    quint64 m_evicted = 0;
    QHash<QByteArray, Bucket> m_buckets;
    // Least recently seen first: sources seen once, and known sources.
    Order m_once;
    Order m_known;
};

} // namespace checkserver
