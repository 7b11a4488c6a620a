/*
 * Builds the credentials sent in answer to a Basic or Digest challenge. For Digest,
 * parseDigestChallenge() first turns the generic parameters into typed fields and refuses what
 * cannot be answered. digestAuthorization() then writes the header value and calls
 * digestResponse() for the hash. Both take the same challenge and credentials, because the nonce,
 * uri, count and cnonce written out must be the ones that were hashed.
 */
#include "codec/DigestAuth.h"

#include <QCryptographicHash>

namespace proxyhttp {

namespace {

QByteArray hashHex(DigestHash hash, QByteArrayView data)
{
    const auto algorithm = hash == DigestHash::Sha256 ? QCryptographicHash::Sha256 : QCryptographicHash::Md5;
    return QCryptographicHash::hash(data, algorithm).toHex();
}

// Inside a quoted-string only DQUOTE and backslash need a quoted-pair.
QByteArray quoted(QByteArrayView value)
{
    QByteArray out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    out.append('"');
    return out;
}

} // namespace

QByteArray basicAuthorization(const QString &user, const QString &password)
{
    // The receiver splits at the first colon, so the user name must not contain one, while the
    // password may. User "a" with password "b" encodes "a:b" and gives "Basic YTpi".
    return "Basic " + (user.toUtf8() + ':' + password.toUtf8()).toBase64();
}

DigestChallengeParse parseDigestChallenge(const AuthChallenge &challenge)
{
    DigestChallengeParse out;
    // A refusal can come after some fields are filled, so the challenge is only meaningful when
    // usable is true.
    auto refuse = [&out](const QString &why) {
        out.usable = false;
        out.reason = why;
        return out;
    };
    if (challenge.malformed)
        return refuse(QStringLiteral("malformed Digest challenge: ") + challenge.error);
    if (!challenge.isScheme("Digest"))
        return refuse(QStringLiteral("not a Digest challenge"));
    if (!challenge.token68.isEmpty())
        return refuse(QStringLiteral("Digest challenge without parameters"));

    DigestChallenge &d = out.challenge;
    // The nonce goes into every response hash, so an empty one is refused like a missing one. A
    // missing realm is let through as empty.
    if (!challenge.hasParam("nonce") || challenge.param("nonce").isEmpty())
        return refuse(QStringLiteral("Digest challenge without a nonce"));
    d.nonce = challenge.param("nonce");
    d.realm = challenge.param("realm");
    // Presence is kept apart from the value, so an opaque sent empty is still returned.
    d.hasOpaque = challenge.hasParam("opaque");
    d.opaque = challenge.param("opaque");
    d.stale = challenge.param("stale").compare("true", Qt::CaseInsensitive) == 0;
    d.userhash = challenge.param("userhash").compare("true", Qt::CaseInsensitive) == 0;

    // algorithm absent means MD5 (RFC 7616 section 3.3).
    d.algorithm = challenge.hasParam("algorithm") ? challenge.param("algorithm") : QByteArray("MD5");
    // Only this copy is upper-cased; d.algorithm keeps the server's spelling for the reply.
    const QByteArray algorithm = d.algorithm.toUpper();
    if (algorithm == "MD5" || algorithm == "MD5-SESS")
        d.hash = DigestHash::Md5;
    else if (algorithm == "SHA-256" || algorithm == "SHA-256-SESS")
        d.hash = DigestHash::Sha256;
    else
        return refuse(QStringLiteral("Digest algorithm not supported"));
    d.session = algorithm.endsWith("-SESS");

    if (challenge.hasParam("qop")) {
        // qop is a list: "auth-int, auth" splits into two items, and the second matches once its
        // space is trimmed.
        for (const QByteArray &item : challenge.param("qop").split(',')) {
            if (item.trimmed().compare("auth", Qt::CaseInsensitive) == 0)
                d.qopAuth = true;
        }
        // Only auth-int offered: the body hash it needs is not worth having
        // for a tunnel request, and answering without qop would be refused.
        if (!d.qopAuth)
            return refuse(QStringLiteral("Digest qop without \"auth\""));
    }
    // A -sess hash folds in the cnonce, which RFC 2617 section 3.2.2 forbids
    // sending without qop: the proxy could never check such an answer.
    if (d.session && !d.qopAuth)
        return refuse(QStringLiteral("Digest -sess algorithm without qop"));

    out.usable = true;
    return out;
}

QByteArray digestResponse(const DigestChallenge &c, const DigestCredentials &cred)
{
    const QByteArray user = cred.user.toUtf8();
    // The plain user name is hashed here even when userhash is set; only the username field of the
    // header changes.
    QByteArray ha1 = hashHex(c.hash, user + ':' + c.realm + ':' + cred.password.toUtf8());
    // The session form hashes the hex text of the first hash, not its raw bytes, together with
    // both nonces.
    if (c.session)
        ha1 = hashHex(c.hash, ha1 + ':' + c.nonce + ':' + cred.cnonce);
    const QByteArray ha2 = hashHex(c.hash, cred.method + ':' + cred.uri);
    // The older form without qop leaves the count and the cnonce out of the hash.
    if (!c.qopAuth)
        return hashHex(c.hash, ha1 + ':' + c.nonce + ':' + ha2);
    // The count is eight hex digits, so 26 becomes "0000001a".
    const QByteArray nc = QByteArray::number(cred.nc, 16).rightJustified(8, '0');
    return hashHex(c.hash, ha1 + ':' + c.nonce + ':' + nc + ':' + cred.cnonce + ":auth:" + ha2);
}

QByteArray digestAuthorization(const DigestChallenge &c, const DigestCredentials &cred)
{
    // userhash (RFC 7616 section 3.4.4) hides the name as H(user ":" realm).
    const QByteArray user = c.userhash ? hashHex(c.hash, cred.user.toUtf8() + ':' + c.realm) : cred.user.toUtf8();
    QByteArray out = "Digest username=" + quoted(user);
    out += ", realm=" + quoted(c.realm);
    out += ", nonce=" + quoted(c.nonce);
    out += ", uri=" + quoted(cred.uri);
    // Written without quotes. parseDigestChallenge() accepts only four names in any case, and
    // fills in MD5 when the server named none.
    out += ", algorithm=" + c.algorithm;
    out += ", response=" + quoted(digestResponse(c, cred));
    if (c.hasOpaque)
        out += ", opaque=" + quoted(c.opaque);
    if (c.qopAuth) {
        out += ", qop=auth";
        // Must be formatted exactly as in digestResponse(), since the server hashes the digits it
        // receives.
        out += ", nc=" + QByteArray::number(cred.nc, 16).rightJustified(8, '0');
        out += ", cnonce=" + quoted(cred.cnonce);
    }
    if (c.userhash)
        out += ", userhash=true";
    return out;
}

} // namespace proxyhttp
