// Both address families on a test network of two hosts:
//   client  198.18.0.1/24, fd00:6::1/64, 2001:db8:6::1/64  (where the cases run)
//   server  198.18.0.2/24, fd00:6::2/64, 2001:db8:6::2/64  (name in $VC6_SRV)
// The lookup of A and AAAA against a scripted DNS server (the truth from
// `getent ahosts`), NAT64 discovery from what a DNS64 answers for
// ipv4only.arpa, the route checks as routes come and go, and ICMPv6 echo
// (the truth from `ping -6`).
#include "codec/Nat64Prefix.h"
#include "common/ProbeWaits.h"
#include "components/net/DualStackLookup.h"
#include "components/net/RouteCheck.h"
#include "components/net/TPing6.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VcpingDnsPeer.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>

#include <cerrno>
#include <netdb.h>

using Behaviour = VcpingDnsPeer::Behaviour;
using Nat64::Ipv6Bytes;

namespace {

constexpr int kBudgetMs = 8000;
const char kServer6[] = "fd00:6::2";
const char kServerGlobal6[] = "2001:db8:6::2";

Ipv6Bytes v6(const QString &text)
{
    return Ipv6Text::parse(text).value_or(Ipv6Bytes{});
}

QString serverNamespace()
{
    return qEnvironmentVariable("VC6_SRV");
}

QStringList texts(const DualStackAnswer &answer)
{
    QStringList list;
    for (const quint32 a : answer.ipv4)
        list.append(QHostAddress(a).toString());
    for (const Ipv6Bytes &a : answer.ipv6)
        list.append(Ipv6Text::format(a));
    return list;
}

// A command's end while this thread keeps processing events (the DNS peer
// answers on it); -1 when it did not end within the budget.
int runWhilePumping(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(kBudgetMs))
        return -1;
    QSignalSpy finished(&process, &QProcess::finished);
    if (!finished.wait(kBudgetMs)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitCode();
}

// `ip` in this (the client's) namespace.
bool ip(const QStringList &arguments)
{
    return runWhilePumping(QStringLiteral("ip"), arguments) == 0;
}

} // namespace

class TstDualStack : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void lookup_data();
    void lookup();
    void newLookupCancelsTheOld();
    void nat64Discovery();
    void routes();
    void echo_data();
    void echo();
    void echoThroughDatagramSocket();

private:
    void lookUp(const QString &host, DualStackAnswer *out);
    VcpingDnsPeer m_dns;
};

void TstDualStack::initTestCase()
{
    if (TestNetwork::insideNamespace().isEmpty())
        VC_REQUIRE_SKIP("needs root: runs inside a test network namespace");
    QVERIFY2(m_dns.listen(), qPrintable(m_dns.errorString()));
    m_dns.setBehaviour(QStringLiteral("dual.test"), Behaviour::Answer, QHostAddress(QStringLiteral("198.18.0.2")));
    m_dns.setIpv6Addresses(QStringLiteral("dual.test"), {QHostAddress(QString::fromLatin1(kServer6)),
                                                         QHostAddress(QString::fromLatin1(kServerGlobal6))});
    m_dns.setBehaviour(QStringLiteral("v4only.test"), Behaviour::Answer, QHostAddress(QStringLiteral("198.18.0.2")));
    m_dns.setBehaviour(QStringLiteral("v6only.test"), Behaviour::NoData);
    m_dns.setIpv6Addresses(QStringLiteral("v6only.test"), {QHostAddress(QString::fromLatin1(kServer6))});
    m_dns.setBehaviour(QStringLiteral("nodata.test"), Behaviour::NoData);
    m_dns.setBehaviour(QStringLiteral("held.test"), Behaviour::Hold, QHostAddress(QStringLiteral("198.18.7.7")));
    m_dns.setIpv6Addresses(QStringLiteral("held.test"), {QHostAddress(QStringLiteral("fd00:7::7"))});
    // A DNS64 answers the AAAA question of ipv4only.arpa with its prefix
    // before the two well-known addresses (RFC 7050 2.2).
    m_dns.setBehaviour(QStringLiteral("ipv4only.arpa"), Behaviour::Answer, QHostAddress(QStringLiteral("192.0.0.170")));
    m_dns.setIpv6Addresses(QStringLiteral("ipv4only.arpa"), {QHostAddress(QStringLiteral("64:ff9b::c000:aa")),
                                                             QHostAddress(QStringLiteral("64:ff9b::c000:ab"))});
}

// One lookup to its end, which must come exactly once.
void TstDualStack::lookUp(const QString &host, DualStackAnswer *out)
{
    DualStackLookup lookup;
    std::optional<DualStackAnswer> result;
    int ends = 0;
    QVERIFY(lookup.start(host, [&](const DualStackAnswer &answer) {
        result = answer;
        ++ends;
    }));
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kBudgetMs);
    QTest::qWait(50); // a second end would come now
    QCOMPARE(ends, 1);
    QVERIFY(!lookup.running());
    *out = *result;
}

void TstDualStack::lookup_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("gaiError");
    QTest::addColumn<QStringList>("addresses"); // as a set: the order is the system's
    QTest::addColumn<bool>("byGetent");         // getent ahosts must list the same

    QTest::addRow("A and AAAA") << "dual.test" << 0 << QStringList{"198.18.0.2", kServer6, kServerGlobal6} << true;
    QTest::addRow("A only") << "v4only.test" << 0 << QStringList{"198.18.0.2"} << true;
    QTest::addRow("AAAA only") << "v6only.test" << 0 << QStringList{kServer6} << true;
    QTest::addRow("no address") << "nodata.test" << int(EAI_NODATA) << QStringList{} << false;
    QTest::addRow("no such name") << "nxdomain.test" << int(EAI_NONAME) << QStringList{} << false;
    QTest::addRow("IPv6 literal") << "2001:db8:6::9" << 0 << QStringList{"2001:db8:6::9"} << false;
    QTest::addRow("IPv4 literal") << "198.18.0.9" << 0 << QStringList{"198.18.0.9"} << false;
}

void TstDualStack::lookup()
{
    QFETCH(QString, host);
    QFETCH(int, gaiError);
    QFETCH(QStringList, addresses);
    QFETCH(bool, byGetent);

    DualStackAnswer answer;
    lookUp(host, &answer);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(answer.gaiError, gaiError);
    QStringList found = texts(answer);
    found.sort();
    addresses.sort();
    QCOMPARE(found, addresses);
    if (addresses.isEmpty())
        QCOMPARE(answer.firstFamily, 0);
    if (!byGetent)
        return;
    QByteArray output;
    QCOMPARE(runWhilePumping(QStringLiteral("getent"), {QStringLiteral("ahosts"), host}, &output), 0);
    QStringList listed;
    for (const QByteArray &line : output.split('\n')) {
        const QString address = QString::fromLatin1(line.split(' ').first());
        if (!address.isEmpty() && !listed.contains(address))
            listed.append(address);
    }
    // The same addresses, and the same first family as the system
    // resolver's order that getent shows.
    listed.sort();
    QCOMPARE(listed, found);
    QCOMPARE(answer.firstFamily, output.startsWith("198.") ? AF_INET : AF_INET6);
}

// A lookup replaced before its answer never reports; the new one does.
void TstDualStack::newLookupCancelsTheOld()
{
    DualStackLookup lookup;
    QStringList ends;
    QVERIFY(lookup.start(QStringLiteral("held.test"), [&](const DualStackAnswer &) { ends.append("held"); }));
    QTRY_COMPARE_WITH_TIMEOUT(m_dns.heldQueries(), 2, kBudgetMs); // A and AAAA
    QVERIFY(lookup.start(QStringLiteral("dual.test"), [&](const DualStackAnswer &a) {
        ends.append(QStringLiteral("dual %1").arg(a.ipv4.size() + a.ipv6.size()));
    }));
    QTRY_COMPARE_WITH_TIMEOUT(ends, QStringList{"dual 3"}, kBudgetMs);
    m_dns.release();
    QTest::qWait(300);
    QCOMPARE(ends, QStringList{"dual 3"});
    QVERIFY(!lookup.running());

    // Destroyed while its lookup runs: nothing reported, nothing crashes.
    {
        DualStackLookup gone;
        QVERIFY(gone.start(QStringLiteral("held.test"), [&](const DualStackAnswer &) { ends.append("gone"); }));
        QTRY_COMPARE_WITH_TIMEOUT(m_dns.heldQueries(), 2, kBudgetMs);
    }
    m_dns.release();
    QTest::qWait(300);
    QCOMPARE(ends, QStringList{"dual 3"});
}

void TstDualStack::nat64Discovery()
{
    DualStackAnswer answer;
    lookUp(QString::fromLatin1(Nat64::kDiscoveryName), &answer);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(answer.gaiError, 0);
    const QList<Nat64::Prefix> prefixes = Nat64::prefixesFromAnswers(answer.ipv6);
    QCOMPARE(prefixes.size(), 1);
    QVERIFY(Nat64::isWellKnown(prefixes.first()));
    QCOMPARE(Nat64::formatPrefix(prefixes.first()), QStringLiteral("64:ff9b::/96"));
    // What a client would connect to for the check server's IPv4 address.
    QCOMPARE(Ipv6Text::format(*Nat64::synthesize(prefixes.first(), 0xc6120002)), QStringLiteral("64:ff9b::c612:2"));
}

// Routes come and go in this namespace; each step reads what the system
// now says, and the routes are removed again at the end.
void TstDualStack::routes()
{
    using namespace netio::RouteCheck;
    // Links only: nothing reaches the documentation targets.
    QVERIFY(!hasIpv4Route());
    QVERIFY(!hasGlobalIpv6());
    const Route none = toIpv6(ipv6Target());
    QVERIFY(!none.exists);
    QCOMPARE(none.error, ENETUNREACH);
    // On the link, the route is there and the source is ours.
    const Route onLink = toIpv6(v6(QString::fromLatin1(kServer6)));
    QVERIFY(onLink.exists);
    QCOMPARE(onLink.source, QStringLiteral("fd00:6::1"));
    QCOMPARE(toIpv4(0xc6120002).source, QStringLiteral("198.18.0.1"));

    QVERIFY(ip({"-4", "route", "add", "default", "via", "198.18.0.2"}));
    QVERIFY(hasIpv4Route());
    QVERIFY(!hasGlobalIpv6());
    QVERIFY(ip({"-4", "route", "del", "default"}));
    QVERIFY(!hasIpv4Route());

    // A default route whose source can only be unique-local is no global
    // IPv6; with a 2001:db8:: source it is.
    QVERIFY(ip({"-6", "route", "add", "default", "via", kServer6, "src", "fd00:6::1"}));
    QVERIFY(toIpv6(ipv6Target()).exists);
    QCOMPARE(toIpv6(ipv6Target()).source, QStringLiteral("fd00:6::1"));
    QVERIFY(!hasGlobalIpv6());
    QVERIFY(ip({"-6", "route", "replace", "default", "via", kServerGlobal6, "src", "2001:db8:6::1"}));
    QVERIFY(hasGlobalIpv6());
    QVERIFY(!hasIpv4Route());
    QVERIFY(ip({"-6", "route", "del", "default"}));
    QVERIFY(!hasGlobalIpv6());
}

void TstDualStack::echo_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("serverRule"); // nftables on the server's input; empty: none
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("icmpType");
    QTest::addColumn<int>("icmpCode");
    QTest::addColumn<bool>("pingAgrees"); // ping -6 gets a reply

    QTest::addRow("reply, unique-local") << kServer6 << "" << int(TPing::EchoTrace::Reply) << -1 << -1 << true;
    QTest::addRow("reply, documentation") << kServerGlobal6 << "" << int(TPing::EchoTrace::Reply) << -1 << -1 << true;
    QTest::addRow("server drops it") << kServer6 << "meta l4proto ipv6-icmp icmpv6 type echo-request drop"
                                     << int(TPing::EchoTrace::NoReply) << -1 << -1 << false;
    QTest::addRow("server rejects it, administratively prohibited")
        << kServer6 << "meta l4proto ipv6-icmp icmpv6 type echo-request reject with icmpv6 type admin-prohibited"
        << int(TPing::EchoTrace::Unreachable) << 1 << 1 << false;
    QTest::addRow("no route") << "2001:db8:ffff:ffff::7"
                              << "" << int(TPing::EchoTrace::RefusedLocally) << -1 << -1 << false;
}

void TstDualStack::echo()
{
    QFETCH(QString, target);
    QFETCH(QString, serverRule);
    QFETCH(int, outcome);
    QFETCH(int, icmpType);
    QFETCH(int, icmpCode);
    QFETCH(bool, pingAgrees);

    TestNetwork net(QStringLiteral("vc6x"));
    const QString rules = serverRule.isEmpty()
                              ? QString()
                              : QStringLiteral("table inet vc6 {\n chain c {\n  type filter hook input priority 0\n"
                                               "  %1\n }\n}\n")
                                    .arg(serverRule);
    QVERIFY2(net.setFirewall(serverNamespace(), rules), qPrintable(net.lastError()));
    const auto clearRules = qScopeGuard([&] { net.setFirewall(serverNamespace(), QString()); });

    TPing6 ping(ProbeWaits::kPingMs);
    ping.Timeout = 1000;
    QElapsedTimer clock;
    clock.start();
    const int replies = ping.Ping(v6(target));
    const qint64 tookMs = clock.elapsed();
    const TPing::EchoTrace trace = ping.echoTrace();
    QCOMPARE(int(trace.outcome), outcome);
    QCOMPARE(replies, outcome == TPing::EchoTrace::Reply ? 1 : 0);
    QCOMPARE(trace.icmpType, icmpType);
    QCOMPARE(trace.icmpCode, icmpCode);
    if (outcome == TPing::EchoTrace::Reply) {
        QCOMPARE(trace.bytesSent, 64);
        QCOMPARE(trace.bytesReceived, 64);
    }
    if (outcome == TPing::EchoTrace::NoReply) {
        // The time-out was kept: not shorter, and not much longer.
        QVERIFY2(tookMs >= 990 && tookMs < 1000 + 1500, qPrintable(QString::number(tookMs)));
    }
    if (outcome == TPing::EchoTrace::RefusedLocally)
        QCOMPARE(trace.errorNumber, ENETUNREACH);

    const int pinged = runWhilePumping(QStringLiteral("ping"), {"-6", "-n", "-c", "1", "-W", "1", target});
    QCOMPARE(pinged == 0, pingAgrees);
}

// net.ipv4.ping_group_range opens ICMPv6 datagram sockets too: the echo
// then goes without a raw socket, and an error comes through the error
// queue.
void TstDualStack::echoThroughDatagramSocket()
{
    QCOMPARE(runWhilePumping(QStringLiteral("sysctl"), {"-qw", "net.ipv4.ping_group_range=0 2147483647"}), 0);
    const auto closeAgain = qScopeGuard([] {
        runWhilePumping(QStringLiteral("sysctl"), {"-qw", "net.ipv4.ping_group_range=1 0"});
    });
    TPing6 ping(ProbeWaits::kPingMs);
    ping.Timeout = 1000;
    QCOMPARE(ping.Ping(v6(QString::fromLatin1(kServer6))), 1);

    TestNetwork net(QStringLiteral("vc6d"));
    QVERIFY(net.setFirewall(serverNamespace(),
                            QStringLiteral("table inet vc6 {\n chain c {\n  type filter hook input priority 0\n"
                                           "  meta l4proto ipv6-icmp icmpv6 type echo-request reject with icmpv6 "
                                           "type admin-prohibited\n }\n}\n")));
    const auto clearRules = qScopeGuard([&] { net.setFirewall(serverNamespace(), QString()); });
    QCOMPARE(ping.Ping(v6(QString::fromLatin1(kServer6))), 0);
    QCOMPARE(int(ping.echoTrace().outcome), int(TPing::EchoTrace::Unreachable));
    QCOMPARE(ping.echoTrace().icmpType, 1);
    QCOMPARE(ping.echoTrace().icmpCode, 1);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (TestNetwork::isRoot() && TestNetwork::insideNamespace().isEmpty()) {
        TestNetwork net(QStringLiteral("vc6"));
        const QString cli = net.addNamespace(QStringLiteral("cli"));
        const QString srv = cli.isEmpty() ? QString() : net.addNamespace(QStringLiteral("srv"));
        QString cliDevice;
        QString srvDevice;
        // nodad: the addresses are usable at once, not tentative.
        const auto add6 = [&net](const QString &ns, const QString &cidr, const QString &device) {
            return net.exec(ns, {"ip", "addr", "add", cidr, "dev", device, "nodad"}) == 0;
        };
        const bool ok = !srv.isEmpty()
                        && net.addLink(cli, QStringLiteral("198.18.0.1/24"), srv, QStringLiteral("198.18.0.2/24"),
                                       &cliDevice, &srvDevice)
                        && add6(cli, QStringLiteral("fd00:6::1/64"), cliDevice)
                        && add6(cli, QStringLiteral("2001:db8:6::1/64"), cliDevice)
                        && add6(srv, QStringLiteral("fd00:6::2/64"), srvDevice)
                        && add6(srv, QStringLiteral("2001:db8:6::2/64"), srvDevice)
                        && net.setHosts(cli, "127.0.0.1 localhost\n")
                        && net.setResolvConf(cli, "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n")
                        && net.setSysctl(cli, QStringLiteral("net.ipv4.ping_group_range"), QStringLiteral("1 0"));
        if (!ok) {
            QTextStream(stderr) << "test network setup failed: " << net.lastError() << '\n';
            return 1;
        }
        QProcessEnvironment env;
        env.insert(QStringLiteral("VC6_SRV"), srv);
        return net.runSelfInside(cli, argc, argv, env);
    }
    TstDualStack test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dualstack.moc"
