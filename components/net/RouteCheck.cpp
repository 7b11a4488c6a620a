#include "components/net/RouteCheck.h"

#include "components/net/SystemSockets.h"

#include <cstring>

namespace netio::RouteCheck {

namespace {

// connect() of a UDP socket: the routing decision and nothing on the wire.
Route routeFor(int family, const sockaddr *target, socklen_t size)
{
    Route route;
    if (!netio::sys::startSockets()) {
        route.error = netio::sys::lastError();
        return route;
    }
    const netio::sys::Socket s = netio::sys::openSocket(family, SOCK_DGRAM, IPPROTO_UDP, false);
    if (s == netio::sys::kNoSocket) {
        route.error = netio::sys::lastError();
        return route;
    }
    if (::connect(s, target, size) != 0) {
        route.error = netio::sys::lastError();
        netio::sys::closeSocket(s);
        return route;
    }
    sockaddr_storage local{};
    socklen_t localSize = sizeof local;
    if (::getsockname(s, reinterpret_cast<sockaddr *>(&local), &localSize) == 0) {
        char text[INET6_ADDRSTRLEN] = {};
        const void *address = family == AF_INET
                                  ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(&local)->sin_addr)
                                  : static_cast<const void *>(
                                      &reinterpret_cast<const sockaddr_in6 *>(&local)->sin6_addr);
        if (inet_ntop(family, address, text, sizeof text))
            route.source = QString::fromLatin1(text);
    }
    netio::sys::closeSocket(s);
    route.exists = true;
    return route;
}

} // namespace

Route toIpv4(quint32 target)
{
    // The port only completes the address; nothing is sent to it.
    const sockaddr_in to = netio::sys::ipv4Address(target, 9);
    return routeFor(AF_INET, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

Route toIpv6(const Nat64::Ipv6Bytes &target)
{
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(9);
    std::memcpy(&to.sin6_addr, target.data(), 16);
    return routeFor(AF_INET6, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

Nat64::Ipv6Bytes ipv6Target()
{
    return {0x20, 0x01, 0x0d, 0xb8, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 1};
}

bool hasIpv4Route()
{
    return toIpv4(kIpv4Target).exists;
}

bool hasGlobalIpv6()
{
    const Route route = toIpv6(ipv6Target());
    const auto source = Ipv6Text::parse(route.source);
    // 2000::/3: global unicast.
    return route.exists && source && ((*source)[0] & 0xe0) == 0x20;
}

bool ipv6Only(quint32 target)
{
    return !toIpv4(target).exists && !hasIpv4Route() && hasGlobalIpv6();
}

} // namespace netio::RouteCheck
