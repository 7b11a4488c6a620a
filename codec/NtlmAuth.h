#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// NTLM over HTTP ([MS-NLMP], carried as in [MS-NTHT]): a NEGOTIATE message,
// the proxy's CHALLENGE, then an AUTHENTICATE message with NTLMv2 responses,
// all three on the same connection.
namespace proxyhttp {

// NegotiateFlags bits of [MS-NLMP] section 2.2.2.5 that this client uses.
inline constexpr quint32 kNtlmNegotiateUnicode = 0x00000001;
inline constexpr quint32 kNtlmNegotiateOem = 0x00000002;
inline constexpr quint32 kNtlmRequestTarget = 0x00000004;
inline constexpr quint32 kNtlmNegotiateNtlm = 0x00000200;
inline constexpr quint32 kNtlmNegotiateAlwaysSign = 0x00008000;
inline constexpr quint32 kNtlmNegotiateExtendedSessionSecurity = 0x00080000;
inline constexpr quint32 kNtlmNegotiateTargetInfo = 0x00800000;

inline constexpr quint32 kNtlmClientFlags = kNtlmNegotiateUnicode | kNtlmNegotiateOem | kNtlmRequestTarget
                                            | kNtlmNegotiateNtlm | kNtlmNegotiateAlwaysSign
                                            | kNtlmNegotiateExtendedSessionSecurity;

inline constexpr qsizetype kNtlmNegotiateMessageBytes = 32;
inline constexpr qsizetype kNtlmChallengeMinBytes = 32;      // up to ServerChallenge
inline constexpr qsizetype kNtlmChallengeTargetInfoEnd = 48; // up to TargetInfoFields
inline constexpr qsizetype kNtlmAuthenticateHeaderBytes = 64;
inline constexpr qsizetype kNtlmMaxTargetInfoBytes = 4096;
inline constexpr qsizetype kNtlmMaxChallengeBytes = 8192;

// Type 1: signature, type, our flags and two empty fields (no version).
QByteArray ntlmNegotiateMessage();

struct NtlmChallenge
{
    quint32 flags = 0;
    QByteArray serverChallenge; // 8 bytes
    QByteArray targetInfo;      // AV pairs, echoed inside the NTLMv2 blob
};

struct NtlmChallengeParse
{
    bool ok = false;
    QString reason;
    NtlmChallenge challenge;
};

// Pure: reads a CHALLENGE message, every offset and length checked against
// the message before any byte is copied.
NtlmChallengeParse parseNtlmChallenge(QByteArrayView message);

// The same from the token68 of "Proxy-Authenticate: NTLM <base64>".
NtlmChallengeParse parseNtlmChallengeToken(QByteArrayView base64);

// NTOWFv2 = HMAC_MD5(MD4(UNICODE(password)), UNICODE(Upper(user) + domain))
QByteArray ntowfv2(const QString &password, const QString &user, const QString &domain);

struct NtlmV2Response
{
    QByteArray ntProofStr;          // 16 bytes
    QByteArray ntChallengeResponse; // NTProofStr + temp
    QByteArray lmChallengeResponse; // LMv2: 16 bytes + client challenge
    QByteArray sessionBaseKey;
};

// [MS-NLMP] section 3.3.2 with the given client challenge and FILETIME.
NtlmV2Response ntlmV2Response(const QByteArray &responseKeyNT, const QByteArray &serverChallenge,
                              const QByteArray &clientChallenge, quint64 timestamp, const QByteArray &targetInfo);

struct NtlmCredentials
{
    QString user; // "DOMAIN\user" or "user"
    QString password;
    QByteArray clientChallenge; // 8 bytes
    quint64 timestamp = 0;      // FILETIME
};

// Type 3 for the given challenge; empty when a name is too long to send.
QByteArray ntlmAuthenticateMessage(const NtlmChallenge &challenge, const NtlmCredentials &credentials);

} // namespace proxyhttp
