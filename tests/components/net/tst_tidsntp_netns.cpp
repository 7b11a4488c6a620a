#include "tests/support/TestRequirements.h"
#include "tests/support/VcntpNetns.h"

#include <QTest>

// Name lookup and refusals, each query in a fresh process inside a test
// namespace whose resolver is 127.0.0.1 with nothing listening: a lookup
// that misses the hosts file fails at once and never leaves the namespace.
class TestSntpNetns : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<VcntpNetns> m_ns;

private slots:
    void initTestCase()
    {
        if (!vcntpIsRoot())
            VC_REQUIRE_SKIP("network namespaces need root");
        m_ns = std::make_unique<VcntpNetns>(QStringLiteral("sntp"));
        QVERIFY2(m_ns->ok(), qPrintable(m_ns->lastError()));
        QVERIFY2(m_ns->ip({"link", "set", "lo", "up"}), qPrintable(m_ns->lastError()));
        QVERIFY(
            m_ns->writeEtcFile(QStringLiteral("resolv.conf"), "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"));
        QVERIFY(m_ns->writeEtcFile(QStringLiteral("hosts"),
                                   "127.0.0.1 localhost\n127.0.0.3 time.vcnt.test\n127.0.0.4 dropped.vcnt.test\n"));
        // A host firewall: sends to 127.0.0.4:123 are dropped on output,
        // which the kernel reports to the sender as EPERM.
        QByteArray ignored;
        QVERIFY2(m_ns->exec(QStringLiteral("nft"),
                            {QStringLiteral("add table inet vcnt; "
                                            "add chain inet vcnt out { type filter hook output priority 0; }; "
                                            "add rule inet vcnt out ip daddr 127.0.0.4 udp dport 123 drop")},
                            &ignored),
                 qPrintable(m_ns->lastError()));
    }

    void cleanupTestCase() { m_ns.reset(); }

    void query_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("outcome");

        QTest::addRow("name not in hosts, resolver refuses") << "ntp.vcnt.invalid"
                                                             << "EXCEPTION";
        QTest::addRow("empty host") << ""
                                    << "EXCEPTION";
        QTest::addRow("host with a blank") << "time .vcnt.test"
                                           << "EXCEPTION";
        QTest::addRow("name from hosts, no server: port unreachable") << "time.vcnt.test"
                                                                      << "INVALID";
        QTest::addRow("dotted address, no server: port unreachable") << "127.0.0.3"
                                                                     << "INVALID";
        QTest::addRow("host firewall drops the send (EPERM)") << "dropped.vcnt.test"
                                                              << "INVALID";
        QTest::addRow("no route to the address (ENETUNREACH)") << "198.18.0.1"
                                                               << "INVALID";
    }

    // Every case ends at once: a lookup failure raises, a refusal by the
    // system or the network counts as no answer.
    void query()
    {
        QFETCH(QString, host);
        QFETCH(QString, outcome);

        QByteArray output;
        QVERIFY2(m_ns->exec(QStringLiteral(VCNTP_SNTPQUERY), {host}, &output), qPrintable(m_ns->lastError()));
        const QList<QByteArray> lines = output.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith(outcome.toLatin1()), lines.at(0).constData());
        QVERIFY(lines.at(1).startsWith("ELAPSED "));
        const int elapsed = lines.at(1).mid(8).toInt();
        QVERIFY2(elapsed < 800, lines.at(1).constData());
    }
};

QTEST_GUILESS_MAIN(TestSntpNetns)
#include "tst_tidsntp_netns.moc"
