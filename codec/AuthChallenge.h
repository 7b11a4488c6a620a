#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

namespace proxyhttp {

// Caps on one Proxy-Authenticate field value. A real challenge has a handful
// of short parameters; anything bigger is refused rather than kept.
inline constexpr int kMaxChallengesPerField = 16;
inline constexpr int kMaxParamsPerChallenge = 32;
inline constexpr qsizetype kMaxAuthParamBytes = 1024;

// One challenge of RFC 9110 section 11.2:
//   challenge = auth-scheme [ 1*SP ( token68 / #auth-param ) ]
struct AuthChallenge
{
    QByteArray scheme;                           // as sent; compare case-insensitively
    QByteArray token68;                          // NTLM's Base64 message, when the form is token68
    QList<QPair<QByteArray, QByteArray>> params; // names lower-cased, values unquoted
    bool malformed = false;
    QString error; // why it is malformed

    bool isScheme(QByteArrayView name) const;
    bool hasParam(QByteArrayView name) const;
    QByteArray param(QByteArrayView name) const;
};

// Splits one field value into its challenges: a field may carry several
// ("Basic realm=x, Digest realm=y, nonce=z"). Pure, never reads past the
// input. A challenge that cannot be parsed ends the list: it is returned
// with `malformed` set, and nothing after it is trusted.
QList<AuthChallenge> parseAuthChallenges(QByteArrayView fieldValue);

} // namespace proxyhttp
