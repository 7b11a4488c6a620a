#pragma once

#include "codec/Nat64Prefix.h"
#include "components/net/BackgroundLookup.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

// What the system resolver gave for a name when asked for any family (A and
// AAAA), as a VPN client asks: each address once, in the resolver's order
// (RFC 6724's preference, /etc/gai.conf), IPv4 in host byte order, IPv6 in
// network byte order.
struct DualStackAnswer
{
    // 0 when the name resolved (to at least one address), else the EAI_*
    // code of getaddrinfo(3): Ipv4Address::wsaErrorOf() gives its Windows
    // Sockets number.
    int gaiError = 0;
    QList<quint32> ipv4;
    QList<Nat64::Ipv6Bytes> ipv6;
    // The family of the resolver's first address (AF_INET, AF_INET6; 0 for
    // none): the one a client that takes the first address tries first.
    int firstFamily = 0;
    // The same asked without the system's headers: IPv6 came first.
    bool ipv6First() const;
};

namespace netio::DualStack {

// Blocking: getaddrinfo(3) with AF_UNSPEC and without AI_ADDRCONFIG, so an
// AAAA record is reported even where this computer has no IPv6 address
// (whether a family can be used is RouteCheck's question). Literal IPv4 and
// IPv6 addresses come back as themselves.
DualStackAnswer resolve(const QString &host);

} // namespace netio::DualStack

// One lookup of both families at a time, off this thread, with the promises
// of Ipv4Lookup: the end is delivered to the owner's thread while it
// processes events, exactly once; start() and cancel() make the end of an
// earlier lookup be ignored; destroying the object while a lookup runs is
// safe. The lookup is bounded by the resolver's own time-out
// (Ipv4Address::resolverTimeoutMs() per query).
class DualStackLookup : public QObject
{
public:
    using Done = std::function<void(const DualStackAnswer &answer)>;

    explicit DualStackLookup(QObject *parent = nullptr) : QObject(parent) {}

    // False, with *error set, when no thread could be started.
    bool start(const QString &host, Done done, QString *error = nullptr);
    void cancel() { m_lookup.cancel(); }
    bool running() const { return m_lookup.running(); }

private:
    BackgroundLookup<DualStackAnswer> m_lookup{this}; // a child, so moveToThread() takes it along
};
