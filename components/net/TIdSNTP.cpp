#include "components/net/TIdSNTP.h"

#include "codec/SntpPacket.h"
#include "components/net/Ipv4Address.h"

#include "components/net/SystemSockets.h"

#include <chrono>
#include <cstring>

namespace sys = netio::sys;

namespace {

// Room for any datagram the server may send (extension fields, MAC), so a
// long answer is not reported as truncated.
constexpr int kReceiveBufferSize = 1024;

// Errors by which the local system or the network refuses the exchange:
// a firewall (EPERM, EACCES), no route (ENETUNREACH, EHOSTUNREACH), or an
// ICMP port-unreachable reported on the connected socket (ECONNREFUSED).
// They mean "no answer", not a fault of the settings.
bool isRefusal(int error)
{
    switch (error) {
    case EPERM:
    case EACCES:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ECONNREFUSED:
    case EHOSTDOWN:
    case ENETDOWN:
        return true;
    default:
        return false;
    }
}

QString errnoText(int error)
{
    return sys::errorText(error);
}

in_addr resolveIPv4(const QString &host, TIdSNTP::Trace &trace)
{
    in_addr address{};
    quint32 resolved = 0;
    if (const auto dotted = netio::Ipv4Address::parseDotted(host)) {
        resolved = *dotted;
    } else if (const int rc = netio::Ipv4Address::resolve(host, &resolved); rc != 0) {
        trace.outcome = TIdSNTP::Trace::LookupFailed;
        trace.errorNumber = netio::Ipv4Address::wsaErrorOf(rc);
        throw ESntpException(
            QStringLiteral("Cannot look up the NTP host \"%1\": %2").arg(host, sys::lookupErrorText(rc)).toStdString());
    }
    address.s_addr = htonl(resolved);
    trace.address = resolved;
    return address;
}

// The datagram came from the server's address and port, of its family.
bool fromServer(const sockaddr_storage &from, socklen_t fromLength, const TIdSNTP::Trace &trace, quint16 port)
{
    if (trace.ipv6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(from);
        return fromLength >= socklen_t(sizeof in6) && in6.sin6_family == AF_INET6 && in6.sin6_port == htons(port)
               && std::memcmp(&in6.sin6_addr, trace.address6.data(), 16) == 0;
    }
    const auto &in = reinterpret_cast<const sockaddr_in &>(from);
    return fromLength >= socklen_t(sizeof in) && in.sin_family == AF_INET && ntohl(in.sin_addr.s_addr) == trace.address
           && in.sin_port == htons(port);
}

qint64 nowUnixNanoseconds()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

TIdSNTP::TIdSNTP(int receiveTimeoutMs) : ReceiveTimeout(receiveTimeoutMs) {}

TIdSNTP::~TIdSNTP()
{
    Disconnect();
}

QDateTime TIdSNTP::DateTime()
{
    m_trace = Trace{};
    m_started = std::chrono::steady_clock::now();
    const in_addr address = resolveIPv4(Host, m_trace);
    const sockaddr_in server = sys::ipv4Address(ntohl(address.s_addr), Port);
    if (!startQuery(AF_INET, &server, sizeof server))
        return m_time;
    while (!StepQuery()) {
        const int ready = sys::waitFor(sys::Socket(m_socket), POLLIN, MillisecondsLeft());
        if (ready < 0) {
            const int error = sys::lastError();
            if (error == EINTR)
                continue;
            end(Trace::SocketError, error);
            throw ESntpException(
                QStringLiteral("Waiting for the NTP answer failed: %1").arg(errnoText(error)).toStdString());
        }
    }
    return m_time;
}

void TIdSNTP::end(Trace::Outcome outcome, int error)
{
    m_trace.outcome = outcome;
    m_trace.errorNumber = error;
    m_trace.elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_started).count();
    m_waiting = false;
}

void TIdSNTP::NoteLookupFailure(int wsaError, double elapsedMs)
{
    m_trace = Trace{};
    m_time = {};
    m_waiting = false;
    m_trace.outcome = Trace::LookupFailed;
    m_trace.errorNumber = wsaError;
    m_trace.elapsedMs = elapsedMs;
}

bool TIdSNTP::StartQuery(quint32 hostAddress)
{
    m_trace = Trace{};
    m_started = std::chrono::steady_clock::now();
    m_trace.address = hostAddress;
    const sockaddr_in server = sys::ipv4Address(hostAddress, Port);
    return startQuery(AF_INET, &server, sizeof server);
}

bool TIdSNTP::StartQuery6(const std::array<quint8, 16> &hostAddress)
{
    m_trace = Trace{};
    m_started = std::chrono::steady_clock::now();
    m_trace.ipv6 = true;
    m_trace.address6 = hostAddress;
    const sockaddr_in6 server = sys::ipv6Address(hostAddress, Port);
    return startQuery(AF_INET6, &server, sizeof server);
}

// DateTime() starts the clock before its lookup, StartQuery() here.
bool TIdSNTP::startQuery(int family, const void *server, int serverLength)
{
    m_time = {};
    m_waiting = false;
    Disconnect();
    // Receives never wait: MSG_DONTWAIT on Linux, a non-blocking socket
    // where no such flag exists. The one small request never has to.
    const sys::Socket socket = sys::openSocket(family, SOCK_DGRAM, 0, sys::kReceiveFlags == 0);
    if (socket == sys::kNoSocket) {
        const int error = sys::lastError();
        end(Trace::SocketError, error);
        throw ESntpException(QStringLiteral("Cannot open a UDP socket: %1").arg(errnoText(error)).toStdString());
    }
    m_socket = qintptr(socket);

    // A connected UDP socket lets the kernel report a port-unreachable for
    // this peer, and keeps datagrams of other peers away.
    if (::connect(socket, static_cast<const sockaddr *>(server), serverLength) != 0) {
        const int error = sys::lastError();
        if (isRefusal(error)) {
            end(Trace::Refused, error);
            return false;
        }
        end(Trace::SocketError, error);
        throw ESntpException(
            QStringLiteral("Cannot reach the NTP host %1: %2").arg(Host, errnoText(error)).toStdString());
    }

    m_transmit = SntpPacket::timestampFromUnixNanoseconds(nowUnixNanoseconds());
    const QByteArray request = SntpPacket::buildRequest(m_transmit);
    ssize_t sent;
    int sendError;
    do {
        sent = ::send(socket, sys::SendBuffer(request.constData()), int(request.size()), sys::kBlockingSendFlags);
        sendError = sent < 0 ? sys::lastError() : 0;
    } while (sent < 0 && sendError == EINTR);
    if (sent < 0) {
        const int error = sendError;
        if (isRefusal(error)) {
            end(Trace::Refused, error);
            return false;
        }
        end(Trace::SocketError, error);
        throw ESntpException(
            QStringLiteral("Cannot send the NTP request to %1: %2").arg(Host, errnoText(error)).toStdString());
    }

    m_trace.bytesSent = sent;
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax(0, ReceiveTimeout));
    m_waiting = true;
    return true;
}

int TIdSNTP::MillisecondsLeft() const
{
    if (!m_waiting)
        return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
    return int(qMax<qint64>(0, left.count()));
}

bool TIdSNTP::StepQuery()
{
    if (!m_waiting)
        return true;
    const sys::Socket socket = sys::Socket(m_socket);
    QByteArray datagram(kReceiveBufferSize, '\0');
    for (;;) {
        if (sys::waitFor(socket, POLLIN, 0) <= 0)
            break;
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t received = ::recvfrom(socket, sys::ReceiveBuffer(datagram.data()), int(datagram.size()),
                                            sys::kReceiveFlags, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (received < 0) {
            const int error = sys::lastDatagramError();
#ifdef Q_OS_WIN
            if (error == EMSGSIZE)
                continue; // longer than any answer of ours: not the server's
#endif
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                break;
            if (isRefusal(error)) {
                end(Trace::Refused, error);
                return true;
            }
            end(Trace::SocketError, error);
            throw ESntpException(
                QStringLiteral("Cannot receive the NTP answer from %1: %2").arg(Host, errnoText(error)).toStdString());
        }

        // Only the server's address and port may answer; anything else is
        // not ours and the wait goes on for the time that is left.
        if (!fromServer(from, fromLength, m_trace, Port))
            continue;

        // Anyone can send from the server's address; only a packet that
        // echoes our transmit timestamp may end the wait.
        const auto verdict = SntpPacket::judgeAnswer(datagram.left(int(received)), m_transmit);
        if (verdict.kind == SntpPacket::Verdict::NotOurs)
            continue;
        m_trace.bytesReceived = received;
        if (verdict.kind == SntpPacket::Verdict::Unusable) {
            end(Trace::Unusable);
            m_trace.failedCheck = QString::fromLatin1(verdict.failedCheck);
            m_trace.kissCode = SntpPacket::kissCode(verdict.referenceId);
            return true;
        }
        end(Trace::Time);
        m_time = QDateTime::fromMSecsSinceEpoch(SntpPacket::unixMillisecondsFromTimestamp(verdict.transmit),
                                                Qt::LocalTime);
        return true;
    }
    if (std::chrono::steady_clock::now() >= m_deadline) {
        end(Trace::NoAnswer);
        return true;
    }
    return false;
}

void TIdSNTP::Disconnect()
{
    if (m_socket != -1) {
        sys::closeSocket(sys::Socket(m_socket));
        m_socket = -1;
    }
}

bool TIdSNTP::Active() const
{
    return m_socket != -1;
}
