#include "tools/checkserver/CheckServer.h"

#include "codec/SizedEcho.h"
#include "tools/checkserver/EchoLineScanner.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>

#include <utility>

#include <cstring>

#include "components/net/SystemSockets.h"

#ifndef Q_OS_WIN
#include <fcntl.h> // the descriptors systemd passes
#endif

namespace checkserver {

namespace sys = netio::sys;

namespace {

constexpr QByteArrayView kReply("PONG!\r\n");
static_assert(sizeof("PING?\r\n") - 1 == 7 && sizeof("PONG!\r\n") - 1 == 7, "request and reply are 7 bytes");

// Larger datagrams are read and dropped unanswered: the protocol needs one
// line of at most the client's line limit. Only a sized request may be
// longer, up to SizedEcho::kMaxDatagram.
constexpr qint64 kMaxDatagram = 2048;
// A client that sends lines but does not read its answers is dropped once
// this much output waits for it.
constexpr qint64 kMaxPendingOutput = 4096;
constexpr qint64 kReadChunk = 4096;
constexpr int kReadRounds = 16;
// Datagrams read per wake-up of one UDP socket, so a flood on one port
// cannot starve the other ports and the TCP side.
constexpr int kDatagramsPerPass = 64;
// After the system refused an accept (out of descriptors), try again later.
constexpr int kAcceptRetryMs = 1000;
// Repeating errors (a full send buffer, refused connections) are logged at
// most once per this many ms each.
constexpr qint64 kErrorLogIntervalMs = 10000;
// That the UDP limits are in force is said at most once a minute: a flood
// must not flood the journal as well.
constexpr qint64 kLimitLogIntervalMs = 60000;

QString endpoint(const QString &proto, const QHostAddress &address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return QStringLiteral("%1 %2:%3").arg(proto, host).arg(port);
}

// Takes accepted descriptors itself, so connections run on plain sockets:
// QTcpSocket closes the whole connection when the peer half-closes, which
// would drop the answer to a client that sends its line and then shuts down
// its sending side (socat, ncat, shell scripts).
class EchoListener : public QTcpServer
{
public:
    std::function<void(qintptr fd)> accepted;

protected:
    void incomingConnection(qintptr descriptor) override { accepted(descriptor); }
};

// One accepted TCP connection on a non-blocking socket: its line scanner,
// its bounded output, its idle timer and its fixed deadline. `finished` runs
// once, when the connection has been closed.
class EchoConnection : public QObject
{
public:
    EchoConnection(qintptr fd, int idleTimeoutMs, int deadlineMs, std::function<void(EchoConnection *)> finished,
                   std::function<void()> answered, QObject *parent)
        : QObject(parent),
          m_fd(fd),
          m_finished(std::move(finished)),
          m_answered(std::move(answered)),
          m_readNotifier(fd, QSocketNotifier::Read),
          m_writeNotifier(fd, QSocketNotifier::Write)
    {
        sys::setNonBlocking(sys::Socket(fd));
        m_writeNotifier.setEnabled(false);
        connect(&m_readNotifier, &QSocketNotifier::activated, this, [this] { readLines(); });
        connect(&m_writeNotifier, &QSocketNotifier::activated, this, [this] { flush(); });
        m_idle.setSingleShot(true);
        m_idle.setInterval(idleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, [this] { finish(); });
        m_idle.start();
        m_deadline.setSingleShot(true);
        m_deadline.setTimerType(Qt::PreciseTimer);
        m_deadline.setInterval(deadlineMs);
        connect(&m_deadline, &QTimer::timeout, this, [this] { finish(); });
        m_deadline.start();
    }

    ~EchoConnection() override { closeSocket(); }

private:
    void readLines()
    {
        char buffer[kReadChunk];
        // A bounded number of reads per wake-up keeps one busy client from
        // starving the others; the notifier fires again for the rest.
        for (int round = 0; round < kReadRounds; ++round) {
            const ssize_t n = ::recv(sys::Socket(m_fd), buffer, sizeof buffer, sys::kReceiveFlags);
            if (n > 0) {
                m_idle.start();
                const int requests = m_scanner.feed(QByteArrayView(buffer, n));
                for (int i = 0; i < requests; ++i) {
                    m_output.append(kReply.data(), kReply.size());
                    if (m_answered)
                        m_answered();
                }
                if (m_output.size() > kMaxPendingOutput) {
                    finish();
                    return;
                }
                continue;
            }
            if (n == 0) {
                // The peer is done sending: answer what it asked, then close.
                m_peerDone = true;
                m_readNotifier.setEnabled(false);
                break;
            }
            const int error = sys::lastError();
            if (error == EINTR)
                continue;
            if (error != EAGAIN && error != EWOULDBLOCK) {
                finish();
                return;
            }
            break;
        }
        flush();
    }

    void flush()
    {
        while (!m_output.isEmpty()) {
            const ssize_t n = ::send(sys::Socket(m_fd), sys::SendBuffer(m_output.constData()), int(m_output.size()),
                                     sys::kSendFlags);
            if (n > 0) {
                m_output.remove(0, n);
                continue;
            }
            const int error = n < 0 ? sys::lastError() : 0;
            if (n < 0 && error == EINTR)
                continue;
            if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
                m_writeNotifier.setEnabled(true);
                return;
            }
            finish();
            return;
        }
        m_writeNotifier.setEnabled(false);
        if (m_peerDone)
            finish();
    }

    void finish()
    {
        if (m_fd == -1)
            return;
        closeSocket();
        m_idle.stop();
        m_deadline.stop();
        if (m_finished)
            m_finished(this);
    }

    void closeSocket()
    {
        if (m_fd == -1)
            return;
        m_readNotifier.setEnabled(false);
        m_writeNotifier.setEnabled(false);
        sys::closeSocket(sys::Socket(m_fd));
        m_fd = -1;
    }

    qintptr m_fd; // the system socket; -1 once closed
    std::function<void(EchoConnection *)> m_finished;
    std::function<void()> m_answered;
    QSocketNotifier m_readNotifier;
    QSocketNotifier m_writeNotifier;
    EchoLineScanner m_scanner;
    QByteArray m_output;
    bool m_peerDone = false;
    QTimer m_idle;
    QTimer m_deadline;
};

EchoListener *newListener(QObject *parent, std::function<void(qintptr)> accepted)
{
    auto *server = new EchoListener;
    server->setParent(parent);
    server->accepted = std::move(accepted);
    server->setListenBacklogSize(128);
    return server;
}

} // namespace

CheckServer::CheckServer(ServerConfig config, Log log, QObject *parent)
    : QObject(parent),
      m_config(std::move(config)),
      m_log(std::move(log)),
      m_limiter(m_config.udpRatePerSource, m_config.udpBurstPerSource, m_config.maxUdpSources)
{
    m_clock.start();
    m_refusedTimer = new QTimer(this);
    m_refusedTimer->setSingleShot(true);
    connect(m_refusedTimer, &QTimer::timeout, this, [this] { flushRefused(false); });
}

CheckServer::~CheckServer()
{
    stop();
}

bool takeListenFds(QList<int> *udp, QList<int> *tcp, QString *error)
{
#ifdef Q_OS_WIN
    // No socket activation on Windows: the server binds its own sockets.
    Q_UNUSED(udp);
    Q_UNUSED(tcp);
    Q_UNUSED(error);
    return true;
#else
    const QByteArray pid = qgetenv("LISTEN_PID");
    const QByteArray count = qgetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    bool pidOk = false;
    bool countOk = false;
    if (pid.toLongLong(&pidOk) != ::getpid() || !pidOk)
        return true; // meant for another process, or none
    const int fds = count.toInt(&countOk);
    if (!countOk || fds < 0 || fds > 1024) {
        *error = QStringLiteral("LISTEN_FDS=\"%1\" is not a count of sockets").arg(QString::fromLatin1(count));
        return false;
    }
    constexpr int kFirstListenFd = 3; // SD_LISTEN_FDS_START
    for (int fd = kFirstListenFd; fd < kFirstListenFd + fds; ++fd) {
        int type = 0;
        int listening = 0;
        socklen_t size = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
            *error = QStringLiteral("passed descriptor %1 is not a socket").arg(fd);
            return false;
        }
        size = sizeof listening;
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (type == SOCK_DGRAM) {
            udp->append(fd);
        } else if (type == SOCK_STREAM && listening) {
            tcp->append(fd);
        } else {
            *error = QStringLiteral("passed descriptor %1 is neither a UDP socket nor a listening TCP socket").arg(fd);
            return false;
        }
    }
    return true;
#endif
}

bool CheckServer::refuseStart(QObject *socket, const QString &reason, QString *error)
{
    *error = reason;
    delete socket;
    stop();
    return false;
}

bool CheckServer::start(QString *error)
{
    if (!m_config.inheritedUdp.isEmpty() || !m_config.inheritedTcp.isEmpty())
        return adoptSockets(error);
    for (const QHostAddress &address : std::as_const(m_config.bindAddresses)) {
        // The default's IPv6 half where the host has no IPv6 at all.
        if (m_config.bindAddresses.size() > 1 && address == QHostAddress(QHostAddress::AnyIPv6)) {
            QUdpSocket test;
            if (!test.bind(address, 0)) {
                m_log(QStringLiteral("IPv6 not available (%1): listening on IPv4 only").arg(test.errorString()));
                continue;
            }
        }
        if (!listen(address, error))
            return false;
    }
    return true;
}

bool CheckServer::listen(const QHostAddress &address, QString *error)
{
    for (quint16 port : std::as_const(m_config.udpPorts)) {
        auto *socket = new QUdpSocket(this);
        if (!socket->bind(address, port, QAbstractSocket::DontShareAddress)) {
            return refuseStart(socket,
                               QStringLiteral("cannot bind %1: %2")
                                   .arg(endpoint(QStringLiteral("udp"), address, port), socket->errorString()),
                               error);
        }
        watchUdp(socket);
    }
    for (quint16 port : std::as_const(m_config.tcpPorts)) {
        EchoListener *server = newListener(this, [this](qintptr fd) { acceptConnection(fd); });
        if (!server->listen(address, port)) {
            return refuseStart(server,
                               QStringLiteral("cannot bind %1: %2")
                                   .arg(endpoint(QStringLiteral("tcp"), address, port), server->errorString()),
                               error);
        }
        watchTcp(server);
    }
    return true;
}

void CheckServer::watchUdp(QUdpSocket *socket)
{
    m_udpSockets.append(socket);
    connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readDatagrams(socket); });
    m_log(QStringLiteral("listening on %1")
              .arg(endpoint(QStringLiteral("udp"), socket->localAddress(), socket->localPort())));
}

bool CheckServer::adoptSockets(QString *error)
{
    for (int fd : std::as_const(m_config.inheritedUdp)) {
        auto *socket = new QUdpSocket(this);
        if (!socket->setSocketDescriptor(fd, QAbstractSocket::BoundState)) {
            return refuseStart(
                socket, QStringLiteral("cannot use the passed UDP socket %1: %2").arg(fd).arg(socket->errorString()),
                error);
        }
        watchUdp(socket);
    }
    for (int fd : std::as_const(m_config.inheritedTcp)) {
        EchoListener *server = newListener(this, [this](qintptr accepted) { acceptConnection(accepted); });
        if (!server->setSocketDescriptor(fd)) {
            return refuseStart(
                server, QStringLiteral("cannot use the passed TCP socket %1: %2").arg(fd).arg(server->errorString()),
                error);
        }
        watchTcp(server);
    }
    return true;
}

void CheckServer::watchTcp(QTcpServer *server)
{
    m_tcpServers.append(server);
    connect(server, &QTcpServer::acceptError, this, [this, server](QAbstractSocket::SocketError) {
        // Qt stops accepting after a resource error (no descriptors
        // left); existing connections may free some, so try again.
        logRateLimited(QStringLiteral("accept"),
                       QStringLiteral("error: accept on %1 failed: %2")
                           .arg(endpoint(QStringLiteral("tcp"), server->serverAddress(), server->serverPort()),
                                server->errorString()),
                       kErrorLogIntervalMs);
        QTimer::singleShot(kAcceptRetryMs, server, [server] { server->resumeAccepting(); });
    });
    m_log(QStringLiteral("listening on %1")
              .arg(endpoint(QStringLiteral("tcp"), server->serverAddress(), server->serverPort())));
}

void CheckServer::stop()
{
    flushRefused(true);
    const QSet<QObject *> connections = std::exchange(m_connections, {});
    qDeleteAll(connections);
    m_perSource.clear();
    qDeleteAll(m_tcpServers);
    m_tcpServers.clear();
    qDeleteAll(m_udpSockets);
    m_udpSockets.clear();
}

namespace {

// Answers from the address the request was sent to, also on a socket bound
// to the wildcard address: a client that takes answers only from the peer it
// asked (a connected UDP socket) would drop an answer from another of this
// host's addresses. Linux takes the source from IP_PKTINFO's ipi_spec_dst,
// Windows from its ipi_addr; Qt's own reply path does not set it.
bool sendReply(QUdpSocket *socket, const QNetworkDatagram &request, QByteArrayView reply)
{
    bool destinationIsV4 = false;
    const quint32 destination = request.destinationAddress().toIPv4Address(&destinationIsV4);
    bool senderIsV4 = false;
    const quint32 sender = request.senderAddress().toIPv4Address(&senderIsV4);
    if (!destinationIsV4 || !senderIsV4 || socket->localAddress().protocol() != QAbstractSocket::IPv4Protocol)
        return socket->writeDatagram(request.makeReply(reply.toByteArray())) >= 0;

    sockaddr_in to = netio::sys::ipv4Address(sender, quint16(request.senderPort()));
#ifdef Q_OS_WIN
    // Winsock's IN_PKTINFO names the source address in ipi_addr.
    WSABUF buffer{ULONG(reply.size()), const_cast<char *>(reply.data())};
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr *>(&to);
    message.namelen = sizeof to;
    message.lpBuffers = &buffer;
    message.dwBufferCount = 1;
    message.Control.buf = control;
    message.Control.len = sizeof control;
    WSACMSGHDR *header = WSA_CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = WSA_CMSG_LEN(sizeof(IN_PKTINFO));
    IN_PKTINFO info{};
    info.ipi_addr.s_addr = htonl(destination);
    std::memcpy(WSA_CMSG_DATA(header), &info, sizeof info);
    DWORD sent = 0;
    return ::WSASendMsg(sys::Socket(socket->socketDescriptor()), &message, 0, &sent, nullptr, nullptr) == 0
           && sent == DWORD(reply.size());
#else
    iovec iov{const_cast<char *>(reply.data()), size_t(reply.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(destination);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    ssize_t sent;
    do {
        sent = ::sendmsg(int(socket->socketDescriptor()), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == reply.size();
#endif
}

// The echo of a sized request leaves with don't-fragment exactly when the
// request asked for it. The sockets are shared by every client, so the
// setting holds for one send and is then put back. Linux: PROBE sets DF and
// ignores the path MTU the kernel has cached for the client (it would cut
// the echo up or refuse it before the path is tried); DONT lets the kernel
// fragment. Windows: IP_DONTFRAGMENT. An IPv6 socket (also one that takes
// IPv4 as mapped addresses) gets the same for IPv6: IPV6_DONTFRAG, and on
// Linux IPV6_MTU_DISCOVER; without them its kernel fragments the echo.
class DontFragmentForOneSend
{
public:
    DontFragmentForOneSend(QUdpSocket *socket, bool dontFragment) : m_fd(sys::Socket(socket->socketDescriptor()))
    {
        sockaddr_storage local{};
        socklen_t localLength = sizeof local;
        m_ipv6 = ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &localLength) == 0
                 && local.ss_family == AF_INET6;
#ifdef Q_OS_WIN
        int length = sizeof m_previous;
        m_saved = ::getsockopt(m_fd, IPPROTO_IP, IP_DONTFRAGMENT, reinterpret_cast<char *>(&m_previous), &length) == 0;
        const DWORD value = dontFragment ? 1 : 0;
        ::setsockopt(m_fd, IPPROTO_IP, IP_DONTFRAGMENT, reinterpret_cast<const char *>(&value), sizeof value);
        if (m_ipv6) {
            length = sizeof m_previous6;
            m_saved6 = ::getsockopt(m_fd, IPPROTO_IPV6, IPV6_DONTFRAG, reinterpret_cast<char *>(&m_previous6), &length)
                       == 0;
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_DONTFRAG, reinterpret_cast<const char *>(&value), sizeof value);
        }
#else
        socklen_t length = sizeof m_previous;
        m_saved = ::getsockopt(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, &m_previous, &length) == 0;
        const int value = dontFragment ? IP_PMTUDISC_PROBE : IP_PMTUDISC_DONT;
        ::setsockopt(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, &value, sizeof value);
        if (m_ipv6) {
            length = sizeof m_previous6;
            m_saved6 = ::getsockopt(m_fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &m_previous6, &length) == 0;
            length = sizeof m_previousDontFrag6;
            m_saved6 = m_saved6 && ::getsockopt(m_fd, IPPROTO_IPV6, IPV6_DONTFRAG, &m_previousDontFrag6, &length) == 0;
            const int discover = dontFragment ? IPV6_PMTUDISC_PROBE : IPV6_PMTUDISC_DONT;
            const int dontFrag = dontFragment ? 1 : 0;
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &discover, sizeof discover);
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_DONTFRAG, &dontFrag, sizeof dontFrag);
        }
#endif
    }
    ~DontFragmentForOneSend()
    {
#ifdef Q_OS_WIN
        if (m_saved)
            ::setsockopt(m_fd, IPPROTO_IP, IP_DONTFRAGMENT, reinterpret_cast<const char *>(&m_previous),
                         sizeof m_previous);
        if (m_saved6)
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_DONTFRAG, reinterpret_cast<const char *>(&m_previous6),
                         sizeof m_previous6);
#else
        if (m_saved)
            ::setsockopt(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, &m_previous, sizeof m_previous);
        if (m_saved6) {
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &m_previous6, sizeof m_previous6);
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_DONTFRAG, &m_previousDontFrag6, sizeof m_previousDontFrag6);
        }
#endif
    }
    DontFragmentForOneSend(const DontFragmentForOneSend &) = delete;
    DontFragmentForOneSend &operator=(const DontFragmentForOneSend &) = delete;

private:
    sys::Socket m_fd;
#ifdef Q_OS_WIN
    DWORD m_previous = 0;
    DWORD m_previous6 = 0;
#else
    int m_previous = 0;
    int m_previous6 = 0;
    int m_previousDontFrag6 = 0;
#endif
    bool m_ipv6 = false;
    bool m_saved = false;
    bool m_saved6 = false;
};

} // namespace

void CheckServer::readDatagrams(QUdpSocket *socket)
{
    // Qt reports readyRead again at the next wake-up while datagrams are
    // left, provided this pass has read at least one.
    for (int taken = 0; taken < kDatagramsPerPass && socket->hasPendingDatagrams(); ++taken) {
        if (socket->pendingDatagramSize() > SizedEcho::kMaxDatagram) {
            socket->readDatagram(nullptr, 0);
            continue;
        }
        const QNetworkDatagram datagram = socket->receiveDatagram(SizedEcho::kMaxDatagram);
        const QByteArray data = datagram.data();
        // A datagram that is not a well-formed sized request is looked at
        // as before, so any line holding "PING?" is answered as it always was.
        if (SizedEcho::hasMagic(data) && answerSized(socket, datagram))
            continue;
        // Only a sized request may be longer.
        if (data.size() > kMaxDatagram)
            continue;
        // No amplification: a datagram shorter than the answer gets none,
        // and one datagram gets one answer however many lines it holds.
        if (data.size() < kReply.size() || datagram.senderPort() <= 0)
            continue;
        if (EchoLineScanner::countInDatagram(data) == 0)
            continue;
        if (!allowUdp(socket, datagram))
            continue;
        if (!sendReply(socket, datagram, kReply))
            logSendFailure(datagram);
    }
}

void CheckServer::logSendFailure(const QNetworkDatagram &datagram)
{
    logRateLimited(QStringLiteral("udp send"),
                   QStringLiteral("error: udp answer to %1 failed: %2")
                       .arg(endpoint(QStringLiteral("udp"), datagram.senderAddress(), quint16(datagram.senderPort())),
                            sys::errorText(sys::lastError())),
                   kErrorLogIntervalMs);
}

bool CheckServer::answerSized(QUdpSocket *socket, const QNetworkDatagram &datagram)
{
    const SizedEcho::Reply reply = SizedEcho::replyTo(datagram.data());
    if (!reply.isRequest)
        return false;
    if (datagram.senderPort() <= 0 || !allowUdp(socket, datagram))
        return true;
    // The acknowledgement first: it proves the way there even when the echo
    // is lost on the way back. Both together never exceed the request: an
    // echo that fills the request goes alone (SizedEcho::replyTo).
    qint64 answered = 0;
    bool sent = true;
    if (reply.acknowledge) {
        const QByteArray acknowledgement = SizedEcho::buildAcknowledgement(reply.token, reply.receivedSize);
        sent = sendReply(socket, datagram, acknowledgement);
        answered += acknowledgement.size();
    }
    if (sent && reply.echoSize > 0) {
        const QByteArray echo = SizedEcho::buildEcho(reply.token, reply.echoSize);
        answered += echo.size();
        const DontFragmentForOneSend setting(socket, reply.dontFragment);
        sent = sendReply(socket, datagram, echo);
    }
    Q_ASSERT(answered <= datagram.data().size());
    if (!sent)
        logSendFailure(datagram);
    return true;
}

bool CheckServer::allowUdp(QUdpSocket *socket, const QNetworkDatagram &datagram)
{
    const bool allowed = m_limiter.allow(datagram.senderAddress(), m_clock.elapsed());
    if (m_limiter.evicted() != m_evictedLogged) {
        m_evictedLogged = m_limiter.evicted();
        logRateLimited(QStringLiteral("udp table"),
                       QStringLiteral("UDP source table full (%1 sources): the least recently seen make room "
                                      "for new ones (%2 so far)")
                           .arg(m_config.maxUdpSources)
                           .arg(m_evictedLogged),
                       kLimitLogIntervalMs);
    }
    if (allowed)
        logProbe(datagram.senderAddress(), quint16(datagram.senderPort()), "udp", socket->localPort(), true);
    else
        logRefused(QStringLiteral("rate limit"), datagram.senderAddress(), quint16(datagram.senderPort()), "udp",
                   socket->localPort());
    if (!allowed)
        logRateLimited(QStringLiteral("udp rate"),
                       QStringLiteral("UDP rate limit: not answering sources beyond %1 answers/s (burst %2)")
                           .arg(m_config.udpRatePerSource)
                           .arg(m_config.udpBurstPerSource),
                       kLimitLogIntervalMs);
    return allowed;
}

void CheckServer::acceptConnection(qintptr fd)
{
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    QByteArray source;
    QHostAddress peerAddress;
    quint16 peerPort = 0;
    if (::getpeername(sys::Socket(fd), reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0) {
        peerAddress = QHostAddress(reinterpret_cast<const sockaddr *>(&peer));
        source = sourceKey(peerAddress);
        peerPort = ntohs(peer.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port
                                                    : reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
    }
    quint16 localPort = 0;
    if (m_probeLog) {
        sockaddr_storage local{};
        socklen_t localLength = sizeof local;
        if (::getsockname(sys::Socket(fd), reinterpret_cast<sockaddr *>(&local), &localLength) == 0)
            localPort = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 *>(&local)->sin6_port
                                                          : reinterpret_cast<const sockaddr_in *>(&local)->sin_port);
    }

    if (m_connections.size() >= m_config.maxConnections) {
        if (!m_atCapacity)
            logRateLimited(
                QStringLiteral("capacity"),
                QStringLiteral("connection limit of %1 reached: refusing new connections").arg(m_config.maxConnections),
                kErrorLogIntervalMs);
        m_atCapacity = true;
        logRefused(QStringLiteral("connection limit"), peerAddress, peerPort, "tcp", localPort);
        sys::closeSocket(sys::Socket(fd));
        return;
    }
    if (m_perSource.value(source) >= m_config.maxConnectionsPerSource) {
        logRateLimited(QStringLiteral("per source"),
                       QStringLiteral("a source reached the limit of %1 connections: refusing its new ones")
                           .arg(m_config.maxConnectionsPerSource),
                       kErrorLogIntervalMs);
        logRefused(QStringLiteral("per-source connection limit"), peerAddress, peerPort, "tcp", localPort);
        sys::closeSocket(sys::Socket(fd));
        return;
    }
    ++m_perSource[source];
    auto *connection = new EchoConnection(
        fd, m_config.idleTimeoutMs, m_config.connectionDeadlineMs,
        [this, source](EchoConnection *done) {
            if (m_connections.remove(done)) {
                done->deleteLater();
                if (--m_perSource[source] <= 0)
                    m_perSource.remove(source);
                if (m_connections.size() < m_config.maxConnections)
                    m_atCapacity = false;
            }
        },
        m_probeLog ? std::function<void()>(
            [this, peerAddress, peerPort, localPort] { logProbe(peerAddress, peerPort, "tcp", localPort, true); })
                   : std::function<void()>(),
        this);
    m_connections.insert(connection);
}

void CheckServer::logRateLimited(const QString &what, const QString &line, qint64 intervalMs)
{
    const qint64 now = m_clock.elapsed();
    const auto it = m_lastLogMs.constFind(what);
    if (it != m_lastLogMs.constEnd() && now - it.value() < intervalMs)
        return;
    m_lastLogMs.insert(what, now);
    m_log(line);
}

void CheckServer::logProbe(const QHostAddress &source, quint16 sourcePort, const char *proto, quint16 localPort,
                           bool answered)
{
    if (!m_probeLog)
        return;
    m_probeLog(QStringLiteral("%1 %2 %3 %4")
                   .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                        endpoint(QString::fromLatin1(proto), source, sourcePort).section(u' ', 1),
                        QString::fromLatin1(proto), QString::number(localPort))
               + (answered ? QStringLiteral(" answered") : QStringLiteral(" limited")));
}

void CheckServer::logRefused(const QString &reason, const QHostAddress &source, quint16 sourcePort, const char *proto,
                             quint16 localPort)
{
    if (!m_probeLog)
        return;
    const auto open = m_refused.find(reason);
    if (open != m_refused.end()) {
        ++open->notLogged;
        return;
    }
    logProbe(source, sourcePort, proto, localPort, false);
    RefusedCount &count = m_refused[reason];
    count.proto = proto;
    count.startedMs = m_clock.elapsed();
    count.startedUtc = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    if (!m_refusedTimer->isActive())
        m_refusedTimer->start(int(m_config.refusedLogIntervalMs));
}

void CheckServer::flushRefused(bool all)
{
    const qint64 now = m_clock.elapsed();
    qint64 nextEnd = -1;
    for (auto it = m_refused.begin(); it != m_refused.end();) {
        const qint64 end = it->startedMs + m_config.refusedLogIntervalMs;
        if (!all && now < end) {
            nextEnd = nextEnd < 0 ? end : std::min(nextEnd, end);
            ++it;
            continue;
        }
        if (it->notLogged == 0) {
            // A quiet interval: the next refusal is logged at once.
            it = m_refused.erase(it);
            continue;
        }
        m_probeLog(QStringLiteral("%1 * %2 * limited %3 more since %4 (%5)")
                       .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), QString::fromLatin1(it->proto))
                       .arg(it->notLogged)
                       .arg(it->startedUtc, it.key()));
        // This line counts as the interval's one: the next counts on.
        it->notLogged = 0;
        it->startedMs = now;
        it->startedUtc = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        nextEnd = nextEnd < 0 ? now + m_config.refusedLogIntervalMs
                              : std::min(nextEnd, now + m_config.refusedLogIntervalMs);
        ++it;
    }
    if (all)
        m_refused.clear();
    else if (nextEnd >= 0)
        m_refusedTimer->start(int(std::max<qint64>(nextEnd - now, 1)));
}

} // namespace checkserver
