#include "tests/support/VcntpSntpPeer.h"

#include <QtEndian>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int bindUdp(const QString &address, quint16 port, QString *error)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr) != 1) {
        *error = QStringLiteral("bad address ") + address;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        *error =
            QStringLiteral("bind %1:%2: %3").arg(address).arg(port).arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

VcntpSntpPeer::VcntpSntpPeer(const QString &address, quint16 port, Script script) : m_script(std::move(script))
{
    const int fd = bindUdp(address, port, &m_error);
    if (fd >= 0) {
        m_sockets.append(fd);
        m_ok = true;
    }
}

VcntpSntpPeer::~VcntpSntpPeer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : m_sockets)
        ::close(fd);
}

int VcntpSntpPeer::addSender(const QString &address, quint16 port)
{
    const int fd = bindUdp(address, port, &m_error);
    if (fd < 0) {
        m_ok = false;
        return -1;
    }
    m_sockets.append(fd);
    return int(m_sockets.size()) - 1;
}

bool VcntpSntpPeer::start()
{
    if (!m_ok)
        return false;
    m_thread = std::thread([this] { serve(); });
    return true;
}

QList<QByteArray> VcntpSntpPeer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void VcntpSntpPeer::serve()
{
    // Wakes every 50 ms to notice the stop flag; the owner joins it.
    while (!m_stop) {
        pollfd pfd{m_sockets.first(), POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0)
            continue;
        char buffer[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_sockets.first(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from),
                                     &fromLength);
        if (n < 0)
            continue;
        const QByteArray request(buffer, int(n));
        {
            std::lock_guard lock(m_mutex);
            m_requests.append(request);
        }
        for (const Reply &reply : m_script(request)) {
            if (reply.sender < 0 || reply.sender >= m_sockets.size())
                continue;
            ::sendto(m_sockets.at(reply.sender), reply.bytes.constData(), size_t(reply.bytes.size()), 0,
                     reinterpret_cast<const sockaddr *>(&from), fromLength);
        }
    }
}

QByteArray vcntpGoodAnswer(const QByteArray &request, quint64 transmit)
{
    QByteArray answer(48, '\0');
    answer[0] = char(0x1C); // LI 0, VN 3, mode 4
    answer[1] = char(2);
    answer[2] = char(6);
    answer[3] = char(0xEC);
    if (request.size() >= 48)
        std::memcpy(answer.data() + 24, request.constData() + 40, 8);
    qToBigEndian<quint64>(transmit - (quint64(1) << 32), answer.data() + 16); // reference: 1 s earlier
    qToBigEndian<quint64>(transmit, answer.data() + 32);
    qToBigEndian<quint64>(transmit, answer.data() + 40);
    return answer;
}
