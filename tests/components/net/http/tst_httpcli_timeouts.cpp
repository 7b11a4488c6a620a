// THttpCli against a proxy that accepts and never answers: the probe's
// 4000 ms time-out tick (emulated by a timer calling Abort), the client's own
// 30 s limit without network activity, and the application quitting.
#include "common/ProbeWaits.h"
#include "components/net/THttpCli.h"
#include "tests/support/ProxyTranscript.h"
#include "tests/support/VcHttpScriptedProxy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

class TestHttpCliTimeouts : public QObject
{
    Q_OBJECT

private:
    void prepare(THttpCli &cli, const VcHttpScriptedProxy &proxy)
    {
        cli.URL = QStringLiteral("https://127.0.0.1:1194");
        cli.Proxy = QStringLiteral("127.0.0.1");
        cli.ProxyPort = proxy.port();
        cli.OnlyProxyConnect = true;
    }

private slots:
    void abortedByTheProbeTick();
    void quitWhileWaiting();
    void nothingFor30Seconds();
};

void TestHttpCliTimeouts::abortedByTheProbeTick()
{
    // The tunnel request as written, and no answer to it.
    ProxyTranscript dialogue(QStringLiteral("silent-1194"));
    QVERIFY2(dialogue.error().isEmpty(), qPrintable(dialogue.error()));
    VcHttpScriptedProxy proxy(dialogue.script());
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    prepare(cli, proxy);
    QTimer tick; // Timerout's standing interval
    tick.setSingleShot(true);
    tick.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    tick.setInterval(4000);
    QObject::connect(&tick, &QTimer::timeout, &cli, [&cli] { cli.Abort(); });

    QElapsedTimer clock;
    clock.start();
    tick.start();
    QVERIFY(!cli.Head());
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(cli.StatusCode(), 404);
    QCOMPARE(cli.ReasonPhrase(), QStringLiteral("Connection aborted on request"));
    QVERIFY(cli.LastEnding() != THttpCli::Ending::None);
    QVERIFY2(elapsed >= 3990 && elapsed < 4900, qPrintable(QString::number(elapsed)));
    QCOMPARE(proxy.requestCount(), 1);
    // The aborted connection is gone.
    QTRY_VERIFY_WITH_TIMEOUT(proxy.connection(0).closedByPeer, 2000);
    const QString difference = dialogue.verify(proxy);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // An abort after the request has ended is the idle abort.
    cli.Abort();
    QCOMPARE(cli.StatusCode(), 200);
    QCOMPARE(cli.ReasonPhrase(), QStringLiteral("OK"));
}

void TestHttpCliTimeouts::quitWhileWaiting()
{
    // The tunnel request as written, and no answer to it.
    ProxyTranscript dialogue(QStringLiteral("silent-1194"));
    QVERIFY2(dialogue.error().isEmpty(), qPrintable(dialogue.error()));
    VcHttpScriptedProxy proxy(dialogue.script());
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    prepare(cli, proxy);
    // What QCoreApplication::quit() sends the application while an event
    // loop runs; the client's wait must notice it.
    QTimer::singleShot(300, &cli, [] {
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!cli.Head());
    QCOMPARE(cli.StatusCode(), 404);
    QCOMPARE(cli.ReasonPhrase(), QStringLiteral("Request aborted"));
    QVERIFY2(clock.elapsed() < 1500, "the wait wakes at least every 1000 ms");
    const QString difference = dialogue.verify(proxy);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestHttpCliTimeouts::nothingFor30Seconds()
{
    // The tunnel request as written, and no answer to it.
    ProxyTranscript dialogue(QStringLiteral("silent-1194"));
    QVERIFY2(dialogue.error().isEmpty(), qPrintable(dialogue.error()));
    VcHttpScriptedProxy proxy(dialogue.script());
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    prepare(cli, proxy);
    QCOMPARE(cli.Timeout, 30);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!cli.Head());
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(cli.StatusCode(), 404);
    QCOMPARE(cli.ReasonPhrase(), QStringLiteral("Request aborted on timeout"));
    // Checked after each pass of at most 1000 ms.
    QVERIFY2(elapsed >= 30000 && elapsed < 31500, qPrintable(QString::number(elapsed)));
    const QString difference = dialogue.verify(proxy);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_GUILESS_MAIN(TestHttpCliTimeouts)
#include "tst_httpcli_timeouts.moc"
