#include "TIdSNTP.h"

#include "Ipv4Address.h"
#include "SntpPacket.h"

#include "SystemSockets.h"

#include <chrono>

namespace sys = vcsk::sys;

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
    if (const auto dotted = vcsk::Ipv4Address::parseDotted(host)) {
        resolved = *dotted;
    } else if (const int rc = vcsk::Ipv4Address::resolve(host, &resolved); rc != 0) {
        trace.outcome = TIdSNTP::Trace::LookupFailed;
        trace.errorNumber = vcsk::Ipv4Address::wsaErrorOf(rc);
        throw ESntpException(
            QStringLiteral("Cannot look up the NTP host \"%1\": %2").arg(host, sys::lookupErrorText(rc)).toStdString());
    }
    address.s_addr = htonl(resolved);
    trace.address = resolved;
    return address;
}

qint64 nowUnixNanoseconds()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

TIdSNTP::TIdSNTP() = default;

TIdSNTP::~TIdSNTP()
{
    Disconnect();
}

QDateTime TIdSNTP::DateTime()
{
    m_trace = Trace{};
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto ending = [&](Trace::Outcome outcome, int error = 0) {
        m_trace.outcome = outcome;
        m_trace.errorNumber = error;
        m_trace.elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    };
    const in_addr address = resolveIPv4(Host, m_trace);

    Disconnect();
    // Receives never wait: MSG_DONTWAIT on Linux, a non-blocking socket
    // where no such flag exists. The one small request never has to.
    const sys::Socket socket = sys::openSocket(AF_INET, SOCK_DGRAM, 0, sys::kReceiveFlags == 0);
    if (socket == sys::kNoSocket) {
        const int error = sys::lastError();
        ending(Trace::SocketError, error);
        throw ESntpException(QStringLiteral("Cannot open a UDP socket: %1").arg(errnoText(error)).toStdString());
    }
    m_socket = qintptr(socket);

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr = address;
    server.sin_port = htons(Port);

    // A connected UDP socket lets the kernel report a port-unreachable for
    // this peer, and keeps datagrams of other peers away.
    if (::connect(socket, reinterpret_cast<const sockaddr *>(&server), sizeof server) != 0) {
        const int error = sys::lastError();
        if (isRefusal(error)) {
            ending(Trace::Refused, error);
            return {};
        }
        ending(Trace::SocketError, error);
        throw ESntpException(
            QStringLiteral("Cannot reach the NTP host %1: %2").arg(Host, errnoText(error)).toStdString());
    }

    const quint64 ourTransmit = SntpPacket::timestampFromUnixNanoseconds(nowUnixNanoseconds());
    const QByteArray request = SntpPacket::buildRequest(ourTransmit);
    ssize_t sent;
    int sendError;
    do {
        sent = ::send(socket, sys::SendBuffer(request.constData()), int(request.size()), sys::kBlockingSendFlags);
        sendError = sent < 0 ? sys::lastError() : 0;
    } while (sent < 0 && sendError == EINTR);
    if (sent < 0) {
        const int error = sendError;
        if (isRefusal(error)) {
            ending(Trace::Refused, error);
            return {};
        }
        ending(Trace::SocketError, error);
        throw ESntpException(
            QStringLiteral("Cannot send the NTP request to %1: %2").arg(Host, errnoText(error)).toStdString());
    }

    m_trace.bytesSent = sent;
    const auto deadline = Clock::now() + std::chrono::milliseconds(qMax(0, ReceiveTimeout));
    QByteArray datagram(kReceiveBufferSize, '\0');

    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ending(Trace::NoAnswer);
            return {};
        }
        const int ready = sys::waitFor(socket, POLLIN, int(left.count()));
        if (ready < 0) {
            const int error = sys::lastError();
            if (error == EINTR)
                continue;
            ending(Trace::SocketError, error);
            throw ESntpException(
                QStringLiteral("Waiting for the NTP answer failed: %1").arg(errnoText(error)).toStdString());
        }
        if (ready == 0) {
            ending(Trace::NoAnswer);
            return {};
        }

        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t received = ::recvfrom(socket, sys::ReceiveBuffer(datagram.data()), int(datagram.size()),
                                            sys::kReceiveFlags, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (received < 0) {
            const int error = sys::lastDatagramError();
#ifdef Q_OS_WIN
            if (error == EMSGSIZE)
                continue; // longer than any answer of ours: not the server's
#endif
            if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)
                continue;
            if (isRefusal(error)) {
                ending(Trace::Refused, error);
                return {};
            }
            ending(Trace::SocketError, error);
            throw ESntpException(
                QStringLiteral("Cannot receive the NTP answer from %1: %2").arg(Host, errnoText(error)).toStdString());
        }

        // Only the server's address and port may answer; anything else is
        // not ours and the wait goes on for the time that is left.
        if (fromLength < socklen_t(sizeof from) || from.sin_family != AF_INET || from.sin_addr.s_addr != address.s_addr
            || from.sin_port != server.sin_port)
            continue;

        // Anyone can send from the server's address; only a packet that
        // echoes our transmit timestamp may end the wait.
        const auto verdict = SntpPacket::judgeAnswer(datagram.left(int(received)), ourTransmit);
        if (verdict.kind == SntpPacket::Verdict::NotOurs)
            continue;
        m_trace.bytesReceived = received;
        if (verdict.kind == SntpPacket::Verdict::Unusable) {
            ending(Trace::Unusable);
            m_trace.failedCheck = QString::fromLatin1(verdict.failedCheck);
            m_trace.kissCode = SntpPacket::kissCode(verdict.referenceId);
            return {};
        }
        ending(Trace::Time);
        return QDateTime::fromMSecsSinceEpoch(SntpPacket::unixMillisecondsFromTimestamp(verdict.transmit),
                                              Qt::LocalTime);
    }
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
