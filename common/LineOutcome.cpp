#include "common/LineOutcome.h"

#include <QLocale>
#include <QStringList>

QString LineOutcome::elapsedText(double ms)
{
    return QLocale::c().toString(ms < 0 ? 0.0 : ms, 'f', 1) + QStringLiteral(" ms");
}

QString LineOutcome::summary() const
{
    QString text = reason;
    if (!detail.isEmpty())
        text += QStringLiteral(" (") + detail + u')';
    if (elapsedMs >= 0)
        text += QStringLiteral(" after ") + elapsedText(elapsedMs);
    return text;
}

QString LineOutcome::description() const
{
    if (reason.isEmpty())
        return {};
    QStringList lines{summary()};
    if (errorNumber != 0)
        lines << QStringLiteral("System error %1 %2").arg(errorNumber).arg(errorName).trimmed();
    if (icmpType >= 0)
        lines << QStringLiteral("ICMP type %1 code %2").arg(icmpType).arg(icmpCode);
    if (!protocol.isEmpty() && !target.isEmpty())
        lines << protocol.toUpper() + u' ' + target + (port > 0 ? u':' + QString::number(port) : QString())
                     + (via.isEmpty() ? QString() : QStringLiteral(" via ") + via);
    if (bytesSent > 0 || bytesReceived > 0)
        lines << QStringLiteral("%1 bytes sent, %2 received").arg(bytesSent).arg(bytesReceived);
    if (!firstBytes.isEmpty())
        lines << QStringLiteral("First bytes: ") + QString::fromLatin1(firstBytes.toHex(' '))
                     + (answerKind.isEmpty() ? QString() : QStringLiteral(" (") + answerKind + u')');
    // The gateway's TLS line: the server's certificate as it came, so the
    // technician can compare it with what the portal's operator says.
    if (tls) {
        if (!tls->version.isEmpty())
            lines << QStringLiteral("TLS version: ") + tls->version;
        if (const ServerCertificate *cert = tls->server()) {
            lines << QStringLiteral("Certificate: ") + cert->subject << QStringLiteral("Issuer: ") + cert->issuer
                  << QStringLiteral("Valid from %1 to %2")
                         .arg(cert->notBefore.toUTC().toString(Qt::ISODate),
                              cert->notAfter.toUTC().toString(Qt::ISODate))
                  << QStringLiteral("SHA-256: ") + cert->fingerprint();
            if (tls->chain.size() > 1)
                lines << QStringLiteral("Chain: %1 certificates from the server").arg(tls->chain.size());
            lines << (tls->trustChecked ? QStringLiteral("Checked against the profile's CA")
                                        : QStringLiteral("Not checked: the profile has no CA"));
        }
    }
    return lines.join(u'\n');
}

const QList<LineOutcome::Code> &LineOutcome::vocabulary()
{
    return Reasons::table();
}

bool LineOutcome::isKnownReason(const QString &code)
{
    return Reasons::find(code) != nullptr;
}

bool LineOutcome::is(Reason code) const
{
    return Reasons::of(reason) == code;
}
