#pragma once

#include <QtGlobal>

// Windows Sockets error numbers, used on every platform so reports read alike
// everywhere (WinSock2.h values).
namespace WsaError {

inline constexpr quint16 Eaccess = 10013;
inline constexpr quint16 Einval = 10022;
inline constexpr quint16 Edestaddrreq = 10039;
inline constexpr quint16 Eopnotsupp = 10045;
inline constexpr quint16 Eaddrinuse = 10048;
inline constexpr quint16 Eaddrnotavail = 10049;
inline constexpr quint16 Enetdown = 10050;
inline constexpr quint16 Enetunreach = 10051;
inline constexpr quint16 Econnaborted = 10053;
inline constexpr quint16 Econnreset = 10054;
inline constexpr quint16 Enobufs = 10055;
inline constexpr quint16 Etimedout = 10060;
inline constexpr quint16 Econnrefused = 10061;
inline constexpr quint16 Ehostunreach = 10065;

// Resolver outcomes.
inline constexpr quint16 HostNotFound = 11001; // no such name
inline constexpr quint16 TryAgain = 11002;     // temporary failure
inline constexpr quint16 NoRecovery = 11003;   // unrecoverable failure
inline constexpr quint16 NoData = 11004;       // the name has no IPv4 address

} // namespace WsaError
