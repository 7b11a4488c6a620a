#include "common/ReportText.h"

#include <QSysInfo>

#include "common/LocaleFormat.h"
#include "common/ReasonAdvice.h"
#include "common/ResultStatus.h"

namespace {
ReportText::Clock &reportClock()
{
    static ReportText::Clock c;
    return c;
}

// A cell never breaks its row: the separator and line ends become blanks.
QString cellText(QString text)
{
    for (QChar &c : text) {
        if (c == QChar(ReportText::kCellSeparator) || c == u'\n' || c == u'\r')
            c = u' ';
    }
    return text;
}

// "a", "a and b", "a, b and c"
QString listed(const QStringList &items)
{
    if (items.size() <= 1)
        return items.value(0);
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ")
           + items.last();
}

// The verdict lines both checkups write: "You are [NOT ]able to establish a
// <name> connection…", the name being OpenVPN, IPSec or the portal's.
const QString kVerdictPassed = QStringLiteral("You are able to establish a ");
const QString kVerdictFailed = QStringLiteral("You are NOT able to establish a ");
const QString kOpenVpn = QStringLiteral("OpenVPN");
const QString kIpsec = QStringLiteral("IPSec");

// The failed lines that can stand in the way of a verdict: the name lookup
// and the port probes, not the ping, the time or the packet sizes.
bool decidesVerdicts(const LineOutcome &why)
{
    static const QStringList kinds = {QStringLiteral("dns"),   QStringLiteral("tcp"),     QStringLiteral("udp"),
                                      QStringLiteral("proxy"), QStringLiteral("openvpn"), QStringLiteral("ike")};
    return kinds.contains(why.kind);
}

// Who must change what, said of everything one party stands in the way of.
QString actionOf(ReasonAdvice::Who who, const QStringList &what)
{
    using Who = ReasonAdvice::Who;
    const QString things = listed(what);
    switch (who) {
    case Who::ThisComputer:
        return QStringLiteral("this computer's firewall must allow outgoing ") + things;
    case Who::OnTheWay:
        return QStringLiteral("the customer's firewall admin must allow outgoing ") + things;
    case Who::Server:
        return QStringLiteral("the customer's firewall admin must allow outgoing ") + things
               + QStringLiteral(" (if it is allowed, the portal's operator must check the server)");
    case Who::Proxy:
        return QStringLiteral("the proxy's admin must allow ") + things;
    case Who::NameService:
        return QStringLiteral("the customer's DNS server must resolve ") + things;
    case Who::Key:
        return QStringLiteral("the portal's operator must supply the current client profile");
    case Who::Settings:
        return QStringLiteral("the settings must be corrected (") + things + u')';
    case Who::Nobody:
    case Who::NotApplicable:
        break;
    }
    return {};
}

} // namespace

QString ReportText::separator()
{
    return QString(kSeparatorLength, u'-');
}

QString ReportText::rulesHeading()
{
    return QStringLiteral("Firewall rules:");
}

QString ReportText::adviceLabel()
{
    return QStringLiteral("Advice: ");
}

QStringList ReportText::build(const QList<Row> &rows, const Proxy &proxy, const QDateTime &when, const QLocale &locale)
{
    return build(rows, proxy, when, locale, Additions());
}

QStringList ReportText::build(const QList<Row> &rows, const Proxy &proxy, const QDateTime &when, const QLocale &locale,
                              const Additions &additions)
{
    QStringList lines;
    lines.reserve(15 + 3 * rows.size() + additions.summary.size() + additions.ruleRows.size());
    lines << QStringLiteral("Report from ") + dateTimeText(when, locale);
    lines << QString() << QString();
    lines << QStringLiteral("Name: ") << QStringLiteral("Customer: ") << QStringLiteral("Network: ");
    if (additions.header)
        lines << QStringLiteral("Computer: ") + additions.computer << QStringLiteral("Portal: ") + additions.portal;
    lines << QString() << QString();
    if (!additions.summary.isEmpty())
        lines << additions.summary << separator();
    lines << QStringLiteral("Results:") << separator();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row &row = rows.at(i);
        lines << (row.status == ResultStatus::Failed ? QStringLiteral("FAILED: ") : QStringLiteral("PASSED: "))
                     + row.text;
        const QString advice = additions.advice.value(i);
        if (!advice.isEmpty())
            lines << adviceLabel() + advice;
        lines << separator();
    }
    if (!additions.ruleRows.isEmpty()) {
        lines << rulesHeading();
        for (const QStringList &cells : additions.ruleRows) {
            QStringList clean;
            for (const QString &cell : cells)
                clean << cellText(cell);
            lines << clean.join(QChar(kCellSeparator));
        }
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

namespace {

// The additions of a report with reasons; the rules' table also without
// them when `rules` is set.
ReportText::Additions additionsFor(const ReportText::Run &run, bool withReasons, bool rules)
{
    ReportText::Additions additions;
    if (withReasons) {
        const QString portal = run.portal.isEmpty() ? ReportText::portalOf(run.rows) : run.portal;
        additions.header = true;
        additions.computer = ReportText::computerName();
        additions.portal = portal;
        // Before any checkup there is nothing to sum up.
        if (!run.rows.isEmpty())
            additions.summary = ReportText::summaryLines(run.rows, run.outcomes, portal);
        additions.advice = ReportText::adviceOf(run.rows, run.outcomes);
    }
    if (rules && !run.firewallRules.isEmpty()) {
        additions.ruleRows << ReportText::ruleHeading();
        for (const QString &line : run.firewallRules)
            additions.ruleRows << ReportText::ruleCells(line);
    }
    return additions;
}

} // namespace

QStringList ReportText::forRun(const Run &run, bool withReasons)
{
    return build(run.rows, run.proxy, run.when.isValid() ? run.when : now(), QLocale::system(),
                 additionsFor(run, withReasons, withReasons));
}

QStringList ReportText::forRun(const QList<Row> &rows, const QList<LineOutcome> &outcomes, const Proxy &proxy,
                               bool withReasons, const QStringList &firewallRules)
{
    // The command line asks for the rules on their own (--rules): they come
    // with the reasons or without them.
    const Run run{rows, outcomes, proxy, firewallRules, {}, {}};
    return build(rows, proxy, now(), QLocale::system(), additionsFor(run, withReasons, true));
}

QStringList ReportText::summaryLines(const QList<Row> &rows, const QList<LineOutcome> &outcomes, const QString &portal)
{
    // The last verdict of each name counts: a run writes each once.
    const QString portalName = portal.isEmpty() ? portalOf(rows) : portal;
    const QStringList names = {kOpenVpn, kIpsec, portalName.isEmpty() ? QStringLiteral("Portal") : portalName};
    QList<ResultStatus> states(3, ResultStatus::None); // None: not rated, else the row's status
    for (const Row &row : rows) {
        const QString name = verdictName(row.text);
        if (name.isEmpty())
            continue;
        const qsizetype at = name == kOpenVpn ? 0 : name == kIpsec ? 1 : 2;
        states[at] = row.status == ResultStatus::Failed ? ResultStatus::Failed : ResultStatus::Passed;
    }

    QStringList lines{QStringLiteral("Summary:")};
    QStringList works;
    QStringList fails;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString state = states[i] == ResultStatus::None     ? QStringLiteral("not rated by this checkup")
                              : states[i] == ResultStatus::Failed ? QStringLiteral("NOT possible")
                                                                  : QStringLiteral("possible");
        lines << names[i] + QStringLiteral(" connection: ") + state;
        if (states[i] == ResultStatus::Passed)
            works << names[i];
        else if (states[i] == ResultStatus::Failed)
            fails << names[i];
    }

    // Who stands in the way of what, in the order the lines name them.
    QList<ReasonAdvice::Who> parties;
    QList<QStringList> blocked;
    for (qsizetype i = 0; i < rows.size() && i < outcomes.size(); ++i) {
        const LineOutcome &why = outcomes.at(i);
        if (rows.at(i).status != ResultStatus::Failed || why.isEmpty() || !decidesVerdicts(why))
            continue;
        const ReasonAdvice::Who who = ReasonAdvice::whoOf(why);
        if (actionOf(who, {}).isEmpty())
            continue;
        qsizetype at = parties.indexOf(who);
        if (at < 0) {
            parties << who;
            blocked << QStringList();
            at = parties.size() - 1;
        }
        const QString what = ReasonAdvice::what(why);
        if (!blocked[at].contains(what))
            blocked[at] << what;
    }
    QStringList actions;
    for (qsizetype i = 0; i < parties.size(); ++i)
        actions << actionOf(parties.at(i), blocked.at(i));

    const auto connections = [](const QStringList &list, const char *one, const char *several) {
        return QStringLiteral("the ") + listed(list) + QLatin1String(list.size() > 1 ? several : one);
    };
    QString sentence;
    if (works.isEmpty() && fails.isEmpty()) {
        sentence = QStringLiteral("No connection was rated: the checkup did not run to its end");
        if (!actions.isEmpty())
            sentence += QStringLiteral("; so far ") + actions.join(QStringLiteral("; "));
    } else {
        if (!works.isEmpty())
            sentence = connections(works, " connection works", " connections work");
        if (!fails.isEmpty()) {
            if (!sentence.isEmpty())
                sentence += QStringLiteral(", but ");
            sentence += connections(fails, " connection does not", " connections do not");
            sentence += actions.isEmpty() ? QStringLiteral(": see the advice under the failed lines")
                                          : QStringLiteral(": ") + actions.join(QStringLiteral("; "));
        } else {
            sentence += QStringLiteral(" from this network; nothing has to change for the VPN");
        }
    }
    sentence[0] = sentence[0].toUpper();
    lines << sentence + u'.';
    return lines;
}

QStringList ReportText::adviceOf(const QList<Row> &rows, const QList<LineOutcome> &outcomes)
{
    QStringList advice;
    advice.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const bool failed = rows.at(i).status == ResultStatus::Failed && i < outcomes.size()
                            && !outcomes.at(i).isEmpty();
        advice << (failed ? ReasonAdvice::text(outcomes.at(i)) : QString());
    }
    return advice;
}

QString ReportText::verdictName(const QString &text)
{
    qsizetype from = -1;
    if (text.startsWith(kVerdictPassed))
        from = kVerdictPassed.size();
    else if (text.startsWith(kVerdictFailed))
        from = kVerdictFailed.size();
    if (from < 0)
        return {};
    const qsizetype to = text.indexOf(QStringLiteral(" connection"), from);
    return to > from ? text.mid(from, to - from) : QString();
}

QString ReportText::portalOf(const QList<Row> &rows)
{
    QString portal;
    for (const Row &row : rows) {
        const QString name = verdictName(row.text);
        if (!name.isEmpty() && name != kOpenVpn && name != kIpsec)
            portal = name;
    }
    return portal;
}

QStringList ReportText::ruleHeading()
{
    return {QStringLiteral("Allow outgoing"), QStringLiteral("To"), QStringLiteral("This run"),
            QStringLiteral("Needed for")};
}

// "Allow outgoing <service> to <destination>: <state>; needed for <purpose>":
// a service is "TCP 443" or "ICMP echo" and a destination a name and its
// address, neither with ": " in it; a purpose may hold "; " itself, so the
// state ends at the last "; needed for ".
QStringList ReportText::ruleCells(const QString &reportLine)
{
    static const QString lead = QStringLiteral("Allow outgoing ");
    static const QString to = QStringLiteral(" to ");
    static const QString neededFor = QStringLiteral("; needed for ");
    const qsizetype toAt = reportLine.startsWith(lead) ? reportLine.indexOf(to, lead.size()) : -1;
    const qsizetype colonAt = toAt < 0 ? -1 : reportLine.indexOf(QStringLiteral(": "), toAt + to.size());
    const qsizetype purposeAt = colonAt < 0 ? -1 : reportLine.lastIndexOf(neededFor);
    if (colonAt < 0 || purposeAt < colonAt)
        return {reportLine, QString(), QString(), QString()};
    return {reportLine.mid(lead.size(), toAt - lead.size()),
            reportLine.mid(toAt + to.size(), colonAt - toAt - to.size()),
            reportLine.mid(colonAt + 2, purposeAt - colonAt - 2), reportLine.mid(purposeAt + neededFor.size())};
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

QString ReportText::computerName()
{
    return QSysInfo::machineHostName();
}
