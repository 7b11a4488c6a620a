#pragma once

// The system's socket interface, the same for the components on Linux and on
// Windows: BSD sockets there, Winsock here. Only the components include this
// header; nothing above them knows which system they run on.
//
// Error numbers handed out are errno constants on both systems (Winsock's
// WSAE* numbers are translated to their errno names, WSAECONNREFUSED to
// ECONNREFUSED, ...), so the components' traces mean the same everywhere.

#include "components/net/SystemError.h"

#include <array>
#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
// Winsock's extensions (SIO_UDP_CONNRESET) after Winsock itself.
#include <mswsock.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace netio::sys {

#ifdef Q_OS_WIN
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
// Winsock sockets never raise SIGPIPE and are made non-blocking as a whole.
inline constexpr int kSendFlags = 0;
inline constexpr int kReceiveFlags = 0;
inline constexpr int kBlockingSendFlags = 0;
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
inline constexpr int kReceiveFlags = MSG_DONTWAIT;
// A send that may wait for room, on a blocking socket.
inline constexpr int kBlockingSendFlags = MSG_NOSIGNAL;
#endif

// Winsock must be started once per process before the first socket or name
// lookup; a no-op elsewhere. True when sockets can be used.
bool startSockets();

// A socket that is not inherited by child processes; non-blocking when asked.
// kNoSocket on failure, lastError() says why.
Socket openSocket(int family, int type, int protocol, bool nonBlocking);
void closeSocket(Socket socket);
// Makes a socket opened elsewhere (an accepted one) non-blocking.
bool setNonBlocking(Socket socket);

// The error of the latest failed socket call on this thread, as an errno
// constant (see above).
int lastError();
// The same for a call on a datagram socket: a port unreachable reported for
// an earlier datagram is ECONNREFUSED on both systems (Winsock says
// WSAECONNRESET there).
int lastDatagramError();
// Sets the error lastError() reports next (errno, or WSASetLastError).
void setLastError(int error);

// The errno constant of a Winsock error number; other numbers unchanged.
int fromWsaError(int wsaError);

// One socket, one wait: poll(2) or WSAPoll. Returns the revents, 0 when the
// time ran out, -1 on error (lastError()).
int waitFor(Socket socket, short events, int timeoutMs);

// Plain-text description of a getaddrinfo() result.
QString lookupErrorText(int gaiError);

// Byte pointers as the two systems' socket calls want them.
#ifdef Q_OS_WIN
using SendBuffer = const char *;
using ReceiveBuffer = char *;
using OptionValue = const char *;
#else
using SendBuffer = const void *;
using ReceiveBuffer = void *;
using OptionValue = const void *;
#endif

// An IPv4 socket address; address and port in host byte order.
inline sockaddr_in ipv4Address(quint32 address, quint16 port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

// An IPv6 socket address; the port in host byte order.
inline sockaddr_in6 ipv6Address(const std::array<quint8, 16> &address, quint16 port)
{
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    std::memcpy(&sa.sin6_addr, address.data(), 16);
    sa.sin6_port = htons(port);
    return sa;
}

#ifndef Q_OS_WIN
// One message of a socket's error queue (IP_RECVERR). `reported`: it held
// the kernel's report, with its error number and, for an ICMP error, its
// type, code and info (the next-hop MTU of "fragmentation needed").
struct QueuedError
{
    bool reported = false;
    int error = 0;
    bool fromIcmp = false;
    int icmpType = 0;
    int icmpCode = 0;
    quint32 info = 0;
};

// Takes one message off the error queue; false when the queue is empty.
bool takeQueuedError(Socket socket, QueuedError *queued);
#endif

} // namespace netio::sys
