#pragma once

#include <QDeadlineTimer>

#include <algorithm>
#include <atomic>

#include "common/ProbeWaits.h"

// One deadline for the whole look-up of this computer's proxy, and the flag
// that cancels it. Every step waits at most what its own wait names and what
// is left of the whole; a step that finds the budget spent ends at once.
class DiscoveryBudget
{
public:
    // How often a step that waits looks at the cancel flag.
    static constexpr int kPollMs = 50;

    explicit DiscoveryBudget(int totalMs = ProbeWaits::kProxyDiscoveryMs, const std::atomic<bool> *cancelled = nullptr)
        : m_deadline(totalMs, Qt::PreciseTimer), m_totalMs(totalMs), m_cancelled(cancelled)
    {}

    int totalMs() const { return m_totalMs; }
    bool cancelled() const { return m_cancelled && m_cancelled->load(); }
    bool spent() const { return cancelled() || m_deadline.hasExpired(); }
    // How long a step whose own wait is `stepMs` may wait from now.
    int waitMs(int stepMs) const
    {
        return cancelled() ? 0 : int(std::clamp<qint64>(m_deadline.remainingTime(), 0, stepMs));
    }
    // Why a step ended early, for its reason: cancelled, or out of time.
    QString spentText() const
    {
        return cancelled() ? QStringLiteral("the look-up was cancelled")
                           : QStringLiteral("the look-up of this computer's proxy ran out of its %1 ms").arg(m_totalMs);
    }

private:
    QDeadlineTimer m_deadline;
    int m_totalMs;
    const std::atomic<bool> *m_cancelled;
};
