/*
 * Reduces the challenge fields of an answer to a short list of scheme names, then judges and words
 * that list. offeredSchemes() relies on parseAuthChallenges() for the splitting and unifies the
 * spelling of known names. The other functions work on its result and share one case-insensitive
 * test against the list of schemes the client speaks.
 */
#include "codec/AuthSchemes.h"

#include "codec/AuthChallenge.h"

namespace proxyhttp {

namespace {

const char *const kKnownSchemes[] = {"Basic", "Digest", "NTLM", "Negotiate", "Bearer", "Kerberos"};
const char *const kSpokenByVpnClient[] = {"Basic", "Digest", "NTLM"};

QString nameOf(const QByteArray &scheme)
{
    // "ntlm" comes back as "NTLM", so the text shows one spelling however it was sent.
    for (const char *known : kKnownSchemes) {
        if (scheme.compare(known, Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(known);
    }
    QString name;
    // The cut comes before the filter, so dropped characters still count towards the 32.
    for (const char c : scheme.left(kMaxSchemeNameChars)) {
        if (c > 0x20 && c < 0x7f)
            name += QLatin1Char(c);
    }
    return name;
}

} // namespace

QStringList offeredSchemes(const QList<QByteArray> &fieldValues)
{
    QStringList names;
    for (const QByteArray &value : fieldValues) {
        for (const AuthChallenge &challenge : parseAuthChallenges(value)) {
            const QString name = nameOf(challenge.scheme);
            // The name is empty when a challenge had no scheme. Once eight names are held, further
            // ones are dropped while the loops run on.
            if (!name.isEmpty() && !names.contains(name, Qt::CaseInsensitive) && names.size() < kMaxSchemesListed)
                names << name;
            // A malformed challenge still names its scheme; nothing after it
            // is trusted.
            if (challenge.malformed)
                break;
        }
    }
    return names;
}

bool vpnClientSpeaks(const QString &scheme)
{
    for (const char *spoken : kSpokenByVpnClient) {
        if (scheme.compare(QLatin1String(spoken), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool onlyUnspeakableSchemes(const QStringList &offered)
{
    // Without this an empty list would fall through the loop and return true.
    if (offered.isEmpty())
        return false;
    for (const QString &scheme : offered) {
        if (vpnClientSpeaks(scheme))
            return false;
    }
    return true;
}

QString offeredSchemesText(const QStringList &offered)
{
    if (offered.isEmpty())
        return {};
    QStringList spoken;
    for (const QString &scheme : offered) {
        if (vpnClientSpeaks(scheme))
            spoken << scheme;
    }
    QString text = QStringLiteral("offered ") + offered.join(QStringLiteral(", ")) + QStringLiteral("; OpenVPN ");
    if (spoken.isEmpty())
        text += QStringLiteral("speaks none of them (it speaks Basic, Digest, NTLM)");
    else
        text += QStringLiteral("speaks ") + spoken.join(QStringLiteral(", "));
    return text;
}

} // namespace proxyhttp
