// The one table of the portal's ports and the typed reason vocabulary: the
// orders the steps probe in, the verdicts each port decides, and a code's
// stable name both ways.
#include <QtTest>

#include "common/LineOutcome.h"
#include "common/PortalPorts.h"

using Use = PortalPorts::Use;

class TestPortalPorts : public QObject
{
    Q_OBJECT

private slots:
    void portsInStepOrder_data();
    void portsInStepOrder();
    void verdictsDecided_data();
    void verdictsDecided();
    void vpnServerNeeds_data();
    void vpnServerNeeds();
    void listedAsText();
    void reasonNamesBothWays();
};

// The orders are part of the lines: a step's lines come in this order.
void TestPortalPorts::portsInStepOrder_data()
{
    QTest::addColumn<int>("use");
    QTest::addColumn<QList<int>>("ports");
    QTest::addRow("OpenVPN request") << int(Use::OpenVpnRequest) << QList<int>{80, 443, 1194};
    QTest::addRow("echo UDP") << int(Use::EchoUdp) << QList<int>{80, 1194, 500, 4500};
    QTest::addRow("echo TCP") << int(Use::EchoTcp) << QList<int>{80, 443, 1194};
    QTest::addRow("tunnel") << int(Use::Tunnel) << QList<int>{1194, 80, 443};
    QTest::addRow("gateway OpenVPN") << int(Use::OpenVpnUdp) << QList<int>{1194, 80};
    QTest::addRow("gateway IKEv2") << int(Use::Ike) << QList<int>{500, 4500};
    QTest::addRow("path size") << int(Use::PathSize) << QList<int>{1194, 4500};
    QTest::addRow("fragments") << int(Use::Fragments) << QList<int>{500, 4500};
}

void TestPortalPorts::portsInStepOrder()
{
    QFETCH(int, use);
    QFETCH(QList<int>, ports);
    QCOMPARE(PortalPorts::ports(Use(use)), ports);
}

void TestPortalPorts::verdictsDecided_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("use");
    QTest::addColumn<QList<int>>("ports");
    QTest::addRow("OpenVPN by UDP echo") << int(SummaryRowOpenVpn) << int(Use::EchoUdp) << QList<int>{80, 1194};
    QTest::addRow("IPSec by UDP echo") << int(SummaryRowIpsec) << int(Use::EchoUdp) << QList<int>{500, 4500};
    QTest::addRow("portal by no UDP echo") << int(SummaryRowPortal) << int(Use::EchoUdp) << QList<int>{};
    QTest::addRow("OpenVPN by TCP echo") << int(SummaryRowOpenVpn) << int(Use::EchoTcp) << QList<int>{80, 443, 1194};
    QTest::addRow("portal by tunnels") << int(SummaryRowPortal) << int(Use::Tunnel) << QList<int>{1194, 80, 443};
    QTest::addRow("IPSec by no tunnel") << int(SummaryRowIpsec) << int(Use::Tunnel) << QList<int>{};
    QTest::addRow("gateway decides nothing") << int(SummaryRowIpsec) << int(Use::Ike) << QList<int>{};
}

void TestPortalPorts::verdictsDecided()
{
    QFETCH(int, row);
    QFETCH(int, use);
    QFETCH(QList<int>, ports);
    QCOMPARE(PortalPorts::deciding(Use(use), SummaryRow(row)), ports);
    QVERIFY(!PortalPorts::decides(SummaryRow(row), Use(use), 8443));
}

void TestPortalPorts::vpnServerNeeds_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("needed");
    QTest::addRow("TCP 443") << "tcp" << 443 << true;
    QTest::addRow("TCP 1194, upper case") << "TCP" << 1194 << true;
    QTest::addRow("UDP 80") << "udp" << 80 << true;
    QTest::addRow("UDP 4500") << "UDP" << 4500 << true;
    QTest::addRow("UDP 443: OpenVPN over UDP takes 1194 and 80") << "udp" << 443 << false;
    QTest::addRow("TCP 500: IKE is UDP") << "tcp" << 500 << false;
    QTest::addRow("ICMP") << "icmp" << 0 << false;
}

void TestPortalPorts::vpnServerNeeds()
{
    QFETCH(QString, protocol);
    QFETCH(int, port);
    QFETCH(bool, needed);
    QCOMPARE(PortalPorts::vpnServerUses(protocol, port), needed);
}

void TestPortalPorts::listedAsText()
{
    QCOMPARE(PortalPorts::listed(PortalPorts::ports(Use::Tunnel), QStringLiteral("%1"), QStringLiteral(", "),
                                 QStringLiteral(" or ")),
             QStringLiteral("1194, 80 or 443"));
    QCOMPARE(PortalPorts::listed({500, 4500}, QStringLiteral("UDP(%1)"), QStringLiteral(", "), QStringLiteral(" and ")),
             QStringLiteral("UDP(500) and UDP(4500)"));
    QCOMPARE(PortalPorts::listed({4500}, QStringLiteral("UDP(%1)"), QStringLiteral(", "), QStringLiteral(" and ")),
             QStringLiteral("UDP(4500)"));
    QCOMPARE(PortalPorts::listed({}, QStringLiteral("%1"), QStringLiteral(", "), QStringLiteral(" and ")), QString());
}

// Every code has one name, and the name leads back to it; a line asks for
// its reason by code.
void TestPortalPorts::reasonNamesBothWays()
{
    QList<Reason> seen;
    for (const Reasons::Entry &entry : Reasons::table()) {
        QVERIFY2(!seen.contains(entry.reason), entry.code);
        seen.append(entry.reason);
        QCOMPARE(Reasons::of(QString::fromLatin1(entry.code)), entry.reason);
        QCOMPARE(Reasons::name(entry.reason), QLatin1String(entry.code));
    }
    QCOMPARE(Reasons::of(QString()), Reason::None);
    QCOMPARE(Reasons::of(u"refused-by-magic"), Reason::None);
    QVERIFY(Reasons::name(Reason::None).isEmpty());

    LineOutcome why;
    why.reason = QStringLiteral("fragments-dropped");
    QVERIFY(why.is(Reason::FragmentsDropped));
    QVERIFY(!why.is(Reason::TooBigDropped));
    QVERIFY(!LineOutcome().is(Reason::FragmentsDropped));
    QVERIFY(LineOutcome().is(Reason::None));
}

QTEST_GUILESS_MAIN(TestPortalPorts)
#include "tst_portal_ports.moc"
