/*
 * Sends one ICMPv6 echo request to an IPv6 address and records how it ended in m_echoTrace, with
 * one implementation for Windows and one for the other systems. On Windows the system call does
 * the whole wait, so StartEcho fills the trace itself and the stepping methods only say that
 * nothing is waiting. Elsewhere StartEcho sends the request and keeps its socket in d->echo, and
 * StepEcho sorts what arrives until the exchange ends and then drops it. Ping runs the same path
 * to its end and turns the trace into 1 or 0.
 */
#include "components/net/TPing6.h"

#include "components/net/EchoExchange.h"
#include "components/net/EchoParts.h"
#include "components/net/SystemSockets.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#ifdef Q_OS_WIN
#include <iphlpapi.h>
// Icmp6SendEcho2's header needs the IP helper's types first.
#include <icmpapi.h>
#else
#include <netinet/icmp6.h>
#endif

namespace {

// ICMPv6 echo (RFC 4443 4.1/4.2): the same 8-byte header as ICMP's.
//   type | code | checksum | identifier | sequence | data ...
constexpr int kHeaderSize = 8;
// These type numbers are ICMPv6's and must not be mixed with TPing's: 3 is time exceeded here but
// destination unreachable there.
constexpr quint8 kDestinationUnreachable = 1;
constexpr quint8 kPacketTooBig = 2;
constexpr quint8 kTimeExceeded = 3;
constexpr quint8 kEchoRequest = 128;
constexpr quint8 kEchoReply = 129;
// The IPv6 header an ICMPv6 error quotes first (RFC 8200 3): next header at
// byte 6, destination at bytes 24..39.
constexpr int kIpv6HeaderSize = 40;
// 65499 data bytes: a larger Size is cut to this and a negative one becomes 0.
constexpr int kMaxData = 65507 - kHeaderSize;
constexpr int kIcmpv6 = 58;

using netio::echo::Clock;

} // namespace

struct TPing6::Private
{
#ifndef Q_OS_WIN
    // Exists only between a successful send and the end of the wait; a null pointer means that no
    // echo is under way.
    struct Echo
    {
        netio::echo::Exchange exchange;
        quint16 sequence = 0;
        Nat64::Ipv6Bytes target{};
    };
    std::unique_ptr<Echo> echo;
#endif
    // The cast keeps the low 16 bits of the process id: 70000 becomes 4464. It can tell replies
    // apart only on a raw socket.
    quint16 identifier = quint16(QCoreApplication::applicationPid());
};

TPing6::TPing6(int timeoutMs, QObject *parent) : QObject(parent), Timeout(timeoutMs), d(new Private) {}

TPing6::~TPing6()
{
    delete d;
}

#ifdef Q_OS_WIN

namespace {

// The reply Icmp6SendEcho2 writes (the SDK's ICMPV6_ECHO_REPLY, which
// MinGW's headers lack): the address block is packed, the rest is not.
#pragma pack(push, 1)
struct Ipv6AddressEx
{
    // Packing puts flowInfo at offset 2; with normal alignment it would move to 4 and the block
    // would grow from 26 to 28 bytes.
    USHORT port;
    ULONG flowInfo;
    USHORT address[8];
    ULONG scopeId;
};
#pragma pack(pop)
// Must stay outside the packing: status is aligned to offset 28, two bytes after the 26-byte
// address block.
struct Icmpv6EchoReply
{
    Ipv6AddressEx address;
    ULONG status;
    unsigned int roundTripTime;
};
static_assert(sizeof(Ipv6AddressEx) == 26, "IPV6_ADDRESS_EX is 26 bytes");

// What Icmp6SendEcho2 says, as the trace's outcome.
void noteIcmp6Status(ULONG status, TPing::EchoTrace &trace)
{
    // The codes differ from TPing's table too: an unreachable port is code 4 here and 3 there, and
    // "too big" is a type of its own.
    netio::echo::noteStatus(status,
                            {
                                {IP_DEST_NO_ROUTE, kDestinationUnreachable, 0},
                                {IP_DEST_PROHIBITED, kDestinationUnreachable, 1},
                                {IP_DEST_ADDR_UNREACHABLE, kDestinationUnreachable, 3},
                                {IP_DEST_PORT_UNREACHABLE, kDestinationUnreachable, 4},
                                {IP_PACKET_TOO_BIG, kPacketTooBig, 0},
                                {IP_HOP_LIMIT_EXCEEDED, kTimeExceeded, 0},
                            },
                            IP_REQ_TIMED_OUT, trace);
}

} // namespace

// Icmp6SendEcho2 waits by itself: the echo has ended when StartEcho returns.
bool TPing6::StartEcho(const Nat64::Ipv6Bytes &target)
{
    TPing::EchoTrace &trace = m_echoTrace;
    trace = TPing::EchoTrace{};
    const HANDLE icmp = ::Icmp6CreateFile();
    if (icmp == INVALID_HANDLE_VALUE) {
        trace.outcome = TPing::EchoTrace::NoSocket;
        trace.errorNumber = int(::GetLastError());
        return false;
    }
    const auto closeHandle = qScopeGuard([icmp] { ::IcmpCloseHandle(icmp); });
    const int dataSize = qBound(0, Size, kMaxData);
    QByteArray data = netio::echo::data(dataSize);
    IP_OPTION_INFORMATION options{};
    options.Ttl = UCHAR(qBound(1, HopLimit, 255));
    // The address stays all zero (unspecified), which leaves the choice of the source address to
    // the system.
    sockaddr_in6 source{};
    source.sin6_family = AF_INET6;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    std::memcpy(&to.sin6_addr, target.data(), 16);
    // Room for the reply structure, the data, 8 bytes of an ICMPv6 error and a status block of two
    // pointers. With 56 data bytes on 64-bit Windows that is 36 + 56 + 8 + 16 = 116.
    QByteArray reply(int(sizeof(Icmpv6EchoReply)) + dataSize + 8 + 2 * int(sizeof(void *)), '\0');
    const auto started = Clock::now();
    // Without an event or a completion routine the call blocks until an answer or the timeout; a
    // negative Timeout counts as 0.
    const DWORD count = ::Icmp6SendEcho2(icmp, nullptr, nullptr, nullptr, &source, &to, data.data(), WORD(dataSize),
                                         &options, reply.data(), DWORD(reply.size()), DWORD(qMax(0, Timeout)));
    // Read at once, before another system call can replace the thread's last error.
    const DWORD error = count == 0 ? ::GetLastError() : 0;
    trace.elapsedMs = netio::echo::millisecondsBetween(started, Clock::now());
    trace.bytesSent = kHeaderSize + dataSize;
    if (count == 0) {
        if (error == ERROR_ACCESS_DENIED) {
            trace.outcome = TPing::EchoTrace::RefusedLocally;
            trace.errorNumber = EACCES;
        } else {
            noteIcmp6Status(error, trace);
        }
        return false;
    }
    const auto *answer = reinterpret_cast<const Icmpv6EchoReply *>(reply.constData());
    // A non-zero count only says that something was written; it may be an error report and not the
    // echo reply.
    if (answer->status != IP_SUCCESS) {
        noteIcmp6Status(answer->status, trace);
        return false;
    }
    trace.outcome = TPing::EchoTrace::Reply;
    // The reply structure has no data length, so the request's size is used.
    trace.bytesReceived = kHeaderSize + dataSize;
    // False even after a reply: it means that nothing is left to wait for, and the trace tells
    // success from failure.
    return false;
}

bool TPing6::StepEcho()
{
    return true;
}

qintptr TPing6::EchoDescriptor() const
{
    return -1;
}

int TPing6::EchoMillisecondsLeft() const
{
    return 0;
}

int TPing6::Ping(const Nat64::Ipv6Bytes &target)
{
    StartEcho(target);
    return m_echoTrace.outcome == TPing::EchoTrace::Reply ? 1 : 0;
}

#else

namespace {

// One sequence for the process, apart from TPing's (another protocol).
std::atomic<quint16> g_sequence{0};

// A raw socket sees ICMPv6 errors from anyone: is this one about our
// request? Its body quotes our packet from its IPv6 header on (RFC 4443 2.4).
bool noteIcmp6Error(const quint8 *icmp, size_t size, const Nat64::Ipv6Bytes &target, quint16 identifier,
                    quint16 sequence, TPing::EchoTrace &trace)
{
    if (icmp[0] != kDestinationUnreachable && icmp[0] != kPacketTooBig && icmp[0] != kTimeExceeded)
        return false;
    // At least 8 + 40 + 8 = 56 bytes, so the reads below stay inside the datagram.
    if (size < size_t(kHeaderSize + kIpv6HeaderSize + kHeaderSize))
        return false;
    const quint8 *quoted = icmp + kHeaderSize;
    const quint8 *echo = quoted + kIpv6HeaderSize;
    // The echo header is expected right behind the quoted IPv6 header, hence the test for next
    // header 58. Destination, identifier and sequence must all be ours, or another program's error
    // would be noted here.
    if (quoted[6] != kIcmpv6 || std::memcmp(quoted + 24, target.data(), 16) != 0 || echo[0] != kEchoRequest
        || quint16(echo[4] << 8 | echo[5]) != identifier || quint16(echo[6] << 8 | echo[7]) != sequence)
        return false;
    // The first error is kept; later ones are recognised but do not overwrite its type and code.
    if (trace.outcome != TPing::EchoTrace::Unreachable) {
        trace.outcome = TPing::EchoTrace::Unreachable;
        trace.icmpType = icmp[0];
        trace.icmpCode = icmp[1];
    }
    return true;
}

} // namespace

bool TPing6::StartEcho(const Nat64::Ipv6Bytes &target)
{
    TPing::EchoTrace &trace = m_echoTrace;
    trace = TPing::EchoTrace{};
    // An echo still waiting is given up, so an object has one under way at most.
    d->echo.reset();
    auto e = std::make_unique<Private::Echo>();
    netio::echo::Exchange &x = e->exchange;
    if (!x.open(AF_INET6, IPPROTO_ICMPV6, trace))
        return false; // no ICMPv6 permission: counts as no reply
    if (x.raw()) {
        // Only replies and errors reach the socket; the kernel computes the
        // checksum of every raw ICMPv6 packet (RFC 3542 3.1).
        icmp6_filter filter;
        // Block first, then pass: the other order would wipe out the types let through.
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(kEchoReply, &filter);
        ICMP6_FILTER_SETPASS(kDestinationUnreachable, &filter);
        ICMP6_FILTER_SETPASS(kPacketTooBig, &filter);
        ICMP6_FILTER_SETPASS(kTimeExceeded, &filter);
        ::setsockopt(x.descriptor(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    }
    const int hops = qBound(1, HopLimit, 255);
    ::setsockopt(x.descriptor(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops);

    const int dataSize = qBound(0, Size, kMaxData);
    QByteArray packet = QByteArray(kHeaderSize, '\0') + netio::echo::data(dataSize);
    // Atomic, so objects on different threads draw different numbers; after 65535 it wraps to 0.
    e->sequence = ++g_sequence;
    e->target = target;
    // Bytes 1 to 3 stay zero: code 0 and a checksum left to the kernel. The numbers below go high
    // byte first, so 4464 (0x1170) is sent as 0x11, 0x70.
    packet[0] = char(kEchoRequest);
    packet[4] = char(d->identifier >> 8);
    packet[5] = char(d->identifier);
    packet[6] = char(e->sequence >> 8);
    packet[7] = char(e->sequence);

    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    std::memcpy(&to.sin6_addr, target.data(), 16);
    if (!x.send(packet, reinterpret_cast<const sockaddr *>(&to), sizeof to, Timeout, trace))
        return false;
    // Stored only once the request is out; on the failed paths above the local object is destroyed
    // and d->echo stays null.
    d->echo = std::move(e);
    return true;
}

bool TPing6::StepEcho()
{
    if (!d->echo)
        return true;
    TPing::EchoTrace &trace = m_echoTrace;
    const Private::Echo &e = *d->echo;
    const bool raw = e.exchange.raw();
    using Seen = netio::echo::Exchange::Seen;
    const bool ended = d->echo->exchange.step(trace, [&](const quint8 *reply, size_t size,
                                                         const sockaddr_storage &source) {
        // Neither socket kind hands over the IPv6 header: the ICMPv6
        // message starts at the first byte.
        if (size < size_t(kHeaderSize))
            return Seen::Other;
        // Comes before the source check because a router on the way may send the error from its
        // own address. The wait goes on, and a later reply still replaces the Unreachable outcome.
        if (raw && noteIcmp6Error(reply, size, e.target, d->identifier, e.sequence, trace))
            return Seen::Other;
        const auto &from = reinterpret_cast<const sockaddr_in6 &>(source);
        if (source.ss_family != AF_INET6 || std::memcmp(&from.sin6_addr, e.target.data(), 16) != 0)
            return Seen::Other; // another host's ICMPv6
        if (reply[0] != kEchoReply || reply[1] != 0)
            return Seen::Other;
        const quint16 replySequence = quint16(reply[6] << 8 | reply[7]);
        const quint16 replyIdentifier = quint16(reply[4] << 8 | reply[5]);
        // A datagram socket's identifier is the kernel's.
        if (replySequence != e.sequence || (raw && replyIdentifier != d->identifier))
            return Seen::Other;
        trace.outcome = TPing::EchoTrace::Reply;
        trace.bytesReceived = qint64(size);
        return Seen::Reply;
    });
    // Only after step() has returned, since the callback uses e, which refers to this object.
    if (ended)
        d->echo.reset();
    return ended;
}

qintptr TPing6::EchoDescriptor() const
{
    return d->echo ? qintptr(d->echo->exchange.descriptor()) : -1;
}

int TPing6::EchoMillisecondsLeft() const
{
    return d->echo ? d->echo->exchange.millisecondsLeft() : 0;
}

int TPing6::Ping(const Nat64::Ipv6Bytes &target)
{
    if (!StartEcho(target))
        return 0;
    netio::echo::waitForEnd(*this);
    // Nothing stays under way after Ping, so a following StepEcho reports the end at once.
    d->echo.reset();
    return m_echoTrace.outcome == TPing::EchoTrace::Reply ? 1 : 0;
}

#endif
