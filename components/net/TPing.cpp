#include "components/net/TPing.h"

#include "components/net/Ipv4Address.h"
#include "components/net/Ipv4Lookup.h"

#include "components/net/EchoExchange.h"
#include "components/net/EchoParts.h"
#include "components/net/SystemSockets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#ifdef Q_OS_WIN
#include <iphlpapi.h>
// IcmpSendEcho's header needs the IP helper's types first.
#include <icmpapi.h>
#else
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#endif

namespace {

// ICMP echo (RFC 792): type 8 request, type 0 reply, code 0.
//   0      1      2      3
//   type | code | checksum    |
//   identifier  | sequence    |
//   data ...
struct EchoHeader
{
    quint8 type;
    quint8 code;
    quint16 checksum;
    quint16 identifier;
    quint16 sequence;
};
static_assert(sizeof(EchoHeader) == 8, "ICMP echo header is 8 bytes");

constexpr quint8 kEchoReply = 0;
constexpr quint8 kDestinationUnreachable = 3;
constexpr quint8 kEchoRequest = 8;
constexpr quint8 kTimeExceeded = 11;
constexpr int kMaxData = 65507 - int(sizeof(EchoHeader));
// IP_OPTION_INFORMATION.Flags of the Windows ICMP API: "don't fragment".
constexpr int kFlagDontFragment = 0x02;

#ifdef Q_OS_WIN

// What the Windows ICMP API says about one echo, as the trace's outcome:
// the IP_* status of IcmpSendEcho and the ICMP message it stands for.
void noteIcmpStatus(ULONG status, TPing::EchoTrace &trace)
{
    netio::echo::noteStatus(status,
                            {
                                {IP_DEST_NET_UNREACHABLE, kDestinationUnreachable, 0},
                                {IP_DEST_HOST_UNREACHABLE, kDestinationUnreachable, 1},
                                {IP_DEST_PROT_UNREACHABLE, kDestinationUnreachable, 2},
                                {IP_DEST_PORT_UNREACHABLE, kDestinationUnreachable, 3},
                                {IP_PACKET_TOO_BIG, kDestinationUnreachable, 4},
                                {IP_TTL_EXPIRED_TRANSIT, kTimeExceeded, 0},
                                {IP_TTL_EXPIRED_REASSEM, kTimeExceeded, 1},
                            },
                            IP_REQ_TIMED_OUT, trace);
}

#else

// RFC 1071 Internet checksum.
quint16 internetChecksum(const quint8 *data, size_t size)
{
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += quint32(data[i]) << 8 | data[i + 1];
    if (size & 1)
        sum += quint32(data[size - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

// A raw socket sees every ICMP message: is this one an error (destination
// unreachable, time exceeded) about our request? Its payload quotes the IP
// header and the first 8 bytes of what we sent (RFC 792).
bool noteIcmpError(const quint8 *packet, size_t size, quint32 target, quint16 identifier, quint16 sequence,
                   TPing::EchoTrace &trace)
{
    const size_t outer = size_t(packet[0] & 0x0f) * 4;
    if (outer < sizeof(ip) || size < outer + 8 + sizeof(ip) + sizeof(EchoHeader))
        return false;
    const quint8 *icmp = packet + outer;
    if (icmp[0] != kDestinationUnreachable && icmp[0] != kTimeExceeded)
        return false;
    const quint8 *quoted = icmp + 8;
    const size_t inner = size_t(quoted[0] & 0x0f) * 4;
    if (inner < sizeof(ip) || size < outer + 8 + inner + sizeof(EchoHeader))
        return false;
    const quint32 quotedTarget = quint32(quoted[16]) << 24 | quint32(quoted[17]) << 16 | quint32(quoted[18]) << 8
                                 | quoted[19];
    const quint8 *echo = quoted + inner;
    if (quoted[9] != IPPROTO_ICMP || quotedTarget != target || echo[0] != kEchoRequest
        || quint16(echo[4] << 8 | echo[5]) != identifier || quint16(echo[6] << 8 | echo[7]) != sequence)
        return false;
    if (trace.outcome != TPing::EchoTrace::Unreachable) {
        trace.outcome = TPing::EchoTrace::Unreachable;
        trace.icmpType = icmp[0];
        trace.icmpCode = icmp[1];
    }
    return true;
}

#endif

} // namespace

struct TPing::Private
{
#ifndef Q_OS_WIN
    // An echo under way: its socket, what identifies its reply, its clock.
    struct Echo
    {
        netio::echo::Exchange exchange;
        quint16 sequence = 0;
        quint32 target = 0;
    };
    std::unique_ptr<Echo> echo;
#endif
    Ipv4Lookup lookup;
    // Ping target: the Address text last resolved and what it gave.
    std::optional<QString> pingAddressText;
    std::optional<quint32> pingTarget;
    quint16 identifier = quint16(QCoreApplication::applicationPid());
    QElapsedTimer lookupClock;
};

// One sequence for the process: a late reply to one TPing's request never
// matches another's.
std::atomic<quint16> g_sequence{0};

TPing::TPing(int timeoutMs, QObject *parent) : QObject(parent), Timeout(timeoutMs), d(new Private) {}

TPing::~TPing()
{
    delete d;
}

void TPing::DnsLookup(const QString &hostName)
{
    m_resolvedAddress.clear();
    m_lookupTrace = LookupTrace{};
    d->lookupClock.start();

    if (const auto dotted = netio::Ipv4Address::parseDotted(hostName)) {
        d->lookup.cancel(); // the end of a lookup still under way is never reported
        m_resolvedAddress = netio::Ipv4Address::format(*dotted);
        if (OnDnsLookupDone)
            OnDnsLookupDone(this, 0);
        return;
    }

    QString error;
    if (!d->lookup.start(
            hostName, [this](int rc, quint32 address) { lookupEnded(rc, address); }, &error)) {
        throw EPingException(QStringLiteral("Cannot start the name lookup of %1: %2 (Error #%3)")
                                 .arg(hostName, error)
                                 .arg(WsaError::Enobufs)
                                 .toStdString());
    }
}

void TPing::lookupEnded(int gaiError, quint32 address)
{
    if (gaiError == 0)
        m_resolvedAddress = netio::Ipv4Address::format(address);
    m_lookupTrace.error = netio::Ipv4Address::wsaErrorOf(gaiError);
    m_lookupTrace.elapsedMs = double(d->lookupClock.nsecsElapsed()) / 1e6;
    // glibc says "try again" both for a failure answer (SERVFAIL) and for a
    // server that never answered; only the latter takes the resolver's
    // whole time-out.
    m_lookupTrace.resolverTimedOut = gaiError == EAI_AGAIN
                                     && m_lookupTrace.elapsedMs >= netio::Ipv4Address::resolverTimeoutMs() * 0.9;
    if (OnDnsLookupDone)
        OnDnsLookupDone(this, netio::Ipv4Address::wsaErrorOf(gaiError));
}

int TPing::Ping()
{
    if (!d->pingAddressText || *d->pingAddressText != Address) {
        d->pingAddressText = Address;
        d->pingTarget.reset();
        if (const auto dotted = netio::Ipv4Address::parseDotted(Address)) {
            d->pingTarget = dotted;
        } else {
            quint32 address = 0;
            if (netio::Ipv4Address::resolve(Address, &address) == 0)
                d->pingTarget = address;
        }
    }
    m_echoTrace = EchoTrace{};
    if (!d->pingTarget)
        return 0;

    if (OnEchoRequest)
        OnEchoRequest(this, this);
    const int status = echo(*d->pingTarget) ? 1 : 0;
    if (OnEchoReply)
        OnEchoReply(this, this, status);
    return status;
}

#ifdef Q_OS_WIN

bool TPing::echo(quint32 target)
{
    EchoTrace &trace = m_echoTrace;
    const HANDLE icmp = ::IcmpCreateFile();
    if (icmp == INVALID_HANDLE_VALUE) {
        trace.outcome = EchoTrace::NoSocket;
        trace.errorNumber = int(::GetLastError());
        return false; // no ICMP handle: counts as no reply
    }
    const auto closeHandle = qScopeGuard([icmp] { ::IcmpCloseHandle(icmp); });

    const int dataSize = qBound(0, Size, kMaxData);
    QByteArray data = netio::echo::data(dataSize);
    IP_OPTION_INFORMATION options{};
    options.Ttl = UCHAR(qBound(1, TTL, 255));
    options.Flags = UCHAR(Flags & kFlagDontFragment);
    // The reply, its data, room for an ICMP error's 8 bytes, and the status
    // block (two pointers) the API may keep there: its documented minimum.
    QByteArray reply(int(sizeof(ICMP_ECHO_REPLY)) + dataSize + 8 + 2 * int(sizeof(void *)), '\0');
    const IPAddr to = htonl(target);

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const DWORD count = ::IcmpSendEcho(icmp, to, data.data(), WORD(dataSize), &options, reply.data(),
                                       DWORD(reply.size()), DWORD(qMax(0, Timeout)));
    const DWORD error = count == 0 ? ::GetLastError() : 0;
    trace.elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    trace.bytesSent = qint64(sizeof(EchoHeader)) + dataSize;
    if (count == 0) {
        if (error == ERROR_ACCESS_DENIED) {
            trace.outcome = EchoTrace::RefusedLocally;
            trace.errorNumber = EACCES;
        } else {
            noteIcmpStatus(error, trace);
        }
        return false;
    }
    const auto *answer = reinterpret_cast<const ICMP_ECHO_REPLY *>(reply.constData());
    if (answer->Status != IP_SUCCESS) {
        noteIcmpStatus(answer->Status, trace);
        return false;
    }
    if (answer->Address != to) {
        trace.outcome = EchoTrace::NoReply;
        return false;
    }
    trace.outcome = EchoTrace::Reply;
    trace.bytesReceived = qint64(sizeof(EchoHeader)) + answer->DataSize;
    return true;
}

// IcmpSendEcho waits by itself: the echo has ended when StartEcho returns.
bool TPing::StartEcho(quint32 target)
{
    m_echoTrace = EchoTrace{};
    echo(target);
    return false;
}

bool TPing::StepEcho()
{
    return true;
}

qintptr TPing::EchoDescriptor() const
{
    return -1;
}

int TPing::EchoMillisecondsLeft() const
{
    return 0;
}

#else

bool TPing::StartEcho(quint32 target)
{
    EchoTrace &trace = m_echoTrace;
    trace = EchoTrace{};
    d->echo.reset();
    auto e = std::make_unique<Private::Echo>();
    netio::echo::Exchange &x = e->exchange;
    if (!x.open(AF_INET, IPPROTO_ICMP, trace))
        return false; // no ICMP permission: counts as no reply
    const int ttl = qBound(1, TTL, 255);
    ::setsockopt(x.descriptor(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    // Linux sets DF on these sockets by default (path MTU discovery); the
    // request carries DF only when the caller's flags ask for it.
    const int pmtu = (Flags & kFlagDontFragment) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    ::setsockopt(x.descriptor(), IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);

    const int dataSize = qBound(0, Size, kMaxData);
    QByteArray packet = QByteArray(int(sizeof(EchoHeader)), '\0') + netio::echo::data(dataSize);
    auto *bytes = reinterpret_cast<quint8 *>(packet.data());
    e->sequence = ++g_sequence;
    e->target = target;
    bytes[0] = kEchoRequest;
    bytes[1] = 0;
    bytes[4] = quint8(d->identifier >> 8);
    bytes[5] = quint8(d->identifier);
    bytes[6] = quint8(e->sequence >> 8);
    bytes[7] = quint8(e->sequence);
    // The kernel fills in the checksum of a datagram socket; a raw one sends
    // what it is given.
    const quint16 sum = internetChecksum(bytes, size_t(packet.size()));
    bytes[2] = quint8(sum >> 8);
    bytes[3] = quint8(sum);

    const sockaddr_in to = netio::sys::ipv4Address(target, 0);
    if (!x.send(packet, reinterpret_cast<const sockaddr *>(&to), sizeof to, Timeout, trace))
        return false;
    d->echo = std::move(e);
    return true;
}

bool TPing::StepEcho()
{
    if (!d->echo)
        return true;
    EchoTrace &trace = m_echoTrace;
    const Private::Echo &e = *d->echo;
    const bool raw = e.exchange.raw();
    using Seen = netio::echo::Exchange::Seen;
    const bool ended = d->echo->exchange.step(trace, [&](const quint8 *datagram, size_t size,
                                                         const sockaddr_storage &source) {
        if (raw && noteIcmpError(datagram, size, e.target, d->identifier, e.sequence, trace))
            return Seen::Other; // a router's or the host's error about our request
        const auto &from = reinterpret_cast<const sockaddr_in &>(source);
        if (source.ss_family != AF_INET || ntohl(from.sin_addr.s_addr) != e.target)
            return Seen::Other; // another host's ICMP (a raw socket sees them all)
        size_t offset = 0;
        if (raw) {
            const size_t headerLength = size_t(datagram[0] & 0x0f) * 4;
            if (size < sizeof(ip) || headerLength < sizeof(ip))
                return Seen::Other;
            offset = headerLength;
        }
        if (size < offset + sizeof(EchoHeader))
            return Seen::Other;
        const quint8 *icmp = datagram + offset;
        if (icmp[0] != kEchoReply || icmp[1] != 0)
            return Seen::Other; // our own request looped back, or an error message
        const quint16 replySequence = quint16(icmp[6] << 8 | icmp[7]);
        const quint16 replyIdentifier = quint16(icmp[4] << 8 | icmp[5]);
        // A datagram socket's identifier is the kernel's, and only replies to
        // it reach the socket: the sequence is what tells ours apart.
        if (replySequence != e.sequence || (raw && replyIdentifier != d->identifier))
            return Seen::Other;
        trace.outcome = EchoTrace::Reply;
        trace.bytesReceived = qint64(size - offset);
        return Seen::Reply;
    });
    if (ended)
        d->echo.reset();
    return ended;
}

qintptr TPing::EchoDescriptor() const
{
    return d->echo ? qintptr(d->echo->exchange.descriptor()) : -1;
}

int TPing::EchoMillisecondsLeft() const
{
    return d->echo ? d->echo->exchange.millisecondsLeft() : 0;
}

bool TPing::echo(quint32 target)
{
    if (!StartEcho(target))
        return false;
    netio::echo::waitForEnd(*this);
    d->echo.reset();
    return m_echoTrace.outcome == EchoTrace::Reply;
}

#endif
