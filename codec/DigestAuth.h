#pragma once

#include "codec/AuthChallenge.h"

#include <QByteArray>
#include <QString>

namespace proxyhttp {

// "Basic " + base64(user ":" password), both UTF-8 (RFC 7617 section 2.1 with
// charset="UTF-8", which is also what proxies that announce none accept for
// ASCII credentials).
QByteArray basicAuthorization(const QString &user, const QString &password);

enum class DigestHash { Md5, Sha256 };

// The parts of a Digest challenge (RFC 7616 section 3.3) a client needs.
struct DigestChallenge
{
    QByteArray realm;
    QByteArray nonce;
    QByteArray opaque; // echoed when present
    bool hasOpaque = false;
    QByteArray algorithm; // as the proxy named it, echoed back
    DigestHash hash = DigestHash::Md5;
    bool session = false; // an "-sess" algorithm
    bool qopAuth = false; // qop offered and "auth" among its values
    bool stale = false;
    bool userhash = false;
};

struct DigestChallengeParse
{
    bool usable = false;
    QString reason; // why not usable
    DigestChallenge challenge;
};

// Pure: decides whether a parsed "Digest" challenge can be answered.
DigestChallengeParse parseDigestChallenge(const AuthChallenge &challenge);

struct DigestCredentials
{
    QString user;
    QString password;
    QByteArray method; // "CONNECT"
    QByteArray uri;    // request-target; for CONNECT the authority "host:port"
    QByteArray cnonce; // already in the form sent (hex of random bytes)
    quint32 nc = 1;
};

// response = KD(H(A1), nonce ":" nc ":" cnonce ":" qop ":" H(A2)) or, without
// qop, KD(H(A1), nonce ":" H(A2)) (RFC 7616 section 3.4.1, RFC 2069 form).
QByteArray digestResponse(const DigestChallenge &challenge, const DigestCredentials &credentials);

// The whole Proxy-Authorization value, "Digest username=..., ...".
QByteArray digestAuthorization(const DigestChallenge &challenge, const DigestCredentials &credentials);

} // namespace proxyhttp
