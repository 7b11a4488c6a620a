// The firewall rules a technician hands over: every (protocol, address,
// port) the portal needs, from the settings, with what a run saw of each.
#include <QtTest>

#include "common/FirewallRules.h"

Q_DECLARE_METATYPE(FirewallRule)

namespace {

using State = ReasonAdvice::PortState;

ServerSettings settings()
{
    ServerSettings s;
    s.VpnServerName = QStringLiteral("vpn.test");
    s.VpnServerIp = QStringLiteral("198.18.0.20");
    s.CheckServerName = QStringLiteral("check.test");
    s.CheckServerIp = QStringLiteral("198.18.0.10");
    return s;
}

LineOutcome line(const QString &kind, const QString &reason, const QString &protocol, const QString &target, int port)
{
    LineOutcome why;
    why.kind = kind;
    why.reason = reason;
    why.protocol = protocol;
    why.target = target;
    why.port = port;
    return why;
}

const FirewallRule *findRule(const QList<FirewallRule> &rules, const QString &protocol, const QString &address,
                             int port)
{
    for (const FirewallRule &rule : rules) {
        if (rule.protocol == protocol && rule.address == address && rule.port == port)
            return &rule;
    }
    return nullptr;
}

QStringList services(const QList<FirewallRule> &rules)
{
    QStringList list;
    for (const FirewallRule &rule : rules)
        list << rule.service() + QStringLiteral(" to ") + rule.destination();
    return list;
}

} // namespace

class TestFirewallRules : public QObject
{
    Q_OBJECT
private slots:
    void everyPortOfThePortal();
    void stateOfARun_data();
    void stateOfARun();
    void anAnswerOpensThePortWhateverFailedBefore();
    void resolvedAddressAndOtherTargets();
    void proxyAndSharedAddresses();
    void textTable();
    void vpnServerRowSaysWhatTheCheckServerSaw_data();
    void vpnServerRowSaysWhatTheCheckServerSaw();
};

void TestFirewallRules::everyPortOfThePortal()
{
    const QList<FirewallRule> rules = FirewallRules::build(settings(), QStringLiteral("ntp.test"), {});
    QCOMPARE(services(rules), (QStringList{
                                  "TCP 443 to vpn.test (198.18.0.20)",
                                  "TCP 80 to vpn.test (198.18.0.20)",
                                  "TCP 1194 to vpn.test (198.18.0.20)",
                                  "UDP 1194 to vpn.test (198.18.0.20)",
                                  "UDP 80 to vpn.test (198.18.0.20)",
                                  "UDP 500 to vpn.test (198.18.0.20)",
                                  "UDP 4500 to vpn.test (198.18.0.20)",
                                  "ICMP echo to vpn.test (198.18.0.20)",
                                  "UDP 80 to check.test (198.18.0.10)",
                                  "UDP 1194 to check.test (198.18.0.10)",
                                  "UDP 500 to check.test (198.18.0.10)",
                                  "UDP 4500 to check.test (198.18.0.10)",
                                  "TCP 80 to check.test (198.18.0.10)",
                                  "TCP 443 to check.test (198.18.0.10)",
                                  "TCP 1194 to check.test (198.18.0.10)",
                                  "ICMP echo to check.test (198.18.0.10)",
                                  "UDP 123 to ntp.test",
                              }));
    for (const FirewallRule &rule : rules) {
        QCOMPARE(rule.state, State::NotTried);
        QVERIFY(rule.reason.isEmpty());
        QVERIFY(!rule.purpose.isEmpty());
    }
}

void TestFirewallRules::stateOfARun_data()
{
    QTest::addColumn<LineOutcome>("why");
    QTest::addColumn<int>("state");

    const QString vpn = QStringLiteral("198.18.0.20");
    QTest::addRow("answered") << line("tcp", "answered", "tcp", vpn, 443) << int(State::Open);
    QTest::addRow("this computer's firewall")
        << line("tcp", "refused-locally", "tcp", vpn, 443) << int(State::BlockedHere);
    QTest::addRow("dropped on the way") << line("tcp", "timeout", "tcp", vpn, 443) << int(State::BlockedOnTheWay);
    QTest::addRow("cut on the way") << line("tcp", "closed-by-peer", "tcp", vpn, 443) << int(State::BlockedOnTheWay);
    QTest::addRow("refused") << line("tcp", "refused", "tcp", vpn, 443) << int(State::ClosedAtServer);
    QTest::addRow("wrong key, port open") << line("openvpn", "wrong-key", "tcp", vpn, 443) << int(State::Open);
    QTest::addRow("cancelled") << line("tcp", "canceled", "tcp", vpn, 443) << int(State::NotTried);
    QTest::addRow("by the name too") << line("tcp", "answered", "tcp", "vpn.test", 443) << int(State::Open);
}

void TestFirewallRules::stateOfARun()
{
    QFETCH(LineOutcome, why);
    QFETCH(int, state);
    const QList<FirewallRule> rules = FirewallRules::build(settings(), QStringLiteral("ntp.test"), {why});
    const FirewallRule *rule = findRule(rules, QStringLiteral("TCP"), QStringLiteral("198.18.0.20"), 443);
    QVERIFY(rule);
    QCOMPARE(int(rule->state), state);
    QCOMPARE(rule->reason, state == int(State::NotTried) ? QString() : why.reason);
    // The other rules were not tried.
    QCOMPARE(findRule(rules, QStringLiteral("TCP"), QStringLiteral("198.18.0.20"), 80)->state, State::NotTried);
}

void TestFirewallRules::anAnswerOpensThePortWhateverFailedBefore()
{
    const QString vpn = QStringLiteral("198.18.0.20");
    const QList<FirewallRule> rules = FirewallRules::build(
        settings(), QString(),
        {line("openvpn", "no-answer", "udp", vpn, 1194), line("openvpn", "answered", "udp", vpn, 1194),
         line("ike", "no-answer", "udp", vpn, 500), line("ike", "port-unreachable", "udp", vpn, 500)});
    QCOMPARE(findRule(rules, "UDP", vpn, 1194)->state, State::Open);
    QCOMPARE(findRule(rules, "UDP", vpn, 1194)->reason, QStringLiteral("answered"));
    // Without an answer the first line that decided stands.
    QCOMPARE(findRule(rules, "UDP", vpn, 500)->state, State::BlockedOnTheWay);
}

void TestFirewallRules::resolvedAddressAndOtherTargets()
{
    LineOutcome resolved = line("dns", "resolved", QString(), QStringLiteral("vpn.test"), 0);
    resolved.detail = QStringLiteral("198.18.0.30");
    LineOutcome ntp = line("ntp", "port-unreachable", "udp", QStringLiteral("198.18.0.40"), 123);
    const QList<FirewallRule> rules = FirewallRules::build(settings(), QStringLiteral("ntp.test"),
                                                           {resolved, line("tcp", "answered", "tcp", "198.18.0.30", 80),
                                                            line("openvpn", "timeout", "tcp", "198.18.0.50", 8443),
                                                            ntp});
    // The VPN server's rules use the address its name resolved to.
    QVERIFY(!findRule(rules, "TCP", "198.18.0.20", 80));
    QCOMPARE(findRule(rules, "TCP", "198.18.0.30", 80)->state, State::Open);
    QCOMPARE(findRule(rules, "TCP", "198.18.0.30", 80)->host, QStringLiteral("vpn.test"));
    // A profile's remote is a rule of its own.
    const FirewallRule *remote = findRule(rules, "TCP", "198.18.0.50", 8443);
    QVERIFY(remote);
    QCOMPARE(remote->state, State::BlockedOnTheWay);
    QCOMPARE(remote->purpose, QStringLiteral("OpenVPN (the profile's remote)"));
    // The NTP host by its name and the address the run asked.
    const FirewallRule *time = findRule(rules, "UDP", "198.18.0.40", 123);
    QVERIFY(time);
    QCOMPARE(time->destination(), QStringLiteral("ntp.test (198.18.0.40)"));
    QCOMPARE(time->state, State::ClosedAtServer);
}

void TestFirewallRules::proxyAndSharedAddresses()
{
    ServerSettings s = settings();
    s.CheckServerIp = s.VpnServerIp; // one server for both
    LineOutcome tunnel = line("proxy", "proxy-status", "tcp", s.VpnServerIp, 1194);
    tunnel.via = QStringLiteral("proxy");
    const QList<FirewallRule> rules = FirewallRules::build(
        s, QString(), {tunnel}, {QStringLiteral("proxy.test"), QStringLiteral("3128"), QString()});
    // The proxy answered (with a refusal): its port is open; the tunnel's
    // target was not tried directly.
    QCOMPARE(findRule(rules, "TCP", "proxy.test", 3128)->state, State::Open);
    QCOMPARE(findRule(rules, "TCP", s.VpnServerIp, 1194)->state, State::NotTried);
    // One rule per (protocol, address, port), with both needs.
    QCOMPARE(findRule(rules, "TCP", s.VpnServerIp, 443)->purpose,
             QStringLiteral("the portal (OpenVPN over TCP); Check all ports"));
    QStringList seen;
    for (const FirewallRule &rule : rules) {
        const QString key = rule.service() + rule.address;
        QVERIFY2(!seen.contains(key), qPrintable(key));
        seen << key;
    }
}

void TestFirewallRules::textTable()
{
    const QList<FirewallRule> rules = FirewallRules::build(settings(), QStringLiteral("198.18.0.40"),
                                                           {line("tcp", "refused-locally", "tcp", "198.18.0.20", 443)});
    const QStringList lines = FirewallRules::textLines(rules);
    QCOMPARE(lines.size(), rules.size() + 8);
    QVERIFY(lines.at(0).startsWith(QStringLiteral("Allow outgoing  To ")));
    // The report's lines need no columns.
    QCOMPARE(FirewallRules::reportLines(rules).at(0),
             QStringLiteral("Allow outgoing TCP 443 to vpn.test (198.18.0.20): blocked here (refused-locally); needed "
                            "for the portal (OpenVPN over TCP)"));
    QCOMPARE(FirewallRules::reportLines(rules).size(), rules.size());
    QCOMPARE(lines.at(1).simplified(),
             QStringLiteral("TCP 443 vpn.test (198.18.0.20) blocked here (refused-locally) the portal (OpenVPN over "
                            "TCP)"));
    // The columns line up: every rule's destination starts under "To".
    const qsizetype to = lines.at(0).indexOf(QStringLiteral("To "));
    for (int i = 1; i <= rules.size(); ++i)
        QVERIFY2(lines.at(i).mid(to).startsWith(rules.at(i - 1).destination()), qPrintable(lines.at(i)));
    QCOMPARE(lines.mid(rules.size() + 1),
             (QStringList{"", "This run:", "  open                  an answer came back",
                          "  blocked here          this computer's firewall refused to send",
                          "  blocked on the way    dropped, cut or answered by something on "
                          "the way",
                          "  closed at the server  refused, or port unreachable came back",
                          "  not tried             this run did not probe it"}));
}

void TestFirewallRules::vpnServerRowSaysWhatTheCheckServerSaw_data()
{
    QTest::addColumn<QList<LineOutcome>>("run");
    QTest::addColumn<QString>("protocol"); // the VPN server's rule looked at
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("row"); // its state column in the text table

    const QString check = QStringLiteral("198.18.0.10");
    const QString vpn = QStringLiteral("198.18.0.20");
    QTest::addRow("UDP 4500 blocked here") << QList<LineOutcome>{line("udp", "refused-locally", "udp", check, 4500)}
                                           << "UDP" << 4500 << "not tried; blocked here to the check server";
    QTest::addRow("TCP 443 dropped on the way") << QList<LineOutcome>{line("tcp", "timeout", "tcp", check, 443)}
                                                << "TCP" << 443 << "not tried; blocked on the way to the check server";
    QTest::addRow("UDP 1194 closed") << QList<LineOutcome>{line("udp", "port-unreachable", "udp", check, 1194)} << "UDP"
                                     << 1194 << "not tried; closed at the check server";
    // What passed to the check server says nothing of the VPN server.
    QTest::addRow("UDP 500 open") << QList<LineOutcome>{line("udp", "answered", "udp", check, 500)} << "UDP" << 500
                                  << "not tried";
    // The VPN has no use for ping: its row is left as it was.
    QTest::addRow("ping") << QList<LineOutcome>{line("ping", "refused-locally", "icmp", check, 0)} << "ICMP" << 0
                          << "not tried";
    // What the VPN server's own port showed stands.
    QTest::addRow("the VPN server tried too")
        << QList<LineOutcome>{line("tcp", "timeout", "tcp", check, 443), line("tcp", "answered", "tcp", vpn, 443)}
        << "TCP" << 443 << "open (answered)";
}

void TestFirewallRules::vpnServerRowSaysWhatTheCheckServerSaw()
{
    QFETCH(QList<LineOutcome>, run);
    QFETCH(QString, protocol);
    QFETCH(int, port);
    QFETCH(QString, row);
    const QList<FirewallRule> rules = FirewallRules::build(settings(), QStringLiteral("198.18.0.40"), run);
    const FirewallRule *rule = findRule(rules, protocol, QStringLiteral("198.18.0.20"), port);
    QVERIFY(rule);
    // The state stays what this run did to the VPN server; what was seen at
    // the check server is a note beside it.
    if (row.startsWith(QStringLiteral("not tried")))
        QCOMPARE(rule->state, State::NotTried);
    const QString destination = QStringLiteral("vpn.test (198.18.0.20)");
    const QString service = rule->service();
    bool shown = false;
    for (const QString &text : FirewallRules::textLines(rules)) {
        if (text.startsWith(service + u' ') && text.mid(service.size()).trimmed().startsWith(destination)) {
            QCOMPARE(text.mid(service.size()).trimmed().mid(destination.size()).trimmed().left(row.size()), row);
            shown = true;
        }
    }
    QVERIFY(shown);
    QVERIFY(FirewallRules::reportLines(rules).contains(QStringLiteral("Allow outgoing ") + service
                                                       + QStringLiteral(" to ") + destination + QStringLiteral(": ")
                                                       + row + QStringLiteral("; needed for ") + rule->purpose));
}

QTEST_APPLESS_MAIN(TestFirewallRules)
#include "tst_firewall_rules.moc"
