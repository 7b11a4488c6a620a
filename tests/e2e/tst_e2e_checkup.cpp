// Both checkups end to end: the real main window on the offscreen platform
// in a client namespace, against real peers (openvpn, the check server,
// squid, chronyd) in a server namespace, under host and network firewalls.
// Each row compares the whole result list and the summary box.
#include <QApplication>
#include <QRadioButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QtTest>

#include "app/TForm_Main.h"
#include "common/ReasonAdvice.h"
#include "tests/support/MainWindowControls.h"
#include "tests/support/TestBed.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/WindowDriver.h"
#include "ui/ErrorBox.h"

using vce2::Expect;

Q_DECLARE_METATYPE(vce2::CheckupSettings)

namespace {

// The verdict lines and the summary speak of this portal.
const QString P = QStringLiteral("E2E Portal");
const QString kCancel = QStringLiteral("Checkup was canceled by the User");

QList<Expect> dnsOk(const QString &name, const QString &address)
{
    return {{1, QStringLiteral("Success DNS Lookup (%1/%2)").arg(name, address)}};
}

QList<Expect> dnsFailed(const QString &name, int error)
{
    return {{0, QStringLiteral("Failure DNS Lookup for %1. (Error=%2)").arg(name).arg(error)}};
}

QList<Expect> ping(const QString &address, bool reachable)
{
    return {{2, QStringLiteral("Trying to Ping ") + address},
            {reachable ? 1 : 0,
             (reachable ? QStringLiteral("Server is reachable (") : QStringLiteral("Server is NOT reachable ("))
                 + address + u')'}};
}

Expect tcp(const QString &t, int port, bool ok)
{
    if (ok)
        return {1, QStringLiteral("TCP Connection to %1 Port %2 (%3). Pakettime = {t} ms").arg(t).arg(port).arg(P)};
    return {0, QStringLiteral("TCP Connection to %1 Port %2").arg(t).arg(port)};
}

QList<Expect> tcpRows(const QString &t, QList<int> order, QList<int> open)
{
    QList<Expect> rows;
    for (int port : order)
        rows << tcp(t, port, open.contains(port));
    return rows;
}

Expect udp(const QString &t, int port, bool ok)
{
    const QString label = port == 500 || port == 4500 ? QStringLiteral("IPSec") : QStringLiteral("OpenVPN");
    if (ok)
        return {1, QStringLiteral("UDP Connection to %1 Port %2 (%3). Pakettime = {t} ms").arg(t).arg(port).arg(label)};
    if (port == 80)
        return {0, QStringLiteral("UDP Connection to Port 80")};
    return {0, QStringLiteral("UDP Connection to %1 Port %2").arg(t).arg(port)};
}

QList<Expect> udpRows(const QString &t, QList<int> open)
{
    QList<Expect> rows;
    for (int port : {80, 1194, 500, 4500})
        rows << udp(t, port, open.contains(port));
    return rows;
}

Expect proxyOk(const QString &t, int port)
{
    return {1,
            QStringLiteral("TCP Connection to %1 Port %2 via Proxy (%3). Pakettime = {t} ms").arg(t).arg(port).arg(P)};
}

Expect proxyFailed(const QString &t, int port, const QString &reason, int status)
{
    return {
        0,
        QStringLiteral("TCP Connection to %1 Port %2 via Proxy. (%3 - %4)").arg(t).arg(port).arg(reason).arg(status)};
}

Expect ntp(bool ok)
{
    if (ok)
        return {1, QStringLiteral("NTP port 123 with ") + vce2::kNtpName + QStringLiteral(" : {*}")};
    return {0, QStringLiteral("NTP port 123 with ") + vce2::kNtpName + QStringLiteral(" failed")};
}

Expect portalVerdict(bool ok, const QString &ports = QString())
{
    if (!ok)
        return {0,
                QStringLiteral("You are NOT able to establish a %1 connection. Make sure one of the port should be OK "
                               "in that checkup.")
                    .arg(P)};
    return {1, QStringLiteral("You are able to establish a %1 connection through the checked ports %2").arg(P, ports)};
}

Expect openVpnVerdict(bool ok, const QString &ports = QString())
{
    if (!ok)
        return {0,
                QStringLiteral("You are NOT able to establish a OpenVPN connection. Make sure one of the port should "
                               "be OK in that checkup.")};
    return {1, QStringLiteral("You are able to establish a OpenVPN connection through the checked ports ") + ports};
}

Expect ipsecVerdict(bool ok)
{
    if (ok)
        return {1, QStringLiteral("You are able to establish a IPSec connection. For IPSec you need the ports UDP(500) "
                                  "and UDP(4500)")};
    return {0, QStringLiteral("You are NOT able to establish a IPSec connection. Make sure the ports UDP(500) and "
                              "UDP(4500) should be OK in that checkup.")};
}

Expect addresses()
{
    return {1, QStringLiteral("Network IP-Addresses on this computer ") + vce2::kClientAddress};
}

Expect notice(const QString &t)
{
    return {3, QStringLiteral("The used server %1 could change in case of redundancy. If you need local firewall "
                              "settings add the DNS instead of the IP.")
                   .arg(t)};
}

QList<Expect> standardSummary(bool portal)
{
    return {{-1, QString()}, {-1, QString()}, {portal ? 1 : 0, P}};
}

QList<Expect> fullSummary(bool openVpn, bool ipsec, bool portal)
{
    return {{openVpn ? 1 : 0, QStringLiteral("OpenVPN")},
            {ipsec ? 1 : 0, QStringLiteral("IPSec")},
            {portal ? 1 : 0, P}};
}

} // namespace

class TestE2eCheckup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void standardCheckup_data();
    void standardCheckup();
    void fullPortCheckup_data();
    void fullPortCheckup();
    void proxyCheckup_data();
    void proxyCheckup();
    void proxySelectedDuringTheRun();
    void cancel_data();
    void cancel();
    void errorEscapingTheRun_data();
    void errorEscapingTheRun();

private:
    void addColumns();
    void runScenario();

    std::unique_ptr<vce2::Firewalls> m_firewalls;
    QStringList m_errors;
};

void TestE2eCheckup::initTestCase()
{
    if (!TestNetwork::isRoot())
        VC_REQUIRE_SKIP("the test network needs root (network namespaces, nftables, peers on ports below 1024)");
    QVERIFY2(!TestNetwork::insideNamespace().isEmpty(), "the test network was not built (see the message above)");
    m_firewalls = std::make_unique<vce2::Firewalls>();
    ErrorBox::setHandler([this](const QString &text) { m_errors << text; });
}

void TestE2eCheckup::init()
{
    m_errors.clear();
    QVERIFY2(m_firewalls->clear(), qPrintable(m_firewalls->error()));
}

void TestE2eCheckup::cleanupTestCase()
{
    if (m_firewalls)
        m_firewalls->clear();
}

void TestE2eCheckup::addColumns()
{
    QTest::addColumn<vce2::CheckupSettings>("settings");
    QTest::addColumn<QString>("clientRules");
    QTest::addColumn<QString>("serverRules");
    QTest::addColumn<QList<Expect>>("expected");
    QTest::addColumn<QList<Expect>>("summary");
    // The run's own waits (4000/6000 ms per silent probe, 2000 ms ping,
    // 1000 ms NTP) set how long a row may take; the budget is their sum and
    // some slack.
    QTest::addColumn<int>("budgetMs");
}

void TestE2eCheckup::runScenario()
{
    QFETCH(vce2::CheckupSettings, settings);
    QFETCH(QString, clientRules);
    QFETCH(QString, serverRules);
    QFETCH(QList<Expect>, expected);
    QFETCH(QList<Expect>, summary);
    QFETCH(int, budgetMs);

    QVERIFY2(m_firewalls->setClient(clientRules), qPrintable(m_firewalls->error()));
    QVERIFY2(m_firewalls->setServer(serverRules), qPrintable(m_firewalls->error()));

    // The same scenario in the fast mode: the same lines in the same order,
    // within the longest single wait (6000 ms) and some slack.
    vce2::CheckupSettings fast = settings;
    fast.fast = true;
    {
        vce2::WindowDriver fastDriver;
        QVERIFY(fastDriver.open(fast));
        fastDriver.start();
        qint64 fastElapsed = 0;
        QVERIFY2(fastDriver.waitForEnd(qMin(budgetMs, 8000), &fastElapsed),
                 qPrintable(vce2::compare(expected, fastDriver.lines())));
        qInfo("fast run took %lld ms", fastElapsed);
        const QString fastLines = vce2::compare(expected, fastDriver.lines());
        QVERIFY2(fastLines.isEmpty(), qPrintable(QStringLiteral("fast: ") + fastLines));
        const QString fastRows = vce2::compare(summary, fastDriver.summary());
        QVERIFY2(fastRows.isEmpty(), qPrintable(QStringLiteral("fast summary: ") + fastRows));
    }

    vce2::WindowDriver driver;
    QVERIFY(driver.open(settings));
    driver.start();
    qint64 elapsed = 0;
    QVERIFY2(driver.waitForEnd(budgetMs, &elapsed), qPrintable(vce2::compare(expected, driver.lines())));
    qInfo("run took %lld ms", elapsed);
    const QString lines = vce2::compare(expected, driver.lines());
    QVERIFY2(lines.isEmpty(), qPrintable(lines));
    const QString rows = vce2::compare(summary, driver.summary());
    QVERIFY2(rows.isEmpty(), qPrintable(QStringLiteral("summary: ") + rows));
    QVERIFY(driver.idle());
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));

    // Every failed line of a real run says why: as its tooltip, and in the
    // status bar once selected.
    QTreeWidget *list = controlsOf(*driver.window()).LV;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = list->topLevelItem(i);
        const LineOutcome why = TForm_Main::outcomeOf(item);
        QVERIFY2(!why.isEmpty(), qPrintable(item->text(1)));
        if (item->data(0, Qt::UserRole).toInt() != int(ResultStatus::Failed))
            continue;
        // Led by what it means and what to ask for, then the code and facts.
        QVERIFY2(!ReasonAdvice::sentence(why).isEmpty(), qPrintable(why.reason));
        QCOMPARE(item->toolTip(1), TForm_Main::tooltipOf(why));
        QVERIFY(item->toolTip(1).startsWith(ReasonAdvice::sentence(why) + u'\n'));
        QVERIFY(item->toolTip(1).endsWith(why.description()));
        list->setCurrentItem(item);
        QCOMPARE(controlsOf(*driver.window()).StatusBar1->currentMessage(), TForm_Main::statusTextOf(why));
        QVERIFY(controlsOf(*driver.window()).StatusBar1->currentMessage().endsWith(why.summary()));
        const QString shot = qEnvironmentVariable("VPNCHECKUP_SCREENSHOT_REASON");
        if (!shot.isEmpty() && why.kind == QLatin1String("tcp")) {
            driver.window()->show();
            QVERIFY(QTest::qWaitForWindowExposed(driver.window()));
            driver.window()->grab().save(shot);
        }
    }
}

void TestE2eCheckup::standardCheckup_data()
{
    addColumns();
    const vce2::CheckupSettings s = vce2::testNetworkSettings();
    const QString t = vce2::kVpnAddress;
    const QList<Expect> tail = {ntp(true), portalVerdict(true, QStringLiteral("TCP(80), TCP(443), TCP(1194)")),
                                addresses(), notice(t)};

    QTest::addRow("all open") << s << QString() << QString()
                              << dnsOk(vce2::kVpnName, t) + ping(t, true) + tcpRows(t, {80, 443, 1194}, {80, 443, 1194})
                                     + tail
                              << standardSummary(true) << 10000;

    // A refused send is an outcome: the ping and NTP fail at once, each SYN
    // goes unanswered for the probe's 6000 ms.
    QTest::addRow("host firewall drops all")
        << s << vce2::hostFirewallDropAll() << QString()
        << dnsOk(vce2::kVpnName, t) + ping(t, false) + tcpRows(t, {80, 443, 1194}, {})
               + QList<Expect>{ntp(false), portalVerdict(false), addresses(), notice(t)}
        << standardSummary(false) << 30000;

    QTest::addRow("network firewall drops all")
        << s << QString() << vce2::networkFirewallDropAll()
        << dnsOk(vce2::kVpnName, t) + ping(t, false) + tcpRows(t, {80, 443, 1194}, {})
               + QList<Expect>{ntp(false), portalVerdict(false), addresses(), notice(t)}
        << standardSummary(false) << 35000;

    QTest::addRow("network firewall rejects all")
        << s << QString() << vce2::networkFirewallRejectAll()
        << dnsOk(vce2::kVpnName, t) + ping(t, false) + tcpRows(t, {80, 443, 1194}, {})
               + QList<Expect>{ntp(false), portalVerdict(false), addresses(), notice(t)}
        << standardSummary(false) << 15000;

    QTest::addRow("only TCP 443 open") << s << QString() << vce2::networkFirewallOnlyTcp443()
                                       << dnsOk(vce2::kVpnName, t) + ping(t, false) + tcpRows(t, {80, 443, 1194}, {443})
                                              + QList<Expect>{ntp(false),
                                                              portalVerdict(true, QStringLiteral("TCP(443)")),
                                                              addresses(), notice(t)}
                                       << standardSummary(true) << 15000;

    // The configured address stands in for the name, and every probe uses it.
    vce2::CheckupSettings unknown = s;
    unknown.vpnServerName = vce2::kMissingName;
    QTest::addRow("unknown server name") << unknown << QString() << QString()
                                         << dnsFailed(vce2::kMissingName, 11001) + ping(t, true)
                                                + tcpRows(t, {80, 443, 1194}, {80, 443, 1194}) + tail
                                         << standardSummary(true) << 10000;
}

void TestE2eCheckup::standardCheckup()
{
    runScenario();
}

void TestE2eCheckup::fullPortCheckup_data()
{
    addColumns();
    vce2::CheckupSettings s = vce2::testNetworkSettings();
    s.allPorts = true;
    const QString t = vce2::kCheckAddress;
    const QList<Expect> head = dnsOk(vce2::kCheckName, t);

    QTest::addRow("all open")
        << s << QString() << QString()
        << head + ping(t, true) + udpRows(t, {80, 1194, 500, 4500}) + tcpRows(t, {80, 443, 1194}, {80, 443, 1194})
               + QList<Expect>{ntp(true), openVpnVerdict(true, QStringLiteral("UDP(80), UDP(1194)")),
                               ipsecVerdict(true), portalVerdict(true, QStringLiteral("TCP(80), TCP(443), TCP(1194)")),
                               addresses()}
        << fullSummary(true, true, true) << 10000;

    const QList<Expect> nothing = {ntp(false), openVpnVerdict(false), ipsecVerdict(false), portalVerdict(false),
                                   addresses()};
    QTest::addRow("host firewall drops all")
        << s << vce2::hostFirewallDropAll() << QString()
        << head + ping(t, false) + udpRows(t, {}) + tcpRows(t, {80, 443, 1194}, {}) + nothing
        << fullSummary(false, false, false) << 45000;

    QTest::addRow("network firewall drops all")
        << s << QString() << vce2::networkFirewallDropAll()
        << head + ping(t, false) + udpRows(t, {}) + tcpRows(t, {80, 443, 1194}, {}) + nothing
        << fullSummary(false, false, false) << 60000;

    QTest::addRow("network firewall rejects all")
        << s << QString() << vce2::networkFirewallRejectAll()
        << head + ping(t, false) + udpRows(t, {}) + tcpRows(t, {80, 443, 1194}, {}) + nothing
        << fullSummary(false, false, false) << 30000;

    // Any TCP port is enough for OpenVPN, whose line then lists no port.
    QTest::addRow("only TCP 443 open") << s << QString() << vce2::networkFirewallOnlyTcp443()
                                       << head + ping(t, false) + udpRows(t, {}) + tcpRows(t, {80, 443, 1194}, {443})
                                              + QList<Expect>{ntp(false), openVpnVerdict(true), ipsecVerdict(false),
                                                              portalVerdict(true, QStringLiteral("TCP(443)")),
                                                              addresses()}
                                       << fullSummary(true, false, true) << 30000;

    QTest::addRow("UDP blocked") << s << QString() << vce2::networkFirewallDrop(QStringLiteral("meta l4proto udp"))
                                 << head + ping(t, true) + udpRows(t, {}) + tcpRows(t, {80, 443, 1194}, {80, 443, 1194})
                                        + QList<Expect>{ntp(false), openVpnVerdict(true), ipsecVerdict(false),
                                                        portalVerdict(true,
                                                                      QStringLiteral("TCP(80), TCP(443), TCP(1194)")),
                                                        addresses()}
                                 << fullSummary(true, false, true) << 30000;

    QTest::addRow("IPSec ports blocked")
        << s << QString() << vce2::networkFirewallDrop(QStringLiteral("udp dport { 500, 4500 }"))
        << head + ping(t, true) + udpRows(t, {80, 1194}) + tcpRows(t, {80, 443, 1194}, {80, 443, 1194})
               + QList<Expect>{ntp(true), openVpnVerdict(true, QStringLiteral("UDP(80), UDP(1194)")),
                               ipsecVerdict(false), portalVerdict(true, QStringLiteral("TCP(80), TCP(443), TCP(1194)")),
                               addresses()}
        << fullSummary(true, false, true) << 20000;

    // The lookup's failure only changes its own line: the configured address
    // is probed in any case.
    vce2::CheckupSettings unknown = s;
    unknown.checkServerName = vce2::kMissingName;
    QTest::addRow("unknown check server name")
        << unknown << QString() << QString()
        << dnsFailed(vce2::kMissingName, 11001) + ping(t, true) + udpRows(t, {80, 1194, 500, 4500})
               + tcpRows(t, {80, 443, 1194}, {80, 443, 1194})
               + QList<Expect>{ntp(true), openVpnVerdict(true, QStringLiteral("UDP(80), UDP(1194)")),
                               ipsecVerdict(true), portalVerdict(true, QStringLiteral("TCP(80), TCP(443), TCP(1194)")),
                               addresses()}
        << fullSummary(true, true, true) << 10000;

    // A name that resolves elsewhere: the line shows what it resolved to,
    // the probes still go to the configured address.
    vce2::CheckupSettings elsewhere = s;
    elsewhere.checkServerName = vce2::kVpnName;
    QTest::addRow("check server name resolves elsewhere")
        << elsewhere << QString() << QString()
        << dnsOk(vce2::kVpnName, vce2::kVpnAddress) + ping(t, true) + udpRows(t, {80, 1194, 500, 4500})
               + tcpRows(t, {80, 443, 1194}, {80, 443, 1194})
               + QList<Expect>{ntp(true), openVpnVerdict(true, QStringLiteral("UDP(80), UDP(1194)")),
                               ipsecVerdict(true), portalVerdict(true, QStringLiteral("TCP(80), TCP(443), TCP(1194)")),
                               addresses()}
        << fullSummary(true, true, true) << 10000;
}

void TestE2eCheckup::fullPortCheckup()
{
    runScenario();
}

void TestE2eCheckup::proxyCheckup_data()
{
    addColumns();
    // The host firewall lets only the proxy through: no direct probe may run.
    const QString onlyProxy = vce2::hostFirewallProxyOnly();
    vce2::CheckupSettings open = vce2::testNetworkSettings();
    open.useProxy = true;
    vce2::CheckupSettings basic = open;
    basic.proxyPort = QString::number(vce2::kBasicProxyPort);
    basic.proxyUser = vce2::kProxyUser;
    basic.proxyPassword = vce2::kProxyPassword;
    vce2::CheckupSettings wrong = basic;
    wrong.proxyPassword = QStringLiteral("not-the-password");

    const QString allVia = QStringLiteral("TCP(1194) via Proxy, TCP(80) via Proxy , TCP(443) via Proxy ");
    const auto passes = [](const QString &t) {
        return QList<Expect>{proxyOk(t, 1194), proxyOk(t, 80), proxyOk(t, 443), ntp(false)};
    };
    const auto refused = [](const QString &t) {
        const QString r = QStringLiteral("Proxy Authentication Required");
        return QList<Expect>{proxyFailed(t, 1194, r, 407), proxyFailed(t, 80, r, 407), proxyFailed(t, 443, r, 407),
                             ntp(false)};
    };

    const QString v = vce2::kVpnAddress;
    const QList<Expect> standardHead = dnsOk(vce2::kVpnName, v) + ping(v, false);
    QTest::addRow("standard, open proxy")
        << open << onlyProxy << QString()
        << standardHead + passes(v) + QList<Expect>{portalVerdict(true, allVia), addresses(), notice(v)}
        << standardSummary(true) << 15000;
    QTest::addRow("standard, Basic with the right password")
        << basic << onlyProxy << QString()
        << standardHead + passes(v) + QList<Expect>{portalVerdict(true, allVia), addresses(), notice(v)}
        << standardSummary(true) << 15000;
    QTest::addRow("standard, Basic with a wrong password")
        << wrong << onlyProxy << QString()
        << standardHead + refused(v) + QList<Expect>{portalVerdict(false), addresses(), notice(v)}
        << standardSummary(false) << 15000;

    // The proxy's own name is looked up for every tunnel request; here the
    // resolver's server says it does not exist. No firewall: still no direct
    // probe runs.
    vce2::CheckupSettings unknownProxy = open;
    unknownProxy.proxyName = vce2::kMissingName;
    const QString noName = QStringLiteral("can't resolve hostname to IP address");
    QTest::addRow("standard, proxy name unknown") << unknownProxy << QString() << QString()
                                                  << dnsOk(vce2::kVpnName, v) + ping(v, true)
                                                         + QList<Expect>{proxyFailed(v, 1194, noName, 404),
                                                                         proxyFailed(v, 80, noName, 404),
                                                                         proxyFailed(v, 443, noName, 404),
                                                                         ntp(true),
                                                                         portalVerdict(false),
                                                                         addresses(),
                                                                         notice(v)}
                                                  << standardSummary(false) << 15000;

    // Through the proxy the full checkup probes no UDP port, so IPSec fails
    // and OpenVPN passes on the tunnels alone, with no port listed.
    const QString c = vce2::kCheckAddress;
    const QList<Expect> fullHead = dnsOk(vce2::kCheckName, c) + ping(c, false);
    vce2::CheckupSettings openFull = open;
    openFull.allPorts = true;
    vce2::CheckupSettings wrongFull = wrong;
    wrongFull.allPorts = true;
    QTest::addRow("full, open proxy") << openFull << onlyProxy << QString()
                                      << fullHead + passes(c)
                                             + QList<Expect>{openVpnVerdict(true), ipsecVerdict(false),
                                                             portalVerdict(true, allVia), addresses()}
                                      << fullSummary(true, false, true) << 15000;
    QTest::addRow("full, Basic with a wrong password")
        << wrongFull << onlyProxy << QString()
        << fullHead + refused(c)
               + QList<Expect>{openVpnVerdict(false), ipsecVerdict(false), portalVerdict(false), addresses()}
        << fullSummary(false, false, false) << 15000;
}

void TestE2eCheckup::proxyCheckup()
{
    runScenario();
}

void TestE2eCheckup::proxySelectedDuringTheRun()
{
    // The radio button is read again before each proxy step: ticked while
    // the direct probes run, it adds the tunnels to the same run, and their
    // entries join the list in their second form.
    vce2::WindowDriver driver;
    QVERIFY(driver.open(vce2::testNetworkSettings()));
    QRadioButton *useProxy = driver.window()->findChild<QRadioButton *>(QStringLiteral("Rbtnuseproxy"));
    QVERIFY(useProxy);
    driver.onRow(QStringLiteral("TCP Connection to ") + vce2::kVpnAddress + QStringLiteral(" Port 80 "), 0,
                 [useProxy] { QTest::mouseClick(useProxy, Qt::LeftButton, {}, QPoint(6, useProxy->height() / 2)); });
    driver.start();
    QVERIFY(driver.waitForEnd(10000));
    QVERIFY(useProxy->isChecked());
    const QString t = vce2::kVpnAddress;
    const QList<Expect> expected =
        dnsOk(vce2::kVpnName, t) + ping(t, true) + tcpRows(t, {80, 443, 1194}, {80, 443, 1194})
        + QList<Expect>{proxyOk(t, 1194),
                        proxyOk(t, 80),
                        proxyOk(t, 443),
                        ntp(true),
                        portalVerdict(true, QStringLiteral("TCP(80), TCP(443), TCP(1194), TCP(1194) via Proxy , "
                                                           "TCP(80) via Proxy , TCP(443) via Proxy ")),
                        addresses(),
                        notice(t)};
    const QString lines = vce2::compare(expected, driver.lines());
    QVERIFY2(lines.isEmpty(), qPrintable(lines));
    QVERIFY(driver.idle());
}

void TestE2eCheckup::cancel_data()
{
    QTest::addColumn<vce2::CheckupSettings>("settings");
    QTest::addColumn<QString>("serverRules");
    QTest::addColumn<QString>("when"); // "armed", "lookup", or the prefix of the row after which a probe hangs
    QTest::addColumn<QList<Expect>>("expected");
    QTest::addColumn<QList<Expect>>("summary");

    vce2::CheckupSettings standard = vce2::testNetworkSettings();
    vce2::CheckupSettings full = standard;
    full.allPorts = true;
    QTest::addRow("standard, armed") << standard << QString() << "armed" << QList<Expect>{{3, kCancel}}
                                     << standardSummary(false);
    QTest::addRow("full, armed") << full << QString() << "armed" << QList<Expect>{{0, kCancel}}
                                 << fullSummary(false, false, false);

    // The resolver's server never answers: only the cancel ends the wait.
    vce2::CheckupSettings silentStandard = standard;
    silentStandard.vpnServerName = vce2::kSilentName;
    vce2::CheckupSettings silentFull = full;
    silentFull.checkServerName = vce2::kSilentName;
    QTest::addRow("standard, during the lookup")
        << silentStandard << QString() << "lookup" << QList<Expect>{{3, kCancel}} << standardSummary(false);
    QTest::addRow("full, during the lookup")
        << silentFull << QString() << "lookup" << QList<Expect>{{0, kCancel}} << fullSummary(false, false, false);

    // The first probe's peer is silenced: the probe notices the click in
    // its wait, writes its failure line, and the next check the cancel line.
    const QString v = vce2::kVpnAddress;
    const QString c = vce2::kCheckAddress;
    QTest::addRow("standard, during a probe")
        << standard << vce2::networkFirewallDrop(QStringLiteral("tcp dport 80")) << "Server is reachable"
        << dnsOk(vce2::kVpnName, v) + ping(v, true) + QList<Expect>{tcp(v, 80, false), {3, kCancel}}
        << standardSummary(false);
    QTest::addRow("full, during a probe")
        << full << vce2::networkFirewallDrop(QStringLiteral("udp dport 80")) << "Server is reachable"
        << dnsOk(vce2::kCheckName, c) + ping(c, true) + QList<Expect>{udp(c, 80, false), {3, kCancel}}
        << fullSummary(false, false, false);
}

void TestE2eCheckup::cancel()
{
    QFETCH(vce2::CheckupSettings, settings);
    QFETCH(QString, serverRules);
    QFETCH(QString, when);
    QFETCH(QList<Expect>, expected);
    QFETCH(QList<Expect>, summary);
    QVERIFY2(m_firewalls->setServer(serverRules), qPrintable(m_firewalls->error()));

    vce2::WindowDriver driver;
    QVERIFY(driver.open(settings));
    QElapsedTimer sinceCancel;
    const auto cancelNow = [&] {
        sinceCancel.start();
        driver.clickCancel();
    };
    if (when == QLatin1String("lookup"))
        driver.after(600, cancelNow); // the start timer fired 500 ms ago; the lookup hangs for 10 s
    else if (when != QLatin1String("armed"))
        driver.onRow(when, 500, cancelNow);
    driver.start();
    if (when == QLatin1String("armed"))
        cancelNow(); // before the 100 ms start timer fires
    QVERIFY2(driver.waitForEnd(15000), qPrintable(vce2::compare(expected, driver.lines())));
    QVERIFY(sinceCancel.isValid());
    // Every wait that the cancel can reach ends within a pass of the pump.
    QVERIFY2(sinceCancel.elapsed() < 1000, qPrintable(QString::number(sinceCancel.elapsed())));
    const QString lines = vce2::compare(expected, driver.lines());
    QVERIFY2(lines.isEmpty(), qPrintable(lines));
    const QString rows = vce2::compare(summary, driver.summary());
    QVERIFY2(rows.isEmpty(), qPrintable(QStringLiteral("summary: ") + rows));
    QVERIFY(driver.idle());
    QVERIFY(m_errors.isEmpty());
}

void TestE2eCheckup::errorEscapingTheRun_data()
{
    QTest::addColumn<vce2::CheckupSettings>("settings");
    QTest::addColumn<QList<Expect>>("expected");
    QTest::addColumn<QList<Expect>>("summary");

    // A name that does not resolve and no configured address to fall back
    // on: the ping of the empty address writes nothing, the first probe's
    // socket refuses it, and that fault of the settings ends the run.
    vce2::CheckupSettings standard = vce2::testNetworkSettings();
    standard.vpnServerName = vce2::kMissingName;
    standard.vpnServerIp = QString();
    QTest::addRow("standard, unknown name and no address")
        << standard << dnsFailed(vce2::kMissingName, 11001) << standardSummary(false);

    // The full checkup probes the configured address even after a good
    // lookup, so an empty one ends it all the same.
    vce2::CheckupSettings full = vce2::testNetworkSettings();
    full.allPorts = true;
    full.checkServerIp = QString();
    QTest::addRow("full, no configured address")
        << full << dnsOk(vce2::kCheckName, vce2::kCheckAddress) << fullSummary(false, false, false);
}

void TestE2eCheckup::errorEscapingTheRun()
{
    QFETCH(vce2::CheckupSettings, settings);
    QFETCH(QList<Expect>, expected);
    QFETCH(QList<Expect>, summary);

    vce2::WindowDriver driver;
    QVERIFY(driver.open(settings));
    driver.start();
    QVERIFY(driver.waitForEnd(20000));
    QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 1, 2000);
    QVERIFY2(!m_errors.first().isEmpty(), "the error box shows the error's text");
    // Buttons and cursor restored; the rows written so far stay, and no
    // verdict follows.
    QVERIFY(driver.idle());
    const QString lines = vce2::compare(expected, driver.lines());
    QVERIFY2(lines.isEmpty(), qPrintable(lines));
    const QString rows = vce2::compare(summary, driver.summary());
    QVERIFY2(rows.isEmpty(), qPrintable(QStringLiteral("summary: ") + rows));

    // The next run starts normally and ends the same way.
    driver.start();
    QVERIFY(driver.waitForEnd(20000));
    QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 2, 2000);
    QVERIFY(driver.idle());
    const QString again = vce2::compare(expected, driver.lines());
    QVERIFY2(again.isEmpty(), qPrintable(again));
}

int main(int argc, char **argv)
{
    return vce2::main(argc, argv, [](int argc, char **argv) {
        QApplication app(argc, argv);
        TestE2eCheckup test;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_e2e_checkup.moc"
