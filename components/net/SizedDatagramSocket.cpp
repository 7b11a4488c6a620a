#include "components/net/SizedDatagramSocket.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include "components/net/SystemSockets.h"

#include <cstring>

namespace sys = netio::sys;

namespace {

// The largest datagram there is (IPv4's 16-bit total length).
constexpr int kLargestDatagram = 65535;

// ICMP destination unreachable, fragmentation needed and DF set.
constexpr int kIcmpUnreachable = 3;
constexpr int kIcmpFragmentationNeeded = 4;
// ICMPv6 packet too big (RFC 4443 3.2): its code is always 0.
constexpr int kIcmp6PacketTooBig = 2;

} // namespace

SizedDatagramSocket::SizedDatagramSocket() = default;

SizedDatagramSocket::~SizedDatagramSocket()
{
    close();
}

bool SizedDatagramSocket::open(quint32 address, quint16 port, bool dontFragment, int *error)
{
    const sockaddr_in to = sys::ipv4Address(address, port);
    return openFamily(AF_INET, &to, sizeof to, dontFragment, error);
}

bool SizedDatagramSocket::open(const Nat64::Ipv6Bytes &address, quint16 port, bool dontFragment, int *error)
{
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    std::memcpy(&to.sin6_addr, address.data(), address.size());
    return openFamily(AF_INET6, &to, sizeof to, dontFragment, error);
}

bool SizedDatagramSocket::openFamily(int family, const void *to, int length, bool dontFragment, int *error)
{
    close();
    if (!sys::startSockets()) {
        *error = sys::lastError();
        return false;
    }
    const sys::Socket fd = sys::openSocket(family, SOCK_DGRAM, IPPROTO_UDP, true);
    if (fd == sys::kNoSocket) {
        *error = sys::lastError();
        return false;
    }
    m_ipv6 = family == AF_INET6;
#ifdef Q_OS_WIN
    const DWORD df = dontFragment ? 1 : 0;
    if (m_ipv6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_DONTFRAG, reinterpret_cast<const char *>(&df), sizeof df);
    else
        ::setsockopt(fd, IPPROTO_IP, IP_DONTFRAGMENT, reinterpret_cast<const char *>(&df), sizeof df);
    // A port unreachable for an earlier datagram must not end later reads.
    BOOL report = FALSE;
    DWORD ignored = 0;
    ::WSAIoctl(fd, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &ignored, nullptr, nullptr);
#else
    const int on = 1;
    if (m_ipv6) {
        const int discover = dontFragment ? IPV6_PMTUDISC_PROBE : IPV6_PMTUDISC_DONT;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &discover, sizeof discover);
        const int dontFrag = dontFragment ? 1 : 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_DONTFRAG, &dontFrag, sizeof dontFrag);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    } else {
        const int discover = dontFragment ? IP_PMTUDISC_PROBE : IP_PMTUDISC_DONT;
        ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &discover, sizeof discover);
        ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }
#endif
    // Room for a few echoes of the largest size at once.
    const int buffer = 256 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, sys::OptionValue(&buffer), sizeof buffer);
    if (::connect(fd, static_cast<const sockaddr *>(to), length) != 0) {
        *error = sys::lastError();
        sys::closeSocket(fd);
        return false;
    }
    m_fd = qintptr(fd);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    // Only waking the loop: the owner reads in its own pass.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readAll(); });
    return true;
}

void SizedDatagramSocket::close()
{
    m_notifier.reset();
    if (m_fd != -1)
        sys::closeSocket(sys::Socket(m_fd));
    m_fd = -1;
}

int SizedDatagramSocket::interfaceMtu() const
{
    if (m_fd == -1)
        return 0;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(sys::Socket(m_fd), reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return 0;
    const QHostAddress ours(reinterpret_cast<const sockaddr *>(&local));
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &candidate : interfaces)
        for (const QNetworkAddressEntry &entry : candidate.addressEntries())
            if (entry.ip() == ours)
                return candidate.maximumTransmissionUnit();
    return 0;
}

SizedDatagramSocket::Send SizedDatagramSocket::send(const QByteArray &datagram, int *error)
{
    *error = 0;
    if (m_fd == -1)
        return Send::Failed;
    // Errors of earlier datagrams first, so this send's own error is its own.
    readAll();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto sent = ::send(sys::Socket(m_fd), sys::SendBuffer(datagram.constData()), int(datagram.size()),
                                 sys::kSendFlags);
        if (sent == datagram.size())
            return Send::Sent;
        *error = sys::lastDatagramError();
        // A pending report of an earlier datagram (a port unreachable) fails
        // the first try on Linux; the send itself is then tried once more.
        if (*error != ECONNREFUSED || attempt > 0)
            break;
    }
    if (*error == EMSGSIZE) {
#ifdef Q_OS_WIN
        if (m_ipv6)
            m_notes.append({kIcmp6PacketTooBig, 0, 0, EMSGSIZE, true});
        else
            m_notes.append({kIcmpUnreachable, kIcmpFragmentationNeeded, 0, EMSGSIZE, true});
        return Send::PathTooBig;
#else
        return Send::TooBigHere;
#endif
    }
    if (*error == EPERM || *error == EACCES || *error == ENETUNREACH || *error == EHOSTUNREACH
        || *error == ECONNREFUSED)
        return Send::Refused;
    return Send::Failed;
}

void SizedDatagramSocket::readAll()
{
    if (m_fd == -1)
        return;
    const sys::Socket fd = sys::Socket(m_fd);
#ifndef Q_OS_WIN
    sys::QueuedError queued;
    for (int taken = 0; taken < 64 && sys::takeQueuedError(fd, &queued); ++taken) {
        if (!queued.reported)
            continue;
        Note note;
        note.error = queued.error;
        if (queued.fromIcmp) {
            note.icmpType = queued.icmpType;
            note.icmpCode = queued.icmpCode;
            note.pathTooBig = m_ipv6
                                  ? queued.icmpType == kIcmp6PacketTooBig
                                  : queued.icmpType == kIcmpUnreachable && queued.icmpCode == kIcmpFragmentationNeeded;
            if (note.pathTooBig)
                note.mtu = int(queued.info);
        }
        m_notes.append(note);
    }
#endif
    QByteArray buffer(kLargestDatagram, Qt::Uninitialized);
    for (int taken = 0; taken < 64; ++taken) {
        const auto n = ::recv(fd, sys::ReceiveBuffer(buffer.data()), int(buffer.size()), sys::kReceiveFlags);
        if (n >= 0) {
            m_arrivals.append(buffer.first(n));
            continue;
        }
        const int error = sys::lastDatagramError();
        // A pending error (Linux reports the queued one once more here) does
        // not end the reading; only an empty socket does.
        if (error == ECONNREFUSED || error == EMSGSIZE || error == EHOSTUNREACH || error == ENETUNREACH)
            continue;
        break;
    }
}

QList<QByteArray> SizedDatagramSocket::takeArrivals()
{
    readAll();
    return std::exchange(m_arrivals, {});
}

QList<SizedDatagramSocket::Note> SizedDatagramSocket::takeNotes()
{
    readAll();
    return std::exchange(m_notes, {});
}
