#include "TTimer.h"

TTimer::TTimer(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &TTimer::fire);
}

void TTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}

void TTimer::setInterval(int milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    if (m_enabled)
        m_timer.start(m_interval);
}

void TTimer::fire()
{
    // A tick that was queued before a stop must not reach the handler.
    if (m_enabled && OnTimer)
        OnTimer();
}
