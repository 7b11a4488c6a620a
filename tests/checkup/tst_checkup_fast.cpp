// A fast run writes what the sequential run writes, in the same order,
// sooner: both runs of the full port checkup against the real check server
// on layouts of open and closed ports and through a proxy, line by line.
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>
#include <unistd.h>

#include "common/PortalPorts.h"
#include "common/ProbeWaits.h"
#include "tests/checkup/probes/ScriptedPeers.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VccsServer.h"

namespace {

// A row's text with its measured times and the computer's addresses left
// out: what must match between two runs.
QList<ResultRow> comparable(const QList<ResultRow> &rows)
{
    static const QRegularExpression time(QStringLiteral("Pakettime = \\d+ ms"));
    QList<ResultRow> out;
    for (ResultRow row : rows) {
        row.text.replace(time, QStringLiteral("Pakettime = N ms"));
        if (row.text.startsWith(QStringLiteral("Network IP-Addresses")))
            row.text = QStringLiteral("Network IP-Addresses");
        out.append(row);
    }
    return out;
}

} // namespace

class TestCheckupFast : public QObject
{
    Q_OBJECT
private slots:
    void fastRunWritesTheSequentialLines_data();
    void fastRunWritesTheSequentialLines();
};

void TestCheckupFast::fastRunWritesTheSequentialLines_data()
{
    QTest::addColumn<QString>("udpPorts");
    QTest::addColumn<QString>("tcpPorts");
    QTest::addColumn<bool>("proxy");
    QTest::addRow("open") << "80,1194,500,4500"
                          << "80,443,1194" << false;
    QTest::addRow("UDP closed") << ""
                                << "80,443,1194" << false;
    QTest::addRow("IPSec and TCP 443 closed") << "80,1194"
                                              << "80,1194" << false;
    // The check server serves what a proxy cannot reach anyway.
    QTest::addRow("proxy only") << "80"
                                << "80" << true;
}

void TestCheckupFast::fastRunWritesTheSequentialLines()
{
    QFETCH(QString, udpPorts);
    QFETCH(QString, tcpPorts);
    QFETCH(bool, proxy);
    if (::geteuid() != 0)
        VC_REQUIRE_SKIP("the check server's ports below 1024 need root");
    const QString server = QStringLiteral("127.0.84.1");
    VccsServer checkServer;
    QVERIFY2(checkServer.start({"--bind", server, "--udp-ports", udpPorts, "--tcp-ports", tcpPorts}),
             checkServer.log().constData());
    // A proxy that refuses every tunnel with its own answer.
    ScriptedTcpPeer proxyPeer({}, [](QTcpSocket *c) {
        c->write("HTTP/1.0 403 Forbidden\r\n\r\n");
        c->disconnectFromHost();
    });
    ServerSettings settings = EngineFixture::loopbackSettings();
    settings.CheckServerIp = server;
    settings.CheckServerName = QStringLiteral("localhost");

    QList<ResultRow> rows[2];
    qint64 took[2] = {};
    for (const bool fast : {false, true}) {
        EngineFixture f(settings);
        f.fields.fast = fast;
        f.fields.ntpHost = QStringLiteral("127.0.0.1");
        f.fields.proxy.use = proxy;
        f.fields.proxy.name = QStringLiteral("127.0.0.1");
        f.fields.proxy.port = QString::number(proxyPeer.port());
        QElapsedTimer clock;
        clock.start();
        f.engine.armRun();
        f.engine.RunFullPortCheckup();
        took[fast] = clock.elapsed();
        rows[fast] = comparable(f.rows);
        QCOMPARE(f.endRuns, 1);
    }
    QCOMPARE(rows[1], rows[0]);
    // Every closed UDP port waits out its answer time; at once they take
    // one such wait, one after another one each.
    QVERIFY2(took[1] <= took[0] + 500,
             qPrintable(QStringLiteral("%1 ms fast, %2 ms sequential").arg(took[1]).arg(took[0])));
    const auto echoPorts = PortalPorts::ports(PortalPorts::Use::EchoUdp).size();
    if (udpPorts.isEmpty() && !proxy)
        QVERIFY2(took[1] < ProbeWaits::kUdpEchoLimitMs + 2500
                     && took[0] >= echoPorts * (ProbeWaits::kUdpEchoLimitMs - 50),
                 qPrintable(QStringLiteral("%1 ms fast, %2 ms sequential").arg(took[1]).arg(took[0])));
}

QTEST_GUILESS_MAIN(TestCheckupFast)
#include "tst_checkup_fast.moc"
