// The OpenVPN gateway's TLS line: after a reset line that passed, what the
// server's certificate says, in the checkup's style, and a notice when it
// ends soon.
#include "checkup/CheckupEngine.h"

#include <QDateTime>

#include "common/ResultStatus.h"

namespace {

// Turns the outcome of a TLS probe into lines of the checkup. ReportTls builds a common head, has
// verdictText pick the wording from the outcome's reason, and adds the result line. A passed
// certificate that the probe marked as expiring soon then gets a second line, a notice built from
// a copy of the same outcome.
QString day(const QDateTime &time)
{
    // Converted to UTC first, so the printed day is the same in every time zone: 01:30 at UTC+2
    // gives the day before.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd"));
}

// What the line says after its colon: the certificate's subject with what
// decided, and its issuer.
QString verdictText(const LineOutcome &why)
{
    // Null when no certificate came. The reasons that print a date read it without a test, so they
    // must come only with a certificate.
    const ServerCertificate *cert = why.tls ? why.tls->server() : nullptr;
    const QString issuer = cert ? QStringLiteral(" (issuer ") + cert->issuer + u')' : QString();
    const QString subject = cert ? QStringLiteral("certificate ") + cert->subject : QString();
    switch (Reasons::of(why.reason)) {
    case Reason::CertValid:
        return subject + QStringLiteral(", valid until ") + day(cert->notAfter) + issuer;
    // Builds its own bracket instead of using the ready issuer text, so the note on the missing CA
    // stands inside it.
    case Reason::CertUnchecked:
        return subject + QStringLiteral(", valid until ") + day(cert->notAfter) + QStringLiteral(" (issuer ")
               + cert->issuer + QStringLiteral("; not checked: the profile has no CA)");
    case Reason::CertExpired:
        return subject + QStringLiteral(" expired on ") + day(cert->notAfter) + issuer;
    case Reason::CertNotYetValid:
        return subject + QStringLiteral(" not valid before ") + day(cert->notBefore) + issuer;
    case Reason::CertUntrusted:
        return subject + QStringLiteral(" not signed by the profile's CA") + issuer;
    case Reason::CertNameMismatch:
        return subject + QStringLiteral(" does not match the profile's verify-x509-name") + issuer;
    case Reason::CertNotServer:
        return subject + QStringLiteral(" lacks the TLS server key usage") + issuer;
    case Reason::TlsNoCommonVersion:
        return why.tls && !why.tls->version.isEmpty()
                   ? QStringLiteral("no TLS version in common (the server chose ") + why.tls->version + u')'
                   : QStringLiteral("no TLS version in common");
    case Reason::TlsCut:
        return QStringLiteral("cut once TLS began");
    case Reason::TlsFailed:
        return QStringLiteral("the TLS handshake failed");
    case Reason::Canceled:
        return QStringLiteral("cancelled");
    case Reason::ProfileUnusable:
        return QStringLiteral("not tried: ") + why.detail;
    // Every reason without a case of its own reads as silence, so a new one needs its case above.
    default:
        return QStringLiteral("no answer to a second reset");
    }
}

} // namespace

void CheckupEngine::ReportTls(const ProbeResult &tls, const QString &shown)
{
    const LineOutcome &why = tls.why;
    const QString head = QStringLiteral("OpenVPN TLS with %1 %2 %3: ")
                             .arg(shown.isEmpty() ? why.target : shown, why.protocol.toUpper())
                             .arg(why.port);
    addLine(tls.passed ? ResultStatus::Passed : ResultStatus::Failed, head + verdictText(why), why);
    const ServerCertificate *cert = why.tls ? why.tls->server() : nullptr;
    if (!tls.passed || !cert || !why.tls->expiresSoon)
        return;
    // Counts midnights, not spans of 24 hours: 23:55 to 00:05 the next day is 1, later the same
    // day is 0.
    const qint64 days = QDateTime::currentDateTimeUtc().daysTo(cert->notAfter);
    // A copy, so the notice gets its own reason and detail while the target, port and certificate
    // stay those of the result line.
    LineOutcome notice = why;
    notice.reason = Reasons::name(Reason::CertExpiresSoon);
    // With 1 day left and a limit of 14 it reads "in 1 day; the notice comes 14 days before"; 0
    // takes the plural.
    notice.detail = QStringLiteral("on %1, in %2 day%3; the notice comes %4 days before")
                        .arg(day(cert->notAfter))
                        .arg(days)
                        .arg(days == 1 ? QString() : QStringLiteral("s"))
                        .arg(m_certWarnDays);
    addLine(ResultStatus::Notice, head + QStringLiteral("the server's certificate expires on ") + day(cert->notAfter),
            notice);
}
