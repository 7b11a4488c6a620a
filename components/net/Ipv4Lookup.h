#pragma once

#include "components/net/BackgroundLookup.h"

#include <QObject>
#include <QString>
#include <functional>
#include <utility>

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

    // False, with *error set, when no thread could be started.
    bool start(const QString &host, Done done, QString *error = nullptr);
    void cancel() { m_lookup.cancel(); }
    bool running() const { return m_lookup.running(); }

private:
    BackgroundLookup<std::pair<int, quint32>> m_lookup{this}; // a child, so moveToThread() takes it along
};
