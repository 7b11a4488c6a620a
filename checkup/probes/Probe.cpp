/*
 * Drives a probe from start to outcome: poll() starts it if needed, then runs one step() per call
 * until finish() stores the result. Cancelling only notifies the probe, while abandoning makes the
 * next poll() end it.
 */
#include "checkup/probes/Probe.h"

#include <cmath>

#include "components/MonotonicClock.h"

QString ProbeResult::packetTimeText() const
{
    // Negative times count as 0, and 12.9 gives "12".
    const long double whole = std::floor(packetTimeMs < 0 ? 0 : packetTimeMs);
    return QString::number(static_cast<qulonglong>(whole));
}

Probe::~Probe() = default;

void Probe::start()
{
    if (m_started)
        return;
    m_started = true;
    m_startedNs = MonotonicClock::nowNs();
    begin();
}

bool Probe::poll()
{
    if (!m_started)
        start();
    if (m_finished)
        return true;
    if (m_abandoned) {
        endAbandoned();
        // An override of endAbandoned() may return without finishing; this still ends the probe,
        // as failed.
        if (!m_finished)
            finish(false, m_result.why);
        return true;
    }
    step();
    return m_finished;
}

void Probe::cancel()
{
    if (m_canceled || m_finished)
        return;
    m_canceled = true;
    onCancel();
}

void Probe::abandon()
{
    if (m_finished)
        return;
    m_abandoned = true;
    // After an earlier cancel(), onCancel() must not run twice.
    if (!m_canceled) {
        m_canceled = true;
        onCancel();
    }
}

void Probe::endAbandoned()
{
    LineOutcome why = m_result.why;
    why.reason = QStringLiteral("canceled");
    why.detail = QStringLiteral("cancelled by the user");
    finish(false, why);
}

void Probe::finish(bool passed, const LineOutcome &why)
{
    if (m_finished)
        return;
    m_finished = true;
    m_result.passed = passed;
    m_result.why = why;
}
