#include "ReportText.h"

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

QStringList ReportText::build(const QList<Row> &rows, const Proxy &proxy, const QDateTime &when,
                              const QLocale &locale)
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
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted; // '' inside or outside quotes toggles twice: a literal quote
        } else if (!quoted && c == u't') {
            while (i + 1 < format.size() && format.at(i + 1) == u't')
                ++i;
            // The zone stands apart from the time by one blank, before or after it.
            if (out.endsWith(u' '))
                out.chop(1);
            else if (i + 1 < format.size() && format.at(i + 1) == u' ')
                ++i;
            continue;
        }
        out += c;
    }
    out.replace(QStringLiteral("()"), QString()); // "H:mm:ss (t)" in Persian
    return out.trimmed();
}

void ReportText::setClock(Clock c)
{
    reportClock() = std::move(c);
}

QDateTime ReportText::now()
{
    return reportClock() ? reportClock()() : QDateTime::currentDateTime();
}
