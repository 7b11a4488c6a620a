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
//
// A report with reasons adds, around the lines every report has: the
// computer and the portal under the header fields, a summary of the three
// verdicts before "Results:", the advice under each failed line, and the
// firewall rules as a table. The table's rows travel as lines like all
// others (its cells joined by kCellSeparator, between kRulesHeading and the
// next separator line), so the command line hands the same text to its RTF
// module as the window to its document.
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

    // What a report with reasons adds; an empty member adds nothing.
    struct Additions
    {
        bool header = false; // the "Computer: " and "Portal: " lines
        QString computer;
        QString portal;
        QStringList summary;         // summaryLines()
        QStringList advice;          // index for index with the rows; empty: none
        QList<QStringList> ruleRows; // ruleCells() of each rule, the heading row first
    };

    // A run as the report window keeps it, so that the choice of reasons can
    // build its report again.
    struct Run
    {
        QList<Row> rows;
        QList<LineOutcome> outcomes; // index for index with rows
        Proxy proxy;
        QStringList firewallRules; // FirewallRules::reportLines
        QString portal;            // empty: as the verdict lines name it
        QDateTime when;            // invalid: now()
    };

    static constexpr int kSeparatorLength = 76;
    // The report window's font, which a saved report carries as its default.
    static constexpr const char *kFontFamily = "Arial";
    static constexpr int kPointSize = 12;
    static constexpr char16_t kCellSeparator = u'\t';
    static QString separator();
    static QString rulesHeading(); // "Firewall rules:"
    static QString adviceLabel();  // "Advice: "

    // "Report from <date> <time>", the header fields, one "FAILED: " or
    // "PASSED: " line and a separator per row, then the proxy block when a
    // proxy is used. Never fails, whatever the texts hold. Without additions
    // the lines are exactly those of the report window's table.
    static QStringList build(const QList<Row> &rows, const Proxy &proxy, const QDateTime &when, const QLocale &locale);
    static QStringList build(const QList<Row> &rows, const Proxy &proxy, const QDateTime &when, const QLocale &locale,
                             const Additions &additions);

    // The report of a run as the report window shows it: build() in the
    // system's locale, with every addition when withReasons is set.
    static QStringList forRun(const Run &run, bool withReasons);
    // The same as the command line saves it: the firewall rules' lines when
    // given (also without reasons), the portal as the verdicts name it.
    static QStringList forRun(const QList<Row> &rows, const QList<LineOutcome> &outcomes, const Proxy &proxy,
                              bool withReasons, const QStringList &firewallRules);

    // The summary: "Summary:", one line per verdict ("OpenVPN connection:
    // possible", "… NOT possible", "… not rated by this checkup") and one
    // sentence of what works, what does not and who must change what.
    static QStringList summaryLines(const QList<Row> &rows, const QList<LineOutcome> &outcomes, const QString &portal);
    // The advice the command line prints (ReasonAdvice::text) for each
    // failed row with a reason, index for index with rows.
    static QStringList adviceOf(const QList<Row> &rows, const QList<LineOutcome> &outcomes);
    // The portal's name as a verdict line names it; empty without one.
    static QString portalOf(const QList<Row> &rows);
    // What a verdict line ("You are [NOT ]able to establish a <name>
    // connection…") rates: OpenVPN, IPSec or the portal's name; empty for
    // any other line.
    static QString verdictName(const QString &lineText);
    // A line of FirewallRules::reportLines in the table's four cells:
    // service, destination, this run's state, what needs it. A line of
    // another shape stays whole in the first cell.
    static QStringList ruleCells(const QString &reportLine);
    static QStringList ruleHeading();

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
    // This computer's name, as the header gives it.
    static QString computerName();
};
