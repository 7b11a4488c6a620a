#pragma once

#include <QCoreApplication>
#include <QEvent>

// An application that numbers its dispatches, so a test can tell whether two
// handlers ran inside one dispatch (same number) or in separate ones, and
// whether a socket's readiness was processed at all (SockAct count) without
// waiting an arbitrary time.
class VcsockCountingApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    static VcsockCountingApplication *instance()
    {
        return static_cast<VcsockCountingApplication *>(QCoreApplication::instance());
    }

    // Number of the outermost dispatch now running (0 before the first).
    quint64 dispatch() const { return m_dispatch; }
    quint64 socketActivations() const { return m_socketActivations; }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth == 0)
            ++m_dispatch;
        if (event->type() == QEvent::SockAct)
            ++m_socketActivations;
        ++m_depth;
        struct Leave
        {
            int &depth;
            ~Leave() { --depth; }
        } leave{m_depth};
        return QCoreApplication::notify(receiver, event);
    }

private:
    int m_depth = 0;
    quint64 m_dispatch = 0;
    quint64 m_socketActivations = 0;
};
