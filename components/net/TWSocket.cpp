#include "components/net/TWSocket.h"

#include "codec/LineSplitter.h"
#include "codec/Nat64Prefix.h"
#include "codec/PortNumber.h"
#include "codec/TextChecks.h"
#include "components/net/Ipv4Address.h"

#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>

#include "components/net/SystemSockets.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>

namespace sys = netio::sys;

namespace {

// What one session may hold unread before the socket stops reading from the
// kernel; reading resumes when Receive() drains it. A handler that never
// receives therefore stalls its own session instead of growing memory or
// spinning on a readable descriptor.
constexpr qsizetype kInboxCap = 256 * 1024;
// Datagrams read per readiness report, so one flooding peer cannot keep the
// thread in the read loop.
constexpr int kDatagramsPerPass = 64;
constexpr qsizetype kReadChunk = 64 * 1024;
// First bytes a trace keeps, to tell what answered.
constexpr qsizetype kTraceBytes = 16;

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

quint16 errCodeOf(int error)
{
    return quint16(error & 0xffff);
}

using TextChecks::printable;

quint16 parsePort(const QString &text, const char *what)
{
    const std::optional<quint16> port = PortNumber::parse(text, 0);
    if (!port)
        throw ESocketException(QStringLiteral("%1 \"%2\" is not a port number (0 to 65535)")
                                   .arg(QLatin1String(what), printable(text))
                                   .toStdString());
    return *port;
}

quint32 addressOf(const QString &addr)
{
    if (addr.isEmpty())
        throw ESocketException("No address given: the target address is empty");
    if (const auto dotted = netio::Ipv4Address::parseDotted(addr))
        return *dotted;
    quint32 resolved = 0;
    const int rc = netio::Ipv4Address::resolve(addr, &resolved);
    if (rc != 0)
        throw ESocketException(QStringLiteral("Address \"%1\" is neither a dotted IPv4 address nor a resolvable name "
                                              "(%2, Error #%3)")
                                   .arg(printable(addr), sys::lookupErrorText(rc))
                                   .arg(netio::Ipv4Address::wsaErrorOf(rc))
                                   .toStdString());
    return resolved;
}

// An IPv6 address literal ("2001:db8::1"); names and dotted IPv4 addresses
// never hold a colon, so they keep their IPv4 path.
std::optional<Nat64::Ipv6Bytes> ipv6Literal(const QString &addr)
{
    return addr.contains(QLatin1Char(':')) ? Ipv6Text::parse(addr) : std::nullopt;
}

// Where a session goes or comes from, of either family.
struct SocketAddress
{
    sockaddr_storage storage{};
    socklen_t size = 0;
    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
    template <typename T>
    static SocketAddress of(const T &address)
    {
        SocketAddress a;
        std::memcpy(&a.storage, &address, sizeof address);
        a.size = sizeof address;
        return a;
    }
};

} // namespace

struct TWSocket::Private
{
    enum class State { None, Connecting, Established };

    explicit Private(TWSocket *owner) : q(owner) {}

    bool deliverable() const;
    void startReading();
    void onReadable();
    void onWritable();
    void raiseData();
    void postData();
    void afterData();
    void finishPeerClose();
    void noteArrival(QByteArrayView bytes);
    void noteSend(ssize_t n, int error);
    void failConnect(int error);
    void flushOut();
    void endSession();
    void resumeReading();
    qsizetype backlog() const;

    TWSocket *q;
    State state = State::None;
    sys::Socket fd = sys::kNoSocket;
    bool udp = false;
    bool lineMode = false;
    // Bumped whenever a session begins or ends; posted work of another
    // session finds a different number and does nothing.
    quint64 generation = 0;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    // Windows reports a failed connect as an exception (FD_OOB/FD_CONNECT
    // with an error), not as writability.
    QSocketNotifier *exceptionNotifier = nullptr;
    netio::LineSplitter splitter;
    QByteArray stream;                // TCP without line mode
    std::deque<QByteArray> datagrams; // UDP without line mode: boundaries kept
    QByteArray pendingOut;            // TCP bytes the kernel has not taken yet
    int sendRefusal = 0;              // UDP: the route to the peer was refused at connect
    TWSocket::Trace trace;            // since the latest Connect(); survives endSession()
    bool peerClosed = false;
    int closeError = 0;
    bool inDataEvent = false;
    bool receivedDuringEvent = false;
    bool dataPosted = false;
    bool readingPaused = false;
};

TWSocket::TWSocket(QObject *parent) : QObject(parent), d(new Private(this)) {}

TWSocket::~TWSocket()
{
    // No events from a dying object: its handlers may belong to a window that
    // is being torn down too.
    d->endSession();
    delete d;
}

void TWSocket::setProto(const QString &proto)
{
    if (proto != m_proto && sessionExists())
        throw ESocketException("Proto cannot be changed while a session is open");
    m_proto = proto;
}

void TWSocket::setAddr(const QString &addr)
{
    if (addr != m_addr && sessionExists())
        throw ESocketException("Addr cannot be changed while a session is open");
    m_addr = addr;
}

void TWSocket::setPort(const QString &port)
{
    if (port != m_port && sessionExists())
        throw ESocketException("Port cannot be changed while a session is open");
    m_port = port;
}

bool TWSocket::sessionExists() const
{
    return d->state != Private::State::None;
}

namespace {

std::optional<sockaddr_storage> localEnd(sys::Socket fd)
{
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (fd == sys::kNoSocket || ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size) != 0
        || (local.ss_family != AF_INET && local.ss_family != AF_INET6))
        return std::nullopt;
    return local;
}

} // namespace

QString TWSocket::GetXAddr() const
{
    const std::optional<sockaddr_storage> local = sessionExists() ? localEnd(d->fd) : std::nullopt;
    if (!local)
        return QString();
    char text[INET6_ADDRSTRLEN] = {};
    if (local->ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(&*local)->sin6_addr, text, sizeof text);
    else
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&*local)->sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

QString TWSocket::GetXPort() const
{
    const std::optional<sockaddr_storage> local = sessionExists() ? localEnd(d->fd) : std::nullopt;
    if (!local)
        return QString();
    // The port sits at the same place in both families' addresses.
    return QString::number(ntohs(reinterpret_cast<const sockaddr_in *>(&*local)->sin_port));
}

void TWSocket::Private::endSession()
{
    delete readNotifier;
    readNotifier = nullptr;
    delete writeNotifier;
    writeNotifier = nullptr;
    delete exceptionNotifier;
    exceptionNotifier = nullptr;
    sys::closeSocket(fd);
    fd = sys::kNoSocket;
    state = State::None;
    ++generation;
    // Held bytes without a line end die with their session.
    splitter.clear();
    stream.clear();
    datagrams.clear();
    pendingOut.clear();
    sendRefusal = 0;
    peerClosed = false;
    closeError = 0;
    dataPosted = false;
    readingPaused = false;
}

void TWSocket::Close()
{
    if (!sessionExists())
        return;
    d->endSession();
    if (OnSessionClosed)
        OnSessionClosed(this, 0);
}

void TWSocket::Connect()
{
    if (sessionExists())
        throw ESocketException("Connect: a session is already open; close it first");
    const QString proto = m_proto.toLower();
    if (proto != QLatin1String("tcp") && proto != QLatin1String("udp"))
        throw ESocketException(QStringLiteral("Proto \"%1\" is neither tcp nor udp").arg(m_proto).toStdString());
    // An IPv6 literal makes an IPv6 session; its LocalAddr is an IPv6
    // address, or the IPv4 "any" (the default) for IPv6's.
    const std::optional<Nat64::Ipv6Bytes> address6 = ipv6Literal(m_addr);
    if (!address6 && m_addr.contains(QLatin1Char(':')))
        throw ESocketException(QStringLiteral("Address \"%1\" is not an IPv6 address (no brackets, no zone)")
                                   .arg(printable(m_addr))
                                   .toStdString());
    const quint32 address = address6 ? 0 : addressOf(m_addr);
    const quint16 port = parsePort(m_port, "Port");
    std::optional<quint32> localAddress = quint32(INADDR_ANY);
    std::optional<Nat64::Ipv6Bytes> localAddress6 = Nat64::Ipv6Bytes{};
    if (!address6 && !LocalAddr.isEmpty())
        localAddress = netio::Ipv4Address::parseDotted(LocalAddr);
    if (address6 && !LocalAddr.isEmpty() && LocalAddr != QLatin1String("0.0.0.0"))
        localAddress6 = Ipv6Text::parse(LocalAddr);
    if (!localAddress)
        throw ESocketException(
            QStringLiteral("LocalAddr \"%1\" is not a dotted IPv4 address").arg(LocalAddr).toStdString());
    if (!localAddress6)
        throw ESocketException(QStringLiteral("LocalAddr \"%1\" is not an IPv6 address").arg(LocalAddr).toStdString());
    const quint16 localPort = LocalPort.isEmpty() ? 0 : parsePort(LocalPort, "LocalPort");

    const bool udp = proto == QLatin1String("udp");
    const int family = address6 ? AF_INET6 : AF_INET;
    const sys::Socket fd = sys::openSocket(family, udp ? SOCK_DGRAM : SOCK_STREAM, 0, true);
    if (fd == sys::kNoSocket)
        throw ESocketException(
            QStringLiteral("Cannot open a socket: %1").arg(sys::errorText(sys::lastError())).toStdString());
    if (!udp && TcpNoDelay) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, sys::OptionValue(&one), sizeof one);
    }
#ifdef Q_OS_WIN
    if (udp) {
        // Winsock reports an ICMP port unreachable to an earlier datagram
        // as WSAECONNRESET on the next receive only with this on (the
        // default); it is said here so the probes can count on it.
        BOOL report = TRUE;
        DWORD unused = 0;
        ::WSAIoctl(fd, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &unused, nullptr, nullptr);
    }
#endif
    if (*localAddress != INADDR_ANY || *localAddress6 != Nat64::Ipv6Bytes{} || localPort != 0) {
        const SocketAddress local = address6 ? SocketAddress::of(sys::ipv6Address(*localAddress6, localPort))
                                             : SocketAddress::of(sys::ipv4Address(*localAddress, localPort));
        if (::bind(fd, local.get(), local.size) != 0) {
            const int error = sys::lastError();
            sys::closeSocket(fd);
            throw ESocketException(QStringLiteral("Cannot use local address %1:%2: %3")
                                       .arg(LocalAddr, LocalPort, sys::errorText(error))
                                       .toStdString());
        }
    }

    d->trace = Trace{};
    d->fd = fd;
    d->udp = udp;
    d->lineMode = LineMode;
    d->splitter.setLineEnd(LineEnd);
    d->splitter.setHoldLimit(LineLimit);
    ++d->generation;

    const SocketAddress peer = address6 ? SocketAddress::of(sys::ipv6Address(*address6, port))
                                        : SocketAddress::of(sys::ipv4Address(address, port));
    const int rc = ::connect(fd, peer.get(), peer.size);
    const int error = rc == 0 ? 0 : sys::lastError();

    if (udp) {
        // A connected datagram socket: the kernel passes up only datagrams
        // from Addr:Port. A refused route leaves a session whose sends fail.
        d->state = Private::State::Established;
        if (error == 0) {
            d->startReading();
        } else {
            d->sendRefusal = error;
            d->trace.sendError = error;
            d->trace.decide();
        }
        if (OnSessionConnected)
            OnSessionConnected(this, 0);
        return;
    }

    d->state = Private::State::Connecting;
    // A connection under way: EINPROGRESS, on Windows WSAEWOULDBLOCK (on
    // Linux EAGAIN means no local port was free: a failure).
#ifdef Q_OS_WIN
    const bool underWay = error == EWOULDBLOCK || error == 0;
#else
    const bool underWay = error == EINPROGRESS || error == 0;
#endif
    if (underWay) {
        d->writeNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
        connect(d->writeNotifier, &QSocketNotifier::activated, this, [this] { d->onWritable(); });
#ifdef Q_OS_WIN
        d->exceptionNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Exception, this);
        connect(d->exceptionNotifier, &QSocketNotifier::activated, this, [this] { d->onWritable(); });
        // A connect that failed before the notifiers were registered (a
        // reset from loopback comes at once) raises no FD_CONNECT any more:
        // select() still shows it among the exceptions.
        fd_set failed;
        FD_ZERO(&failed);
        FD_SET(fd, &failed);
        timeval now{0, 0};
        if (::select(0, nullptr, nullptr, &failed, &now) == 1) {
            const quint64 generation = d->generation;
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (d->generation == generation && d->state == Private::State::Connecting)
                        d->onWritable();
                },
                Qt::QueuedConnection);
        }
#endif
        return;
    }
    // Refused at once (firewall, no route, ...): the outcome is still an
    // event of a later dispatch, never a call back from inside Connect().
    const quint64 generation = d->generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, error] {
            if (d->generation == generation)
                d->failConnect(error);
        },
        Qt::QueuedConnection);
}

void TWSocket::Private::failConnect(int error)
{
    // Session-connected with the error, then session-closed, both inside this
    // one dispatch: a wait that tests its flag between dispatches never sees
    // the short-lived "connected".
    const quint64 mine = generation;
    trace.connectError = error;
    trace.decide();
    QPointer<TWSocket> guard(q);
    if (q->OnSessionConnected)
        q->OnSessionConnected(q, errCodeOf(error));
    if (!guard || generation != mine)
        return;
    endSession();
    if (q->OnSessionClosed)
        q->OnSessionClosed(q, errCodeOf(error));
}

void TWSocket::Private::onWritable()
{
    if (state == State::Established) {
        flushOut();
        return;
    }
    writeNotifier->setEnabled(false);
    if (exceptionNotifier)
        exceptionNotifier->setEnabled(false);
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &len) != 0)
        error = sys::lastError();
    else
        error = sys::fromWsaError(error);
    if (error != 0) {
        failConnect(error);
        return;
    }
    state = State::Established;
    trace.connected = true;
    startReading();
    const quint64 mine = generation;
    QPointer<TWSocket> guard(q);
    if (q->OnSessionConnected)
        q->OnSessionConnected(q, 0);
    if (guard && generation == mine && !pendingOut.isEmpty())
        flushOut();
}

void TWSocket::Private::startReading()
{
    readNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, q);
    QObject::connect(readNotifier, &QSocketNotifier::activated, q, [this] { onReadable(); });
}

qsizetype TWSocket::Private::backlog() const
{
    qsizetype bytes = splitter.pendingBytes() + stream.size();
    for (const QByteArray &datagram : datagrams)
        bytes += datagram.size();
    return bytes;
}

bool TWSocket::Private::deliverable() const
{
    if (lineMode)
        return splitter.hasLine();
    return udp ? !datagrams.empty() : !stream.isEmpty();
}

void TWSocket::Private::onReadable()
{
    char buffer[kReadChunk];
    if (udp) {
        for (int i = 0; i < kDatagramsPerPass && backlog() < kInboxCap; ++i) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, sys::kReceiveFlags);
            if (n < 0) {
                // An ICMP error to an earlier send (port unreachable as
                // ECONNREFUSED, host or network unreachable) is reported here
                // once; the peer did not answer, and the trace says how.
                const int error = sys::lastDatagramError();
                if (error == EINTR)
                    continue;
                if (error != EAGAIN && error != EWOULDBLOCK) {
                    trace.receiveError = error;
                    trace.decide();
                    continue;
                }
                break;
            }
            noteArrival(QByteArrayView(buffer, n));
            if (n == 0)
                continue;
            if (lineMode)
                splitter.feed(QByteArrayView(buffer, n));
            else
                datagrams.emplace_back(buffer, n);
        }
    } else {
        QByteArray arrived;
        while (backlog() + arrived.size() < kInboxCap) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, sys::kReceiveFlags);
            if (n > 0) {
                noteArrival(QByteArrayView(buffer, n));
                arrived.append(buffer, n);
                continue;
            }
            const int error = n < 0 ? sys::lastError() : 0;
            if (n == 0) {
                peerClosed = true;
            } else if (error == EINTR) {
                continue;
            } else if (error != EAGAIN && error != EWOULDBLOCK) {
                peerClosed = true;
                closeError = error;
            }
            break;
        }
        // One feed per readiness report: a line that came in one piece is
        // split as a whole, whatever the chunk size of the reads.
        if (lineMode)
            splitter.feed(arrived);
        else
            stream.append(arrived);
    }
    if (peerClosed) {
        readNotifier->setEnabled(false);
    } else if (backlog() >= kInboxCap) {
        readNotifier->setEnabled(false);
        readingPaused = true;
    }
    if (dataPosted)
        return; // the event already on its way hands over in order
    if (deliverable())
        raiseData();
    else if (peerClosed)
        finishPeerClose();
}

void TWSocket::Private::raiseData()
{
    const quint64 mine = generation;
    QPointer<TWSocket> guard(q);
    inDataEvent = true;
    receivedDuringEvent = false;
    if (q->OnDataAvailable)
        q->OnDataAvailable(q, 0);
    if (!guard)
        return;
    inDataEvent = false;
    if (generation == mine) // not closed (or reconnected) by the handler
        afterData();
}

void TWSocket::Private::afterData()
{
    // Like Winsock's FD_READ: a receive that leaves data behind brings a
    // further event; a handler that did not receive gets one with the next
    // arrival. Posted, never recursive: each line is one dispatch.
    if (deliverable() && receivedDuringEvent)
        postData();
    else if (peerClosed)
        finishPeerClose();
}

void TWSocket::Private::postData()
{
    if (dataPosted)
        return;
    dataPosted = true;
    const quint64 mine = generation;
    QMetaObject::invokeMethod(
        q,
        [this, mine] {
            if (generation != mine)
                return;
            dataPosted = false;
            if (deliverable())
                raiseData();
            else if (peerClosed)
                finishPeerClose();
        },
        Qt::QueuedConnection);
}

void TWSocket::Private::noteArrival(QByteArrayView bytes)
{
    if (!bytes.isEmpty())
        trace.decide();
    trace.bytesReceived += bytes.size();
    if (trace.firstBytes.size() < kTraceBytes)
        trace.firstBytes += bytes.first(qMin<qsizetype>(bytes.size(), kTraceBytes - trace.firstBytes.size()));
}

void TWSocket::Private::noteSend(ssize_t n, int error)
{
    if (n > 0)
        trace.bytesSent += n;
    else if (n < 0 && trace.sendError == 0 && error != EAGAIN && error != EWOULDBLOCK) {
        trace.sendError = error;
        trace.decide();
    }
}

void TWSocket::Trace::decide()
{
    if (decidedAtNs == 0)
        decidedAtNs = steadyNowNs();
}

TWSocket::Trace TWSocket::trace() const
{
    Trace t = d->trace;
#ifndef Q_OS_WIN
    if (d->state == Private::State::Connecting && d->fd != sys::kNoSocket) {
        // A SYN dropped by this computer's own firewall fails inside the
        // kernel (EPERM): the retransmission timer fires (tcpi_retransmits)
        // but no retransmitted segment is ever out (tcpi_retrans stays 0),
        // while one lost on the network is out, awaiting its answer.
        tcp_info info{};
        socklen_t len = sizeof info;
        if (::getsockopt(d->fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && len >= sizeof info)
            t.synRefusedLocally = info.tcpi_retransmits > 0 && info.tcpi_retrans == 0;
    }
#endif
    return t;
}

void TWSocket::Private::finishPeerClose()
{
    // Bytes still unread (a line without its end, data nobody received) go
    // with the session.
    const int error = closeError;
    trace.peerClosed = true;
    trace.closeError = error;
    trace.decide();
    endSession();
    if (q->OnSessionClosed)
        q->OnSessionClosed(q, errCodeOf(error));
}

void TWSocket::Private::resumeReading()
{
    if (readingPaused && readNotifier && backlog() < kInboxCap) {
        readingPaused = false;
        readNotifier->setEnabled(true);
    }
}

int TWSocket::Receive(char *target, int limit)
{
    if (!target || limit < 0 || !sessionExists()) {
        sys::setLastError(EINVAL);
        return -1;
    }
    if (limit == 0)
        return 0;
    QByteArray piece;
    if (d->lineMode) {
        piece = d->splitter.take(limit);
    } else if (d->udp) {
        if (!d->datagrams.empty()) {
            QByteArray &first = d->datagrams.front();
            piece = first.left(limit);
            first.remove(0, piece.size());
            if (first.isEmpty())
                d->datagrams.pop_front();
        }
    } else {
        piece = d->stream.left(limit);
        d->stream.remove(0, piece.size());
    }
    d->receivedDuringEvent = true;
    d->resumeReading();
    if (piece.isEmpty()) {
        sys::setLastError(EWOULDBLOCK);
        return -1;
    }
    std::memcpy(target, piece.constData(), size_t(piece.size()));
    // Outside a data event nobody else would ask again for what is left.
    if (!d->inDataEvent && d->deliverable())
        d->postData();
    return int(piece.size());
}

void TWSocket::Private::flushOut()
{
    qsizetype done = 0;
    const auto dropSent = qScopeGuard([&] { pendingOut.remove(0, done); });
    while (done < pendingOut.size()) {
        const ssize_t n = ::send(fd, sys::SendBuffer(pendingOut.constData() + done),
                                 int(qMin<qsizetype>(pendingOut.size() - done, kReadChunk)), sys::kSendFlags);
        const int error = n < 0 ? sys::lastError() : 0;
        noteSend(n, error);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && error == EINTR)
            continue;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK))
            break;
        // The stream is broken; the read side reports the end.
        done = pendingOut.size();
        break;
    }
    if (writeNotifier)
        writeNotifier->setEnabled(done < pendingOut.size());
}

int TWSocket::Send(const QByteArray &bytes)
{
    if (!sessionExists())
        return -1;
    if (bytes.isEmpty())
        return 0;
    if (d->udp) {
        if (d->sendRefusal) {
            sys::setLastError(d->sendRefusal);
            return -1;
        }
        // One write, one datagram. A refusal (firewall EPERM, a port
        // unreachable reported as ECONNREFUSED) is an outcome: -1.
        ssize_t n;
        int error;
        do {
            n = ::send(d->fd, sys::SendBuffer(bytes.constData()), int(bytes.size()), sys::kSendFlags);
            error = n < 0 ? sys::lastDatagramError() : 0;
        } while (n < 0 && error == EINTR);
        d->noteSend(n, error);
        if (n < 0 && error == ECONNREFUSED && d->trace.receiveError == 0)
            d->trace.receiveError = error; // the port-unreachable of an earlier datagram
        sys::setLastError(error);
        return n < 0 ? -1 : int(n);
    }
    // TCP: what the kernel does not take at once is queued and written when
    // the socket can take it (also while the connection is still being made).
    if (d->state == Private::State::Established && d->pendingOut.isEmpty()) {
        ssize_t n;
        int error;
        do {
            n = ::send(d->fd, sys::SendBuffer(bytes.constData()), int(qMin<qsizetype>(bytes.size(), INT_MAX)),
                       sys::kSendFlags);
            error = n < 0 ? sys::lastError() : 0;
        } while (n < 0 && error == EINTR);
        d->noteSend(n, error);
        if (n < 0 && error != EAGAIN && error != EWOULDBLOCK)
            return -1;
        if (n == bytes.size())
            return int(n);
        d->pendingOut = bytes.mid(qMax<qsizetype>(n, 0));
        if (!d->writeNotifier) {
            d->writeNotifier = new QSocketNotifier(qintptr(d->fd), QSocketNotifier::Write, this);
            connect(d->writeNotifier, &QSocketNotifier::activated, this, [this] { d->onWritable(); });
        }
        d->writeNotifier->setEnabled(true);
        return int(bytes.size());
    }
    d->pendingOut.append(bytes);
    return int(bytes.size());
}

int TWSocket::SendLine(const QString &text)
{
    // Characters outside Latin-1 become '?', as the ANSI conversion does.
    return Send(text.toLatin1() + LineEnd);
}
