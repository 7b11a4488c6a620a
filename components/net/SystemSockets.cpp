/*
 * Puts one set of socket calls over Winsock and over Linux's BSD sockets, with one half compiled
 * per system. On Windows, failures stay in Winsock's own per-thread error slot until lastError()
 * translates them through a table, and setLastError() takes the reverse path. openSocket() starts
 * Winsock itself, while other entry points such as name lookups rely on startSockets() having been
 * called. The Linux half mostly hands errno through and adds a reader for the socket error queue.
 * Read lastError() straight after a failed call, since a later call, even closeSocket(), may
 * overwrite it.
 */
#include "components/net/SystemSockets.h"

#include <cstring>

#ifdef Q_OS_WIN
#include <mutex>
#else
#include <fcntl.h>
#include <linux/errqueue.h>
#endif

namespace netio::sys {

#ifdef Q_OS_WIN

namespace {

// One row ties a Winsock number to its errno constant and name; wsa is 0 where Winsock has no
// counterpart.
struct ErrorPair
{
    int wsa;
    int posix;
    const char *name;
};

// Winsock's numbers and the errno constants the components speak in.
constexpr ErrorPair kErrors[] = {
    {WSAEINTR, EINTR, "EINTR"},
    {WSAEBADF, EBADF, "EBADF"},
    {WSAEACCES, EACCES, "EACCES"},
    {WSAEFAULT, EFAULT, "EFAULT"},
    {WSAEINVAL, EINVAL, "EINVAL"},
    {WSAEMFILE, EMFILE, "EMFILE"},
    {WSAEWOULDBLOCK, EWOULDBLOCK, "EWOULDBLOCK"},
    {WSAEINPROGRESS, EINPROGRESS, "EINPROGRESS"},
    {WSAEALREADY, EALREADY, "EALREADY"},
    {WSAENOTSOCK, ENOTSOCK, "ENOTSOCK"},
    {WSAEDESTADDRREQ, EDESTADDRREQ, "EDESTADDRREQ"},
    {WSAEMSGSIZE, EMSGSIZE, "EMSGSIZE"},
    {WSAEPROTOTYPE, EPROTOTYPE, "EPROTOTYPE"},
    {WSAENOPROTOOPT, ENOPROTOOPT, "ENOPROTOOPT"},
    {WSAEPROTONOSUPPORT, EPROTONOSUPPORT, "EPROTONOSUPPORT"},
    {WSAEOPNOTSUPP, EOPNOTSUPP, "EOPNOTSUPP"},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT, "EAFNOSUPPORT"},
    {WSAEADDRINUSE, EADDRINUSE, "EADDRINUSE"},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL, "EADDRNOTAVAIL"},
    {WSAENETDOWN, ENETDOWN, "ENETDOWN"},
    {WSAENETUNREACH, ENETUNREACH, "ENETUNREACH"},
    {WSAENETRESET, ENETRESET, "ENETRESET"},
    {WSAECONNABORTED, ECONNABORTED, "ECONNABORTED"},
    {WSAECONNRESET, ECONNRESET, "ECONNRESET"},
    {WSAENOBUFS, ENOBUFS, "ENOBUFS"},
    {WSAEISCONN, EISCONN, "EISCONN"},
    {WSAENOTCONN, ENOTCONN, "ENOTCONN"},
    {WSAETIMEDOUT, ETIMEDOUT, "ETIMEDOUT"},
    {WSAECONNREFUSED, ECONNREFUSED, "ECONNREFUSED"},
    {WSAEHOSTDOWN, EHOSTDOWN, "EHOSTDOWN"},
    {WSAEHOSTUNREACH, EHOSTUNREACH, "EHOSTUNREACH"},
};

// errno constants without a Winsock twin that the components still name.
constexpr ErrorPair kPlainErrors[] = {
    {0, EPERM, "EPERM"},
    {0, EAGAIN, "EAGAIN"},
    {0, ENOMEM, "ENOMEM"},
};

// Null for an unlisted number, 0 included, so callers must check before reading the row.
const ErrorPair *byPosix(int error)
{
    for (const ErrorPair &pair : kErrors)
        if (pair.posix == error)
            return &pair;
    for (const ErrorPair &pair : kPlainErrors)
        if (pair.posix == error)
            return &pair;
    return nullptr;
}

bool g_started = false;
// Guards g_started: call_once makes concurrent first callers wait and see the finished result, so
// the plain bool needs no lock.
std::once_flag g_startOnce;

} // namespace

// A failed WSAStartup is remembered too: later calls return false without trying again.
bool startSockets()
{
    std::call_once(g_startOnce, [] {
        WSADATA data{};
        g_started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return g_started;
}

// Searches kErrors alone. The rows of kPlainErrors carry wsa 0, so including them would turn "no
// error" (0) into EPERM. For example, 10061 becomes ECONNREFUSED, while 10093 (WSANOTINITIALISED)
// has no row and comes back as 10093.
int fromWsaError(int wsaError)
{
    for (const ErrorPair &pair : kErrors)
        if (pair.wsa == wsaError)
            return pair.posix;
    return wsaError;
}

int lastError()
{
    return fromWsaError(::WSAGetLastError());
}

int lastDatagramError()
{
    // Already translated, so the comparison below is between errno constants, not WSAE* numbers.
    const int error = lastError();
    return error == ECONNRESET ? ECONNREFUSED : error;
}

// Stores the Winsock twin so that lastError() translates it back to the same constant. A constant
// without a twin, such as ENOMEM, is stored as it is and passes through fromWsaError() unchanged.
void setLastError(int error)
{
    const ErrorPair *pair = byPosix(error);
    ::WSASetLastError(pair && pair->wsa ? pair->wsa : error);
    errno = error;
}

Socket openSocket(int family, int type, int protocol, bool nonBlocking)
{
    if (!startSockets()) {
        ::WSASetLastError(WSANOTINITIALISED);
        return kNoSocket;
    }
    // WSA_FLAG_NO_HANDLE_INHERIT: no child process keeps the socket open.
    const Socket s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == kNoSocket)
        return kNoSocket;
    if (nonBlocking && !setNonBlocking(s)) {
        // Saved because closesocket() may replace the error that tells the caller why this failed.
        const int error = ::WSAGetLastError();
        ::closesocket(s);
        ::WSASetLastError(error);
        return kNoSocket;
    }
    return s;
}

void closeSocket(Socket socket)
{
    if (socket != kNoSocket)
        ::closesocket(socket);
}

bool setNonBlocking(Socket socket)
{
    u_long on = 1;
    return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

int waitFor(Socket socket, short events, int timeoutMs)
{
    WSAPOLLFD p{};
    p.fd = socket;
    p.events = events;
    const int ready = ::WSAPoll(&p, 1, timeoutMs);
    if (ready <= 0)
        return ready;
    // May hold POLLERR, POLLHUP or POLLNVAL although they were not asked for, so a positive result
    // does not by itself mean the requested event came.
    return p.revents;
}

QString errorText(int error)
{
    const ErrorPair *pair = byPosix(error);
    // Without a Winsock number there is no system message to look up, so the C runtime's text is
    // used.
    if (!pair || pair->wsa == 0)
        return QString::fromLocal8Bit(std::strerror(error));
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call allocates the text and writes its address here,
    // hence the cast. The buffer must go back through LocalFree(), which accepts the null left by
    // a failed call.
    wchar_t *text = nullptr;
    const DWORD size = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(pair->wsa), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // System messages end in a line break, which trimmed() removes.
    QString message = size && text ? QString::fromWCharArray(text, int(size)).trimmed() : QString();
    ::LocalFree(text);
    return message.isEmpty() ? QStringLiteral("Windows Sockets error %1").arg(pair->wsa) : message;
}

QString errorName(int error)
{
    const ErrorPair *pair = byPosix(error);
    return pair ? QString::fromLatin1(pair->name) : QStringLiteral("errno %1").arg(error);
}

// Takes getaddrinfo()'s own result codes, not the errno constants errorText() expects.
QString lookupErrorText(int gaiError)
{
    return QString::fromWCharArray(::gai_strerrorW(gaiError));
}

#else

bool startSockets()
{
    return true;
}

int fromWsaError(int wsaError)
{
    return wsaError;
}

int lastError()
{
    return errno;
}

// No mapping needed: Linux itself reports a port unreachable as ECONNREFUSED.
int lastDatagramError()
{
    return errno;
}

void setLastError(int error)
{
    errno = error;
}

Socket openSocket(int family, int type, int protocol, bool nonBlocking)
{
    // Both flags are set as the socket is created, so a child started by another thread cannot
    // inherit it in between, as it could with a later fcntl().
    return ::socket(family, type | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), protocol);
}

void closeSocket(Socket socket)
{
    if (socket >= 0)
        ::close(socket);
}

bool setNonBlocking(Socket socket)
{
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
    const int flags = ::fcntl(socket, F_GETFL);
    return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

int waitFor(Socket socket, short events, int timeoutMs)
{
    pollfd p{socket, events, 0};
    // A signal can end the wait early with -1 and EINTR; the call is not repeated here.
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready <= 0)
        return ready;
    return p.revents;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString errorName(int error)
{
    // Null for a number the C library does not know.
    const char *name = ::strerrorname_np(error);
    return name ? QString::fromLatin1(name) : QStringLiteral("errno %1").arg(error);
}

QString lookupErrorText(int gaiError)
{
    return QString::fromLocal8Bit(::gai_strerror(gaiError));
}

#endif

#ifndef Q_OS_WIN
// Never blocks. On false *queued keeps its old contents; on true check `reported` first, because a
// message without a matching control header leaves the defaults.
bool takeQueuedError(Socket socket, QueuedError *queued)
{
    // Receives the payload of the datagram that caused the error; it is not passed on, and a
    // longer one is simply cut.
    char data[512];
    // Aligned because the CMSG macros read cmsghdr structures directly out of this buffer.
    alignas(cmsghdr) char control[512];
    iovec iov{data, sizeof data};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
        return false;
    *queued = QueuedError{};
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        // IPv4 sockets report with IP_RECVERR, IPv6 ones with IPV6_RECVERR.
        const bool ipv4 = header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_RECVERR;
        const bool ipv6 = header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_RECVERR;
        if (!ipv4 && !ipv6)
            continue;
        sock_extended_err report{};
        // Copied out rather than cast, so the report needs no particular alignment in the control
        // data.
        std::memcpy(&report, CMSG_DATA(header), sizeof report);
        queued->reported = true;
        queued->error = int(report.ee_errno);
        // False for errors raised by the local kernel, whose type and code then describe no ICMP
        // message. A router's "fragmentation needed" for a 1400-byte link gives true, type 3, code
        // 4 and info 1400.
        queued->fromIcmp = report.ee_origin == SO_EE_ORIGIN_ICMP || report.ee_origin == SO_EE_ORIGIN_ICMP6;
        queued->icmpType = report.ee_type;
        queued->icmpCode = report.ee_code;
        queued->info = report.ee_info;
        break;
    }
    return true;
}
#endif

} // namespace netio::sys
