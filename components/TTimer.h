#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// A countdown timer with the form framework's rules, which the probes rely on:
// - Enabled := true on a disabled timer starts a full countdown of Interval;
//   on an enabled timer it changes nothing (the countdown goes on).
// - Interval := another value restarts a running countdown; on a disabled
//   timer it only stores the value; the value it already has changes nothing.
// The timer repeats until disabled; handlers that want one tick disable it
// first. OnTimer runs only while the owning thread processes events.
class TTimer : public QObject
{
    Q_OBJECT
public:
    explicit TTimer(QObject *parent = nullptr);

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int Interval() const { return m_interval; }
    void setInterval(int milliseconds);

    std::function<void()> OnTimer;

private:
    void fire();

    QTimer m_timer;
    bool m_enabled = false;
    int m_interval = 1000;
};
