/*
 * Builds a small routed network for each data row, runs the packet-size checkup in it and compares
 * the JSON lines that come back with what that layout must produce. layouts() takes its rows from
 * layouts_data(), silentRouterEndsInTime() brings one layout of its own, and both hand it to
 * runLayout(), which sets up the namespaces, runs the command and returns its lines. A setup
 * failure is recorded inside runLayout(), so a caller has to ask currentTestFailed() before it
 * reads the list. The class keeps no state between rows.
 */
#include "tests/support/SizesCheckup.h"
#include "tests/support/StrongSwanResponder.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// The packet-size lines end to end: vpncheckup-cli --sizes in a client
// namespace, the check server in a server namespace, and a router namespace
// between them whose far link, ICMP and nftables make each layout:
//
//   cli 198.18.0.1 ── 198.18.0.2 router 198.18.1.1 ── 198.18.1.2 srv
//                                 │      (far link)
//                                 198.18.3.1 ── 198.18.3.2 gw (charon)
//
// The VPN gateway namespace is there only in the rows that probe it.
// A fresh network per row, so no row inherits a path MTU the kernel cached.
namespace {

struct SizeLine
{
    QString reason;
    QString status;
    int there = 0;
    int back = 0;
    double elapsedMs = 0;
    QString advice;
};

} // namespace

class TestE2eSizes : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row as well as before each test function, so without
    // root the rows are skipped before a namespace is created.
    void init()
    {
        if (!TestNetwork::isRoot())
            VC_REQUIRE_SKIP("needs root for network namespaces");
    }

    // The values of a row are matched to the columns by position and type: a new column needs a
    // value in the same place in each row, and a QFETCH with the same name and type in layouts().
    void layouts_data()
    {
        QTest::addColumn<int>("farMtu");
        QTest::addColumn<QString>("routerRules");
        QTest::addColumn<QString>("serverRules");
        QTest::addColumn<QString>("sizeReason");
        QTest::addColumn<QString>("sizeStatus");
        QTest::addColumn<int>("there"); // the layout's real limit each way
        QTest::addColumn<int>("back");
        QTest::addColumn<QString>("fragmentReason");
        QTest::addColumn<QString>("fragmentStatus");
        // With --gateway and charon (fragmentation = yes) behind the router:
        // the reason of the padded IKE_SA_INIT's lines; empty: no gateway.
        QTest::addColumn<QString>("gatewayReason");

        QTest::addRow("full size all the way") << 1500 << QString() << QString() << "answered"
                                               << "passed" << 1500 << 1500 << "answered"
                                               << "passed"
                                               << "answered";
        // The limit is 1400 on the way back too, because runLayout() lowers the MTU at the
        // server's end of the far link as well as at the router's.
        QTest::addRow("far link 1400, ICMP fragmentation needed sent")
            << 1400 << QString() << QString() << "frag-needed"
            << "notice" << 1400 << 1400 << "answered"
            << "passed" << QString();
        // The router's own ICMP leaves by its output hook.
        QTest::addRow("far link 1400, ICMP dropped: a black hole")
            << 1400
            << "table inet t { chain o { type filter hook output priority 0; "
               "icmp type destination-unreachable icmp code frag-needed drop; }\n}"
            << QString() << "too-big-dropped"
            << "notice" << 1400 << 1400 << "answered"
            << "passed" << QString();
        // Before the defragmentation of connection tracking (-400).
        QTest::addRow("fragments dropped before reassembly")
            << 1500
            << "table ip t { chain p { type filter hook prerouting priority -450; "
               "ip frag-off & 0x3fff != 0 drop; }\n}"
            << QString() << "answered"
            << "passed" << 1500 << 1500 << "fragments-dropped"
            << "notice"
            << "fragments-dropped";
        // The mask 0x3fff keeps the more-fragments bit and the 13 offset bits and leaves out
        // don't-fragment. A first fragment (0x2000) and a later one at offset 185 (0x00b9) match,
        // while a whole packet with don't-fragment set (0x4000) gives 0 and passes.
        QTest::addRow("black hole and fragments dropped")
            << 1400
            << "table ip t { chain p { type filter hook prerouting priority -450; "
               "ip frag-off & 0x3fff != 0 drop; }\n"
               "chain o { type filter hook output priority 0; icmp type destination-unreachable drop; }\n}"
            << QString() << "too-big-dropped"
            << "failed" << 1400 << 1400 << "fragments-dropped"
            << "failed" << QString();
        // An answer of 1200 bytes still leaves and one of 1201 does not, hence 1200 back against
        // 1500 there. The output hook sees a datagram before it is cut into fragments, so a large
        // answer is dropped by its full length, and the fragment line fails although no rule here
        // names fragments.
        QTest::addRow("large packets dropped on the way back")
            << 1500 << QString()
            << "table inet t { chain o { type filter hook output priority 0; udp sport { 500, 1194, 4500 } "
               "ip length > 1200 drop; }\n}"
            << "too-big-dropped"
            << "failed" << 1500 << 1200 << "fragments-dropped"
            << "failed" << QString();
    }

    // The sizes found are within 8 bytes of the layout's limit (never
    // above it), and the reasons name the cause.
    void layouts()
    {
        QFETCH(int, farMtu);
        QFETCH(QString, routerRules);
        QFETCH(QString, serverRules);
        QFETCH(QString, sizeReason);
        QFETCH(QString, sizeStatus);
        QFETCH(int, there);
        QFETCH(int, back);
        QFETCH(QString, fragmentReason);
        QFETCH(QString, fragmentStatus);
        QFETCH(QString, gatewayReason);
        // This stands before runLayout(), so a machine without charon skips the gateway rows
        // without building a network and still runs the others.
        if (!gatewayReason.isEmpty() && !StrongSwanResponder::available())
            VC_REQUIRE_SKIP("strongSwan's charon is not installed");

        const QList<QJsonObject> lines = runLayout(farMtu, routerRules, serverRules, !gatewayReason.isEmpty());
        // qFail() in the helper records the failure but does not leave this function. Without the
        // return, the counts below would report further failures for a network that never stood.
        if (QTest::currentTestFailed())
            return;
        // The checks in the loop run just for lines whose text matches. The counters make a
        // missing line fail, which the loop alone would let pass.
        int sizeLines = 0;
        int fragmentLines = 0;
        int gatewayLines = 0;
        for (const QJsonObject &line : lines) {
            const QString text = line[QLatin1String("text")].toString();
            const QString context = QJsonDocument(line).toJson(QJsonDocument::Compact);
            if (text.startsWith(QLatin1String("Largest UDP packet"))) {
                ++sizeLines;
                QCOMPARE(line[QLatin1String("reason")].toString(), sizeReason);
                QVERIFY2(line[QLatin1String("status")].toString() == sizeStatus, qPrintable(context));
                const int foundThere = line[QLatin1String("sizeThere")].toInt();
                const int foundBack = line[QLatin1String("sizeBack")].toInt();
                // With a limit of 1400, a found size from 1392 to 1400 passes; 1391 is too coarse,
                // and 1401 claims a packet that cannot get through.
                QVERIFY2(foundThere <= there && there - foundThere <= 8, qPrintable(context));
                QVERIFY2(foundBack <= back && back - foundBack <= 8, qPrintable(context));
                QVERIFY(text.contains(QStringLiteral("%1 bytes there, %2 bytes back").arg(foundThere).arg(foundBack)));
                // The advice has to name the smaller direction, since one setting must fit both:
                // with 1496 found there and 1200 back, it must contain "mssfix 1200 mtu".
                if (sizeReason == QLatin1String("too-big-dropped"))
                    QVERIFY2(line[QLatin1String("advice")].toString().contains(
                                 QStringLiteral("mssfix %1 mtu").arg(std::min(foundThere, foundBack))),
                             qPrintable(context));
            } else if (text.contains(QLatin1String("-byte request (IP fragments)"))) {
                ++gatewayLines;
                QVERIFY2(line[QLatin1String("reason")].toString() == gatewayReason, qPrintable(context));
                // charon here has fragmentation = yes, which a small request
                // learns when the large one is lost: then a notice.
                QVERIFY2(line[QLatin1String("detail")].toString().contains(
                             QLatin1String("it announces IKEv2 fragmentation (RFC 7383)")),
                         qPrintable(context));
                // A lost padded request is expected to be a notice and not a failure, because the
                // gateway can still fragment inside IKEv2.
                QCOMPARE(line[QLatin1String("status")].toString(), gatewayReason == QLatin1String("answered")
                                                                       ? QStringLiteral("passed")
                                                                       : QStringLiteral("notice"));
            } else if (text.startsWith(QLatin1String("UDP fragments"))) {
                ++fragmentLines;
                QVERIFY2(line[QLatin1String("reason")].toString() == fragmentReason, qPrintable(context));
                QVERIFY2(line[QLatin1String("status")].toString() == fragmentStatus, qPrintable(context));
            }
        }
        QCOMPARE(sizeLines, 2);
        QCOMPARE(fragmentLines, 2);
        // A row without a gateway must produce no gateway line at all, so the count is checked in
        // both cases.
        QCOMPARE(gatewayLines, gatewayReason.isEmpty() ? 0 : 2);
    }

    // Behind a router that drops everything the mode ends within 8 s: its
    // probes start together, and each line's elapsed time runs from there.
    void silentRouterEndsInTime()
    {
        // The forward hook sees just the traffic passing through the router, and drop sends no
        // ICMP back, so the client gets neither an answer nor an error and has to wait out its own
        // timeouts.
        const QList<QJsonObject> lines = runLayout(
            1500, "table inet t { chain f { type filter hook forward priority 0; drop; }\n}", QString());
        if (QTest::currentTestFailed())
            return;
        double longest = 0;
        int modeLines = 0;
        for (const QJsonObject &line : lines) {
            const QString text = line[QLatin1String("text")].toString();
            // With no size found, the size lines are recognised here by other words than in
            // layouts().
            if (!text.contains(QLatin1String("sized UDP packets")) && !text.contains(QLatin1String("UDP fragments")))
                continue;
            ++modeLines;
            QCOMPARE(line[QLatin1String("status")].toString(), QStringLiteral("failed"));
            QCOMPARE(line[QLatin1String("reason")].toString(), QStringLiteral("no-answer"));
            // The maximum is taken and not the sum: the times overlap, so the largest one is how
            // long the mode took.
            longest = std::max(longest, line[QLatin1String("elapsedMs")].toDouble());
        }
        // If no line matched, longest would stay 0 and pass the time limit below; this count rules
        // that out.
        QCOMPARE(modeLines, 4);
        qInfo("the packet-size mode behind a silent router: %.0f ms", longest);
        QVERIFY2(longest < 8000, qPrintable(QString::number(longest)));
    }

private:
    // Builds the layout, runs the checkup in it and returns its lines. On a setup failure it marks
    // the test as failed and returns an empty list.
    QList<QJsonObject> runLayout(int farMtu, const QString &routerRules, const QString &serverRules,
                                 bool gateway = false)
    {
        TestNetwork net(QStringLiteral("vcsz"));
        const QString cli = net.addNamespace(QStringLiteral("cli"));
        const QString router = net.addNamespace(QStringLiteral("rtr"));
        const QString srv = net.addNamespace(QStringLiteral("srv"));
        QString routerFar;
        QString serverDevice;
        // The order matters: the names are checked before a link uses them, and the second
        // addLink() fills in the device names that the MTU commands need. Without ip_forward the
        // router would not pass packets between its two links.
        if (cli.isEmpty() || router.isEmpty() || srv.isEmpty()
            || !net.addLink(cli, QStringLiteral("198.18.0.1/24"), router, QStringLiteral("198.18.0.2/24"))
            || !net.addLink(router, QStringLiteral("198.18.1.1/24"), srv, QStringLiteral("198.18.1.2/24"), &routerFar,
                            &serverDevice)
            || !net.setSysctl(router, QStringLiteral("net.ipv4.ip_forward"), QStringLiteral("1"))) {
            QTest::qFail(qPrintable(net.lastError()), __FILE__, __LINE__);
            return {};
        }
        // The command is split at each single space, so an argument cannot contain a space, and a
        // doubled space would pass an empty argument to ip.
        const auto ip = [&](const QString &ns, const QString &command) {
            return net.exec(ns, QStringList{QStringLiteral("ip")} + command.split(u' ')) == 0;
        };
        // Both ends need a route: the client's probes must reach the far network, and the server's
        // answers must find their way back.
        bool ok = ip(cli, QStringLiteral("route add default via 198.18.0.2"))
                  && ip(srv, QStringLiteral("route add default via 198.18.1.1"));
        // The router's device limits packets towards the server, the server's device those it
        // sends back. Changing one end alone would make the two directions differ.
        if (farMtu != 1500)
            ok = ok && ip(router, QStringLiteral("link set %1 mtu %2").arg(routerFar).arg(farMtu))
                 && ip(srv, QStringLiteral("link set %1 mtu %2").arg(serverDevice).arg(farMtu));
        if (!routerRules.isEmpty())
            ok = ok && net.setFirewall(router, routerRules);
        if (!serverRules.isEmpty())
            ok = ok && net.setFirewall(srv, serverRules);
        // These names are the ones the configuration below uses, so the client resolves them
        // without a DNS server.
        ok = ok && net.setHosts(cli, "198.18.1.2 check.test\n198.18.3.2 vpn.test\n");
        // Declared after net, so it is destroyed first, while the network it was given still
        // exists.
        StrongSwanResponder charon(net);
        if (ok && gateway) {
            const QString gw = net.addNamespace(QStringLiteral("gw"));
            // The gateway's default route leads its answers back to the client, which is not on
            // its own link. charon is started last, once its address exists.
            ok = !gw.isEmpty()
                 && net.addLink(router, QStringLiteral("198.18.3.1/24"), gw, QStringLiteral("198.18.3.2/24"))
                 && ip(gw, QStringLiteral("route add default via 198.18.3.1"))
                 && charon.start(gw, {{QStringLiteral("198.18.3.2"), QStringLiteral("aes128-sha256-modp2048"),
                                       QStringLiteral("yes")}});
            if (!ok) {
                QTest::qFail(qPrintable(QStringLiteral("the gateway: ") + net.lastError() + charon.lastError()),
                             __FILE__, __LINE__);
                return {};
            }
        }
        if (!ok) {
            QTest::qFail(qPrintable(QStringLiteral("setting up the layout: ") + net.lastError()), __FILE__, __LINE__);
            return {};
        }

        // The gateway option is passed just when the gateway namespace was built; its address is
        // in the configuration either way.
        return runSizesCheckup(net, cli, srv,
                               "[GENERAL]\nvservername_ip=198.18.1.2\nvservername=check.test\n"
                               "vovpnserverip=198.18.3.2\nvovpnservername=vpn.test\nApplicationName=Portal\n",
                               {QString()},
                               gateway ? QStringList{QStringLiteral("--all-ports"), QStringLiteral("--gateway")}
                                       : QStringList{QStringLiteral("--all-ports")});
    }
};

// A guiless main needs no display. The moc file is included below because the Q_OBJECT class is
// defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestE2eSizes)
#include "tst_e2e_sizes.moc"
