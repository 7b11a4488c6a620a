#include "components/net/EchoExchange.h"

#ifndef Q_OS_WIN

#include "components/net/SystemSockets.h"

#include <cerrno>
#include <netinet/in.h>
#include <unistd.h>

namespace netio::echo {

Exchange::~Exchange()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Exchange::open(int family, int protocol, TPing::EchoTrace &trace)
{
    m_fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (m_fd < 0) {
        m_fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
        m_raw = m_fd >= 0;
    }
    if (m_fd < 0) {
        trace.outcome = TPing::EchoTrace::NoSocket;
        trace.errorNumber = errno;
        return false;
    }
    if (!m_raw) {
        // ICMP errors about our request reach a datagram socket only
        // through its error queue.
        const int on = 1;
        if (family == AF_INET6)
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
        else
            ::setsockopt(m_fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }
    return true;
}

bool Exchange::send(const QByteArray &packet, const sockaddr *to, socklen_t toLength, int timeoutMs,
                    TPing::EchoTrace &trace)
{
    m_started = Clock::now();
    m_deadline = m_started + std::chrono::milliseconds(qMax(0, timeoutMs));
    ssize_t sent;
    do
        sent = ::sendto(m_fd, packet.constData(), size_t(packet.size()), 0, to, toLength);
    while (sent < 0 && errno == EINTR);
    if (sent != packet.size()) {
        // Refused by a firewall or the routing: no reply.
        trace.outcome = TPing::EchoTrace::RefusedLocally;
        trace.errorNumber = sent < 0 ? errno : EMSGSIZE;
        trace.elapsedMs = millisecondsBetween(m_started, Clock::now());
        return false;
    }
    trace.bytesSent = sent;
    trace.outcome = TPing::EchoTrace::NoReply;
    return true;
}

bool Exchange::step(TPing::EchoTrace &trace, const Reader &read)
{
    const auto ended = [&](Clock::time_point at) {
        trace.elapsedMs = millisecondsBetween(m_started, at);
        return true;
    };
    quint8 datagram[2048];
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        if (!m_raw && (p.revents & POLLERR)) {
            sys::QueuedError queued;
            if (sys::takeQueuedError(m_fd, &queued) && queued.reported && queued.fromIcmp
                && trace.outcome != TPing::EchoTrace::Unreachable) {
                trace.outcome = TPing::EchoTrace::Unreachable;
                trace.icmpType = queued.icmpType;
                trace.icmpCode = queued.icmpCode;
                trace.errorNumber = queued.error;
            }
            continue;
        }
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, datagram, sizeof datagram, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                                     &fromLength);
        // An error report (host unreachable on a datagram socket) is not a
        // reply; the wait goes on until the time-out as for silence.
        if (n <= 0)
            break;
        if (read(datagram, size_t(n), from) == Seen::Reply)
            return ended(Clock::now());
    }
    if (Clock::now() >= m_deadline)
        return ended(m_deadline);
    return false;
}

} // namespace netio::echo

#endif
