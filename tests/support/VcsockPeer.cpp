#include "VcsockPeer.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VcsockPeer {

namespace {

sockaddr_in addressOf(quint32 address, quint16 port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

} // namespace

Fd bindTo(Fd fd, quint32 address, quint16 *port)
{
    const sockaddr_in sa = addressOf(address, 0);
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0)
        return Fd();
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&local), &len);
    *port = ntohs(local.sin_port);
    return fd;
}

namespace {

Fd bound(int type, quint32 address, quint16 *port)
{
    return bindTo(Fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0)), address, port);
}

bool readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    int rc;
    do
        rc = ::poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
}

} // namespace

Fd::~Fd()
{
    reset();
}

Fd &Fd::operator=(Fd &&other) noexcept
{
    if (this != &other) {
        reset(other.m_fd);
        other.m_fd = -1;
    }
    return *this;
}

void Fd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

Fd tcpListener(quint16 *port)
{
    Fd fd = bound(SOCK_STREAM, 0x7f000001, port);
    if (fd.valid() && ::listen(fd.get(), 8) != 0)
        return Fd();
    return fd;
}

Fd udpSocket(quint16 *port, quint32 address)
{
    return bound(SOCK_DGRAM, address, port);
}

Fd closedTcpPort(quint16 *port)
{
    return bound(SOCK_STREAM, 0x7f000001, port);
}

Fd acceptWithin(const Fd &listener, int timeoutMs)
{
    if (!readable(listener.get(), timeoutMs))
        return Fd();
    return Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

bool sendAll(const Fd &fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd.get(), bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool sendTo(const Fd &fd, quint16 port, const QByteArray &bytes, quint32 address)
{
    const sockaddr_in to = addressOf(address, port);
    return ::sendto(fd.get(), bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<const sockaddr *>(&to),
                    sizeof to)
           == bytes.size();
}

QByteArray receiveWithin(const Fd &fd, int timeoutMs, quint16 *fromPort)
{
    if (!readable(fd.get(), timeoutMs))
        return QByteArray();
    QByteArray buffer(70000, '\0');
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd.get(), buffer.data(), size_t(buffer.size()), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr *>(&from), &len);
    if (n <= 0)
        return QByteArray();
    if (fromPort)
        *fromPort = ntohs(from.sin_port);
    buffer.resize(n);
    return buffer;
}

QByteArray receiveExactly(const Fd &fd, qsizetype size, int timeoutMs)
{
    QByteArray result;
    QElapsedTimer clock;
    clock.start();
    while (result.size() < size) {
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0)
            break;
        const QByteArray piece = receiveWithin(fd, left);
        if (piece.isEmpty())
            break;
        result += piece;
    }
    return result;
}

} // namespace VcsockPeer
