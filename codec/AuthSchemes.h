#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace proxyhttp {

// Longest scheme name kept as sent; a longer token is cut (a name is for the
// technician's eyes only, never sent back).
inline constexpr qsizetype kMaxSchemeNameChars = 32;
// At most this many distinct schemes are listed from one answer.
inline constexpr qsizetype kMaxSchemesListed = 8;

// The authentication schemes named by an answer's Proxy-Authenticate fields
// (RFC 9110 section 11.7.1), in the order they came, each once. The schemes
// this client knows get their usual spelling ("NTLM", "Negotiate"); others
// are kept as sent, printable ASCII only. Pure: no I/O.
QStringList offeredSchemes(const QList<QByteArray> &fieldValues);

// Whether a VPN client behind an HTTP proxy can answer this scheme. OpenVPN's
// http-proxy option speaks Basic, Digest and NTLM (its "auto" mode picks
// among them); Negotiate (Kerberos or SPNEGO) and Bearer it cannot.
bool vpnClientSpeaks(const QString &scheme);

// True when schemes were offered and a VPN client speaks none of them.
bool onlyUnspeakableSchemes(const QStringList &offered);

// "offered Negotiate, NTLM; OpenVPN speaks NTLM" or "offered Negotiate;
// OpenVPN speaks none of them (it speaks Basic, Digest, NTLM)"; empty when
// nothing was offered.
QString offeredSchemesText(const QStringList &offered);

} // namespace proxyhttp
