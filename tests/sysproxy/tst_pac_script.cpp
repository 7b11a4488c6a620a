// Proxy auto-config scripts in the script engine: every standard helper,
// and the bounds (time, size) and the walls (no file, network or console).
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include "tools/pac/PacScript.h"

class TestPacScript : public QObject
{
    Q_OBJECT
private slots:
    void helpers_data();
    void helpers();
    void failures_data();
    void failures();
    void aHugeScriptIsRefusedBeforeItRuns();
    void memoryStaysBounded_data();
    void memoryStaysBounded();
    void theEngineServesAgainAfterAnInterruptedRun();
    void aSlowLookupIsCutAtTheBound();
};

namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer holds freed memory in its quarantine and adds shadow
// memory, so the process's resident memory, which the watchdog reads, grows
// faster and higher than the script's own: a looping script may meet the
// memory bound before the time bound, and the peak is higher.
constexpr bool kSanitizedHeap = true;
constexpr qint64 kPeakLimitKb = 2048 * 1024;
#else
constexpr bool kSanitizedHeap = false;
constexpr qint64 kPeakLimitKb = 768 * 1024;
#endif
const QString kMemoryBound = QStringLiteral("the script took more than 256 MiB of memory");

// The test network's names: one that resolves, every other does not.
void useTestNames(PacScript &pac)
{
    pac.resolve = [](const QString &name, int) {
        return name == QLatin1String("vpn.corp.vctest") ? QStringLiteral("198.18.0.10") : QString();
    };
    pac.myAddress = [] { return QStringLiteral("198.18.1.5"); };
}

QString dayName(int offset)
{
    static const char *const names[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
    return QString::fromLatin1(names[(QDateTime::currentDateTimeUtc().date().dayOfWeek() - 1 + offset) % 7]);
}

} // namespace

void TestPacScript::helpers_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");

    QTest::addRow("isPlainHostName, plain") << "isPlainHostName('vpn')"
                                            << "true";
    QTest::addRow("isPlainHostName, dotted") << "isPlainHostName('vpn.corp')"
                                             << "false";
    QTest::addRow("dnsDomainIs") << "dnsDomainIs('vpn.corp.vctest', '.vctest')"
                                 << "true";
    QTest::addRow("dnsDomainIs, case") << "dnsDomainIs('VPN.Corp.VCTEST', '.corp.vctest')"
                                       << "true";
    QTest::addRow("dnsDomainIs, other") << "dnsDomainIs('vpn.corp.vctest', '.other')"
                                        << "false";
    QTest::addRow("localHostOrDomainIs, plain") << "localHostOrDomainIs('vpn', 'vpn.corp.vctest')"
                                                << "true";
    QTest::addRow("localHostOrDomainIs, exact") << "localHostOrDomainIs('vpn.corp.vctest', 'vpn.corp.vctest')"
                                                << "true";
    QTest::addRow("localHostOrDomainIs, other domain") << "localHostOrDomainIs('vpn.other.vctest', 'vpn.corp.vctest')"
                                                       << "false";
    QTest::addRow("isResolvable") << "isResolvable('vpn.corp.vctest')"
                                  << "true";
    QTest::addRow("isResolvable, missing") << "isResolvable('missing.vctest')"
                                           << "false";
    QTest::addRow("isInNet, by name") << "isInNet('vpn.corp.vctest', '198.18.0.0', '255.254.0.0')"
                                      << "true";
    QTest::addRow("isInNet, address outside") << "isInNet('198.20.0.1', '198.18.0.0', '255.254.0.0')"
                                              << "false";
    QTest::addRow("isInNet, top bit set") << "isInNet('203.0.113.7', '203.0.113.0', '255.255.255.0')"
                                          << "true";
    QTest::addRow("isInNet, unresolvable") << "isInNet('missing.vctest', '0.0.0.0', '0.0.0.0')"
                                           << "false";
    QTest::addRow("dnsResolve") << "dnsResolve('vpn.corp.vctest')"
                                << "198.18.0.10";
    QTest::addRow("dnsResolve, missing") << "dnsResolve('missing.vctest')"
                                         << "null";
    QTest::addRow("dnsResolve, an address") << "dnsResolve('198.18.7.7')"
                                            << "198.18.7.7";
    QTest::addRow("myIpAddress") << "myIpAddress()"
                                 << "198.18.1.5";
    QTest::addRow("dnsDomainLevels") << "dnsDomainLevels('vpn.corp.vctest')"
                                     << "2";
    QTest::addRow("dnsDomainLevels, plain") << "dnsDomainLevels('vpn')"
                                            << "0";
    QTest::addRow("shExpMatch, star") << "shExpMatch('vpn.corp.vctest', '*.corp.*')"
                                      << "true";
    QTest::addRow("shExpMatch, question mark") << "shExpMatch('vpn.corp.vctest', 'vpn.corp.vctes?')"
                                               << "true";
    QTest::addRow("shExpMatch, a dot is a dot") << "shExpMatch('vpnXcorp', 'vpn.corp')"
                                                << "false";
    QTest::addRow("shExpMatch, regex characters are plain") << "shExpMatch('a+b(1).test', 'a+b(1).*')"
                                                            << "true";
    QTest::addRow("shExpMatch, whole string") << "shExpMatch('xvpn.corp', 'vpn.*')"
                                              << "false";
    QTest::addRow("weekdayRange, the whole week") << "weekdayRange('SUN', 'SAT')"
                                                  << "true";
    QTest::addRow("weekdayRange, today") << "weekdayRange('" + dayName(0) + "', 'GMT')"
                                         << "true";
    QTest::addRow("weekdayRange, tomorrow only") << "weekdayRange('" + dayName(1) + "', 'GMT')"
                                                 << "false";
    QTest::addRow("weekdayRange, from tomorrow to today, across the week's end")
        << "weekdayRange('" + dayName(1) + "', '" + dayName(0) + "', 'GMT')"
        << "true";
    const int year = QDateTime::currentDateTimeUtc().date().year();
    QTest::addRow("dateRange, this year") << QStringLiteral("dateRange(%1, 'GMT')").arg(year) << "true";
    QTest::addRow("dateRange, next year") << QStringLiteral("dateRange(%1, 'GMT')").arg(year + 1) << "false";
    QTest::addRow("dateRange, every month") << "dateRange('JAN', 'DEC')"
                                            << "true";
    QTest::addRow("dateRange, every day") << "dateRange(1, 31)"
                                          << "true";
    QTest::addRow("dateRange, years around this one")
        << QStringLiteral("dateRange(%1, %2)").arg(year - 1).arg(year + 1) << "true";
    QTest::addRow("dateRange, a bad month") << "dateRange('FOO')"
                                            << "false";
    const int hour = QDateTime::currentDateTimeUtc().time().hour();
    QTest::addRow("timeRange, this hour") << QStringLiteral("timeRange(%1, 'GMT')").arg(hour) << "true";
    QTest::addRow("timeRange, the next hour only")
        << QStringLiteral("timeRange(%1, 'GMT')").arg((hour + 1) % 24) << "false";
    QTest::addRow("timeRange, the whole day, seconds") << "timeRange(0, 0, 0, 23, 59, 59, 'GMT')"
                                                       << "true";
    QTest::addRow("timeRange, across midnight")
        << QStringLiteral("timeRange(%1, %2, 'GMT')").arg((hour + 1) % 24).arg((hour + 1) % 24 == 0 ? 24 : hour + 1)
        << (hour == 23 ? "true" : "false");
}

void TestPacScript::helpers()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);
    PacScript pac;
    useTestNames(pac);
    const QByteArray script = "function FindProxyForURL(url, host) { return String(" + expression.toUtf8() + "); }";
    QVERIFY2(pac.load(script), qPrintable(pac.error()));
    const PacScript::Outcome outcome = pac.findProxy(QStringLiteral("https://vpn.corp.vctest:443/"),
                                                     QStringLiteral("vpn.corp.vctest"));
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QCOMPARE(outcome.answer, expected);
}

void TestPacScript::failures_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("error"); // the error's start
    QTest::addColumn<int>("maxMs");

    const int bound = PacScript::kEvaluationMs;
    QTest::addRow("a loop in FindProxyForURL") << QByteArray("function FindProxyForURL(u, h) { while (true) {} }")
                                               << true << "the script did not end within 2000 ms" << bound + 1500;
    QTest::addRow("a loop at the top level") << QByteArray("while (true) {}\nfunction FindProxyForURL(u, h) {}")
                                             << false << "the script did not end within 2000 ms" << bound + 1500;
    QTest::addRow("a loop through a helper")
        << QByteArray("function FindProxyForURL(u, h) { for (;;) shExpMatch(h, '*.x'); }") << true
        << "the script did not end within 2000 ms" << bound + 1500;
    QTest::addRow("a growing heap") << QByteArray("function FindProxyForURL(u, h) { var a = [];"
                                                  " for (;;) a.push(new Array(1000).join('x')); }")
                                    << true << "the script " << bound + 3000;
    QTest::addRow("deep recursion") << QByteArray("function f(n) { return f(n + 1) + 1; }"
                                                  "function FindProxyForURL(u, h) { return f(0); }")
                                    << true << "the script raised RangeError" << bound + 1500;
    QTest::addRow("a syntax error") << QByteArray("function FindProxyForURL(u, h) { return 'DIRECT' ") << false
                                    << "the script raised SyntaxError" << 500;
    QTest::addRow("throws") << QByteArray("function FindProxyForURL(u, h) { throw new Error('no'); }") << true
                            << "the script raised Error: no" << 500;
    QTest::addRow("no FindProxyForURL") << QByteArray("var x = 1;") << false
                                        << "the script defines no function FindProxyForURL" << 500;
    QTest::addRow("not a string") << QByteArray("function FindProxyForURL(u, h) { return 42; }") << true
                                  << "FindProxyForURL returned no text" << 500;
    // No way out of the engine: everything but the helpers is absent.
    for (const char *name :
         {"XMLHttpRequest", "require", "console", "print", "Qt", "importScripts", "fetch", "load", "readFile", "gc"}) {
        QTest::addRow("no %s", name) << ("function FindProxyForURL(u, h) { return typeof " + QByteArray(name)
                                         + " === 'undefined' ? 'DIRECT' : 'present'; }")
                                     << true << "" << 500;
    }
}

void TestPacScript::failures()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, loads);
    QFETCH(QString, error);
    QFETCH(int, maxMs);
    PacScript pac;
    useTestNames(pac);
    QElapsedTimer clock;
    clock.start();
    const bool loaded = pac.load(script);
    PacScript::Outcome outcome;
    if (loaded)
        outcome = pac.findProxy(QStringLiteral("https://vpn.corp.vctest:443/"), QStringLiteral("vpn.corp.vctest"));
    const qint64 ms = clock.elapsed();
    QCOMPARE(loaded, loads);
    const QString got = loaded ? outcome.error : pac.error();
    if (error.isEmpty()) {
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        QCOMPARE(outcome.answer, QStringLiteral("DIRECT"));
    } else {
        QVERIFY(!outcome.ok);
        const bool boundedSooner = kSanitizedHeap && outcome.interrupted && got == kMemoryBound;
        QVERIFY2(got.startsWith(error) || boundedSooner, qPrintable(got));
    }
    QVERIFY2(ms <= maxMs, qPrintable(QStringLiteral("%1 ms").arg(ms)));
}

// Scripts that take memory as fast as they can: the watchdog ends them at
// 256 MiB more than the process held, long before the 2000 ms (a string that
// doubles reached 1.5 GB in 2000 ms without it).
void TestPacScript::memoryStaysBounded_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addRow("a string that doubles") << QByteArray("var s = 'x'; for (;;) s = s + s;");
    QTest::addRow("objects piling up") << QByteArray(
        "var a = []; for (;;) a.push({x: a.length, y: 'abcdefgh' + a.length});");
}

void TestPacScript::memoryStaysBounded()
{
#ifndef Q_OS_LINUX
    QSKIP("the watchdog reads the process's memory on Linux only");
#endif
    QFETCH(QByteArray, body);
    const auto peakKb = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        return qint64(-1);
    };
    PacScript pac;
    QVERIFY(pac.load("function FindProxyForURL(u, h) { " + body + " }"));
    QElapsedTimer clock;
    clock.start();
    const PacScript::Outcome outcome = pac.findProxy(QStringLiteral("https://x.vctest:443/"),
                                                     QStringLiteral("x.vctest"));
    QVERIFY(!outcome.ok);
    QVERIFY(outcome.interrupted);
    // Whichever bound comes first ends the script: on an idle machine the
    // memory one (after under a second), on a busy one the script may not
    // reach 256 MiB before its 2000 ms are over.
    QVERIFY2(outcome.error == kMemoryBound
                 || outcome.error
                        == QStringLiteral("the script did not end within %1 ms").arg(PacScript::kEvaluationMs),
             qPrintable(outcome.error));
    // Slack for a machine whose two cores are busy: the bound itself is the
    // interrupt, which the cause above shows.
    QVERIFY2(clock.elapsed() < PacScript::kEvaluationMs + 3000, qPrintable(QString::number(clock.elapsed())));
    // The high-water mark of the whole test program stays well under what
    // the scripts reach unwatched (1.5 GB within the 2000 ms): the memory
    // bound holds whichever bound ended the script.
    const qint64 peak = peakKb();
    QVERIFY2(peak > 0 && peak < kPeakLimitKb, qPrintable(QStringLiteral("%1 kB").arg(peak)));
}

void TestPacScript::aHugeScriptIsRefusedBeforeItRuns()
{
    // A script that would loop, padded over the limit: refused at once.
    QByteArray script = "while (true) {}\n";
    script += QByteArray(PacScript::kMaxScriptBytes, ' ');
    PacScript pac;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!pac.load(script));
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(pac.error().contains(QStringLiteral("more than the 1048576 bytes")), qPrintable(pac.error()));
}

void TestPacScript::theEngineServesAgainAfterAnInterruptedRun()
{
    PacScript pac;
    useTestNames(pac);
    QVERIFY(pac.load("function FindProxyForURL(u, h) { if (h == 'loop') for (;;) {} return 'PROXY p.vctest:3128'; }"));
    QVERIFY(!pac.findProxy(QStringLiteral("https://loop:443/"), QStringLiteral("loop")).ok);
    const PacScript::Outcome again = pac.findProxy(QStringLiteral("https://vpn.corp.vctest:443/"),
                                                   QStringLiteral("vpn.corp.vctest"));
    QVERIFY2(again.ok, qPrintable(again.error));
    QCOMPARE(again.answer, QStringLiteral("PROXY p.vctest:3128"));
}

void TestPacScript::aSlowLookupIsCutAtTheBound()
{
    // The lookup is told how long it may take: what is left of the 2000 ms.
    PacScript pac;
    int offered = -1;
    pac.resolve = [&offered](const QString &, int waitMs) {
        offered = waitMs;
        return QString();
    };
    QVERIFY(pac.load("function FindProxyForURL(u, h) { return isResolvable(h) ? 'DIRECT' : 'PROXY p.vctest:1'; }"));
    const PacScript::Outcome outcome = pac.findProxy(QStringLiteral("https://x.vctest:443/"),
                                                     QStringLiteral("x.vctest"));
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.answer, QStringLiteral("PROXY p.vctest:1"));
    QVERIFY2(offered > 0 && offered <= PacScript::kEvaluationMs, qPrintable(QString::number(offered)));
}

QTEST_GUILESS_MAIN(TestPacScript)
#include "tst_pac_script.moc"
