#include "components/TTimer.h"

TTimer::TTimer(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_WIN
    // A window-message timer (SetTimer), as Windows' own TTimer: Qt's precise
    // timers are multimedia timers there, whose ticks were seen not to wake
    // a thread that waits for events (under Wine). The tests' time bounds
    // (a 4000 ms wait lasts at least 4000 ms) hold for it there.
    m_timer.setTimerType(Qt::CoarseTimer);
#else
    m_timer.setTimerType(Qt::PreciseTimer);
#endif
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
