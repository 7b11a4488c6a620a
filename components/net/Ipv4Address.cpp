#include "components/net/Ipv4Address.h"

#include "components/net/SystemSockets.h"
#include "components/net/WsaError.h"

#ifndef Q_OS_WIN
#include <resolv.h>
#endif

namespace netio::Ipv4Address {

std::optional<quint32> parseDotted(const QString &text)
{
    quint32 address = 0;
    int parts = 0;
    int digits = 0;
    quint32 part = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const QChar c = i < text.size() ? text.at(i) : QLatin1Char('.');
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            if (++digits > 3)
                return std::nullopt;
            part = part * 10 + quint32(c.unicode() - '0');
        } else if (c == QLatin1Char('.')) {
            if (digits == 0 || part > 255 || ++parts > 4)
                return std::nullopt;
            address = (address << 8) | part;
            digits = 0;
            part = 0;
        } else {
            return std::nullopt;
        }
    }
    if (parts != 4)
        return std::nullopt;
    return address;
}

QString format(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xff)
        .arg((address >> 8) & 0xff)
        .arg(address & 0xff);
}

int resolve(const QString &host, quint32 *address)
{
    const QByteArray name = host.toUtf8();
    // An embedded NUL would silently look up a shorter name.
    if (name.isEmpty() || name.contains('\0'))
        return EAI_NONAME;
    if (!netio::sys::startSockets())
        return EAI_FAIL;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
    if (rc != 0)
        return rc;
    int result = EAI_NODATA;
    for (const addrinfo *ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            *address = ntohl(reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr);
            result = 0;
            break;
        }
    }
    ::freeaddrinfo(list);
    return result;
}

quint16 wsaErrorOf(int gaiError)
{
    switch (gaiError) {
    case 0:
        return 0;
    case EAI_NONAME:
        return WsaError::HostNotFound;
    case EAI_AGAIN:
        return WsaError::TryAgain;
#ifdef Q_OS_WIN
    // Winsock's EAI_* are its WSA numbers already (EAI_NODATA is
    // WSANO_DATA, or EAI_NONAME itself in older headers).
    case WSANO_DATA:
        return WsaError::NoData;
#else
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return WsaError::NoData;
#endif
    default:
        return WsaError::NoRecovery;
    }
}

int resolverTimeoutMs()
{
#ifdef Q_OS_WIN
    // The Windows DNS client asks again after 1, 1, 2 and 4 s before it
    // gives up on a silent server (its default query time-outs).
    return 10000;
#else
    struct __res_state state
    {};
    if (res_ninit(&state) != 0)
        return 5000;
    const int seconds = state.retrans > 0 ? state.retrans : 5;
    res_nclose(&state);
    return seconds * 1000;
#endif
}

} // namespace netio::Ipv4Address
