#include "sysproxy/ProxyDiscovery.h"

#include <QEventLoop>
#include <QThread>

#include "common/PortalPorts.h"

QList<int> ProxyDiscovery::tunnelPorts()
{
    return PortalPorts::ports(PortalPorts::Use::Tunnel);
}

ProxyDiscovery::ProxyDiscovery(const SystemProxy &settings, const QString &server, QObject *parent)
    : QObject(parent), m_settings(settings), m_server(server)
{}

ProxyDiscovery::~ProxyDiscovery()
{
    if (m_thread) {
        cancel();
        m_thread->wait();
        delete m_thread;
    }
}

void ProxyDiscovery::start()
{
    if (m_thread)
        return;
    m_thread = QThread::create([this] {
        const DiscoveryBudget budget(ProbeWaits::kProxyDiscoveryMs, &m_cancelled);
        m_found = m_settings.find(m_server, tunnelPorts(), budget);
    });
    connect(m_thread, &QThread::finished, this, [this] {
        m_result.found = m_found;
        m_result.cancelled = m_cancelled.load();
        m_result.lines = SystemProxy::lines(m_server, m_found);
        for (const SystemProxy::Line &line : std::as_const(m_result.lines))
            m_result.anyFailed = m_result.anyFailed || line.failed;
        m_result.useProxy = SystemProxy::chosenProxy(m_found, &m_result.proxyHost, &m_result.proxyPort,
                                                     &m_result.networkNamed, &m_result.source);
        m_done = true;
        emit finished();
    });
    m_thread->start();
}

bool ProxyDiscovery::isRunning() const
{
    return m_thread && !m_thread->isFinished();
}

void ProxyDiscovery::cancel()
{
    m_cancelled = true;
}

ProxyDiscovery::Result ProxyDiscovery::wait()
{
    if (!m_thread)
        start();
    QEventLoop loop;
    connect(this, &ProxyDiscovery::finished, &loop, &QEventLoop::quit);
    if (!m_done)
        loop.exec();
    return m_result;
}
