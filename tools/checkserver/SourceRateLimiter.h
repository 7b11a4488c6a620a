#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>

namespace checkserver {

// Token bucket per source address: `burst` answers at once, refilled at
// `ratePerSecond`. The table holds at most `maxSources` addresses; when it
// is full, addresses whose bucket has refilled completely are forgotten
// (they lose nothing), and if none has, a new address gets no answer:
// a flood from many forged sources must not grow memory or turn this
// server into a reflector.
class SourceRateLimiter
{
public:
    SourceRateLimiter(double ratePerSecond, int burst, int maxSources);

    // True when `source` may get one more answer at `nowMs` (a monotonic
    // clock in milliseconds); takes a token then.
    bool allow(const QHostAddress &source, qint64 nowMs);

    int size() const { return int(m_buckets.size()); }

private:
    struct Bucket
    {
        double tokens = 0;
        qint64 updatedMs = 0;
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
