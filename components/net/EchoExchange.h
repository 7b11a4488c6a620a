#pragma once

// An ICMP or ICMPv6 echo under way on a POSIX system, what TPing and TPing6
// share: the socket (a datagram "ping" socket where the system allows it, a
// raw one otherwise), the send, the error queue and the pass that reads what
// arrived. What a reply looks like is each family's own.

#include <QtGlobal>

#ifndef Q_OS_WIN

#include "components/net/EchoParts.h"

#include <QByteArray>
#include <functional>
#include <sys/socket.h>

namespace netio::echo {

class Exchange
{
public:
    Exchange() = default;
    ~Exchange();
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    // Opens the socket of the family's ICMP protocol; false, with the trace
    // saying so, when neither kind opens (no permission: no reply).
    bool open(int family, int protocol, TPing::EchoTrace &trace);
    // Sends the request and starts the clock; false, with the trace saying
    // why, when this computer refused it.
    bool send(const QByteArray &packet, const sockaddr *to, socklen_t toLength, int timeoutMs, TPing::EchoTrace &trace);

    // What a datagram that arrived was: the reply ends the echo.
    enum class Seen { Other, Reply };
    using Reader = std::function<Seen(const quint8 *data, size_t size, const sockaddr_storage &from)>;
    // One pass over everything that has arrived (the wait itself is the
    // caller's): an ICMP error queued on a datagram socket goes into the
    // trace, every datagram to `read`. True once the echo ended, by its
    // reply or its deadline, with the time it took in the trace.
    bool step(TPing::EchoTrace &trace, const Reader &read);

    int descriptor() const { return m_fd; }
    bool raw() const { return m_raw; }
    int millisecondsLeft() const { return echo::millisecondsLeft(m_deadline); }

private:
    int m_fd = -1;
    // A raw socket sees every ICMP message of the host (and, for IPv4, the
    // IP header); a datagram socket sees only the replies to its own
    // identifier, which the kernel chooses, and the errors about its
    // requests through its error queue.
    bool m_raw = false;
    Clock::time_point m_started;
    Clock::time_point m_deadline;
};

} // namespace netio::echo

#endif
