#include "components/net/TIdIPAddrMon.h"

#include "components/net/Ipv4Address.h"
#include "components/net/SystemSockets.h"

#include <cstring>

#ifdef Q_OS_WIN
#include <iphlpapi.h>
#include <vector>
#else
#include <ifaddrs.h>
#include <net/if.h>
#endif

namespace {

// An IPv6 address a peer beyond the link can answer: not unspecified,
// loopback, link-local (fe80::/10), multicast (ff00::/8) or IPv4-mapped.
bool reachesPastTheLink(const in6_addr &address)
{
    const auto *b = reinterpret_cast<const quint8 *>(&address);
    static constexpr quint8 kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr quint8 kUnspecified[16] = {};
    static constexpr quint8 kMappedHead[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, kLoopback, 16) == 0 || std::memcmp(b, kUnspecified, 16) == 0
        || std::memcmp(b, kMappedHead, 12) == 0)
        return false;
    const bool linkLocal = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
    return !linkLocal && b[0] != 0xff;
}

QString ipv6Text(const in6_addr &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET6, &address, text, sizeof text) ? QString::fromLatin1(text) : QString();
}

#ifdef Q_OS_WIN

QStringList readAddresses(ULONG family)
{
    // The adapters in the system's order; the list's size is asked for first
    // and may grow between the two calls, so a few tries.
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(family, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()),
                                    &size);
    }
    if (rc != NO_ERROR)
        return {};

    QStringList addresses;
    for (const auto *adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(buffer.data()); adapter;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        for (const auto *unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr *address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != family)
                continue;
            if (family == AF_INET) {
                const auto *in = reinterpret_cast<const sockaddr_in *>(address);
                addresses.append(netio::Ipv4Address::format(ntohl(in->sin_addr.s_addr)));
            } else if (const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
                       reachesPastTheLink(in6->sin6_addr)) {
                addresses.append(ipv6Text(in6->sin6_addr));
            }
        }
    }
    return addresses;
}

QStringList readIPv4Addresses()
{
    return readAddresses(AF_INET);
}

QStringList readIPv6Addresses()
{
    return readAddresses(AF_INET6);
}

#else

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

QStringList readIPv6Addresses()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};

    QStringList addresses;
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6 || (entry->ifa_flags & IFF_UP) == 0)
            continue;
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr);
        if (reachesPastTheLink(in6->sin6_addr))
            addresses.append(ipv6Text(in6->sin6_addr));
    }
    freeifaddrs(list);
    return addresses;
}

#endif

} // namespace

void TIdIPAddrMon::setActive(bool active)
{
    if (active && !m_active)
        ForceCheck();
    m_active = active;
}

void TIdIPAddrMon::ForceCheck()
{
    m_addresses = readIPv4Addresses();
    m_ipv6Addresses = readIPv6Addresses();
}
