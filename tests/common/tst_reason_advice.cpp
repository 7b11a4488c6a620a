// Every reason code has a plain sentence and a next step, and both name the
// line's own protocol, address and port.
#include <QtTest>

#include "common/LineOutcome.h"
#include "common/ReasonAdvice.h"

namespace {

LineOutcome outcome(const QString &kind, const QString &reason, const QString &protocol, const QString &target,
                    int port, const QString &detail = {})
{
    LineOutcome why;
    why.kind = kind;
    why.reason = reason;
    why.protocol = protocol;
    why.target = target;
    why.port = port;
    why.detail = detail;
    return why;
}

} // namespace

class TestReasonAdvice : public QObject
{
    Q_OBJECT
private slots:
    void everyCodeHasAdvice();
    void adviceNamesTheRule_data();
    void adviceNamesTheRule();
    void noAdviceWithoutAReason();
};

// A code added to the vocabulary without advice fails here, and so does
// advice left behind for a code that is gone.
void TestReasonAdvice::everyCodeHasAdvice()
{
    const QList<LineOutcome::Code> &codes = LineOutcome::vocabulary();
    QStringList vocabulary;
    for (const LineOutcome::Code &code : codes) {
        const QString name = QLatin1String(code.code);
        vocabulary << name;
        const ReasonAdvice::Entry *entry = ReasonAdvice::find(name);
        QVERIFY2(entry, qPrintable(name + QStringLiteral(": no advice")));

        const QString kind = QString::fromLatin1(code.kind).section(u',', 0, 0);
        const LineOutcome why = outcome(kind, name, QStringLiteral("tcp"), QStringLiteral("198.18.0.10"), 443,
                                        QStringLiteral("some detail"));
        const QString sentence = ReasonAdvice::sentence(why);
        const QString next = ReasonAdvice::nextStep(why);
        QVERIFY2(!sentence.isEmpty() && !next.isEmpty(), qPrintable(name));
        for (const QString &text : {sentence, next}) {
            QVERIFY2(!text.contains(u'{') && !text.contains(u'}'), qPrintable(name + QStringLiteral(": ") + text));
            QVERIFY2(text.at(0).isUpper(), qPrintable(name + QStringLiteral(": ") + text));
            QVERIFY2(text.endsWith(u'.'), qPrintable(name + QStringLiteral(": ") + text));
        }
        QCOMPARE(ReasonAdvice::text(why), sentence + u' ' + next);
    }
    QStringList advised;
    for (const ReasonAdvice::Entry &entry : ReasonAdvice::table())
        advised << QLatin1String(entry.code);
    QCOMPARE(advised, vocabulary);
}

void TestReasonAdvice::adviceNamesTheRule_data()
{
    QTest::addColumn<LineOutcome>("why");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("portState");

    QTest::addRow("dropped by this computer")
        << outcome("tcp", "refused-locally", "tcp", "198.18.0.10", 80)
        << "This computer's firewall blocks outgoing TCP 80 to 198.18.0.10. Allow outgoing TCP 80 to 198.18.0.10 in "
           "this computer's firewall (or ask its admin to)."
        << "this-computer"
        << "blocked-here";
    QTest::addRow("dropped on the way")
        << outcome("tcp", "timeout", "tcp", "198.18.0.10", 443)
        << "No answer to the connection request TCP 443 to 198.18.0.10: a firewall drops it, most likely one on "
           "the way. Ask the "
           "customer's firewall admin to allow outgoing TCP 443 to 198.18.0.10."
        << "on-the-way"
        << "blocked-on-the-way";
    QTest::addRow("closed UDP port")
        << outcome("udp", "port-unreachable", "udp", "198.18.0.10", 4500)
        << "UDP 4500 to 198.18.0.10 is closed: the server, or a firewall on the way, answered that the port is "
           "unreachable. Ask the customer's firewall admin to allow outgoing UDP 4500 to 198.18.0.10; if it is "
           "allowed, ask the portal's operator whether the server listens there."
        << "server"
        << "closed-at-the-server";
    QTest::addRow("ping refused here")
        << outcome("ping", "refused-locally", "icmp", "198.18.0.10", 0)
        << "This computer's firewall blocks outgoing ICMP echo to 198.18.0.10. Allow outgoing ICMP echo to "
           "198.18.0.10 in this computer's firewall (or ask its admin to)."
        << "this-computer"
        << "blocked-here";
    QTest::addRow("proxy refuses the tunnel")
        <<
        [] {
            LineOutcome why = outcome("proxy", "proxy-status", "tcp", "198.18.0.10", 1194, "403 Forbidden");
            why.via = QStringLiteral("proxy");
            return why;
        }()
        << "The proxy refused the tunnel for TCP 1194 to 198.18.0.10 through the proxy (403 Forbidden). Ask the "
           "proxy's admin to allow CONNECT to 198.18.0.10 port 1194."
        << "proxy"
        << "not-tried";
    QTest::addRow("name unknown")
        << outcome("dns", "nxdomain", "", "vpn.example.net", 0)
        << "The DNS server this computer asks does not know vpn.example.net. Check the name in the settings, or "
           "ask the customer's network admin why their DNS server does not resolve vpn.example.net."
        << "dns"
        << "not-tried";
    QTest::addRow("wrong key")
        << outcome("openvpn", "wrong-key", "udp", "198.18.0.10", 1194)
        << "An OpenVPN server answers UDP 1194 to 198.18.0.10, but not with the profile's key. The port is open; "
           "get the current client profile (key and key-direction) from the portal's operator."
        << "key"
        << "open";
    QTest::addRow("the check server's port, needed by the VPN too")
        <<
        [] {
            LineOutcome why = outcome("udp", "refused-locally", "udp", "198.18.0.10", 4500);
            why.vpnServer = QStringLiteral("vpn.test (198.18.0.20)");
            return why;
        }()
        << "This computer's firewall blocks outgoing UDP 4500 to 198.18.0.10 (the check server). Allow outgoing UDP "
           "4500 to 198.18.0.10 (the check server) in this computer's firewall (or ask its admin to); the VPN itself "
           "needs UDP 4500 to vpn.test (198.18.0.20)."
        << "this-computer"
        << "blocked-here";
    QTest::addRow("IPSec verdict, one of its ports failed")
        <<
        [] {
            LineOutcome why = outcome("verdict", "failed", "", "", 0, "UDP(4500) did not pass");
            why.portsFailed = QStringList{QStringLiteral("UDP 4500 to 198.18.0.10")};
            why.portsNeeded = QStringLiteral("UDP 500 and UDP 4500");
            return why;
        }()
        << "UDP 4500 to 198.18.0.10 did not pass; both UDP 500 and UDP 4500 are needed. Follow the advice of the "
           "failed lines above; the firewall rules list what to ask for."
        << ""
        << "not-tried";
    // The packet-size lines: IPv4's black hole, and IPv6's, where no router
    // fragments and ICMPv6 carries the router's word; its tun-mtu and MSS
    // leave room for IPv6's 20 bytes more of header.
    const auto blackHole = [](const QString &target, const QString &family) {
        LineOutcome why = outcome("size", "too-big-dropped", "udp", target, 1194,
                                  "1392 bytes there, 1392 bytes back; 1400 bytes and more vanished without an ICMP "
                                  "message");
        why.sizeThere = 1392;
        why.sizeBack = 1392;
        why.family = family;
        return why;
    };
    QTest::addRow("black hole over IPv4")
        << blackHole("198.18.1.2", QString())
        << "Packets larger than 1392 bytes on UDP 1194 to 198.18.1.2 vanish without an ICMP \"fragmentation needed\" "
           "(1392 bytes there, 1392 bytes back; 1400 bytes and more vanished without an ICMP message): a VPN there "
           "connects, then stalls on its first full-size packet. In the OpenVPN profile set \"mssfix 1392 mtu\" "
           "(OpenVPN 2.6; older versions: \"tun-mtu 1292\"); on an IPsec gateway clamp the TCP MSS to 1272; or ask "
           "the customer's network admin to let ICMP type 3 code 4 through to this computer."
        << "on-the-way"
        << "open";
    QTest::addRow("black hole over IPv6")
        << blackHole("2001:db8:1::2", QStringLiteral("ipv6"))
        << "Packets larger than 1392 bytes on UDP 1194 to 2001:db8:1::2 vanish without an ICMPv6 \"packet too big\" "
           "(1392 bytes there, 1392 bytes back; 1400 bytes and more vanished without an ICMP message): a VPN there "
           "connects, then stalls on its first full-size packet. In the OpenVPN profile set \"mssfix 1392 mtu\" "
           "(OpenVPN 2.6; older versions: \"tun-mtu 1272\"); on an IPsec gateway clamp the TCP MSS to 1252; or ask "
           "the customer's network admin to let ICMPv6 type 2 (packet too big) through to this computer. Routers do "
           "not fragment IPv6: a packet too big for the next link is dropped and answered with ICMPv6 \"packet too "
           "big\", so a network that blocks ICMPv6 makes large packets vanish."
        << "on-the-way"
        << "open";
    QTest::addRow("IPv6 fragments dropped")
        <<
        [] {
            LineOutcome why = outcome("fragments", "fragments-dropped", "udp", "2001:db8:1::2", 4500,
                                      "3000 bytes in fragments went there; its echo did not come back, tried twice");
            why.family = QStringLiteral("ipv6");
            return why;
        }()
        << "IP fragments on UDP 4500 to 2001:db8:1::2 are dropped (3000 bytes in fragments went there; its echo did "
           "not come back, tried twice): IKE_AUTH with certificates is usually fragmented and then fails. Ask the "
           "customer's firewall admin to pass IP fragments for UDP 4500 to 2001:db8:1::2; enable IKEv2 fragmentation "
           "(RFC 7383, strongSwan \"fragmentation = yes\") on the gateway and the client; for OpenVPN over UDP lower "
           "\"tun-mtu\" so its packets need no fragments. Routers do not fragment IPv6: a packet too big for the "
           "next link is dropped and answered with ICMPv6 \"packet too big\", so a network that blocks ICMPv6 makes "
           "large packets vanish."
        << "on-the-way"
        << "open";
    QTest::addRow("passed") << outcome("tcp", "answered", "tcp", "198.18.0.10", 443)
                            << "TCP 443 to 198.18.0.10 is open: the server answered. Nothing to do."
                            << "none"
                            << "open";
}

void TestReasonAdvice::adviceNamesTheRule()
{
    QFETCH(LineOutcome, why);
    QFETCH(QString, text);
    QFETCH(QString, blocker);
    QFETCH(QString, portState);
    QCOMPARE(ReasonAdvice::text(why), text);
    QCOMPARE(ReasonAdvice::whoName(ReasonAdvice::whoOf(why)), blocker);
    QCOMPARE(ReasonAdvice::portStateName(ReasonAdvice::find(why.reason)->port), portState);
}

void TestReasonAdvice::noAdviceWithoutAReason()
{
    QVERIFY(ReasonAdvice::text(LineOutcome{}).isEmpty());
    QVERIFY(!ReasonAdvice::find(QStringLiteral("no-such-code")));
}

QTEST_APPLESS_MAIN(TestReasonAdvice)
#include "tst_reason_advice.moc"
