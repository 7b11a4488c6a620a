#include <QtTest>

#include "common/ReportText.h"

Q_DECLARE_METATYPE(ReportText::Row)
Q_DECLARE_METATYPE(ReportText::Proxy)
Q_DECLARE_METATYPE(ReportText::Reason)

namespace {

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
    void reasonsAndRulesBlocks_data();
    void reasonsAndRulesBlocks();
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
    QTest::addRow("status 0 failed") << Rows{{0, QStringLiteral("Port 1194 is NOT reachable")}} << proxy(false)
                                     << QStringList{QStringLiteral("FAILED: Port 1194 is NOT reachable"), kSep};
    QTest::addRow("status 1 passed") << Rows{{1, QStringLiteral("Server is reachable (12 ms)")}} << proxy(false)
                                     << QStringList{QStringLiteral("PASSED: Server is reachable (12 ms)"), kSep};
    QTest::addRow("status 2 in progress counts as passed")
        << Rows{{2, QStringLiteral("Trying to Ping 198.18.0.1")}} << proxy(false)
        << QStringList{QStringLiteral("PASSED: Trying to Ping 198.18.0.1"), kSep};
    QTest::addRow("status 3 notice counts as passed")
        << Rows{{3, QStringLiteral("Checkup cancelled by user")}} << proxy(false)
        << QStringList{QStringLiteral("PASSED: Checkup cancelled by user"), kSep};
    QTest::addRow("rows in order, each followed by a separator")
        << Rows{{1, QStringLiteral("a")}, {0, QStringLiteral("b")}, {3, QStringLiteral("c")}} << proxy(false)
        << QStringList{QStringLiteral("PASSED: a"), kSep, QStringLiteral("FAILED: b"), kSep,
                       QStringLiteral("PASSED: c"), kSep};
    QTest::addRow("empty row text") << Rows{{0, QString()}} << proxy(false)
                                    << QStringList{QStringLiteral("FAILED: "), kSep};
    QTest::addRow("malformed: unknown statuses count as passed")
        << Rows{{-1, QStringLiteral("x")}, {99, QStringLiteral("y")}} << proxy(false)
        << QStringList{QStringLiteral("PASSED: x"), kSep, QStringLiteral("PASSED: y"), kSep};
    QTest::addRow("malformed: control characters kept as they are")
        << Rows{{1, QStringLiteral("a\tb\x01{}\\")}} << proxy(false)
        << QStringList{QStringLiteral("PASSED: a\tb\x01{}\\"), kSep};

    QTest::addRow("proxy off hides typed proxy fields")
        << Rows{{1, QStringLiteral("x")}}
        << proxy(false, QStringLiteral("proxy.test"), QStringLiteral("3128"), QStringLiteral("tech"))
        << QStringList{QStringLiteral("PASSED: x"), kSep};
    QTest::addRow("proxy on with empty list: no separator after the block")
        << Rows{} << proxy(true, QStringLiteral("proxy.test"), QStringLiteral("3128"), QStringLiteral("tech"))
        << proxyBlock(QStringLiteral("proxy.test"), QStringLiteral("3128"), QStringLiteral("tech"));
    QTest::addRow("proxy on after rows") << Rows{{0, QStringLiteral("x")}}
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

void TestReportText::reasonsAndRulesBlocks_data()
{
    QTest::addColumn<QList<ReportText::Reason>>("reasons");
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<bool>("useProxy");
    QTest::addColumn<QStringList>("tail"); // every line after the result rows

    const QList<ReportText::Reason> reasons = {{QStringLiteral("TCP Connection to 198.18.0.10 Port 443"),
                                                QStringLiteral("timeout (no answer within 6000 ms) after 6000.2 ms")}};
    const QStringList rules = {QStringLiteral("Allow outgoing  To           This run"),
                               QStringLiteral("TCP 443         198.18.0.10  blocked on the way (timeout)")};
    const QStringList reasonBlock = {QStringLiteral("Reasons:"),
                                     QStringLiteral("TCP Connection to 198.18.0.10 Port 443: timeout (no answer "
                                                    "within 6000 ms) after 6000.2 ms"),
                                     kSep};
    const QStringList ruleBlock = QStringList{QStringLiteral("Firewall rules:")} + rules + QStringList{kSep};
    const QStringList proxy = proxyBlock(QStringLiteral("proxy.test"), QStringLiteral("3128"), QString());

    QTest::addRow("neither") << QList<ReportText::Reason>{} << QStringList{} << false << QStringList{};
    QTest::addRow("rules alone") << QList<ReportText::Reason>{} << rules << false << ruleBlock;
    QTest::addRow("reasons, then rules, then the proxy") << reasons << rules << true << reasonBlock + ruleBlock + proxy;
}

void TestReportText::reasonsAndRulesBlocks()
{
    QFETCH(QList<ReportText::Reason>, reasons);
    QFETCH(QStringList, rules);
    QFETCH(bool, useProxy);
    QFETCH(QStringList, tail);

    const Rows rows = {{0, QStringLiteral("TCP Connection to 198.18.0.10 Port 443")}};
    const QDateTime when(QDate(2026, 12, 15), QTime(13, 5, 7));
    const QLocale locale(QLocale::German, QLocale::Germany);
    const QStringList lines = ReportText::build(rows,
                                                proxy(useProxy, QStringLiteral("proxy.test"), QStringLiteral("3128")),
                                                when, locale, reasons, rules);
    const QStringList head = QStringList{QStringLiteral("Report from 15.12.26 13:05:07")} + headerAfterDate()
                             + QStringList{QStringLiteral("FAILED: TCP Connection to 198.18.0.10 Port 443"), kSep};
    QCOMPARE(lines, head + tail);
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
