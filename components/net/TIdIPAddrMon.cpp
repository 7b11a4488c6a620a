#include "TIdIPAddrMon.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

QStringList readIPv4Addresses()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};

    QStringList addresses;
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const auto *in = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr)
            addresses.append(QString::fromLatin1(text));
    }
    freeifaddrs(list);
    return addresses;
}

} // namespace

void TIdIPAddrMon::setActive(bool active)
{
    if (active && !m_active)
        m_addresses = readIPv4Addresses();
    m_active = active;
}

void TIdIPAddrMon::ForceCheck()
{
    m_addresses = readIPv4Addresses();
}
