// What the full checkup's failed lines tell a technician to ask for: the
// check server's rule, and the VPN server's rule for the same port when the
// VPN uses it; the IPSec verdict names the ports that did not pass. Against
// the real check server on loopback; the VPN server is only named, never
// probed, by the full checkup.
#include <QtTest>
#include <unistd.h>

#include "common/ReasonAdvice.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VccsServer.h"

namespace {

const QString kCheckServer = QStringLiteral("127.0.85.1");

// The advice of the first row whose text starts with `text`; a null string
// when there is none.
QString adviceOf(const EngineFixture &f, const QString &text)
{
    for (qsizetype i = 0; i < f.rows.size(); ++i) {
        if (f.rows[i].text.startsWith(text))
            return ReasonAdvice::text(f.whys.at(i));
    }
    return {};
}

} // namespace

class TestCheckupAdvice : public QObject
{
    Q_OBJECT
private slots:
    void fullCheckupNamesTheVpnServer_data();
    void fullCheckupNamesTheVpnServer();
    void standardCheckupNamesItsOwnServer();
};

void TestCheckupAdvice::fullCheckupNamesTheVpnServer_data()
{
    QTest::addColumn<QString>("udpPorts");     // served by the check server
    QTest::addColumn<bool>("vpnServerGiven");  // the settings named the VPN server
    QTest::addColumn<QString>("udp4500");      // the advice of the failed UDP 4500 line
    QTest::addColumn<QString>("ipsecVerdict"); // the advice of the IPSec verdict

    const QString closed4500 = QStringLiteral(
        "UDP 4500 to 127.0.85.1 (the check server) is closed: the server, or a firewall on the way, answered that "
        "the port is unreachable. Ask the customer's firewall admin to allow outgoing UDP 4500 to 127.0.85.1 (the "
        "check server); if it is allowed, ask the portal's operator whether the server listens there; the VPN "
        "itself needs UDP 4500 to vpn.test (198.18.0.20).");
    const QString followLines = QStringLiteral(
        " Follow the advice of the failed lines above; the firewall rules list what to ask for.");
    QTest::addRow("UDP 500 passes, UDP 4500 closed")
        << "80,1194,500" << true << closed4500
        << "UDP 4500 to 127.0.85.1 did not pass; both UDP 500 and UDP 4500 are needed." + followLines;
    QTest::addRow("both IPSec ports closed")
        << "80,1194" << true << closed4500
        << "UDP 500 to 127.0.85.1 and UDP 4500 to 127.0.85.1 did not pass; both UDP 500 and UDP 4500 are needed."
               + followLines;
    // Without a VPN server in the settings the advice names none: the
    // built-in example is nobody's server.
    QTest::addRow("VPN server not in the settings")
        << "80,1194,500" << false
        << "UDP 4500 to 127.0.85.1 is closed: the server, or a firewall on the way, answered that the port is "
           "unreachable. Ask the customer's firewall admin to allow outgoing UDP 4500 to 127.0.85.1; if it is "
           "allowed, ask the portal's operator whether the server listens there."
        << "UDP 4500 to 127.0.85.1 did not pass; both UDP 500 and UDP 4500 are needed." + followLines;
}

void TestCheckupAdvice::fullCheckupNamesTheVpnServer()
{
    QFETCH(QString, udpPorts);
    QFETCH(bool, vpnServerGiven);
    QFETCH(QString, udp4500);
    QFETCH(QString, ipsecVerdict);
    if (::geteuid() != 0)
        VC_REQUIRE_SKIP("the check server's ports below 1024 need root");
    VccsServer checkServer;
    QVERIFY2(checkServer.start({"--bind", kCheckServer, "--udp-ports", udpPorts, "--tcp-ports", "80,443,1194"}),
             checkServer.log().constData());
    ServerSettings settings = EngineFixture::loopbackSettings();
    settings.CheckServerIp = kCheckServer;
    settings.CheckServerName = kCheckServer;
    // Named in the advice only; the full checkup sends nothing there.
    settings.VpnServerName = QStringLiteral("vpn.test");
    settings.VpnServerIp = QStringLiteral("198.18.0.20");
    settings.vpnServerGiven = vpnServerGiven;
    EngineFixture f(settings);
    f.fields.fast = true;
    f.fields.ntpHost = QStringLiteral("127.0.0.1");
    f.engine.armRun();
    f.engine.RunFullPortCheckup();
    QCOMPARE(f.endRuns, 1);

    QCOMPARE(adviceOf(f, QStringLiteral("UDP Connection to 127.0.85.1 Port 4500")), udp4500);
    QCOMPARE(adviceOf(f, QStringLiteral("You are NOT able to establish a IPSec connection.")), ipsecVerdict);
    // Lines the VPN has no use for keep their own advice: ping, NTP.
    for (qsizetype i = 0; i < f.rows.size(); ++i) {
        const LineOutcome &why = f.whys.at(i);
        if (why.kind != u"udp" && why.kind != u"tcp")
            QVERIFY2(!ReasonAdvice::text(why).contains(QStringLiteral("the VPN itself")), qPrintable(f.rows[i].text));
    }
}

// The standard checkup probes the VPN server itself: its advice names that
// server alone, as it always did.
void TestCheckupAdvice::standardCheckupNamesItsOwnServer()
{
    ServerSettings settings = EngineFixture::loopbackSettings();
    // Nothing listens there: every TCP port is refused at once.
    settings.VpnServerIp = settings.VpnServerName = QStringLiteral("127.0.85.2");
    settings.CheckServerIp = settings.CheckServerName = kCheckServer;
    EngineFixture f(settings);
    f.fields.ntpHost = QStringLiteral("127.0.0.1");
    f.engine.armRun();
    f.engine.RunStandardCheckup();
    QCOMPARE(f.endRuns, 1);
    bool found = false;
    for (qsizetype i = 0; i < f.rows.size(); ++i) {
        const LineOutcome &why = f.whys.at(i);
        if (why.kind != u"tcp" || why.port != 443 || why.reason != u"refused")
            continue;
        found = true;
        QCOMPARE(ReasonAdvice::text(why),
                 QStringLiteral("The connection TCP 443 to 127.0.85.2 was refused: the port is closed at the server, "
                                "or a firewall here or on the way rejects it. Ask the customer's firewall admin to "
                                "allow outgoing TCP 443 to 127.0.85.2; if it is allowed, ask the portal's operator "
                                "whether the server listens there."));
    }
    QVERIFY2(found, "no refused TCP 443 line");
}

QTEST_GUILESS_MAIN(TestCheckupAdvice)
#include "tst_checkup_advice.moc"
