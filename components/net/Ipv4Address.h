#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace netio {

// IPv4 address text as the probes and the ping component take it.
namespace Ipv4Address {

// Dotted-decimal form only: four decimal numbers of one to three digits, each
// at most 255 ("192.0.2.010" is 192.0.2.10). No short forms and no octal or
// hex parts, which inet_aton(3) would take and which would make
// "010.0.0.1" a different host than a technician reads. Host byte order.
std::optional<quint32> parseDotted(const QString &text);
QString format(quint32 address);

// Blocking IPv4 resolution of a name that is not dotted: the first AF_INET
// address of getaddrinfo(3). Returns 0 and sets *address, or the EAI_* code
// (EAI_NODATA when the answer holds no IPv4 address).
int resolve(const QString &host, quint32 *address);

// Windows Sockets number of a getaddrinfo(3) result: 0, 11001 no such name,
// 11002 temporary failure, 11003 unrecoverable, 11004 no IPv4 address.
quint16 wsaErrorOf(int gaiError);

// The system resolver's time-out for one query in milliseconds (resolv.conf
// "options timeout:N", 5 s when unset).
int resolverTimeoutMs();

} // namespace Ipv4Address
} // namespace netio
