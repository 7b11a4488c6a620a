// An IPv6-only client behind NAT64 (tayga) and DNS64 (unbound), as mobile
// and some corporate networks are:
//   client  2001:db8:46::1/64, no IPv4 at all, default route via the gateway
//   gateway 2001:db8:46::2/64 | 198.18.46.1/24: unbound (DNS64 with the
//           network-specific prefix 2001:db8:46:64::/64) and tayga (its pool
//           198.18.47.0/24)
//   server  198.18.46.2/24, IPv4 only, named server.example
// The client discovers the prefix from ipv4only.arpa (RFC 7050), the lookup
// gives the synthesized address that the codec computes, the route checks
// say "no IPv4, global IPv6", and an ICMPv6 echo reaches the IPv4 server
// through the translator (the truth from getent ahosts and ping -6).
#include "codec/Nat64Prefix.h"
#include "common/ProbeWaits.h"
#include "components/net/DualStackLookup.h"
#include "components/net/RouteCheck.h"
#include "components/net/TIdIPAddrMon.h"
#include "components/net/TPing6.h"
#include "tests/support/Nat64Network.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

namespace {

constexpr int kBudgetMs = 8000;
const char *const kPrefix = netio::kNat64Prefix;
constexpr quint32 kServer = 0xc6122e02; // 198.18.46.2

// A command here, its output and exit code; -1 when it did not end.
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kBudgetMs)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

class TstNat64 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void thisComputerIsIpv6Only();
    void discoversThePrefix();
    void lookupGivesTheSynthesizedAddress();
    void echoCrossesTheTranslator();
};

void TstNat64::initTestCase()
{
    if (TestNetwork::insideNamespace().isEmpty())
        VC_REQUIRE_SKIP("needs root, unbound and tayga: runs inside a test network namespace");
    // The DNS64 comes up in its own time: the first answer is awaited here.
    QTRY_VERIFY_WITH_TIMEOUT(netio::DualStack::resolve(QStringLiteral("server.example")).gaiError == 0, kBudgetMs);
}

void TstNat64::thisComputerIsIpv6Only()
{
    QVERIFY(!netio::RouteCheck::hasIpv4Route());
    QVERIFY(netio::RouteCheck::hasGlobalIpv6());
    QCOMPARE(netio::RouteCheck::toIpv4(kServer).error, ENETUNREACH);
    TIdIPAddrMon monitor;
    monitor.ForceCheck();
    QCOMPARE(monitor.IPAddresses(), QStringList{});
    QCOMPARE(monitor.IPv6Addresses(), QStringList{"2001:db8:46::1"});
}

void TstNat64::discoversThePrefix()
{
    const DualStackAnswer answer = netio::DualStack::resolve(QString::fromLatin1(Nat64::kDiscoveryName));
    QCOMPARE(answer.gaiError, 0);
    const QList<Nat64::Prefix> prefixes = Nat64::prefixesFromAnswers(answer.ipv6);
    QCOMPARE(prefixes.size(), 1);
    QCOMPARE(Nat64::formatPrefix(prefixes.first()), QString::fromLatin1(kPrefix));
    QVERIFY(!Nat64::isWellKnown(prefixes.first()));
}

void TstNat64::lookupGivesTheSynthesizedAddress()
{
    const DualStackAnswer answer = netio::DualStack::resolve(QStringLiteral("server.example"));
    QCOMPARE(answer.gaiError, 0);
    QCOMPARE(answer.ipv4, QList<quint32>{kServer});
    QCOMPARE(answer.ipv6.size(), 1);
    const auto expected = Nat64::synthesize(*Nat64::parsePrefix(QString::fromLatin1(kPrefix)), kServer);
    QCOMPARE(Ipv6Text::format(answer.ipv6.first()), Ipv6Text::format(*expected));
    QCOMPARE(Ipv6Text::format(*expected), QStringLiteral("2001:db8:46:64:c6:122e:200:0"));

    QByteArray output;
    QCOMPARE(run(QStringLiteral("getent"), {"ahosts", "server.example"}, &output), 0);
    QVERIFY2(output.contains("2001:db8:46:64:c6:122e:200:0"), output.constData());
}

void TstNat64::echoCrossesTheTranslator()
{
    const auto target = Nat64::synthesize(*Nat64::parsePrefix(QString::fromLatin1(kPrefix)), kServer);
    TPing6 ping(ProbeWaits::kPingMs);
    ping.Timeout = 2000;
    QCOMPARE(ping.Ping(*target), 1);
    QCOMPARE(int(ping.echoTrace().outcome), int(TPing::EchoTrace::Reply));
    QCOMPARE(run(QStringLiteral("ping"), {"-6", "-n", "-c", "1", "-W", "2", Ipv6Text::format(*target)}), 0);

    // An IPv4 address the translator's pool cannot reach: no reply.
    const auto nowhere = Nat64::synthesize(*Nat64::parsePrefix(QString::fromLatin1(kPrefix)), 0xc6122e63);
    ping.Timeout = 500;
    QCOMPARE(ping.Ping(*nowhere), 0);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool havePeers =
        !QStandardPaths::findExecutable(QStringLiteral("unbound"), {"/usr/sbin", "/usr/bin"}).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("tayga"), {"/usr/sbin", "/usr/bin"}).isEmpty();
    if (havePeers && TestNetwork::isRoot() && TestNetwork::insideNamespace().isEmpty()) {
        // The directory outlives the network, whose end stops tayga and
        // unbound (tayga writes its address map there as it exits).
        QTemporaryDir dir;
        TestNetwork net(QStringLiteral("vc64"));
        QString cli;
        if (!dir.isValid() || !netio::buildNat64Network(net, dir.path(), &cli)) {
            QTextStream(stderr) << "NAT64 test network setup failed: " << net.lastError() << '\n';
            return 1;
        }
        return net.runSelfInside(cli, argc, argv);
    }
    TstNat64 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nat64.moc"
