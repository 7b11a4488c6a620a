#include "components/net/DualStackLookup.h"

#include "components/net/SystemSockets.h"

#include <QMetaObject>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace vcsk::DualStack {

DualStackAnswer resolve(const QString &host)
{
    DualStackAnswer answer;
    const QByteArray name = host.toUtf8();
    // An embedded NUL would silently look up a shorter name.
    if (name.isEmpty() || name.contains('\0')) {
        answer.gaiError = EAI_NONAME;
        return answer;
    }
    if (!vcsk::sys::startSockets()) {
        answer.gaiError = EAI_FAIL;
        return answer;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM; // one entry per address
    addrinfo *list = nullptr;
    answer.gaiError = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
    if (answer.gaiError != 0)
        return answer;
    for (const addrinfo *ai = list; ai; ai = ai->ai_next) {
        if (!ai->ai_addr)
            continue;
        if (ai->ai_family == AF_INET) {
            const quint32 address = ntohl(reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr);
            if (!answer.ipv4.contains(address))
                answer.ipv4.append(address);
        } else if (ai->ai_family == AF_INET6) {
            Nat64::Ipv6Bytes address{};
            std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr, 16);
            if (!answer.ipv6.contains(address))
                answer.ipv6.append(address);
        } else {
            continue;
        }
        if (answer.firstFamily == 0)
            answer.firstFamily = ai->ai_family;
    }
    ::freeaddrinfo(list);
    if (answer.firstFamily == 0)
        answer.gaiError = EAI_NODATA;
    return answer;
}

} // namespace vcsk::DualStack

// Where a lookup's worker hands its answer over; the owner clears `owner`
// under the lock when it dies (as in Ipv4Lookup).
struct DualStackLookup::Channel
{
    std::mutex lock;
    DualStackLookup *owner = nullptr;
};

DualStackLookup::DualStackLookup(QObject *parent) : QObject(parent), m_channel(std::make_shared<Channel>())
{
    m_channel->owner = this;
}

DualStackLookup::~DualStackLookup()
{
    std::lock_guard<std::mutex> hold(m_channel->lock);
    m_channel->owner = nullptr;
}

bool DualStackLookup::start(const QString &host, Done done, QString *error)
{
    const quint64 generation = ++m_generation;
    m_done = std::move(done);
    m_running = true;
    auto work = [channel = m_channel, generation, host] {
        const DualStackAnswer answer = vcsk::DualStack::resolve(host);
        std::lock_guard<std::mutex> hold(channel->lock);
        if (DualStackLookup *owner = channel->owner) {
            QMetaObject::invokeMethod(
                owner, [owner, generation, answer] { owner->ended(generation, answer); }, Qt::QueuedConnection);
        }
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error &e) {
        m_running = false;
        m_done = nullptr;
        if (error)
            *error = QString::fromLocal8Bit(e.what());
        return false;
    }
    return true;
}

void DualStackLookup::cancel()
{
    ++m_generation;
    m_running = false;
    m_done = nullptr;
}

void DualStackLookup::ended(quint64 generation, const DualStackAnswer &answer)
{
    if (generation != m_generation)
        return; // cancelled or replaced: never reported
    m_running = false;
    if (Done done = std::exchange(m_done, nullptr))
        done(answer);
}
