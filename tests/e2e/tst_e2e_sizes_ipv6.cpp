#include "tests/support/SizesCheckup.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// The packet-size lines over both families end to end: vpncheckup-cli
// --sizes in a client namespace, the check server once per family in a
// server namespace, and a dual-stack router between them whose far link,
// ICMPv6 and nftables make each layout:
//
//   cli 198.18.0.1, 2001:db8::1 ── 198.18.0.2, 2001:db8::2 router
//   router 198.18.1.1, 2001:db8:1::1 ── 198.18.1.2, 2001:db8:1::2 srv
//                                  (far link)
//
// No router fragments IPv6: a packet too big for the far link is dropped
// and answered with ICMPv6 "packet too big", and only the sender cuts a
// datagram into fragments (with a fragment header). The truth of each
// layout comes from ping -6 in the client namespace. A fresh network per
// row, so no row inherits a path MTU the kernel cached.
namespace {

const QString kCheck4 = QStringLiteral("198.18.1.2");
const QString kCheck6 = QStringLiteral("2001:db8:1::2");
// The standard checkup's VPN server over IPv6: nothing listens there.
const QString kVpn6 = QStringLiteral("2001:db8:1::99");
// IPv6 (40) and ICMPv6 echo (8) headers: ping's -s is the rest.
constexpr int kPing6Overhead = 48;

} // namespace

class TestE2eSizesIpv6 : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (!TestNetwork::isRoot())
            VC_REQUIRE_SKIP("needs root for network namespaces");
    }

    void layouts_data()
    {
        QTest::addColumn<int>("farMtu");
        QTest::addColumn<QString>("routerRules");
        QTest::addColumn<int>("serverRouteMtu"); // 0: none of its own
        // The IPv6 lines: the size line's reason and status, the path's
        // real limit, the fragment line's reason and status.
        QTest::addColumn<QString>("size6Reason");
        QTest::addColumn<QString>("size6Status");
        QTest::addColumn<int>("limit6");
        QTest::addColumn<QString>("fragment6Reason");
        QTest::addColumn<QString>("fragment6Status");
        // The IPv4 lines' reasons in the same layout.
        QTest::addColumn<QString>("size4Reason");
        QTest::addColumn<QString>("fragment4Reason");

        QTest::addRow("full size all the way") << 1500 << QString() << 0 << "answered"
                                               << "passed" << 1500 << "answered"
                                               << "passed"
                                               << "answered"
                                               << "answered";
        QTest::addRow("far link 1400, ICMPv6 packet too big sent") << 1400 << QString() << 0 << "frag-needed"
                                                                   << "notice" << 1400 << "answered"
                                                                   << "passed"
                                                                   << "frag-needed"
                                                                   << "answered";
        // The router's own ICMPv6 leaves by its output hook. Then nothing
        // larger than the far link passes, the client's fragments of its
        // interface's size neither; IPv4's routers still fragment and say
        // "fragmentation needed".
        QTest::addRow("far link 1400, ICMPv6 packet too big dropped")
            << 1400
            << "table ip6 t { chain o { type filter hook output priority 0; "
               "icmpv6 type packet-too-big drop; }\n}"
            << 0 << "too-big-dropped"
            << "failed" << 1400 << "fragments-dropped"
            << "failed"
            << "frag-needed"
            << "answered";
        // Before the defragmentation of connection tracking (-400). The
        // server's route to the client names a smaller MTU, as one it had
        // learned would: an echo asked with don't-fragment still leaves
        // whole, and its fragmented echo is dropped as the client's are.
        QTest::addRow("IPv6 fragments dropped, the server's route says 1280")
            << 1500
            << "table ip6 t { chain p { type filter hook prerouting priority -450; exthdr frag exists drop; }\n}"
            << 1280 << "answered"
            << "passed" << 1500 << "fragments-dropped"
            << "notice"
            << "answered"
            << "answered";
    }

    // The IPv6 lines follow IPv4's with the address in brackets and their
    // family; their sizes are within 8 bytes of ping -6's (never above),
    // and only the IPv6 layout's faults reach them.
    void layouts()
    {
        QFETCH(int, farMtu);
        QFETCH(QString, routerRules);
        QFETCH(int, serverRouteMtu);
        QFETCH(QString, size6Reason);
        QFETCH(QString, size6Status);
        QFETCH(int, limit6);
        QFETCH(QString, fragment6Reason);
        QFETCH(QString, fragment6Status);
        QFETCH(QString, size4Reason);
        QFETCH(QString, fragment4Reason);

        TestNetwork net(QStringLiteral("vcs6"));
        const QString cli = buildLayout(net, farMtu, routerRules, serverRouteMtu);
        if (cli.isEmpty())
            return;
        const QList<QJsonObject> lines = runCli(net, cli);
        if (QTest::currentTestFailed())
            return;

        // The truth: ping -6 with don't-fragment passes at the limit and not
        // a byte above it, and fragmented pings pass where fragments do.
        // The server's own echo reply follows its route and is cut into
        // fragments above that route's MTU; the check server's echo asked
        // with don't-fragment is not.
        const auto ping6 = [&](int size, const char *fragments) {
            return net.exec(cli, {"ping", "-6", "-n", "-c", "1", "-W", "2", "-M", fragments, "-s",
                                  QString::number(size - kPing6Overhead), kCheck6})
                   == 0;
        };
        const int pingLimit = serverRouteMtu > 0 ? serverRouteMtu : limit6;
        QVERIFY2(ping6(pingLimit, "do"), "ping -6 at the limit");
        QVERIFY2(!ping6(pingLimit + 1, "do"), "ping -6 above the limit");
        QCOMPARE(ping6(2000, "dont"), fragment6Reason == QLatin1String("answered"));

        const QString prefix6 = u'[' + kCheck6 + u']';
        QStringList order;
        int sizes6 = 0;
        int fragments6 = 0;
        for (const QJsonObject &line : lines) {
            const QString text = line[QLatin1String("text")].toString();
            const bool sizeLine = text.startsWith(QLatin1String("Largest UDP packet"));
            const bool fragmentLine = text.startsWith(QLatin1String("UDP fragments"));
            if (!sizeLine && !fragmentLine)
                continue;
            const QString context = QJsonDocument(line).toJson(QJsonDocument::Compact);
            const bool ipv6 = text.contains(prefix6);
            QVERIFY2(ipv6 || text.contains(kCheck4 + QStringLiteral(" Port")), qPrintable(context));
            QCOMPARE(line[QLatin1String("family")].toString(), ipv6 ? QStringLiteral("ipv6") : QString());
            order << QStringLiteral("%1 %2").arg(ipv6 ? "6" : "4", sizeLine ? "size" : "fragments");
            const QString reason = line[QLatin1String("reason")].toString();
            const QString status = line[QLatin1String("status")].toString();
            const QString advice = line[QLatin1String("advice")].toString();
            if (!ipv6) {
                QVERIFY2(reason == (sizeLine ? size4Reason : fragment4Reason), qPrintable(context));
                QVERIFY2(!advice.contains(QLatin1String("ICMPv6")), qPrintable(context));
                continue;
            }
            QVERIFY2(status == (sizeLine ? size6Status : fragment6Status), qPrintable(context));
            QVERIFY2(reason == (sizeLine ? size6Reason : fragment6Reason), qPrintable(context));
            // Where large packets go missing, the advice says why IPv6 is
            // different.
            const bool lost = reason != QLatin1String("answered");
            QCOMPARE(advice.contains(QLatin1String("Routers do not fragment IPv6")), lost);
            if (fragmentLine) {
                ++fragments6;
                continue;
            }
            ++sizes6;
            const int there = line[QLatin1String("sizeThere")].toInt();
            const int back = line[QLatin1String("sizeBack")].toInt();
            QVERIFY2(there <= limit6 && limit6 - there <= 8, qPrintable(context));
            QVERIFY2(back <= limit6 && limit6 - back <= 8, qPrintable(context));
            QVERIFY(text.contains(QStringLiteral("%1 bytes there, %2 bytes back").arg(there).arg(back)));
            if (reason == QLatin1String("frag-needed"))
                QVERIFY2(line[QLatin1String("detail")].toString().contains(
                             QLatin1String("a router said ICMPv6 packet too big")),
                         qPrintable(context));
        }
        QCOMPARE(sizes6, 2);
        QCOMPARE(fragments6, 2);
        // IPv4's lines first, then IPv6's twins in the same order.
        QCOMPARE(order, (QStringList{"4 size", "4 size", "4 fragments", "4 fragments", "6 size", "6 size",
                                     "6 fragments", "6 fragments"}));
    }

    // The standard checkup's IPv6 address is the VPN server's: here one
    // with the check server's IPv4 address and an IPv6 address of its own.
    // Its IPv6 port lines go there, its size lines stay IPv4's alone, as
    // the check server's sized echo is not at the VPN server's address.
    void standardCheckupKeepsIpv4Alone()
    {
        TestNetwork net(QStringLiteral("vcs6"));
        const QString cli = buildLayout(net, 1500, QString(), 0);
        if (cli.isEmpty())
            return;
        QVERIFY(net.setHosts(cli, (kCheck4 + QStringLiteral(" check.test vpn.test\n") + kCheck6
                                   + QStringLiteral(" check.test\n") + kVpn6 + QStringLiteral(" vpn.test\n"))
                                      .toUtf8()));
        const QList<QJsonObject> lines = runCli(net, cli, false);
        if (QTest::currentTestFailed())
            return;
        int twins = 0;
        int sizeLines = 0;
        for (const QJsonObject &line : lines) {
            const QString text = line[QLatin1String("text")].toString();
            twins += text.contains(u'[' + kVpn6 + u']') ? 1 : 0;
            const QString kind = line[QLatin1String("kind")].toString();
            if (kind == QLatin1String("size") || kind == QLatin1String("fragments")) {
                ++sizeLines;
                QVERIFY2(text.contains(kCheck4 + QStringLiteral(" Port")), qPrintable(text));
                QVERIFY(line[QLatin1String("family")].toString().isEmpty());
            }
        }
        QVERIFY2(twins > 0, "the standard checkup probed no IPv6 address");
        QCOMPARE(sizeLines, 4);
    }

private:
    // The layout; returns the client's namespace, empty after a failure.
    QString buildLayout(TestNetwork &net, int farMtu, const QString &routerRules, int serverRouteMtu)
    {
        const QString cli = net.addNamespace(QStringLiteral("cli"));
        const QString router = net.addNamespace(QStringLiteral("rtr"));
        const QString srv = net.addNamespace(QStringLiteral("srv"));
        QString cliDevice;
        QString routerNear;
        QString routerFar;
        QString serverDevice;
        const auto ip = [&](const QString &ns, const QString &command) {
            return net.exec(ns, QStringList{QStringLiteral("ip")} + command.split(u' ')) == 0;
        };
        // No duplicate address detection: the addresses are usable at once.
        const auto ip6 = [&](const QString &ns, const QString &cidr, const QString &device) {
            return ip(ns, QStringLiteral("-6 addr add %1 dev %2 nodad").arg(cidr, device));
        };
        bool ok = !cli.isEmpty() && !router.isEmpty() && !srv.isEmpty()
                  && net.addLink(cli, QStringLiteral("198.18.0.1/24"), router, QStringLiteral("198.18.0.2/24"),
                                 &cliDevice, &routerNear)
                  && net.addLink(router, QStringLiteral("198.18.1.1/24"), srv, kCheck4 + QStringLiteral("/24"),
                                 &routerFar, &serverDevice)
                  && ip6(cli, QStringLiteral("2001:db8::1/64"), cliDevice)
                  && ip6(router, QStringLiteral("2001:db8::2/64"), routerNear)
                  && ip6(router, QStringLiteral("2001:db8:1::1/64"), routerFar)
                  && ip6(srv, kCheck6 + QStringLiteral("/64"), serverDevice)
                  && net.setSysctl(router, QStringLiteral("net.ipv4.ip_forward"), QStringLiteral("1"))
                  && net.setSysctl(router, QStringLiteral("net.ipv6.conf.all.forwarding"), QStringLiteral("1"))
                  && ip(cli, QStringLiteral("route add default via 198.18.0.2"))
                  && ip(srv, QStringLiteral("route add default via 198.18.1.1"))
                  && ip(cli, QStringLiteral("-6 route add default via 2001:db8::2"))
                  && ip(srv, QStringLiteral("-6 route add default via 2001:db8:1::1"));
        if (ok && farMtu != 1500)
            ok = ip(router, QStringLiteral("link set %1 mtu %2").arg(routerFar).arg(farMtu))
                 && ip(srv, QStringLiteral("link set %1 mtu %2").arg(serverDevice).arg(farMtu));
        if (ok && !routerRules.isEmpty())
            ok = net.setFirewall(router, routerRules);
        if (ok && serverRouteMtu > 0)
            ok = ip(srv,
                    QStringLiteral("-6 route add 2001:db8::1/128 via 2001:db8:1::1 mtu lock %1").arg(serverRouteMtu));
        ok = ok && net.setHosts(cli, (kCheck4 + QStringLiteral(" check.test\n") + kCheck6 + " check.test\n").toUtf8());
        if (!ok) {
            QTest::qFail(qPrintable(QStringLiteral("setting up the layout: ") + net.lastError()), __FILE__, __LINE__);
            return {};
        }
        return cli;
    }

    // The packet sizes after the full checkup (or the standard one),
    // against a check server per family; its JSON lines.
    QList<QJsonObject> runCli(TestNetwork &net, const QString &cli, bool full = true)
    {
        const QString srv = cli.section(u'-', 0, -2) + QStringLiteral("-srv");
        return runSizesCheckup(net, cli, srv,
                               "[GENERAL]\nvservername_ip=198.18.1.2\nvservername=check.test\n"
                               "vovpnserverip=198.18.1.2\nvovpnservername=vpn.test\nApplicationName=Portal\n",
                               {kCheck4, kCheck6}, full ? QStringList{QStringLiteral("--all-ports")} : QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestE2eSizesIpv6)
#include "tst_e2e_sizes_ipv6.moc"
