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
