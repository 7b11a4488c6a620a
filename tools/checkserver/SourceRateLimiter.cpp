/*
 * Decides per source key whether one more answer may go out. allow() finds the source's bucket, or
 * makes room and adds one, then refills it and takes a token. The key of each bucket sits in
 * exactly one of m_once and m_known, and bucket.place points at it, so table and lists must change
 * together.
 */
#include "tools/checkserver/SourceRateLimiter.h"

#include <algorithm>

namespace checkserver {

namespace {

// Sweeping a full table walks all of it: at most once per this many ms.
constexpr qint64 kSweepIntervalMs = 100;

} // namespace

QByteArray sourceKey(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QByteArray(reinterpret_cast<const char *>(&v4), sizeof v4);
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(v6.c), 8); // the /64
}

SourceRateLimiter::SourceRateLimiter(double ratePerSecond, int burst, int maxSources)
    : m_rate(std::max(0.0, ratePerSecond)), m_burst(std::max(1, burst)), m_maxSources(std::max(1, maxSources))
{}

void SourceRateLimiter::refill(Bucket &bucket, qint64 nowMs) const
{
    // Tokens are added by elapsed time: at 10 per second, 500 ms add 5, capped at the burst. A
    // clock that stands still or steps back adds nothing.
    if (nowMs > bucket.updatedMs) {
        bucket.tokens = std::min(m_burst, bucket.tokens + double(nowMs - bucket.updatedMs) * m_rate / 1000.0);
        bucket.updatedMs = nowMs;
    }
}

void SourceRateLimiter::forgetRefilled(qint64 nowMs)
{
    if (m_swept && nowMs - m_lastSweepMs < kSweepIntervalMs)
        return;
    m_swept = true;
    m_lastSweepMs = nowMs;
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        Bucket &bucket = it.value();
        refill(bucket, nowMs);
        const bool known = bucket.seen > 1 && nowMs - bucket.lastSeenMs < kKnownSourceMemoryMs;
        if (bucket.tokens >= m_burst && !known) {
            orderOf(bucket).erase(bucket.place);
            it = m_buckets.erase(it);
        } else {
            ++it;
        }
    }
}

bool SourceRateLimiter::evictOne()
{
    Order &order = m_once.empty() ? m_known : m_once;
    if (order.empty())
        return false;
    // Remove from the table first: the key is read from the list node that pop_front() destroys.
    m_buckets.remove(order.front());
    order.pop_front();
    ++m_evicted;
    return true;
}

bool SourceRateLimiter::allow(const QHostAddress &source, qint64 nowMs)
{
    const QByteArray key = sourceKey(source);
    auto it = m_buckets.find(key);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= m_maxSources) {
            forgetRefilled(nowMs);
            while (m_buckets.size() >= m_maxSources && evictOne()) {
            }
        }
        it = m_buckets.insert(key, Bucket{m_burst, nowMs, nowMs, 1, m_once.insert(m_once.end(), key)});
    } else {
        // Seen again: to the back of its order, the second time over to the
        // known sources.
        Bucket &bucket = it.value();
        // Pick the list before setting seen, since orderOf() reads it. splice() moves the node
        // without invalidating bucket.place.
        Order &from = orderOf(bucket);
        bucket.seen = 2;
        m_known.splice(m_known.end(), from, bucket.place);
    }
    Bucket &bucket = it.value();
    refill(bucket, nowMs);
    bucket.lastSeenMs = nowMs;
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    return true;
}

} // namespace checkserver
