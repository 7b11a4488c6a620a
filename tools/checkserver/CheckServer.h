#pragma once

#include "tools/checkserver/SourceRateLimiter.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class QNetworkDatagram;
class QTimer;
class QTcpServer;
class QUdpSocket;

namespace checkserver {

struct ServerConfig
{
    // Where to listen: by default every address of both families (IPv4's
    // and IPv6's own sockets), IPv6 left out on a host without it; --bind
    // names one address.
    QList<QHostAddress> bindAddresses{QHostAddress(QHostAddress::AnyIPv4), QHostAddress(QHostAddress::AnyIPv6)};
    QList<quint16> udpPorts{80, 1194, 500, 4500};
    QList<quint16> tcpPorts{80, 443, 1194};
    int maxConnections = 256;
    int maxConnectionsPerSource = 16;
    int idleTimeoutMs = 30000;
    // Counted from accept whatever the peer sends, so trickling bytes cannot
    // hold a slot: the probe waits 4 s for its answer.
    int connectionDeadlineMs = 10000;
    double udpRatePerSource = 10;
    int udpBurstPerSource = 20;
    int maxUdpSources = 4096;
    // One line per probe (see CheckServer::setProbeLog).
    bool logProbes = false;
    // Refused probes of one reason get at most one line in the probe log
    // per this many ms, which counts those not logged one by one.
    qint64 refusedLogIntervalMs = kRefusedLogIntervalMs;
    static constexpr qint64 kRefusedLogIntervalMs = 60000;
    // Sockets handed over already bound (systemd socket activation); when
    // any is given, the port lists are not bound.
    QList<int> inheritedUdp;
    QList<int> inheritedTcp;
};

// The sockets systemd passed (sd_listen_fds(3) protocol: LISTEN_PID names
// this process, LISTEN_FDS counts descriptors from 3), sorted by type into
// *udp and *tcp. The variables are removed so no child inherits them.
// False with *error when a passed descriptor is neither a UDP socket nor a
// listening TCP socket.
bool takeListenFds(QList<int> *udp, QList<int> *tcp, QString *error);

// The echo peer of the full port checkup: every complete line that holds
// "PING?" is answered with "PONG!" CR LF from the address and port it came
// to. A UDP datagram in the sized-echo format (net/SizedEcho.h) gets its
// acknowledgement and, when asked, its echo. Everything runs on the
// thread's event loop.
class CheckServer : public QObject
{
    Q_OBJECT
public:
    using Log = std::function<void(const QString &line)>;

    CheckServer(ServerConfig config, Log log, QObject *parent = nullptr);
    ~CheckServer() override;

    // Binds every port; on the first failure closes what was opened and
    // returns false with the reason in *error. Logs one line per endpoint.
    bool start(QString *error);
    void stop();

    // Called with one line per probe: each UDP request that carries a line,
    // each line answered on a TCP connection, each connection refused by a
    // limit. "TIME SOURCE:PORT PROTO LOCALPORT answered|limited", TIME in
    // UTC with milliseconds. None by default.
    //
    // Refused probes are logged at most once per refusedLogIntervalMs for
    // each reason (UDP rate limit, connection limit, per-source connection
    // limit), so a flood does not flood the journal as well: the first one
    // as above, then, at the interval's end, one line counting those not
    // logged, "TIME * PROTO * limited N more since TIME0 (REASON)"; the
    // next interval counts on while refusals go on. stop() writes the
    // count still open.
    void setProbeLog(Log probeLog) { m_probeLog = std::move(probeLog); }

    int connectionCount() const { return int(m_connections.size()); }

private:
    bool adoptSockets(QString *error);
    bool listen(const QHostAddress &address, QString *error);
    // A socket that could not be opened or adopted: the reason, the socket
    // gone and every other one closed.
    bool refuseStart(QObject *socket, const QString &reason, QString *error);
    void watchUdp(QUdpSocket *socket);
    void watchTcp(QTcpServer *server);
    void readDatagrams(QUdpSocket *socket);
    // False when the datagram is not a sized request.
    // A UDP answer the system refused to send, in the rate-limited log.
    void logSendFailure(const QNetworkDatagram &datagram);
    bool answerSized(QUdpSocket *socket, const QNetworkDatagram &datagram);
    // Counts one UDP request against its source's limits, logs it, and says
    // whether it may be answered.
    bool allowUdp(QUdpSocket *socket, const QNetworkDatagram &datagram);
    void acceptConnection(qintptr fd);
    void logRateLimited(const QString &what, const QString &line, qint64 intervalMs);
    void logProbe(const QHostAddress &source, quint16 sourcePort, const char *proto, quint16 localPort, bool answered);
    // A refused probe, for `reason`: logged (logProbe) when no line of that
    // reason was written within the interval, else counted.
    void logRefused(const QString &reason, const QHostAddress &source, quint16 sourcePort, const char *proto,
                    quint16 localPort);
    // Writes the counts of the intervals that have ended (all when `all`)
    // and arms the timer for the next end.
    void flushRefused(bool all);

    ServerConfig m_config;
    Log m_log;
    Log m_probeLog;
    SourceRateLimiter m_limiter;
    quint64 m_evictedLogged = 0;
    QElapsedTimer m_clock;
    QList<QUdpSocket *> m_udpSockets;
    QList<QTcpServer *> m_tcpServers;
    QSet<QObject *> m_connections;
    // Open connections per peer address, so one source cannot take every slot.
    QHash<QByteArray, int> m_perSource;
    bool m_atCapacity = false;
    QHash<QString, qint64> m_lastLogMs;
    struct RefusedCount
    {
        const char *proto = "";
        qint64 startedMs = 0;  // the interval's start on m_clock
        QString startedUtc;    // the same, for the line
        quint64 notLogged = 0; // refusals since the interval's start, not logged
    };
    QHash<QString, RefusedCount> m_refused;
    QTimer *m_refusedTimer = nullptr;
};

} // namespace checkserver
