#include "common/ReportText.h"

#include "common/LocaleFormat.h"

#include "common/ResultStatus.h"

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

QStringList ReportText::build(const QList<Row> &rows, const Proxy &proxy, const QDateTime &when, const QLocale &locale,
                              const QList<Reason> &reasons, const QStringList &firewallRules)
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
    if (!reasons.isEmpty()) {
        lines << QStringLiteral("Reasons:");
        for (const Reason &reason : reasons)
            lines << reason.text + QStringLiteral(": ") + reason.why;
        lines << separator();
    }
    if (!firewallRules.isEmpty()) {
        lines << QStringLiteral("Firewall rules:");
        lines << firewallRules;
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

ReportText::Proxy ReportText::Proxy::of(bool used, const QString &name, const QString &port, const QString &username)
{
    if (!used)
        return {};
    return {true, name, port, username};
}

QStringList ReportText::forRun(const QList<Row> &rows, const QList<LineOutcome> &outcomes, const Proxy &proxy,
                               bool withReasons, const QStringList &firewallRules)
{
    const QList<Reason> reasons = withReasons ? reasonsOf(rows, outcomes) : QList<Reason>{};
    return build(rows, proxy, now(), QLocale::system(), reasons, firewallRules);
}

QList<ReportText::Reason> ReportText::reasonsOf(const QList<Row> &rows, const QList<LineOutcome> &outcomes)
{
    QList<Reason> reasons;
    for (qsizetype i = 0; i < rows.size() && i < outcomes.size(); ++i) {
        if (rows[i].status == StatusFailed && !outcomes[i].isEmpty())
            reasons.append({rows[i].text, outcomes[i].summary()});
    }
    return reasons;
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
