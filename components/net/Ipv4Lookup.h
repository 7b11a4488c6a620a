#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// One IPv4 name lookup at a time, off this thread: getaddrinfo(3) blocks for
// as long as the resolver takes (retries to a silent server run into tens of
// seconds), so it runs on a thread of its own and its end is delivered to the
// owner's thread while that thread processes events, exactly once.
// start() and cancel() make the end of an earlier lookup be ignored (never
// reported); destroying the object while a lookup runs is safe.
// Error numbers are the EAI_* codes of Ipv4Address::resolve().
class Ipv4Lookup : public QObject
{
public:
    using Done = std::function<void(int gaiError, quint32 address)>;

    explicit Ipv4Lookup(QObject *parent = nullptr);
    ~Ipv4Lookup() override;

    // False, with *error set, when no thread could be started.
    bool start(const QString &host, Done done, QString *error = nullptr);
    void cancel();
    bool running() const { return m_running; }

private:
    struct Channel;
    void ended(quint64 generation, int gaiError, quint32 address);

    std::shared_ptr<Channel> m_channel;
    quint64 m_generation = 0;
    bool m_running = false;
    Done m_done;
};
