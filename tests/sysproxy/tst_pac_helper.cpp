// Proxy auto-config scripts in the helper program, as the checkup runs them:
// scripts that crash a script engine, loop past every catch, or take memory
// inside one built-in call end as a failed look-up with their cause, within
// the bound, and this process goes on.
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "codec/PacFrame.h"
#include "common/ProbeWaits.h"
#include "sysproxy/PacRunner.h"
#include "sysproxy/SystemProxy.h"

class TestPacHelper : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void hostileScripts_data();
    void hostileScripts();
    void answersEveryPort();
    void theWholeLookUpKeepsToOneBound();
    void theBudgetEndsAnEvaluation();
    void noHelper();
    void theHelperAlone_data();
    void theHelperAlone();

private:
    QTemporaryDir m_dir;
};

namespace {

// What a machine with two busy cores may add to a bound; the figures on an
// idle one are in the user manual (the benchmark's).
constexpr int kLoadSlackMs = 2000;

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the helper caps no address space (the sanitizer's
// shadow memory needs terabytes of it), and one allocation of a gigabyte can
// take longer than the time bound: then the time bound ends it.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
const QString kCrashed = QStringLiteral("the proxy auto-config script crashed");
const QString kRanPast = QStringLiteral("the proxy auto-config script ran past 2000 ms");
const QString kMemory = QStringLiteral("the proxy auto-config script used more than 256 MiB of memory");

QString url()
{
    return QStringLiteral("https://vpn.corp.vctest:443/");
}

} // namespace

void TestPacHelper::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(!PacRunner::defaultHelperPath().isEmpty(), "the helper was not built");
}

void TestPacHelper::hostileScripts_data()
{
    QTest::addColumn<QByteArray>("script");
    // The causes that may end it: which one comes first can depend on the
    // engine's build (a sanitizer's larger frames, its heap).
    QTest::addColumn<QStringList>("causes");

    QTest::addRow("arrays nested a million deep, then printed")
        << QByteArray("function FindProxyForURL(){var a=[];for(var i=0;i<1e6;i++)a=[a];return ''+String(a);}")
        << QStringList{kCrashed, kRanPast, kMemory, "the script raised RangeError"};
    QTest::addRow("a Proxy nested 100000 times, then read")
        << QByteArray("function FindProxyForURL(){var p={};for(var i=0;i<100000;i++)p=new Proxy(p,{});"
                      "return String(p.x);}")
        << QStringList{kCrashed, kRanPast, kMemory, "the script raised RangeError"};
    QTest::addRow("recursion that catches its own overflow")
        << QByteArray("function f(n){try{return f(n+1)+1}catch(e){return f(n+1)}}"
                      "function FindProxyForURL(){return f(0);}")
        << QStringList{kRanPast, kCrashed};
    const QStringList bigAllocation = kSanitized
                                          ? QStringList{kMemory, kCrashed, "the script raised RangeError", kRanPast}
                                          : QStringList{kMemory, kCrashed, "the script raised RangeError"};
    QTest::addRow("a gigabyte string in one call")
        << QByteArray("function FindProxyForURL(){var s='x'.repeat(1<<30);return s.length>0?'DIRECT':'';}")
        << bigAllocation;
    QTest::addRow("a 2 GB typed array, filled")
        << QByteArray("function FindProxyForURL(){var a=new Uint8Array(0x7fffffff);a.fill(1);return 'DIRECT';}")
        << bigAllocation;
    QTest::addRow("a sort with a script comparator")
        << QByteArray("function FindProxyForURL(){var a=[];for(var i=0;i<4e6;i++)a.push((i*7919)%4e6);"
                      "a.sort(function(x,y){return x-y});return 'DIRECT';}")
        << QStringList{kRanPast, kMemory};
    QTest::addRow("a loop at the top level")
        << QByteArray("for(;;){}\nfunction FindProxyForURL(){return 'DIRECT';}") << QStringList{kRanPast};
}

void TestPacHelper::hostileScripts()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, causes);
    QElapsedTimer clock;
    clock.start();
    PacRunner runner;
    const DiscoveryBudget budget;
    QString error;
    if (runner.load(script, budget)) {
        const PacRunner::Outcome outcome = runner.findProxy(url(), QStringLiteral("vpn.corp.vctest"), budget);
        QVERIFY2(!outcome.ok, qPrintable(outcome.answer));
        error = outcome.error;
    } else {
        error = runner.error();
    }
    const qint64 ms = clock.elapsed();
    qInfo().noquote() << error << QStringLiteral("after %1 ms").arg(ms);
    bool known = false;
    for (const QString &cause : std::as_const(causes))
        known = known || error.startsWith(cause);
    QVERIFY2(known, qPrintable(error));
    QVERIFY2(ms < ProbeWaits::kPacEvaluationMs + 1000 + kLoadSlackMs, qPrintable(QStringLiteral("%1 ms").arg(ms)));
}

void TestPacHelper::answersEveryPort()
{
    QFile pac(m_dir.filePath("ports.pac"));
    QVERIFY(pac.open(QIODevice::WriteOnly));
    pac.write("function FindProxyForURL(url, host) {\n"
              "  return shExpMatch(url, '*:1194/') ? 'DIRECT' : 'SOCKS5 s.vctest:1080';\n}\n");
    pac.close();
    SystemProxy system;
    system.pacLocation = pac.fileName();
    const QList<SystemProxy::Found> found = system.find(QStringLiteral("vpn.corp.vctest"), {1194, 80});
    QCOMPARE(found.size(), 2);
    QVERIFY2(found[0].kind == SystemProxy::Found::Kind::Direct, qPrintable(found[0].error));
    QCOMPARE(found[1].kind, SystemProxy::Found::Kind::NotProbed);
    QCOMPARE(found[1].notProbed, QStringLiteral("SOCKS5 s.vctest:1080"));
    QCOMPARE(found[1].networkNamed, false); // a local file
}

void TestPacHelper::theWholeLookUpKeepsToOneBound()
{
    // The helper that ran into its bound on the first port is gone: the
    // other ports fail at once with the same cause, not after 2000 ms each.
    QFile pac(m_dir.filePath("loop.pac"));
    QVERIFY(pac.open(QIODevice::WriteOnly));
    pac.write("function FindProxyForURL(u, h) { for (;;) {} }");
    pac.close();
    SystemProxy system;
    system.pacLocation = pac.fileName();
    QElapsedTimer clock;
    clock.start();
    const QList<SystemProxy::Found> found = system.find(QStringLiteral("vpn.corp.vctest"), {1194, 80, 443});
    const qint64 ms = clock.elapsed();
    QCOMPARE(found.size(), 3);
    for (const SystemProxy::Found &f : found) {
        QCOMPARE(f.kind, SystemProxy::Found::Kind::Failed);
        QCOMPARE(f.error, kRanPast);
    }
    QVERIFY2(ms < ProbeWaits::kPacEvaluationMs + 1000 + kLoadSlackMs, qPrintable(QStringLiteral("%1 ms").arg(ms)));
}

void TestPacHelper::theBudgetEndsAnEvaluation()
{
    // A look-up with 600 ms left ends the script then, and says so; a
    // cancelled one ends at once.
    PacRunner runner;
    // The helper's start has a budget of its own: a sanitizer build may take
    // longer than 600 ms to get its engine up.
    QVERIFY2(runner.load("function FindProxyForURL(u, h) { for (;;) {} }", DiscoveryBudget()),
             qPrintable(runner.error()));
    const DiscoveryBudget budget(600);
    QElapsedTimer clock;
    clock.start();
    const PacRunner::Outcome outcome = runner.findProxy(url(), QStringLiteral("vpn.corp.vctest"), budget);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error, QStringLiteral("the look-up of this computer's proxy ran out of its 600 ms"));
    QVERIFY2(clock.elapsed() < 600 + kLoadSlackMs, qPrintable(QString::number(clock.elapsed())));

    std::atomic<bool> cancelled{false};
    const DiscoveryBudget cancellable(ProbeWaits::kProxyDiscoveryMs, &cancelled);
    PacRunner second;
    QVERIFY2(second.load("function FindProxyForURL(u, h) { for (;;) {} }", cancellable), qPrintable(second.error()));
    cancelled = true;
    clock.restart();
    const PacRunner::Outcome stopped = second.findProxy(url(), QStringLiteral("vpn.corp.vctest"), cancellable);
    QCOMPARE(stopped.error, QStringLiteral("the look-up was cancelled"));
    QVERIFY2(clock.elapsed() < 500 + kLoadSlackMs, qPrintable(QString::number(clock.elapsed())));
}

void TestPacHelper::noHelper()
{
    PacRunner runner(m_dir.filePath("no-such-helper"));
    QVERIFY(!runner.load("function FindProxyForURL(u, h) { return 'DIRECT'; }", DiscoveryBudget()));
    QVERIFY2(runner.error().startsWith(QStringLiteral("the proxy auto-config helper ")), qPrintable(runner.error()));
}

// The helper program on its own, spoken to in records: what it answers and
// how it ends, for well-formed and malformed input.
void TestPacHelper::theHelperAlone_data()
{
    using PacFrame::encode;
    using PacFrame::Tag;
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    const QByteArray script = encode(Tag::Script, "function FindProxyForURL(u, h) { return 'PROXY p.vctest:' + "
                                                  "u.split(':')[2].split('/')[0]; }");
    const QByteArray query = encode(Tag::Query, PacFrame::query("https://vpn.vctest:1194/", "vpn.vctest"));
    const QByteArray ready = encode(Tag::Ready, {});
    QTest::addRow("a script, then two queries")
        << script + query + query
        << ready + encode(Tag::Loaded, {}) + encode(Tag::Answer, "PROXY p.vctest:1194")
               + encode(Tag::Answer, "PROXY p.vctest:1194")
        << PacFrame::kExitDone;
    QTest::addRow("a script that throws")
        << encode(Tag::Script, "throw new Error('no');")
        << ready + encode(Tag::Failed, "the script raised Error: no (line 1)") << PacFrame::kExitDone;
    QTest::addRow("a query before the script") << query << ready << PacFrame::kExitBadInput;
    QTest::addRow("a second script") << script + script << ready + encode(Tag::Loaded, {}) << PacFrame::kExitBadInput;
    QTest::addRow("an answer sent to it") << encode(Tag::Answer, "DIRECT") << ready << PacFrame::kExitBadInput;
    QTest::addRow("a length past the cap") << QByteArray("Q\x00\x10\x00\x00", 5) << ready << PacFrame::kExitBadInput;
    QTest::addRow("an unknown tag") << QByteArray("Z\x00\x00\x00\x00", 5) << ready << PacFrame::kExitBadInput;
    QTest::addRow("a query with a control character") << script + encode(Tag::Query, "https://a:1/\nh\x01st")
                                                      << ready + encode(Tag::Loaded, {}) << PacFrame::kExitBadInput;
}

void TestPacHelper::theHelperAlone()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QProcess helper;
    helper.setProcessEnvironment(QProcessEnvironment());
    helper.start(PacRunner::defaultHelperPath(), QStringList{});
    QVERIFY(helper.waitForStarted(10000));
    helper.write(input);
    helper.closeWriteChannel();
    QVERIFY2(helper.waitForFinished(20000), "the helper did not end");
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.readAllStandardOutput(), output);
    QCOMPARE(helper.exitCode(), exitCode);
}

QTEST_GUILESS_MAIN(TestPacHelper)
#include "tst_pac_helper.moc"
