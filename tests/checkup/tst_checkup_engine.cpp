// The engine's run contract without a window: EndRun exactly once on every
// way out (end, cancel, an error on its way up), the cancel line of each
// sequence, the proxy fields as the tunnels are asked for, and a fast run's
// errors and cancel.
#include <QElapsedTimer>
#include <QtTest>

#include "common/ProbeWaits.h"
#include "tests/checkup/probes/ScriptedPeers.h"
#include "tests/support/EngineFixture.h"

class TestCheckupEngine : public QObject
{
    Q_OBJECT
private slots:
    void cancelBeforeTheFirstCheck_data();
    void cancelBeforeTheFirstCheck();
    void errorLeavesAfterEndRun_data();
    void errorLeavesAfterEndRun();
    void proxyFieldsAreReadWhenTheTunnelIsAsked_data();
    void proxyFieldsAreReadWhenTheTunnelIsAsked();
    void abortedProxyProbesFailAtOnce();
    void fastCancelEndsEveryProbe();
};

void TestCheckupEngine::cancelBeforeTheFirstCheck_data()
{
    QTest::addColumn<bool>("allPorts");
    QTest::addColumn<int>("cancelStatus");
    QTest::addColumn<int>("openVpnImage");
    // The standard checkup cancels with a notice, the full one with a failure.
    QTest::addRow("standard") << false << int(ResultStatus::Notice) << int(ResultStatus::None);
    QTest::addRow("full") << true << int(ResultStatus::Failed) << int(ResultStatus::Failed);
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
    f.engine.armRun();
    f.engine.Cancel();
    allPorts ? f.engine.RunFullPortCheckup() : f.engine.RunStandardCheckup();
    const QList<ResultRow> expected{{ResultStatus(cancelStatus), QStringLiteral("Checkup was canceled by the User")}};
    QCOMPARE(f.rows, expected);
    QCOMPARE(f.endRuns, 1);
    QCOMPARE(int(f.summary[SummaryRowOpenVpn].image), openVpnImage);
    QCOMPARE(f.summary[SummaryRowPortal].image, ResultStatus::Failed);
    QCOMPARE(f.summary[SummaryRowPortal].caption, QStringLiteral("Test Portal"));

    // The next run starts afresh.
    f.rows.clear();
    f.engine.armRun();
    QVERIFY(!f.engine.cancelRequested());
}

void TestCheckupEngine::errorLeavesAfterEndRun_data()
{
    QTest::addColumn<bool>("fast");
    QTest::addRow("sequential") << false;
    QTest::addRow("fast: raised where the sequence reaches the probe") << true;
}

void TestCheckupEngine::errorLeavesAfterEndRun()
{
    QFETCH(bool, fast);
    // No address to probe: a fault of the settings, which ends the run. The
    // ping of the empty address writes nothing; the first probe's socket
    // refuses it.
    ServerSettings settings = EngineFixture::loopbackSettings();
    settings.CheckServerName = QStringLiteral("127.0.0.1");
    settings.CheckServerIp = QString();
    EngineFixture f(settings);
    f.fields.fast = fast;
    f.fields.ntpHost = QStringLiteral("127.0.0.1");
    int endRunsWhenThrown = -1;
    f.engine.armRun();
    try {
        f.engine.RunFullPortCheckup();
    } catch (const std::exception &) {
        endRunsWhenThrown = f.endRuns;
    }
    QCOMPARE(endRunsWhenThrown, 1);
    const QList<ResultRow> expected{{ResultStatus::Passed, QStringLiteral("Success DNS Lookup (127.0.0.1/127.0.0.1)")}};
    QCOMPARE(f.rows, expected);
}

void TestCheckupEngine::proxyFieldsAreReadWhenTheTunnelIsAsked_data()
{
    QTest::addColumn<bool>("fast");
    QTest::addRow("sequential") << false;
    QTest::addRow("fast") << true;
}

void TestCheckupEngine::proxyFieldsAreReadWhenTheTunnelIsAsked()
{
    QFETCH(bool, fast);
    // The proxy opens every tunnel; the fields typed after the engine was
    // made are the ones used, for each of the three ports.
    ScriptedTcpPeer proxy({}, [](QTcpSocket *c) { c->write("HTTP/1.0 200 Connection established\r\n\r\n"); });
    ServerSettings settings = EngineFixture::loopbackSettings();
    settings.VpnServerName = QStringLiteral("127.0.0.2");
    EngineFixture f(settings);
    f.fields.fast = fast;
    f.fields.proxy.use = true;
    f.fields.proxy.name = QStringLiteral("127.0.0.1");
    f.fields.proxy.port = QString::number(proxy.port());
    f.fields.ntpHost = QStringLiteral("127.0.0.1");
    f.engine.armRun();
    f.engine.RunStandardCheckup();
    QStringList tunnels;
    for (const ResultRow &row : f.rows) {
        if (row.text.startsWith(QStringLiteral("TCP Connection")))
            tunnels << QString::number(int(row.status)) + u' '
                           + row.text.left(row.text.indexOf(QStringLiteral(". Pakettime")));
    }
    QCOMPARE(tunnels, QStringList({"1 TCP Connection to 127.0.0.2 Port 1194 via Proxy (Test Portal)",
                                   "1 TCP Connection to 127.0.0.2 Port 80 via Proxy (Test Portal)",
                                   "1 TCP Connection to 127.0.0.2 Port 443 via Proxy (Test Portal)"}));
    QVERIFY(proxy.received().startsWith("CONNECT 127.0.0.2:"));
    QCOMPARE(f.summary[SummaryRowPortal].image, ResultStatus::Passed);
}

void TestCheckupEngine::abortedProxyProbesFailAtOnce()
{
    // The window is closing during a run: later tunnels are not asked for.
    int connections = 0;
    ScriptedTcpPeer proxy([&connections](QTcpSocket *) { ++connections; },
                          [](QTcpSocket *c) { c->write("HTTP/1.0 200 Connection established\r\n\r\n"); });
    ServerSettings settings = EngineFixture::loopbackSettings();
    settings.VpnServerName = QStringLiteral("127.0.0.2");
    EngineFixture f(settings);
    f.fields.proxy.use = true;
    f.fields.proxy.name = QStringLiteral("127.0.0.1");
    f.fields.proxy.port = QString::number(proxy.port());
    f.fields.ntpHost = QStringLiteral("127.0.0.1");
    f.engine.AbortProxyProbes();
    QElapsedTimer clock;
    clock.start();
    f.engine.armRun();
    f.engine.RunStandardCheckup();
    // Nothing waits on the aborted tunnels: the whole run on loopback stays
    // under a single tunnel request's wait, with room for a loaded machine.
    QVERIFY2(clock.elapsed() < ProbeWaits::kProxyLimitMs, qPrintable(QString::number(clock.elapsed())));
    int aborted = 0;
    for (const ResultRow &row : f.rows)
        aborted += row.text.endsWith(QStringLiteral("via Proxy. (Request aborted - 404)")) ? 1 : 0;
    QCOMPARE(aborted, 3);
    QCOMPARE(connections, 0);
}

void TestCheckupEngine::fastCancelEndsEveryProbe()
{
    // Nothing answers: every UDP probe would wait its 4000 ms.
    ServerSettings settings = EngineFixture::loopbackSettings();
    settings.CheckServerIp = QStringLiteral("127.0.84.9");
    settings.CheckServerName = QStringLiteral("127.0.84.9");
    EngineFixture f(settings);
    f.fields.fast = true;
    f.fields.ntpHost = QStringLiteral("127.0.0.1");
    QTimer::singleShot(500, &f, [&f] { f.engine.Cancel(); });
    QElapsedTimer clock;
    clock.start();
    f.engine.armRun();
    f.engine.RunFullPortCheckup();
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(f.endRuns, 1);
    QVERIFY(!f.rows.isEmpty());
    QCOMPARE(f.rows.last().text, QStringLiteral("Checkup was canceled by the User"));
    QCOMPARE(f.whys.at(f.rows.size() - 2).reason, QStringLiteral("canceled"));
}

QTEST_GUILESS_MAIN(TestCheckupEngine)
#include "tst_checkup_engine.moc"
