#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

// One blocking look-up at a time on a thread of its own (getaddrinfo(3) waits
// as long as the resolver takes), its end delivered to the owner's thread
// while that thread processes events, exactly once. start() and cancel()
// make the end of an earlier look-up be ignored (never reported); destroying
// the object while a look-up runs is safe.
template <typename Result>
class BackgroundLookup : public QObject
{
public:
    using Work = std::function<Result()>;
    using Done = std::function<void(const Result &)>;

    explicit BackgroundLookup(QObject *parent = nullptr) : QObject(parent), m_channel(std::make_shared<Channel>())
    {
        m_channel->owner = this;
    }
    ~BackgroundLookup() override
    {
        std::lock_guard<std::mutex> hold(m_channel->lock);
        m_channel->owner = nullptr;
    }

    // False, with *error set, when no thread could be started.
    bool start(Work work, Done done, QString *error = nullptr)
    {
        // The end of a look-up still under way will find another number.
        const quint64 generation = ++m_generation;
        m_done = std::move(done);
        m_running = true;
        auto run = [channel = m_channel, generation, work = std::move(work)] {
            const Result result = work();
            std::lock_guard<std::mutex> hold(channel->lock);
            if (BackgroundLookup *owner = channel->owner) {
                QMetaObject::invokeMethod(
                    owner, [owner, generation, result] { owner->ended(generation, result); }, Qt::QueuedConnection);
            }
        };
        try {
            // Detached: it outlives an owner destroyed meanwhile.
            std::thread(std::move(run)).detach();
        } catch (const std::system_error &e) {
            m_running = false;
            m_done = nullptr;
            if (error)
                *error = QString::fromLocal8Bit(e.what());
            return false;
        }
        return true;
    }

    void cancel()
    {
        ++m_generation;
        m_running = false;
        m_done = nullptr;
    }
    bool running() const { return m_running; }

private:
    // Where a worker hands its result over. The owner clears `owner` under
    // the lock when it dies, so a worker never posts to a dead object; an
    // event already posted is discarded by ~QObject.
    struct Channel
    {
        std::mutex lock;
        BackgroundLookup *owner = nullptr;
    };

    void ended(quint64 generation, const Result &result)
    {
        if (generation != m_generation)
            return; // cancelled or replaced: never reported
        m_running = false;
        if (Done done = std::exchange(m_done, nullptr))
            done(result);
    }

    std::shared_ptr<Channel> m_channel;
    quint64 m_generation = 0;
    bool m_running = false;
    Done m_done;
};
