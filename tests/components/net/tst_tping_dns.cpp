// TPing's name lookup against the system resolver, inside a namespace whose
// hosts file and resolv.conf are the test's own and whose only DNS server is
// a scripted one on 127.0.0.1:53.
#include "common/ProbeWaits.h"
#include "components/net/TPing.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VcpingDnsPeer.h"
#include "tests/support/VcsockTwoHosts.h"

#include <QTest>

#include <memory>

using Behaviour = VcpingDnsPeer::Behaviour;

namespace {

constexpr int kBudgetMs = 6000;
// The resolver's first retry to a silent server comes after 5 s; a lookup
// still pending after this long has not ended on its own.
constexpr int kPendingWindowMs = 1500;

struct LookupLog
{
    explicit LookupLog(TPing &ping)
    {
        ping.OnDnsLookupDone = [this](TPing *sender, quint16 error) {
            ends.append(QStringLiteral("%1 %2").arg(error).arg(sender->ResolvedAddress()));
        };
    }
    QStringList ends;
};

} // namespace

class TstTPingDns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void lookupOutcomes_data();
    void lookupOutcomes();
    void newLookupCancelsTheOld();
    void silentServerKeepsLookupPending();
    void destroyedWhileLookupRuns();

private:
    VcpingDnsPeer m_dns;
};

void TstTPingDns::initTestCase()
{
    if (TestNetwork::insideNamespace().isEmpty())
        VC_REQUIRE_SKIP("needs root: runs inside a test network namespace");
    QVERIFY2(m_dns.listen(), qPrintable(m_dns.errorString()));
    m_dns.setBehaviour(QStringLiteral("a.test"), Behaviour::Answer, QHostAddress(QStringLiteral("198.18.5.5")));
    m_dns.setBehaviour(QStringLiteral("nodata.test"), Behaviour::NoData);
    m_dns.setBehaviour(QStringLiteral("servfail.test"), Behaviour::ServFail);
    m_dns.setBehaviour(QStringLiteral("silent.test"), Behaviour::Silent);
    m_dns.setBehaviour(QStringLiteral("held.test"), Behaviour::Hold, QHostAddress(QStringLiteral("198.18.7.7")));
    m_dns.setBehaviour(QStringLiteral("held2.test"), Behaviour::Hold, QHostAddress(QStringLiteral("198.18.8.8")));
}

void TstTPingDns::lookupOutcomes_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("end"); // error and ResolvedAddress

    QTest::addRow("name from the hosts file") << "peer.test"
                                              << "0 198.18.0.2";
    QTest::addRow("name from DNS") << "a.test"
                                   << "0 198.18.5.5";
    QTest::addRow("DNS names ignore case") << "A.Test"
                                           << "0 198.18.5.5";
    QTest::addRow("no such name") << "nx.test"
                                  << "11001 ";
    QTest::addRow("name without IPv4 address") << "nodata.test"
                                               << "11004 ";
    QTest::addRow("server failure") << "servfail.test"
                                    << "11002 ";
    QTest::addRow("empty name") << ""
                                << "11001 ";
    QTest::addRow("dotted address with a part over 255") << "198.18.0.256"
                                                         << "11001 ";
}

void TstTPingDns::lookupOutcomes()
{
    QFETCH(QString, host);
    QFETCH(QString, end);
    TPing ping(ProbeWaits::kPingMs);
    LookupLog log(ping);
    ping.DnsLookup(host);
    QVERIFY(log.ends.isEmpty()); // a name's end comes only while events are processed
    QTRY_COMPARE_WITH_TIMEOUT(log.ends.size(), 1, kBudgetMs);
    QCOMPARE(log.ends, QStringList{end});
}

void TstTPingDns::newLookupCancelsTheOld()
{
    TPing ping(ProbeWaits::kPingMs);
    LookupLog log(ping);
    const int answers = m_dns.answersSent();
    ping.DnsLookup(QStringLiteral("held.test"));
    QTRY_COMPARE_WITH_TIMEOUT(m_dns.heldQueries(), 1, kBudgetMs);

    ping.DnsLookup(QStringLiteral("peer.test"));
    QTRY_COMPARE_WITH_TIMEOUT(log.ends.size(), 1, kBudgetMs);
    QCOMPARE(log.ends, QStringList{QStringLiteral("0 198.18.0.2")});

    // The replaced lookup ends now; a third one, answered after it, is the
    // only further end reported.
    ping.DnsLookup(QStringLiteral("held2.test"));
    QTRY_COMPARE_WITH_TIMEOUT(m_dns.heldQueries(), 2, kBudgetMs);
    m_dns.release();
    QTRY_COMPARE_WITH_TIMEOUT(log.ends.size(), 2, kBudgetMs);
    QCOMPARE(m_dns.answersSent(), answers + 2);
    QCoreApplication::processEvents();
    QCOMPARE(log.ends, (QStringList{QStringLiteral("0 198.18.0.2"), QStringLiteral("0 198.18.8.8")}));
    QCOMPARE(ping.ResolvedAddress(), QStringLiteral("198.18.8.8"));
}

void TstTPingDns::silentServerKeepsLookupPending()
{
    TPing ping(ProbeWaits::kPingMs);
    LookupLog log(ping);
    const int queries = m_dns.queriesSeen();
    ping.DnsLookup(QStringLiteral("silent.test"));
    QTRY_VERIFY_WITH_TIMEOUT(m_dns.queriesSeen() > queries, kBudgetMs);
    QTest::qWait(kPendingWindowMs);
    QVERIFY(log.ends.isEmpty());
    QVERIFY(ping.ResolvedAddress().isEmpty());
    // Destroyed with the resolver still waiting: its end goes nowhere.
}

void TstTPingDns::destroyedWhileLookupRuns()
{
    auto ping = std::make_unique<TPing>(ProbeWaits::kPingMs);
    bool ended = false;
    ping->OnDnsLookupDone = [&ended](TPing *, quint16) { ended = true; };
    const int held = m_dns.heldQueries();
    ping->DnsLookup(QStringLiteral("held.test"));
    QTRY_COMPARE_WITH_TIMEOUT(m_dns.heldQueries(), held + 1, kBudgetMs);
    ping.reset();
    const int answers = m_dns.answersSent();
    m_dns.release();
    QCOMPARE(m_dns.answersSent(), answers + held + 1);
    // The worker gets its answer and finds no one to tell; nothing may run.
    QTest::qWait(300);
    QVERIFY(!ended);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int exitCode = 0;
    if (VcsockTwoHosts::runInsideClient(argc, argv, "127.0.0.1 localhost\n198.18.0.2 peer.test\n",
                                        "nameserver 127.0.0.1\n", &exitCode))
        return exitCode;
    TstTPingDns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tping_dns.moc"
