#pragma once

// What the ICMP echo of both families (TPing, TPing6) shares: the request's
// data, the clock arithmetic and the blocking wait over StartEcho/StepEcho.

#include "components/net/TPing.h"

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <initializer_list>

#ifdef Q_OS_WIN
#include <winsock2.h>
// windows.h after Winsock.
#include <windows.h>
#else
#include <poll.h>
#endif

namespace netio::echo {

using Clock = std::chrono::steady_clock;

// The echo's data: printable ASCII from the space on, repeating.
inline QByteArray data(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(0x20 + i % 0x5f);
    return bytes;
}

inline double millisecondsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

inline int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return int(qMax<qint64>(0, left.count()));
}

#ifdef Q_OS_WIN

// One IP_* status of the Windows ICMP API and the ICMP message it stands for.
struct StatusMessage
{
    ULONG status;
    int type;
    int code;
};

// The trace's outcome for a status: the ICMP error it names, else no reply
// (IP_REQ_TIMED_OUT, and what the table does not explain, noted by number).
inline void noteStatus(ULONG status, std::initializer_list<StatusMessage> messages, ULONG timedOut,
                       TPing::EchoTrace &trace)
{
    for (const StatusMessage &m : messages) {
        if (m.status == status) {
            trace.outcome = TPing::EchoTrace::Unreachable;
            trace.icmpType = m.type;
            trace.icmpCode = m.code;
            return;
        }
    }
    trace.outcome = TPing::EchoTrace::NoReply;
    if (status != timedOut)
        trace.errorNumber = int(status);
}

#else

// The blocking echo over a started one: waits on its socket until StepEcho()
// says it ended.
template <typename Ping>
void waitForEnd(Ping &ping)
{
    while (!ping.StepEcho()) {
        pollfd p{int(ping.EchoDescriptor()), POLLIN, 0};
        if (::poll(&p, 1, ping.EchoMillisecondsLeft()) < 0 && errno != EINTR)
            break;
    }
}

#endif

} // namespace netio::echo
