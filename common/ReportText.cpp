#include "ReportText.h"

#include "LocaleFormat.h"

#include "ResultStatus.h"

namespace {
ReportText::Clock &reportClock()
{
    static ReportText::Clock c;
    return c;
}
} // namespace

QString ReportText::separator()
{
    return QString(kSeparatorLength, u'-');
}

QStringList ReportText::build(const QList<Row> &rows, const Proxy &proxy, const QDateTime &when, const QLocale &locale)
{
    QStringList lines;
    lines.reserve(15 + 2 * rows.size());
    lines << QStringLiteral("Report from ") + dateTimeText(when, locale);
    lines << QString() << QString();
    lines << QStringLiteral("Name: ") << QStringLiteral("Customer: ") << QStringLiteral("Network: ");
    lines << QString() << QString();
    lines << QStringLiteral("Results:") << separator();
    for (const Row &row : rows) {
        lines << (row.status == StatusFailed ? QStringLiteral("FAILED: ") : QStringLiteral("PASSED: ")) + row.text;
        lines << separator();
    }
    if (proxy.used) {
        lines << QStringLiteral("Proxy settings:");
        lines << QStringLiteral("Proxyname: ") + proxy.name;
        lines << QStringLiteral("Port: ") + proxy.port;
        lines << QStringLiteral("Username: ") + proxy.username;
        lines << QStringLiteral("Password: **********");
    }
    return lines;
}

QString ReportText::dateTimeText(const QDateTime &when, const QLocale &locale)
{
    QString text = locale.toString(when.date(), QLocale::ShortFormat);
    if (when.time() != QTime(0, 0))
        text += u' ' + locale.toString(when.time(), longTimeFormat(locale));
    return text;
}

QString ReportText::longTimeFormat(const QLocale &locale)
{
    return LocaleFormat::longTimeFormat(locale);
}

void ReportText::setClock(Clock c)
{
    reportClock() = std::move(c);
}

QDateTime ReportText::now()
{
    return reportClock() ? reportClock()() : QDateTime::currentDateTime();
}
