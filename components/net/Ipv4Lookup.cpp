#include "components/net/Ipv4Lookup.h"

#include "components/net/Ipv4Address.h"

Ipv4Lookup::Ipv4Lookup(QObject *parent) : QObject(parent) {}

bool Ipv4Lookup::start(const QString &host, Done done, QString *error)
{
    return m_lookup.start(
        [host] {
            quint32 address = 0;
            const int rc = netio::Ipv4Address::resolve(host, &address);
            return std::pair<int, quint32>(rc, address);
        },
        [done = std::move(done)](const std::pair<int, quint32> &result) {
            if (done)
                done(result.first, result.second);
        },
        error);
}
