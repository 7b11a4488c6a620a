#include "components/net/ResolverQuestion.h"

#include <QFile>
#include <QRandomGenerator>

#include "codec/DnsQuestion.h"
#include "codec/ResolvConf.h"
#include "components/MonotonicClock.h"
#include "components/net/Ipv4Address.h"

namespace {

constexpr int kMaxAnswerBytes = 4096;

} // namespace

ResolverQuestion::~ResolverQuestion()
{
    close();
}

QString ResolverQuestion::systemNameServer()
{
#ifdef Q_OS_WIN
    return {};
#else
    QFile file(QStringLiteral("/etc/resolv.conf"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QString &server : ResolvConf::parse(file.read(ResolvConf::kMaxBytes)).nameServers) {
        if (netio::Ipv4Address::parseDotted(server))
            return server;
    }
    return {};
#endif
}

void ResolverQuestion::close()
{
    if (m_socket != netio::sys::kNoSocket)
        netio::sys::closeSocket(m_socket);
    m_socket = netio::sys::kNoSocket;
}

void ResolverQuestion::start(const QString &server, const QString &name, int waitMs, quint16 port)
{
    close();
    m_server = server;
    m_rcode = -1;
    m_error.clear();
    m_ending = Ending::NotAsked;
    m_id = quint16(QRandomGenerator::global()->generate());
    const QByteArray query = DnsQuestion::query(m_id, name);
    const std::optional<quint32> address = netio::Ipv4Address::parseDotted(server);
    if (query.isEmpty() || !address) {
        m_error = query.isEmpty() ? QStringLiteral("the name cannot be asked for") : QStringLiteral("no name server");
        return;
    }
    if (!netio::sys::startSockets()) {
        m_error = QStringLiteral("sockets cannot be used");
        return;
    }
    m_socket = netio::sys::openSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, true);
    if (m_socket == netio::sys::kNoSocket) {
        m_error = QStringLiteral("no socket: error %1").arg(netio::sys::lastError());
        return;
    }
    // Connected, so a port unreachable for the question comes back as an
    // error on this socket.
    const sockaddr_in to = netio::sys::ipv4Address(*address, port);
    if (::connect(m_socket, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0
        || ::send(m_socket, netio::sys::SendBuffer(query.constData()), int(query.size()), netio::sys::kSendFlags)
               != query.size()) {
        m_error = QStringLiteral("the question was not sent: error %1").arg(netio::sys::lastDatagramError());
        close();
        return;
    }
    m_deadlineNs = MonotonicClock::nowNs() + qint64(waitMs) * 1000000;
    m_ending = Ending::Pending;
}

ResolverQuestion::Ending ResolverQuestion::step()
{
    if (m_ending != Ending::Pending)
        return m_ending;
    char buffer[kMaxAnswerBytes];
    // Every datagram waiting is looked at: one that is not the answer to our
    // question (another id) is passed over.
    for (;;) {
        const auto got = ::recv(m_socket, netio::sys::ReceiveBuffer(buffer), int(sizeof buffer),
                                netio::sys::kReceiveFlags);
        if (got < 0) {
            if (netio::sys::lastDatagramError() == ECONNREFUSED)
                m_ending = Ending::Unreachable;
            break;
        }
        if (const auto answer = DnsQuestion::answer(QByteArrayView(buffer, got), m_id)) {
            m_rcode = answer->rcode;
            m_ending = Ending::Answered;
            break;
        }
    }
    if (m_ending == Ending::Pending && MonotonicClock::nowNs() >= m_deadlineNs)
        m_ending = Ending::Silent;
    if (m_ending != Ending::Pending)
        close();
    return m_ending;
}
