#include "tests/support/VcsockPeer.h"

#include <QElapsedTimer>

#include "components/net/SystemSockets.h"

namespace VcsockPeer {

namespace sys = netio::sys;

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
    if (!fd.valid() || ::bind(sys::Socket(fd.get()), reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0)
        return Fd();
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(sys::Socket(fd.get()), reinterpret_cast<sockaddr *>(&local), &len);
    *port = ntohs(local.sin_port);
    return fd;
}

namespace {

Fd bound(int type, quint32 address, quint16 *port)
{
    return bindTo(Fd(qintptr(sys::openSocket(AF_INET, type, 0, false))), address, port);
}

bool readable(qintptr fd, int timeoutMs)
{
    int rc;
    do
        rc = sys::waitFor(sys::Socket(fd), POLLIN, timeoutMs);
    while (rc < 0 && sys::lastError() == EINTR);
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

void Fd::reset(qintptr fd)
{
    if (valid())
        sys::closeSocket(sys::Socket(m_fd));
    m_fd = fd;
}

Fd tcpListener(quint16 *port)
{
    Fd fd = bound(SOCK_STREAM, 0x7f000001, port);
    if (fd.valid() && ::listen(sys::Socket(fd.get()), 8) != 0)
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
    return Fd(qintptr(::accept(sys::Socket(listener.get()), nullptr, nullptr)));
}

bool sendAll(const Fd &fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(sys::Socket(fd.get()), sys::SendBuffer(bytes.constData() + done),
                                 int(bytes.size() - done), sys::kBlockingSendFlags);
        if (n < 0 && sys::lastError() == EINTR)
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
    return ::sendto(sys::Socket(fd.get()), sys::SendBuffer(bytes.constData()), int(bytes.size()), 0,
                    reinterpret_cast<const sockaddr *>(&to), sizeof to)
           == bytes.size();
}

QByteArray receiveWithin(const Fd &fd, int timeoutMs, quint16 *fromPort)
{
    if (!readable(fd.get(), timeoutMs))
        return QByteArray();
    QByteArray buffer(70000, '\0');
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(sys::Socket(fd.get()), sys::ReceiveBuffer(buffer.data()), int(buffer.size()),
                                 sys::kReceiveFlags, reinterpret_cast<sockaddr *>(&from), &len);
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
