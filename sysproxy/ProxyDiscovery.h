#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "sysproxy/SystemProxy.h"

class QThread;

// The look-up of this computer's proxy for one server, on a thread of its
// own: the window stays responsive and can cancel it, and the command
// line's -t timer keeps firing while it runs. It keeps to one budget
// (ProbeWaits::kProxyDiscoveryMs) and ends within a poll of a cancel.
class ProxyDiscovery : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        QList<SystemProxy::Found> found;
        QList<SystemProxy::Line> lines; // the notice or failed lines for them
        bool useProxy = false;          // a proxy to probe with: host and port
        QString proxyHost;
        QString proxyPort;
        bool networkNamed = false; // the network named that proxy (WPAD, a PAC over plain HTTP)
        QString source;            // where that proxy came from
        bool anyFailed = false;
        bool cancelled = false;
    };

    // The ports a VPN client asks a proxy for, in the order of their lines.
    static QList<int> tunnelPorts();

    ProxyDiscovery(const SystemProxy &settings, const QString &server, QObject *parent = nullptr);
    ~ProxyDiscovery() override;

    void start();
    bool isRunning() const;
    void cancel();
    // Waits, serving this thread's events, until the look-up has ended.
    Result wait();
    // Once finished() was emitted (or wait() returned).
    Result result() const { return m_result; }

signals:
    void finished();

private:
    SystemProxy m_settings;
    QString m_server;
    std::atomic<bool> m_cancelled{false};
    QThread *m_thread = nullptr;
    Result m_result;
    bool m_done = false;               // m_result is ready
    QList<SystemProxy::Found> m_found; // written by the thread, read after it ended
};
