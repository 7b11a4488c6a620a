#include "components/net/Ipv4Lookup.h"

#include "components/net/Ipv4Address.h"

#include <QMetaObject>
#include <mutex>
#include <system_error>
#include <thread>

// Where a lookup's worker hands its result over. The owner clears `owner`
// under the lock when it dies, so a worker never posts to a dead object; an
// event already posted is discarded by ~QObject.
struct Ipv4Lookup::Channel
{
    std::mutex lock;
    Ipv4Lookup *owner = nullptr;
};

Ipv4Lookup::Ipv4Lookup(QObject *parent) : QObject(parent), m_channel(std::make_shared<Channel>())
{
    m_channel->owner = this;
}

Ipv4Lookup::~Ipv4Lookup()
{
    std::lock_guard<std::mutex> hold(m_channel->lock);
    m_channel->owner = nullptr;
}

bool Ipv4Lookup::start(const QString &host, Done done, QString *error)
{
    // The end of a lookup still under way will find another number.
    const quint64 generation = ++m_generation;
    m_done = std::move(done);
    m_running = true;
    auto channel = m_channel;
    auto work = [channel, generation, host] {
        quint32 address = 0;
        const int rc = vcsk::Ipv4Address::resolve(host, &address);
        std::lock_guard<std::mutex> hold(channel->lock);
        Ipv4Lookup *owner = channel->owner;
        if (!owner)
            return;
        QMetaObject::invokeMethod(
            owner, [owner, generation, rc, address] { owner->ended(generation, rc, address); }, Qt::QueuedConnection);
    };
    try {
        // Detached: it outlives an owner destroyed meanwhile.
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

void Ipv4Lookup::cancel()
{
    ++m_generation;
    m_running = false;
    m_done = nullptr;
}

void Ipv4Lookup::ended(quint64 generation, int gaiError, quint32 address)
{
    if (generation != m_generation)
        return; // cancelled or replaced: never reported
    m_running = false;
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(gaiError, address);
}
