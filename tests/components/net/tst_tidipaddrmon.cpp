#include "components/net/TIdIPAddrMon.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VcntpNetns.h"

#include <QTest>

// Each row lays out interfaces in a fresh namespace and reads the list from
// inside it (the test thread enters the namespace for the reading only).
namespace {

using Commands = QList<QStringList>;

QStringList readInside(const QString &ns, bool ipv6 = false)
{
    VcntpNetnsEntry inside(ns);
    if (!inside.ok())
        return {QStringLiteral("<cannot enter namespace>")};
    TIdIPAddrMon monitor;
    monitor.setActive(true);
    monitor.ForceCheck();
    return ipv6 ? monitor.IPv6Addresses() : monitor.IPAddresses();
}

// What `ip -6 addr` lists as global (global and unique-local addresses) on
// interfaces that are up, in its order: the truth for the IPv6 list.
QStringList ipv6ByIpTool(VcntpNetns &ns)
{
    QByteArray output;
    if (!ns.exec(QStringLiteral("ip"), {"-6", "-o", "addr", "show", "up", "scope", "global"}, &output))
        return {QStringLiteral("<ip failed>")};
    QStringList addresses;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        const qsizetype at = fields.indexOf("inet6");
        if (at >= 0 && at + 1 < fields.size())
            addresses.append(QString::fromLatin1(fields.at(at + 1).split('/').first()));
    }
    return addresses;
}

const QStringList kVethUp = {"link", "add", "vcnta", "type", "veth", "peer", "name", "vcntb"};

} // namespace

class TestIPAddrMon : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (!vcntpIsRoot())
            VC_REQUIRE_SKIP("network namespaces need root");
    }

    void addresses_data()
    {
        QTest::addColumn<Commands>("setup");
        QTest::addColumn<QStringList>("expected");

        QTest::addRow("loopback only") << Commands{{"link", "set", "lo", "up"}} << QStringList{};
        QTest::addRow("two addresses on one interface, in the order they were added")
            << Commands{{"link", "set", "lo", "up"},
                        kVethUp,
                        {"addr", "add", "198.18.7.9/24", "dev", "vcnta"},
                        {"addr", "add", "198.18.1.5/24", "dev", "vcnta"},
                        {"link", "set", "vcnta", "up"},
                        {"link", "set", "vcntb", "up"}}
            << QStringList{"198.18.7.9", "198.18.1.5"};
        QTest::addRow("secondary address of the same subnet follows its primary")
            << Commands{kVethUp,
                        {"addr", "add", "198.18.3.20/24", "dev", "vcnta"},
                        {"addr", "add", "198.18.3.10/24", "dev", "vcnta"},
                        {"link", "set", "vcnta", "up"}}
            << QStringList{"198.18.3.20", "198.18.3.10"};
        QTest::addRow("interface that is down is left out")
            << Commands{kVethUp,
                        {"addr", "add", "198.18.2.1/24", "dev", "vcnta"},
                        {"addr", "add", "198.18.2.2/24", "dev", "vcntb"},
                        {"link", "set", "vcnta", "up"}}
            << QStringList{"198.18.2.1"};
        QTest::addRow("extra loopback address is left out")
            << Commands{{"link", "set", "lo", "up"},
                        {"addr", "add", "127.0.9.9/8", "dev", "lo"},
                        kVethUp,
                        {"addr", "add", "198.18.4.1/24", "dev", "vcntb"},
                        {"link", "set", "vcntb", "up"}}
            << QStringList{"198.18.4.1"};
        QTest::addRow("nothing up at all") << Commands{} << QStringList{};
    }

    void addresses()
    {
        QFETCH(Commands, setup);
        QFETCH(QStringList, expected);

        VcntpNetns ns(QStringLiteral("am"));
        QVERIFY2(ns.ok(), qPrintable(ns.lastError()));
        for (const QStringList &command : setup)
            QVERIFY2(ns.ip(command), qPrintable(ns.lastError()));
        QCOMPARE(readInside(ns.name()), expected);
    }

    // The IPv6 list beside the IPv4 one: addresses that reach past the link.
    // Added with nodad, so they are usable (not tentative) at once.
    void ipv6Addresses_data()
    {
        QTest::addColumn<Commands>("setup");
        QTest::addColumn<QStringList>("expected");

        const QStringList vethUp = {"link", "set", "vcnta", "up"};
        QTest::addRow("loopback only: ::1 is left out") << Commands{{"link", "set", "lo", "up"}} << QStringList{};
        QTest::addRow("global and unique-local kept, link-local left out")
            << Commands{{"link", "set", "lo", "up"},
                        kVethUp,
                        {"addr", "add", "fe80::1234/64", "dev", "vcnta", "nodad"},
                        {"addr", "add", "2001:db8:1::5/64", "dev", "vcnta", "nodad"},
                        {"addr", "add", "fd00:5::5/64", "dev", "vcnta", "nodad"},
                        {"addr", "add", "198.18.7.9/24", "dev", "vcnta"},
                        vethUp}
            << QStringList{"fd00:5::5", "2001:db8:1::5"};
        QTest::addRow("interface that is down is left out")
            << Commands{kVethUp,
                        {"addr", "add", "2001:db8:2::1/64", "dev", "vcnta", "nodad"},
                        {"addr", "add", "2001:db8:2::2/64", "dev", "vcntb", "nodad"},
                        vethUp}
            << QStringList{"2001:db8:2::1"};
        QTest::addRow("IPv4 only: no IPv6 address")
            << Commands{{"link", "set", "lo", "up"}, kVethUp, {"addr", "add", "198.18.4.1/24", "dev", "vcnta"}, vethUp}
            << QStringList{};
    }

    void ipv6Addresses()
    {
        QFETCH(Commands, setup);
        QFETCH(QStringList, expected);

        VcntpNetns ns(QStringLiteral("am6"));
        QVERIFY2(ns.ok(), qPrintable(ns.lastError()));
        // A veth pair that is up brings its own fe80:: address as well.
        QVERIFY2(ns.exec(QStringLiteral("sysctl"), {"-qw", "net.ipv6.conf.all.disable_ipv6=0"}),
                 qPrintable(ns.lastError()));
        for (const QStringList &command : setup)
            QVERIFY2(ns.ip(command), qPrintable(ns.lastError()));
        const QStringList listed = readInside(ns.name(), true);
        QCOMPARE(listed, expected);
        QCOMPARE(listed, ipv6ByIpTool(ns));
    }

    // Switching on fills the list once; switching on again keeps it; only
    // ForceCheck() fetches anew.
    void refreshRules()
    {
        VcntpNetns ns(QStringLiteral("amr"));
        QVERIFY2(ns.ok(), qPrintable(ns.lastError()));
        QVERIFY(ns.ip(kVethUp));
        QVERIFY(ns.ip({"addr", "add", "198.18.5.1/24", "dev", "vcnta"}));
        QVERIFY(ns.ip({"link", "set", "vcnta", "up"}));

        TIdIPAddrMon monitor;
        QVERIFY(!monitor.Active());
        QCOMPARE(monitor.Interval, 500);
        {
            VcntpNetnsEntry inside(ns.name());
            QVERIFY(inside.ok());
            monitor.setActive(true);
        }
        QVERIFY(monitor.Active());
        QCOMPARE(monitor.IPAddresses(), QStringList{"198.18.5.1"});

        QVERIFY(ns.ip({"addr", "add", "198.18.6.1/24", "dev", "vcnta"}));
        {
            VcntpNetnsEntry inside(ns.name());
            QVERIFY(inside.ok());
            monitor.setActive(true);
            QCOMPARE(monitor.IPAddresses(), QStringList{"198.18.5.1"});
            monitor.ForceCheck();
        }
        QCOMPARE(monitor.IPAddresses(), (QStringList{"198.18.5.1", "198.18.6.1"}));
    }
};

QTEST_GUILESS_MAIN(TestIPAddrMon)
#include "tst_tidipaddrmon.moc"
