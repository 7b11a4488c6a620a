#include <QtTest>

#include "common/FirewallRules.h"
#include "common/ReasonAdvice.h"
#include "common/ReportText.h"
#include "tests/support/LineOutcomes.h"

Q_DECLARE_METATYPE(ReportText::Row)
Q_DECLARE_METATYPE(ReportText::Proxy)
Q_DECLARE_METATYPE(ReportText::Additions)

namespace {

using Row = ReportText::Row;
using Rows = QList<ReportText::Row>;

const QString kSep(76, u'-');

// Lines 1 to 10 without the date: the header every report starts with.
QStringList headerAfterDate()
{
    return {QString(),
            QString(),
            QStringLiteral("Name: "),
            QStringLiteral("Customer: "),
            QStringLiteral("Network: "),
            QString(),
            QString(),
            QStringLiteral("Results:"),
            kSep};
}

ReportText::Proxy proxy(bool used, const QString &name = {}, const QString &port = {}, const QString &user = {})
{
    ReportText::Proxy p;
    p.used = used;
    p.name = name;
    p.port = port;
    p.username = user;
    return p;
}

QStringList proxyBlock(const QString &name, const QString &port, const QString &user)
{
    return {QStringLiteral("Proxy settings:"), QStringLiteral("Proxyname: ") + name, QStringLiteral("Port: ") + port,
            QStringLiteral("Username: ") + user, QStringLiteral("Password: **********")};
}

} // namespace

class TestReportText : public QObject
{
    Q_OBJECT
private slots:
    void buildsTable_data();
    void buildsTable();
    void additionsAroundTheLines_data();
    void additionsAroundTheLines();
    void summaryOfTheVerdicts_data();
    void summaryOfTheVerdicts();
    void adviceIsTheCommandLines();
    void ruleCellsFromTheRulesLines();
    void forRunAsTheCommandLineAsks();
    void datesInLocale_data();
    void datesInLocale();
    void longTimeHasNoZone_data();
    void longTimeHasNoZone();
    void clockCanBeFixed();
};

void TestReportText::buildsTable_data()
{
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<ReportText::Proxy>("proxySettings");
    QTest::addColumn<QStringList>("tail"); // every line after the header

    QTest::addRow("empty list ends with one separator") << Rows{} << proxy(false) << QStringList{};
    QTest::addRow("status 0 failed") << Rows{{ResultStatus::Failed, QStringLiteral("Port 1194 is NOT reachable")}}
                                     << proxy(false)
                                     << QStringList{QStringLiteral("FAILED: Port 1194 is NOT reachable"), kSep};
    QTest::addRow("status 1 passed") << Rows{{ResultStatus::Passed, QStringLiteral("Server is reachable (12 ms)")}}
                                     << proxy(false)
                                     << QStringList{QStringLiteral("PASSED: Server is reachable (12 ms)"), kSep};
    QTest::addRow("status 2 in progress counts as passed")
        << Rows{{ResultStatus::InProgress, QStringLiteral("Trying to Ping 198.18.0.1")}} << proxy(false)
        << QStringList{QStringLiteral("PASSED: Trying to Ping 198.18.0.1"), kSep};
    QTest::addRow("status 3 notice counts as passed")
        << Rows{{ResultStatus::Notice, QStringLiteral("Checkup cancelled by user")}} << proxy(false)
        << QStringList{QStringLiteral("PASSED: Checkup cancelled by user"), kSep};
    QTest::addRow("rows in order, each followed by a separator")
        << Rows{{ResultStatus::Passed, QStringLiteral("a")},
                {ResultStatus::Failed, QStringLiteral("b")},
                {ResultStatus::Notice, QStringLiteral("c")}}
        << proxy(false) << QStringList{QStringLiteral("PASSED: a"), kSep, QStringLiteral("FAILED: b"), kSep,
                                       QStringLiteral("PASSED: c"), kSep};
    QTest::addRow("empty row text") << Rows{{ResultStatus::Failed, QString()}} << proxy(false)
                                    << QStringList{QStringLiteral("FAILED: "), kSep};
    QTest::addRow("malformed: unknown statuses count as passed")
        << Rows{{ResultStatus(-1), QStringLiteral("x")}, {ResultStatus(99), QStringLiteral("y")}} << proxy(false)
        << QStringList{QStringLiteral("PASSED: x"), kSep, QStringLiteral("PASSED: y"), kSep};
    QTest::addRow("malformed: control characters kept as they are")
        << Rows{{ResultStatus::Passed, QStringLiteral("a\tb\x01{}\\")}} << proxy(false)
        << QStringList{QStringLiteral("PASSED: a\tb\x01{}\\"), kSep};

    QTest::addRow("proxy off hides typed proxy fields")
        << Rows{{ResultStatus::Passed, QStringLiteral("x")}}
        << proxy(false, QStringLiteral("proxy.test"), QStringLiteral("3128"), QStringLiteral("tech"))
        << QStringList{QStringLiteral("PASSED: x"), kSep};
    QTest::addRow("proxy on with empty list: no separator after the block")
        << Rows{} << proxy(true, QStringLiteral("proxy.test"), QStringLiteral("3128"), QStringLiteral("tech"))
        << proxyBlock(QStringLiteral("proxy.test"), QStringLiteral("3128"), QStringLiteral("tech"));
    QTest::addRow("proxy on after rows") << Rows{{ResultStatus::Failed, QStringLiteral("x")}}
                                         << proxy(true, QStringLiteral("198.18.0.5"), QStringLiteral("8080"),
                                                  QStringLiteral("DOMAIN\\user"))
                                         << QStringList{QStringLiteral("FAILED: x"), kSep}
                                                + proxyBlock(QStringLiteral("198.18.0.5"), QStringLiteral("8080"),
                                                             QStringLiteral("DOMAIN\\user"));
    QTest::addRow("proxy on with empty fields") << Rows{} << proxy(true) << proxyBlock({}, {}, {});
    QTest::addRow("proxy fields unchanged, blanks and all")
        << Rows{} << proxy(true, QStringLiteral(" p "), QStringLiteral("abc"), QStringLiteral("\u00e4\u20ac"))
        << proxyBlock(QStringLiteral(" p "), QStringLiteral("abc"), QStringLiteral("\u00e4\u20ac"));
}

void TestReportText::buildsTable()
{
    QFETCH(Rows, rows);
    QFETCH(ReportText::Proxy, proxySettings);
    QFETCH(QStringList, tail);

    const QDateTime when(QDate(2026, 12, 15), QTime(13, 5, 7));
    const QLocale locale(QLocale::German, QLocale::Germany);
    const QStringList lines = ReportText::build(rows, proxySettings, when, locale);

    const QStringList expected = QStringList{QStringLiteral("Report from 15.12.26 13:05:07")} + headerAfterDate()
                                 + tail;
    QCOMPARE(lines, expected);
    QCOMPARE(lines.at(9).size(), 76);
}

void TestReportText::additionsAroundTheLines_data()
{
    QTest::addColumn<ReportText::Additions>("additions");
    QTest::addColumn<bool>("useProxy");
    QTest::addColumn<QStringList>("expected"); // every line after "Network: "

    const QString failed = QStringLiteral("FAILED: TCP Connection to 198.18.0.10 Port 443");
    const QStringList proxy = proxyBlock(QStringLiteral("proxy.test"), QStringLiteral("3128"), QString());
    const QStringList results = {QStringLiteral("Results:"), kSep, failed, kSep};

    ReportText::Additions rules;
    rules.ruleRows = {ReportText::ruleHeading(),
                      {QStringLiteral("TCP 443"), QStringLiteral("198.18.0.10"), QStringLiteral("blocked\ton the way"),
                       QStringLiteral("the portal")}};
    const QStringList ruleBlock = {QStringLiteral("Firewall rules:"),
                                   QStringLiteral("Allow outgoing\tTo\tThis run\tNeeded for"),
                                   QStringLiteral("TCP 443\t198.18.0.10\tblocked on the way\tthe portal"), kSep};

    ReportText::Additions all = rules;
    all.header = true;
    all.computer = QStringLiteral("desk-7");
    all.portal = QStringLiteral("Velorna");
    all.summary = {QStringLiteral("Summary:"), QStringLiteral("Velorna connection: NOT possible")};
    all.advice = {QStringLiteral("Ask the admin.")};

    QTest::addRow("none: the lines of every report")
        << ReportText::Additions{} << false << QStringList{QString(), QString()} + results;
    QTest::addRow("rules alone: a table between heading and separator")
        << rules << false << QStringList{QString(), QString()} + results + ruleBlock;
    QTest::addRow("all, then the proxy") << all << true
                                         << QStringList{QStringLiteral("Computer: desk-7"),
                                                        QStringLiteral("Portal: Velorna"),
                                                        QString(),
                                                        QString(),
                                                        QStringLiteral("Summary:"),
                                                        QStringLiteral("Velorna connection: NOT possible"),
                                                        kSep,
                                                        QStringLiteral("Results:"),
                                                        kSep,
                                                        failed,
                                                        QStringLiteral("Advice: Ask the admin."),
                                                        kSep}
                                                + ruleBlock + proxy;
}

// The report's own lines stay as they are, in order; what reasons add comes
// between them, never instead of one.
void TestReportText::additionsAroundTheLines()
{
    QFETCH(ReportText::Additions, additions);
    QFETCH(bool, useProxy);
    QFETCH(QStringList, expected);

    const Rows rows = {{ResultStatus::Failed, QStringLiteral("TCP Connection to 198.18.0.10 Port 443")}};
    const QDateTime when(QDate(2026, 12, 15), QTime(13, 5, 7));
    const QLocale locale(QLocale::German, QLocale::Germany);
    const QStringList lines = ReportText::build(rows,
                                                proxy(useProxy, QStringLiteral("proxy.test"), QStringLiteral("3128")),
                                                when, locale, additions);
    const QStringList head = {QStringLiteral("Report from 15.12.26 13:05:07"),
                              QString(),
                              QString(),
                              QStringLiteral("Name: "),
                              QStringLiteral("Customer: "),
                              QStringLiteral("Network: ")};
    QCOMPARE(lines, head + expected);
}

void TestReportText::summaryOfTheVerdicts_data()
{
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QList<LineOutcome>>("outcomes");
    QTest::addColumn<QStringList>("expected");

    constexpr ResultStatus ok = ResultStatus::Passed, no = ResultStatus::Failed;
    const LineOutcome passed = lineOutcome("verdict", "passed");
    const LineOutcome failed = lineOutcome("verdict", "failed");
    const Row openVpnOk{ok, QStringLiteral("You are able to establish a OpenVPN connection through the checked ports "
                                           "UDP(1194)")};
    const Row ipsecOk{ok, QStringLiteral("You are able to establish a IPSec connection. For IPSec you need the ports "
                                         "UDP(500) and UDP(4500)")};
    const Row ipsecNot{no, QStringLiteral("You are NOT able to establish a IPSec connection. Make sure the ports "
                                          "UDP(500) and UDP(4500) should be OK in that checkup.")};
    const Row portalOk{ok, QStringLiteral("You are able to establish a Velorna connection through the checked ports "
                                          "TCP(443)")};
    const Row portalNot{no, QStringLiteral("You are NOT able to establish a Velorna connection. Make sure one of the "
                                           "port should be OK in that checkup.")};

    QTest::addRow("full checkup, everything passes")
        << Rows{openVpnOk, ipsecOk, portalOk} << QList<LineOutcome>{passed, passed, passed}
        << QStringList{QStringLiteral("Summary:"), QStringLiteral("OpenVPN connection: possible"),
                       QStringLiteral("IPSec connection: possible"), QStringLiteral("Velorna connection: possible"),
                       QStringLiteral("The OpenVPN, IPSec and Velorna connections work from this network; nothing "
                                      "has to change for the VPN.")};
    QTest::addRow("full checkup, UDP 4500 dropped on the way")
        << Rows{{ResultStatus::Passed, QStringLiteral("UDP Connection to 198.18.50.2 Port 500")},
                {ResultStatus::Failed, QStringLiteral("UDP Connection to 198.18.50.2 Port 4500")},
                openVpnOk,
                ipsecNot,
                portalOk}
        << QList<LineOutcome>{lineOutcome("udp", "answered", "udp", "198.18.50.2", 500),
                              lineOutcome("udp", "no-answer", "udp", "198.18.50.2", 4500), passed, failed, passed}
        << QStringList{QStringLiteral("Summary:"), QStringLiteral("OpenVPN connection: possible"),
                       QStringLiteral("IPSec connection: NOT possible"), QStringLiteral("Velorna connection: possible"),
                       QStringLiteral("The OpenVPN and Velorna connections work, but the IPSec connection does not: "
                                      "the customer's firewall admin must allow outgoing UDP 4500 to 198.18.50.2.")};
    QTest::addRow("standard checkup, two parties in the way; the ping is no one's business")
        << Rows{{ResultStatus::Failed, QStringLiteral("Server is NOT reachable (198.18.0.10)")},
                {ResultStatus::Failed, QStringLiteral("TCP Connection to 198.18.0.10 Port 80")},
                {ResultStatus::Failed, QStringLiteral("TCP Connection to 198.18.0.10 Port 443")},
                {ResultStatus::Failed, QStringLiteral("TCP Connection to 198.18.0.10 Port 1194")},
                portalNot}
        << QList<LineOutcome>{lineOutcome("ping", "no-reply", "icmp", "198.18.0.10"),
                              lineOutcome("tcp", "refused-locally", "tcp", "198.18.0.10", 80),
                              lineOutcome("tcp", "timeout", "tcp", "198.18.0.10", 443),
                              lineOutcome("tcp", "refused-locally", "tcp", "198.18.0.10", 1194), failed}
        << QStringList{QStringLiteral("Summary:"), QStringLiteral("OpenVPN connection: not rated by this checkup"),
                       QStringLiteral("IPSec connection: not rated by this checkup"),
                       QStringLiteral("Velorna connection: NOT possible"),
                       QStringLiteral("The Velorna connection does not: this computer's firewall must allow outgoing "
                                      "TCP 80 to 198.18.0.10 and TCP 1194 to 198.18.0.10; the customer's firewall "
                                      "admin must allow outgoing TCP 443 to 198.18.0.10.")};
    QTest::addRow("cancelled: nothing rated")
        << Rows{{ResultStatus::Failed, QStringLiteral("TCP Connection to 198.18.0.10 Port 80")},
                {ResultStatus::Notice, QStringLiteral("Checkup was canceled by the User")}}
        << QList<LineOutcome>{lineOutcome("tcp", "timeout", "tcp", "198.18.0.10", 80),
                              lineOutcome("notice", "canceled")}
        << QStringList{QStringLiteral("Summary:"), QStringLiteral("OpenVPN connection: not rated by this checkup"),
                       QStringLiteral("IPSec connection: not rated by this checkup"),
                       QStringLiteral("Portal connection: not rated by this checkup"),
                       QStringLiteral("No connection was rated: the checkup did not run to its end; so far the "
                                      "customer's firewall admin must allow outgoing TCP 80 to 198.18.0.10.")};
    QTest::addRow("a failed verdict without reasons points to the lines")
        << Rows{portalNot} << QList<LineOutcome>{}
        << QStringList{QStringLiteral("Summary:"), QStringLiteral("OpenVPN connection: not rated by this checkup"),
                       QStringLiteral("IPSec connection: not rated by this checkup"),
                       QStringLiteral("Velorna connection: NOT possible"),
                       QStringLiteral("The Velorna connection does not: see the advice under the failed lines.")};
}

void TestReportText::summaryOfTheVerdicts()
{
    QFETCH(Rows, rows);
    QFETCH(QList<LineOutcome>, outcomes);
    QFETCH(QStringList, expected);
    QCOMPARE(ReportText::summaryLines(rows, outcomes, QString()), expected);
}

// Under a failed line the report gives the advice the command line prints
// with --why, word for word; passed lines and lines without a reason get none.
void TestReportText::adviceIsTheCommandLines()
{
    LineOutcome toCheckServer = lineOutcome("udp", "no-answer", "udp", "198.18.50.2", 4500);
    toCheckServer.vpnServer = QStringLiteral("vpn.test (198.18.50.5)");
    const Rows rows = {{ResultStatus::Failed, QStringLiteral("UDP Connection to 198.18.50.2 Port 4500")},
                       {ResultStatus::Passed, QStringLiteral("UDP Connection to 198.18.50.2 Port 500")},
                       {ResultStatus::Failed, QStringLiteral("no reason")}};
    const QList<LineOutcome> outcomes = {toCheckServer, lineOutcome("udp", "answered", "udp", "198.18.50.2", 500), {}};
    const QStringList advice = ReportText::adviceOf(rows, outcomes);
    QCOMPARE(advice, (QStringList{ReasonAdvice::text(toCheckServer), QString(), QString()}));
    QVERIFY2(advice.first().contains(QStringLiteral("vpn.test (198.18.50.5)")), qPrintable(advice.first()));
}

// The table's cells come from the lines FirewallRules words for the report:
// every rule of a real page comes back in its four cells.
void TestReportText::ruleCellsFromTheRulesLines()
{
    ServerSettings settings;
    settings.VpnServerName = QStringLiteral("vpn.test");
    settings.VpnServerIp = QStringLiteral("198.18.0.10");
    settings.CheckServerName = QStringLiteral("check.test");
    settings.CheckServerIp = QStringLiteral("198.18.0.11");
    const QList<LineOutcome> run = {lineOutcome("udp", "refused-locally", "udp", "198.18.0.11", 500),
                                    lineOutcome("tcp", "timeout", "tcp", "198.18.0.10", 443),
                                    lineOutcome("tcp", "answered", "tcp", "198.18.0.10", 1194)};
    const QList<FirewallRule> rules = FirewallRules::build(settings, QStringLiteral("198.18.0.12"), run,
                                                           {QStringLiteral("198.18.0.13"), QStringLiteral("3128"), {}});
    const QStringList lines = FirewallRules::reportLines(rules);
    QCOMPARE(lines.size(), rules.size());
    bool sawNote = false;
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const FirewallRule &rule = rules.at(i);
        const QStringList cells = ReportText::ruleCells(lines.at(i));
        QCOMPARE(cells.size(), 4);
        QCOMPARE(cells.at(0), rule.service());
        QCOMPARE(cells.at(1), rule.destination());
        QVERIFY2(cells.at(2).startsWith(ReasonAdvice::portStateText(rule.state)), qPrintable(cells.at(2)));
        QVERIFY(cells.at(2).contains(rule.note));
        sawNote = sawNote || !rule.note.isEmpty();
        QCOMPARE(cells.at(3), rule.purpose);
    }
    QVERIFY2(sawNote, "a rule with a note on the VPN server's port");

    // A line of another shape is kept whole.
    const QString odd = QStringLiteral("Allow outgoing something: else");
    QCOMPARE(ReportText::ruleCells(odd), (QStringList{odd, QString(), QString(), QString()}));
}

// The command line hands its rows, reasons and rules lines over as they
// are; the portal comes from the verdict, the rules also without --why.
void TestReportText::forRunAsTheCommandLineAsks()
{
    const QDateTime fixed(QDate(2027, 1, 2), QTime(3, 4, 5));
    ReportText::setClock([fixed] { return fixed; });
    const auto restore = qScopeGuard([] { ReportText::setClock({}); });
    const Rows rows = {{ResultStatus::Failed, QStringLiteral("TCP Connection to 198.18.0.10 Port 443")},
                       {ResultStatus::Failed,
                        QStringLiteral("You are NOT able to establish a Acme Portal connection. Make sure one of "
                                       "the port should be OK in that checkup.")}};
    const QList<LineOutcome> outcomes = {lineOutcome("tcp", "timeout", "tcp", "198.18.0.10", 443),
                                         lineOutcome("verdict", "failed")};
    const QStringList rules = {QStringLiteral("Allow outgoing TCP 443 to 198.18.0.10: blocked on the way (timeout); "
                                              "needed for the portal (OpenVPN over TCP)")};
    const QString row = QStringLiteral("TCP 443\t198.18.0.10\tblocked on the way (timeout)\tthe portal (OpenVPN over "
                                       "TCP)");

    const QStringList plain = ReportText::forRun(rows, outcomes, {}, false, {});
    QCOMPARE(plain, ReportText::build(rows, {}, fixed, QLocale::system()));

    const QStringList rulesOnly = ReportText::forRun(rows, outcomes, {}, false, rules);
    QVERIFY(rulesOnly.contains(row));
    QVERIFY(!rulesOnly.contains(QStringLiteral("Summary:")));

    const QStringList reasons = ReportText::forRun(rows, outcomes, {}, true, rules);
    QVERIFY(reasons.contains(QStringLiteral("Computer: ") + ReportText::computerName()));
    QVERIFY(reasons.contains(QStringLiteral("Portal: Acme Portal")));
    QVERIFY(reasons.contains(QStringLiteral("Acme Portal connection: NOT possible")));
    QVERIFY(reasons.contains(QStringLiteral("Advice: ") + ReasonAdvice::text(outcomes.first())));
    QVERIFY(reasons.contains(row));
    QCOMPARE(reasons.first(), QStringLiteral("Report from ") + ReportText::dateTimeText(fixed, QLocale::system()));

    // Before any checkup: the header names the computer, nothing is summed up.
    const QStringList empty = ReportText::forRun({}, {}, {}, true, {});
    QVERIFY(empty.contains(QStringLiteral("Computer: ") + ReportText::computerName()));
    QVERIFY(!empty.contains(QStringLiteral("Summary:")));
}

void TestReportText::datesInLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("text");

    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDate day(2026, 3, 4);

    QTest::addRow("German afternoon") << german << QDateTime(day, QTime(16, 7, 8))
                                      << QStringLiteral("04.03.26 16:07:08");
    QTest::addRow("English afternoon") << english << QDateTime(day, QTime(16, 7, 8))
                                       << QStringLiteral("3/4/26 4:07:08 PM");
    QTest::addRow("German midnight: no time") << german << QDateTime(day, QTime(0, 0)) << QStringLiteral("04.03.26");
    QTest::addRow("English midnight: no time") << english << QDateTime(day, QTime(0, 0)) << QStringLiteral("3/4/26");
    QTest::addRow("one second past midnight")
        << german << QDateTime(day, QTime(0, 0, 1)) << QStringLiteral("04.03.26 00:00:01");
    QTest::addRow("one millisecond past midnight is not exactly midnight")
        << german << QDateTime(day, QTime(0, 0, 0, 1)) << QStringLiteral("04.03.26 00:00:00");
    QTest::addRow("English just after midnight")
        << english << QDateTime(day, QTime(0, 0, 5)) << QStringLiteral("3/4/26 12:00:05 AM");
    QTest::addRow("last second of the day")
        << german << QDateTime(day, QTime(23, 59, 59)) << QStringLiteral("04.03.26 23:59:59");
}

void TestReportText::datesInLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QDateTime, when);
    QFETCH(QString, text);

    QCOMPARE(ReportText::dateTimeText(when, locale), text);
    QCOMPARE(ReportText::build({}, {}, when, locale).first(), QStringLiteral("Report from ") + text);
}

void TestReportText::longTimeHasNoZone_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("format");

    QTest::addRow("German") << QLocale(QLocale::German, QLocale::Germany) << QStringLiteral("HH:mm:ss");
    QTest::addRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << QStringLiteral("h:mm:ss AP");
    QTest::addRow("zone first (Chinese)") << QLocale(QLocale::Chinese, QLocale::China) << QStringLiteral("HH:mm:ss");
    QTest::addRow("zone in parentheses (Persian)")
        << QLocale(QLocale::Persian, QLocale::Iran) << QStringLiteral("H:mm:ss");
    QTest::addRow("quoted letters kept (Canadian French)")
        << QLocale(QLocale::French, QLocale::Canada) << QStringLiteral("HH 'h' mm 'min' ss 's'");
    QTest::addRow("quoted text kept (Bulgarian)")
        << QLocale(QLocale::Bulgarian, QLocale::Bulgaria) << QStringLiteral("H:mm:ss '\u0447'.");
}

void TestReportText::longTimeHasNoZone()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, format);
    QCOMPARE(ReportText::longTimeFormat(locale), format);
}

void TestReportText::clockCanBeFixed()
{
    const QDateTime fixed(QDate(2027, 1, 2), QTime(3, 4, 5));
    ReportText::setClock([fixed] { return fixed; });
    QCOMPARE(ReportText::now(), fixed);
    ReportText::setClock({});
    QVERIFY(qAbs(ReportText::now().secsTo(QDateTime::currentDateTime())) < 5);
}

QTEST_APPLESS_MAIN(TestReportText)
#include "tst_reporttext.moc"
