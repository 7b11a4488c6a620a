// The gateway's packet-size probe against charon: the IKE_SA_INIT padded to
// 3000 bytes leaves as IP fragments; charon with and without
// "fragmentation = yes" answers with or without RFC 7383's
// IKEV2_FRAGMENTATION_SUPPORTED; a gateway side that drops fragments before
// reassembly answers the small request only.
#include <QtEndian>
#include <QtTest>

#include "checkup/probes/GatewayProbes.h"
#include "codec/IkePadding.h"
#include "codec/IkeSaInit.h"
#include "tests/support/AwaitProbe.h"
#include "tests/support/StrongSwanResponder.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"

namespace {

// Checks the IKE gateway probe in three sizes of request against charon, and the padding behind
// the large one on its own. Started as root outside a namespace, main builds a client and a
// gateway namespace, starts charon in the second and runs this same program again in the first;
// that inner run finds the gateway's name in the environment and executes the tests. Each gateway
// row sets the firewall, then sends the small, the announcing and the 3000-byte request in turn.
// Started in any other way, the program still runs the padding test and skips the gateway rows.
const QString kArea = QStringLiteral("vcik");
const char kGatewayVariable[] = "VCIK_GATEWAY_NS";
const QString kClient = QStringLiteral("198.18.2.1");
const QString kPlain = QStringLiteral("198.18.2.2");       // fragmentation = no
const QString kFragmenting = QStringLiteral("198.18.2.3"); // fragmentation = yes
// The mask 0x3fff keeps the more-fragments bit and the 13-bit offset and ignores don't-fragment,
// so whole packets pass. At an MTU of 1500 the 3000-byte packet leaves as three fragments with the
// values 0x2000, 0x20B9 and 0x0172, and each one matches, the first by its bit and the last by its
// offset. Priority -450 comes before the kernel's defragmentation at -400; a later hook would see
// the reassembled packet and drop nothing.
const QString kDropFragments = QStringLiteral("table ip t { chain p { type filter hook prerouting priority -450; "
                                              "ip frag-off & 0x3fff != 0 drop; }\n}");

} // namespace

class TestProbeIkeSize : public QObject
{
    Q_OBJECT

private slots:
    void padding();
    void gateway_data();
    void gateway();
};

// The padded request: the exact size, a well-formed chain whose last two
// payloads are the notify and the Vendor ID, the header's length.
void TestProbeIkeSize::padding()
{
    IkeSaInit request(IkeSaInit::DhGroup::Modp2048, 0x0102030405060708ULL, QByteArray(32, 'n'));
    QVERIFY(request.isValid());
    IkeSaInit::Endpoints ends{QHostAddress(kClient).toIPv4Address(), 500, QHostAddress(kPlain).toIPv4Address(), 500};
    for (const bool marker : {false, true}) {
        const QByteArray small = request.request(ends, marker);
        // The size passed to padded leaves out the four-byte marker that precedes IKE on port
        // 4500, while the returned array includes it: 2968 + 4 = 2972 with the marker, 2972 + 0
        // without. 2972 is what a 3000-byte IP packet holds after 20 bytes of IP header and 8 of
        // UDP header.
        const QByteArray large = IkePadding::padded(small, marker, 2972 - (marker ? 4 : 0));
        QCOMPARE(large.size(), 2972);
        const int base = marker ? 4 : 0;
        // The IKE header keeps its total length in bytes 24 to 27, big-endian and without the
        // marker, so the field must read 2968 with the marker and 2972 without it.
        QCOMPARE(qFromBigEndian<quint32>(large.constData() + base + 24), quint32(large.size() - base));
        // The first 16 bytes of the header are the two SPIs, which padding must leave as they
        // were.
        QVERIFY(large.startsWith(small.left(base + 16)));
        // Our own request announces fragmentation, as RFC 7383 asks of the
        // initiator; the small one does not.
        QVERIFY(IkePadding::announcesFragmentation(large, marker));
        QVERIFY(!IkePadding::announcesFragmentation(small, marker));
        // Cut short, it is no chain at all.
        QVERIFY(!IkePadding::announcesFragmentation(large.left(large.size() - 1), marker));
        // A request that is one byte short is refused with an empty array, not padded into a
        // message with a broken chain.
        QVERIFY(IkePadding::padded(small.left(small.size() - 1), marker, 3000).isEmpty());
    }
}

void TestProbeIkeSize::gateway_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("dropFragments");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<bool>("announced");

    QTest::addRow("fragmentation = yes, 500") << kFragmenting << 500 << false << true << true;
    QTest::addRow("fragmentation = yes, 4500") << kFragmenting << 4500 << false << true << true;
    QTest::addRow("fragmentation = no, 500") << kPlain << 500 << false << true << false;
    // Nothing is announced here although the address is the fragmenting one: the announcement
    // travels in the answer, and the large request gets none.
    QTest::addRow("fragments dropped, 500") << kFragmenting << 500 << true << false << false;
    QTest::addRow("fragments dropped, 4500") << kFragmenting << 4500 << true << false << false;
}

void TestProbeIkeSize::gateway()
{
    // The rows need the namespaces and the charon that main prepares, so they run only in the
    // inner process.
    if (TestNetwork::insideNamespace().isEmpty())
        VC_REQUIRE_SKIP("the test network needs root (network namespaces, "
                        "nftables, charon on UDP 500)");
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(bool, dropFragments);
    QFETCH(bool, passed);
    QFETCH(bool, announced);
    TestNetwork net(kArea);
    const QString gatewayNs = qEnvironmentVariable(kGatewayVariable);
    QVERIFY(net.setFirewall(gatewayNs, dropFragments ? kDropFragments : QString()));
    // QVERIFY and QCOMPARE return from the function when they fail, so the rules are cleared by a
    // guard; otherwise a failed row would leave its drop rule to the next one. The guard is
    // declared after net and therefore runs while net still exists.
    const auto clear = qScopeGuard([&] { net.setFirewall(gatewayNs, QString()); });

    // The small request of the gateway step passes in every row.
    IkeGatewayProbe small(port, address);
    awaitProbe(small);
    QVERIFY2(small.result().passed, qPrintable(small.result().why.summary()));

    // Announcing without the size: what a gateway says that gets no
    // fragments.
    IkeGatewayProbe announcing(port, address, IkeGatewayProbe::kAnnounceOnly);
    awaitProbe(announcing);
    QVERIFY(announcing.result().passed);
    // This holds in the rows that drop fragments too, because this request is not padded to a size
    // that needs fragments. The peer's setting alone decides the answer.
    QCOMPARE(announcing.result().as<IkeFacts>().fragmentationAnnounced, address == kFragmenting);

    IkeGatewayProbe large(port, address, 3000);
    awaitProbe(large);
    QCOMPARE(large.result().passed, passed);
    QCOMPARE(large.result().as<IkeFacts>().fragmentationAnnounced, announced);
    // The probe's 3000 counts the IP packet, whereas bytesSent counts the UDP payload, 2972 on
    // both ports. On 4500 the marker is therefore part of that number.
    QCOMPARE(large.result().why.bytesSent, qint64(3000 - 28));
    if (!passed)
        QCOMPARE(large.result().why.reason, QStringLiteral("no-answer"));
}

int main(int argc, char **argv)
{
    if (TestNetwork::isRoot() && TestNetwork::insideNamespace().isEmpty()) {
        QCoreApplication app(argc, argv);
        if (!StrongSwanResponder::available()) {
            // Under CI a missing charon fails the program. Elsewhere control falls through to the
            // tests at the end, where the gateway rows skip themselves.
            if (TestRequirements::underCi()) {
                std::fprintf(stderr, "CI=true, and strongSwan's charon is not installed\n");
                return 1;
            }
        } else {
            TestNetwork net(kArea);
            const QString client = net.addNamespace(QStringLiteral("cli"));
            const QString gateway = net.addNamespace(QStringLiteral("gw"));
            QString device;
            // The order matters: each step runs only if those before it succeeded, and the ip
            // command uses the device name that addLink hands back. The gateway's interface
            // carries both addresses, so one charon can serve both fragmentation settings.
            if (client.isEmpty() || gateway.isEmpty()
                || !net.addLink(client, kClient + QStringLiteral("/24"), gateway, kPlain + QStringLiteral("/24"),
                                nullptr, &device)
                || net.exec(gateway, {QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"),
                                      kFragmenting + QStringLiteral("/24"), QStringLiteral("dev"), device})
                       != 0) {
                std::fprintf(stderr, "vcik: test network not built: %s\n", qPrintable(net.lastError()));
                return 1;
            }
            StrongSwanResponder charon(net);
            if (!charon.start(gateway,
                              {{kPlain, QStringLiteral("aes128-sha256-modp2048"), QStringLiteral("no")},
                               {kFragmenting, QStringLiteral("aes128-sha256-modp2048"), QStringLiteral("yes")}})) {
                std::fprintf(stderr, "vcik: charon: %s\n", qPrintable(charon.lastError()));
                return 1;
            }
            QProcessEnvironment env;
            // The inner process cannot know the name of the namespace created here, and gateway()
            // needs it to set the firewall on the far side.
            env.insert(QString::fromLatin1(kGatewayVariable), gateway);
            TestNetwork runner(kArea);
            return runner.runSelfInside(client, argc, argv, env, 120000);
        }
    }
    QCoreApplication app(argc, argv);
    TestProbeIkeSize test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_probe_ikesize.moc"
