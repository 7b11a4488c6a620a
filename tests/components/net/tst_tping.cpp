// TPing without a network of its own: lookups that never reach a resolver
// server, and one echo to 127.0.0.1 where this process may open an ICMP socket.
#include "common/ProbeWaits.h"
#include "components/net/TPing.h"
#include "tests/support/TestRequirements.h"

#include <QTest>

#include "components/net/SystemSockets.h"

namespace {

// Checks TPing's lookup and echo through the text lines that a PingLog collects from its
// callbacks. A test creates a TPing, attaches a log, calls DnsLookup or Ping, and compares the
// lines with the resolved address or the return value. Dotted addresses must end inside DnsLookup,
// while other texts may end only once events are processed, so the log is looked at before and
// after pumping. Ping needs no pumping: its callbacks have run when it returns.
constexpr int kBudgetMs = 4000;

struct PingLog
{
    // The callbacks capture this, so a log must not be copied or moved once attached.
    explicit PingLog(TPing &ping)
    {
        ping.OnDnsLookupDone = [this](TPing *, quint16 error) { lines.append(QStringLiteral("lookup %1").arg(error)); };
        ping.OnEchoRequest = [this](TPing *, TPing *icmp) { lines.append(QStringLiteral("request ") + icmp->Address); };
        ping.OnEchoReply = [this](TPing *, TPing *icmp, int status) {
            lines.append(QStringLiteral("reply %1 ").arg(status) + icmp->Address);
        };
    }
    QStringList lines;
};

bool canOpenIcmpSocket()
{
#ifdef Q_OS_WIN
    return true; // IcmpSendEcho needs no privilege
#else
    // Either kind is enough. Linux grants the datagram kind by group (ping_group_range) and the
    // raw kind by privilege, so one can fail where the other opens.
    for (const int type : {SOCK_DGRAM, SOCK_RAW}) {
        const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
#endif
}

} // namespace

class TstTPing : public QObject
{
    Q_OBJECT
private slots:
    void dottedLookupEndsBeforeReturning_data();
    void dottedLookupEndsBeforeReturning();
    void nameWithoutResolverEndsOnlyWhilePumping_data();
    void nameWithoutResolverEndsOnlyWhilePumping();
    void lookupClearsResolvedAddress();
    void pingWithoutAddressSendsNothing();
    void pingLoopback();
};

void TstTPing::dottedLookupEndsBeforeReturning_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("resolved");
    QTest::addRow("documentation address") << "192.0.2.10"
                                           << "192.0.2.10";
    // Parts are read as decimal, not octal: 010 gives 10, where an octal reading would give 8.
    QTest::addRow("leading zeros made canonical") << "010.000.002.001"
                                                  << "10.0.2.1";
    QTest::addRow("all zeros") << "0.0.0.0"
                               << "0.0.0.0";
    QTest::addRow("broadcast") << "255.255.255.255"
                               << "255.255.255.255";
}

void TstTPing::dottedLookupEndsBeforeReturning()
{
    QFETCH(QString, host);
    QFETCH(QString, resolved);
    TPing ping(ProbeWaits::kPingMs);
    PingLog log(ping);
    ping.DnsLookup(host); // no event processing anywhere in this test
    QCOMPARE(log.lines, QStringList{QStringLiteral("lookup 0")});
    QCOMPARE(ping.ResolvedAddress(), resolved);
}

void TstTPing::nameWithoutResolverEndsOnlyWhilePumping_data()
{
    // Texts that are not dotted addresses but fail before any resolver is
    // asked (no DNS traffic from a unit test).
    QTest::addColumn<QString>("host");
    QTest::addRow("empty name") << QString();
    QTest::addRow("name with NUL") << QStringView(u"10.0.0.1\0evil.test", 18).toString();
}

void TstTPing::nameWithoutResolverEndsOnlyWhilePumping()
{
    QFETCH(QString, host);
    TPing ping(ProbeWaits::kPingMs);
    PingLog log(ping);
    ping.DnsLookup(host);
    QVERIFY(log.lines.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(log.lines.size(), 1, kBudgetMs);
    QCOMPARE(log.lines, QStringList{QStringLiteral("lookup %1").arg(WsaHostNotFound)});
    QVERIFY(ping.ResolvedAddress().isEmpty());
}

void TstTPing::lookupClearsResolvedAddress()
{
    TPing ping(ProbeWaits::kPingMs);
    PingLog log(ping);
    ping.DnsLookup(QStringLiteral("192.0.2.10"));
    QCOMPARE(ping.ResolvedAddress(), QStringLiteral("192.0.2.10"));
    // This lookup fails, so an address still present afterwards could only be left over from the
    // first one.
    ping.DnsLookup(QString());
    QVERIFY(ping.ResolvedAddress().isEmpty()); // from the start of a lookup until it succeeds
    // Two ends: the dotted success, logged inside the first call, and the failure that needs
    // pumping.
    QTRY_COMPARE_WITH_TIMEOUT(log.lines.size(), 2, kBudgetMs);
    QVERIFY(ping.ResolvedAddress().isEmpty());
}

void TstTPing::pingWithoutAddressSendsNothing()
{
    TPing ping(ProbeWaits::kPingMs);
    PingLog log(ping);
    // No Address has been set yet. The empty log below shows that not even a request is announced.
    QCOMPARE(ping.Ping(), 0);
    ping.Address = QStringView(u"a\0b", 3).toString();
    QCOMPARE(ping.Ping(), 0);
    QVERIFY(log.lines.isEmpty());
}

void TstTPing::pingLoopback()
{
    if (!canOpenIcmpSocket())
        VC_REQUIRE_SKIP("this process may open no ICMP socket (not root, ping_group_range excludes it)");
    TPing ping(ProbeWaits::kPingMs);
    PingLog log(ping);
    ping.Address = QStringLiteral("127.0.0.1");
    QCOMPARE(ping.Ping(), 1);
    // Compared without processing events, so both callbacks must have run inside Ping, request
    // first.
    QCOMPARE(log.lines, (QStringList{QStringLiteral("request 127.0.0.1"), QStringLiteral("reply 1 127.0.0.1")}));
    // The same address again: resolved once, pinged again with a new sequence.
    QCOMPARE(ping.Ping(), 1);
}

QTEST_GUILESS_MAIN(TstTPing)
#include "tst_tping.moc"
