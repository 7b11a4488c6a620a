#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>

#include "common/LineOutcome.h"
#include "common/ResultStatus.h"

// The lines of a report, built from the result rows and the proxy fields as
// they are at the moment of the click. Pure: no window, no clock of its own, so every line can be
// checked from a table.
class ReportText
{
public:
    // A ResultStatus (0 is a failed step, everything else passed) and the
    // row's "Comment" column.
    using Row = ResultRow;

    // The proxy fields as typed. The password is not among them on purpose:
    // the report shows ten asterisks whatever it is, so it never needs it.
    struct Proxy
    {
        bool used = false;
        QString name;
        QString port;
        QString username;

        // The fields as the report shows them: none when no proxy is used.
        static Proxy of(bool used, const QString &name, const QString &port, const QString &username);
    };

    // A failed line and why, for the "Reasons" block.
    struct Reason
    {
        QString text;
        QString why; // LineOutcome::summary()
    };

    static constexpr int kSeparatorLength = 76;
    // The report window's font, which a saved report carries as its default.
    static constexpr const char *kFontFamily = "Arial";
    static constexpr int kPointSize = 12;
    static QString separator();

    // "Report from <date> <time>", the header fields, one "FAILED: " or
    // "PASSED: " line and a separator per row, the "Reasons" block when
    // reasons are given, the "Firewall rules" block when its lines are given
    // (FirewallRules::reportLines), then the proxy block when a proxy is used.
    // Never fails, whatever the texts hold. Without reasons and rules the
    // lines are exactly those of a report without the blocks.
    static QStringList build(const QList<Row> &rows, const Proxy &proxy, const QDateTime &when, const QLocale &locale,
                             const QList<Reason> &reasons = {}, const QStringList &firewallRules = {});

    // The report of a run as "Report" shows it and the command line saves it:
    // build() at now() in the system's locale, with the "Reasons" block from
    // the outcomes (index for index with rows) when withReasons is set, and
    // the firewall rules' lines when given.
    static QStringList forRun(const QList<Row> &rows, const QList<LineOutcome> &outcomes, const Proxy &proxy,
                              bool withReasons, const QStringList &firewallRules);

    // The failed rows among rows and their outcomes (index for index), each
    // with its reason; rows without a reason are left out.
    static QList<Reason> reasonsOf(const QList<Row> &rows, const QList<LineOutcome> &outcomes);

    // The locale's short date, a blank and its long time; the time is left out
    // at exactly midnight, as a date-and-time conversion of the desktop does.
    static QString dateTimeText(const QDateTime &when, const QLocale &locale);

    // The locale's long time format without the time zone field: a regional
    // "long time" means hours, minutes and seconds, and Qt's long format
    // appends the zone.
    static QString longTimeFormat(const QLocale &locale);

    // The clock the report is dated by; tests fix it.
    using Clock = std::function<QDateTime()>;
    static void setClock(Clock clock);
    static QDateTime now();
};
