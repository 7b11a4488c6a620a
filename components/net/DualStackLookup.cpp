#include "components/net/DualStackLookup.h"

#include "components/net/SystemSockets.h"

#include <cstring>

bool DualStackAnswer::ipv6First() const
{
    return firstFamily == AF_INET6;
}

namespace netio::DualStack {

DualStackAnswer resolve(const QString &host)
{
    DualStackAnswer answer;
    const QByteArray name = host.toUtf8();
    // An embedded NUL would silently look up a shorter name.
    if (name.isEmpty() || name.contains('\0')) {
        answer.gaiError = EAI_NONAME;
        return answer;
    }
    if (!netio::sys::startSockets()) {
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

} // namespace netio::DualStack

bool DualStackLookup::start(const QString &host, Done done, QString *error)
{
    return m_lookup.start([host] { return netio::DualStack::resolve(host); }, std::move(done), error);
}
