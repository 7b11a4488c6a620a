// The engine's run contract without a window: EndRun exactly once on every
// way out (end, cancel, an error on its way up), the cancel line of each
// sequence, and inputs read at the moment the step uses them.
#include <QtTest>

#include "EngineFixture.h"
#include "TTimer.h"
#include "net/THttpCli.h"
#include "probes/ScriptedPeers.h"

class TestCheckupEngine : public QObject
{
    Q_OBJECT
private slots:
    void cancelBeforeTheFirstCheck_data();
    void cancelBeforeTheFirstCheck();
    void errorLeavesAfterEndRun();
    void proxyFieldsAreReadWhenTheTunnelIsAsked();
    void abortedProxyProbesFailAtOnce();
};

void TestCheckupEngine::cancelBeforeTheFirstCheck_data()
{
    QTest::addColumn<bool>("allPorts");
    QTest::addColumn<int>("cancelStatus");
    QTest::addColumn<int>("openVpnImage");
    // The standard checkup cancels with a notice, the full one with a failure.
    QTest::addRow("standard") << false << int(StatusNotice) << int(StatusNone);
    QTest::addRow("full") << true << int(StatusFailed) << int(StatusFailed);
}

void TestCheckupEngine::cancelBeforeTheFirstCheck()
{
    QFETCH(bool, allPorts);
    QFETCH(int, cancelStatus);
    QFETCH(int, openVpnImage);
    // Dotted names: the lookup ends inside the call, nothing is sent.
    ServerSettings settings = EngineFixture::loopbackSettings();
    settings.VpnServerName = settings.CheckServerName = QStringLiteral("127.0.0.1");
    EngineFixture f(settings);
    f.engine.BeginRun();
    f.engine.Cancel();
    allPorts ? f.engine.RunFullPortCheckup() : f.engine.RunStandardCheckup();
    const QList<ResultRow> expected{{cancelStatus, QStringLiteral("Checkup was canceled by the User")}};
    QCOMPARE(f.rows, expected);
    QCOMPARE(f.endRuns, 1);
    QCOMPARE(f.summary[SummaryRowOpenVpn].image, openVpnImage);
    QCOMPARE(f.summary[SummaryRowPortal].image, int(StatusFailed));
    QCOMPARE(f.summary[SummaryRowPortal].caption, QStringLiteral("Test Portal"));

    // The next run starts afresh.
    f.rows.clear();
    f.engine.BeginRun();
    QVERIFY(!f.engine.CancelRequested);
}

void TestCheckupEngine::errorLeavesAfterEndRun()
{
    // No address to probe: a fault of the settings, which ends the run. The
    // ping of the empty address writes nothing; the first probe's socket
    // refuses it.
    ServerSettings settings = EngineFixture::loopbackSettings();
    settings.CheckServerName = QStringLiteral("127.0.0.1");
    settings.CheckServerIp = QString();
    EngineFixture f(settings);
    int endRunsWhenThrown = -1;
    f.engine.BeginRun();
    try {
        f.engine.RunFullPortCheckup();
    } catch (const std::exception &) {
        endRunsWhenThrown = f.endRuns;
    }
    QCOMPARE(endRunsWhenThrown, 1);
    const QList<ResultRow> expected{{StatusPassed, QStringLiteral("Success DNS Lookup (127.0.0.1/127.0.0.1)")}};
    QCOMPARE(f.rows, expected);
}

void TestCheckupEngine::proxyFieldsAreReadWhenTheTunnelIsAsked()
{
    // The proxy answers 200 to the first request; the fields typed after the
    // engine was made are the ones used.
    ScriptedTcpPeer proxy({}, [](QTcpSocket *c) { c->write("HTTP/1.0 200 Connection established\r\n\r\n"); });
    EngineFixture f;
    f.fields.proxyName = QStringLiteral("127.0.0.1");
    f.fields.proxyPort = QString::number(proxy.port());
    QVERIFY(f.engine.ProbeProxyTunnel(443, QStringLiteral("127.0.0.2")));
    QCOMPARE(f.engine.HttpCli1->StatusCode(), 200);
    QVERIFY(proxy.received().startsWith("CONNECT 127.0.0.2:443 HTTP/1.0\r\n"));
}

void TestCheckupEngine::abortedProxyProbesFailAtOnce()
{
    // The window is closing during a run: later tunnels are not asked for.
    int connections = 0;
    ScriptedTcpPeer proxy([&connections](QTcpSocket *) { ++connections; },
                          [](QTcpSocket *c) { c->write("HTTP/1.0 200 Connection established\r\n\r\n"); });
    EngineFixture f;
    f.fields.proxyName = QStringLiteral("127.0.0.1");
    f.fields.proxyPort = QString::number(proxy.port());
    f.engine.AbortProxyProbes();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!f.engine.ProbeProxyTunnel(443, QStringLiteral("127.0.0.2")));
    QVERIFY(clock.elapsed() < 1000);
    QCOMPARE(f.engine.HttpCli1->StatusCode(), 404);
    QCOMPARE(f.engine.HttpCli1->ReasonPhrase(), QStringLiteral("Request aborted"));
    QVERIFY(!f.engine.Timerout->Enabled());
    QCOMPARE(connections, 0);
}

QTEST_GUILESS_MAIN(TestCheckupEngine)
#include "tst_checkup_engine.moc"
