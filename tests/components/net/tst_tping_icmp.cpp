// TPing's echo between two namespaces: replies, silence, refusals, the bytes
// of the request as the far host receives them, and a user without ICMP
// permission.
#include "common/ProbeWaits.h"
#include "components/net/TPing.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VcsockPeer.h"
#include "tests/support/VcsockTwoHosts.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using VcsockPeer::Fd;

namespace {

// Measures TPing::Ping from a client namespace to a server namespace: result, callbacks and
// duration under firewall rules, the request bytes captured on the far side, and the output of a
// helper run as another user. main first offers the process to runInsideClient and runs the tests
// only if that returns false. initTestCase then stores both namespace names, and init puts
// firewalls and ping_group_range back to a known state before each data row, so a test sets only
// what differs from it.
constexpr int kBudgetMs = 4000;
const QString kHosts = QStringLiteral("127.0.0.1 localhost\n198.18.0.2 peer.test\n");
const QString kClosedRange = QStringLiteral("1 0"); // no group may open ICMP datagram sockets
// The upper end is 2^31 - 1, so the helper's group 65534 falls inside the range.
const QString kOpenRange = QStringLiteral("0 2147483647");

struct PingLog
{
    // Pings made before a log is attached leave no lines; addressResolvedOnlyWhenChanged uses this
    // to look at its last ping alone.
    explicit PingLog(TPing &ping)
    {
        ping.OnEchoRequest = [this](TPing *, TPing *icmp) { lines.append(QStringLiteral("request ") + icmp->Address); };
        ping.OnEchoReply = [this](TPing *, TPing *icmp, int status) {
            lines.append(QStringLiteral("reply %1 ").arg(status) + icmp->Address);
        };
    }
    QStringList lines;
};

// Builds an nftables table with one chain on the given hook. The chain names no policy, so it
// accepts by default and only packets matching the rule are affected.
QString firewall(const char *hook, const QString &rule)
{
    return QStringLiteral("table inet vcsk {\n chain c {\n  type filter hook %1 priority 0\n  %2\n }\n}\n")
        .arg(QLatin1String(hook), rule);
}

// Internet checksum: the ones' complement of the ones' complement sum of big-endian 16-bit words.
// Run over a message that already holds its checksum it gives 0, for example 08 00 f7 ff: 0x0800 +
// 0xf7ff = 0xffff, inverted 0.
quint16 checksum(const QByteArray &bytes)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        sum += quint32(quint8(bytes[i])) << 8 | quint8(bytes[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (bytes.size() & 1)
        sum += quint32(quint8(bytes.back())) << 8;
    // One fold can carry again, hence the loop: 0x1ffff becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

// Linux checks the caller's groups against ping_group_range for this kind of socket and makes no
// exception for root, so the result reflects the sysctl even in a root process.
bool canOpenDatagramIcmp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

class TstTPingIcmp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void ping_data();
    void ping();
    void addressResolvedOnlyWhenChanged();
    void requestOnTheWire_data();
    void requestOnTheWire();
    void unprivilegedUser_data();
    void unprivilegedUser();

private:
    TestNetwork m_net{QStringLiteral("vcsk")};
    QString m_cli;
    QString m_srv;
};

void TstTPingIcmp::initTestCase()
{
    if (TestNetwork::insideNamespace().isEmpty())
        VC_REQUIRE_SKIP("needs root: runs inside a test network namespace");
    m_cli = TestNetwork::insideNamespace();
    m_srv = VcsockTwoHosts::serverNamespace();
}

// Runs before every data row, so a rule or an open group range set by one row does not carry over
// to the next.
void TstTPingIcmp::init()
{
    QVERIFY2(m_net.setFirewall(m_cli, QString()), qPrintable(m_net.lastError()));
    QVERIFY2(m_net.setFirewall(m_srv, QString()), qPrintable(m_net.lastError()));
    QVERIFY2(m_net.setSysctl(m_cli, QStringLiteral("net.ipv4.ping_group_range"), kClosedRange),
             qPrintable(m_net.lastError()));
}

void TstTPingIcmp::cleanupTestCase()
{
    // Qt Test calls this even after initTestCase has skipped, and then there is no namespace to
    // reset.
    if (m_cli.isEmpty())
        return;
    m_net.setFirewall(m_cli, QString());
    m_net.setFirewall(m_srv, QString());
}

void TstTPingIcmp::ping_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("clientRule");
    QTest::addColumn<QString>("serverRule");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");

    const QString peer = QString::fromLatin1(VcsockTwoHosts::kServer);
    const QString none;
    // The 1000 ms ceiling shows that a reply ends the wait early instead of letting the timeout
    // run out.
    QTest::addRow("loopback") << "127.0.0.1" << none << none << 1 << 0 << 1000;
    QTest::addRow("namespace peer") << peer << none << none << 1 << 0 << 1000;
    QTest::addRow("peer by name") << "peer.test" << none << none << 1 << 0 << 1000;
    // Dropped on the far side, the request leaves the sender without any sign, so Ping must wait
    // its full time. The floor of 1950 allows 50 ms of timer slack.
    QTest::addRow("far side drops ICMP: no reply after 2000 ms")
        << peer << none << QStringLiteral("ip protocol icmp drop") << 0 << 1950 << 3000;
    // The ICMP error does come back, but it must neither count as a reply nor cut the wait short,
    // hence the same bounds as for silence.
    QTest::addRow("far side answers with an error, not a reply")
        << peer << none << QStringLiteral("ip protocol icmp reject with icmp type host-unreachable") << 0 << 1950
        << 3000;
    // A drop in the output hook makes the send call itself fail, so there is nothing to wait for.
    QTest::addRow("host firewall drops the request: no wait")
        << peer << QStringLiteral("ip protocol icmp drop") << none << 0 << 0 << 1000;
    QTest::addRow("no route: no wait") << QString::fromLatin1(VcsockTwoHosts::kNoRoute) << none << none << 0 << 0
                                       << 1000;
}

void TstTPingIcmp::ping()
{
    QFETCH(QString, address);
    QFETCH(QString, clientRule);
    QFETCH(QString, serverRule);
    QFETCH(int, status);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    if (!clientRule.isEmpty())
        QVERIFY2(m_net.setFirewall(m_cli, firewall("output", clientRule)), qPrintable(m_net.lastError()));
    if (!serverRule.isEmpty())
        QVERIFY2(m_net.setFirewall(m_srv, firewall("input", serverRule)), qPrintable(m_net.lastError()));
    TPing ping(ProbeWaits::kPingMs);
    PingLog log(ping);
    ping.Address = address;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(ping.Ping(), status);
    const qint64 elapsed = clock.elapsed();
    // Both callbacks are expected on failure too, and they carry Address as it was set: the row
    // with peer.test logs the name, not 198.18.0.2.
    QCOMPARE(log.lines,
             (QStringList{QStringLiteral("request ") + address, QStringLiteral("reply %1 ").arg(status) + address}));
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString::number(elapsed)));
}

void TstTPingIcmp::addressResolvedOnlyWhenChanged()
{
    // /etc/hosts here is the namespace's own file, bind-mounted by ip netns exec.
    QFile hosts(QStringLiteral("/etc/hosts"));
    // close() returns void, so the comma expression supplies the true that ends the chain. Closing
    // also flushes QFile's buffer; until then the resolver might not see the new text.
    auto writeHosts = [&hosts](const QString &text) {
        return hosts.open(QIODevice::WriteOnly | QIODevice::Truncate) && hosts.write(text.toLatin1()) > 0
               && (hosts.close(), true);
    };
    QVERIFY(writeHosts(kHosts + QStringLiteral("198.18.0.2 moving.test\n")));
    // A failing check returns from the function early, and the guard restores the file then as
    // well. It must be declared after hosts and writeHosts, which it uses.
    const auto restore = qScopeGuard([&] { writeHosts(kHosts); });

    TPing ping(ProbeWaits::kPingMs);
    ping.Address = QStringLiteral("moving.test");
    QCOMPARE(ping.Ping(), 1);
    QVERIFY(writeHosts(kHosts + QStringLiteral("198.19.255.1 moving.test\n")));
    QCOMPARE(ping.Ping(), 1); // same text: the earlier address is used
    // The detour changes the text, so that setting moving.test again counts as a change. It also
    // shows that only the latest address is kept, not one for each name used.
    ping.Address = QStringLiteral("peer.test");
    QCOMPARE(ping.Ping(), 1);
    ping.Address = QStringLiteral("moving.test");
    QCOMPARE(ping.Ping(), 0); // changed text: resolved again, now unroutable

    PingLog log(ping);
    ping.Address = QStringLiteral("nx.test"); // no resolver answers here
    QCOMPARE(ping.Ping(), 0);
    // An unresolved name ends before any request, so neither callback runs. An unroutable address,
    // by contrast, reports a request and a reply with status 0.
    QVERIFY(log.lines.isEmpty());
}

void TstTPingIcmp::requestOnTheWire_data()
{
    QTest::addColumn<QString>("pingGroups");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("ttl");
    QTest::addColumn<int>("flags");

    // The group range picks the socket kind: with the range closed, a datagram socket is refused
    // and Ping has to use a raw one.
    QTest::addRow("raw socket, defaults") << kClosedRange << 56 << 64 << 0;
    QTest::addRow("datagram socket, defaults") << kOpenRange << 56 << 64 << 0;
    QTest::addRow("raw socket, don't fragment") << kClosedRange << 56 << 64 << 2;
    QTest::addRow("datagram socket, don't fragment") << kOpenRange << 56 << 64 << 2;
    QTest::addRow("raw socket, small and short-lived") << kClosedRange << 10 << 3 << 0;
    QTest::addRow("raw socket, no data") << kClosedRange << 0 << 64 << 0;
}

void TstTPingIcmp::requestOnTheWire()
{
    QFETCH(QString, pingGroups);
    QFETCH(int, size);
    QFETCH(int, ttl);
    QFETCH(int, flags);

    QVERIFY(m_net.setSysctl(m_cli, QStringLiteral("net.ipv4.ping_group_range"), pingGroups));
    // Confirms that the sysctl took effect for this process. Otherwise the raw and datagram rows
    // could both exercise the same kind of socket unnoticed.
    QCOMPARE(canOpenDatagramIcmp(), pingGroups == kOpenRange);
    // A raw socket on the far host sees every ICMP message arriving there,
    // IP header included, before the kernel answers it.
    const Fd capture(TestNetwork::openSocketIn(m_srv, AF_INET, SOCK_RAW, IPPROTO_ICMP));
    // The capture has to be open before Ping runs, because a raw socket receives only what arrives
    // after it was created.
    QVERIFY(capture.valid());

    TPing ping(ProbeWaits::kPingMs);
    ping.Address = QString::fromLatin1(VcsockTwoHosts::kServer);
    ping.Size = size;
    ping.TTL = ttl;
    ping.Flags = flags;
    QCOMPARE(ping.Ping(), 1);

    QByteArray packet;
    for (int i = 0; i < 8 && packet.isEmpty(); ++i) {
        const QByteArray p = VcsockPeer::receiveWithin(capture, kBudgetMs);
        // 28 bytes are a 20-byte IP header plus the 8-byte ICMP header. Byte 9 is the IP protocol
        // and byte 20 the ICMP type, where 8 is an echo request; other messages are passed over.
        if (p.size() >= 28 && quint8(p[9]) == IPPROTO_ICMP && quint8(p[20]) == 8)
            packet = p;
    }
    QVERIFY2(!packet.isEmpty(), "no echo request reached the far host");
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    const int headerLength = (quint8(packet[0]) & 0x0f) * 4;
    QCOMPARE(headerLength, 20);
    // For size 56 the total is 84, stored as bytes 0x00 0x54.
    QCOMPARE(int(quint8(packet[2]) << 8 | quint8(packet[3])), 20 + 8 + size); // total length
    QCOMPARE(bool(quint8(packet[6]) & 0x40), flags == 2);                     // DF
    QCOMPARE(int(quint8(packet[8])), ttl);                                    // one wire, no hop
    QCOMPARE(QHostAddress(qFromBigEndian<quint32>(packet.constData() + 12)).toString(),
             QString::fromLatin1(VcsockTwoHosts::kClient));
    const QByteArray icmp = packet.mid(headerLength);
    QCOMPARE(icmp.size(), 8 + size);
    QCOMPARE(int(quint8(icmp[1])), 0); // code
    // The sum covers the stored checksum as well, so an intact message comes out as 0.
    QCOMPARE(checksum(icmp), quint16(0));
}

void TstTPingIcmp::unprivilegedUser_data()
{
    QTest::addColumn<QString>("pingGroups");
    QTest::addColumn<QString>("output");
    const QString peer = QString::fromLatin1(VcsockTwoHosts::kServer);
    // arg() replaces both occurrences of %1, so one argument fills the two lines.
    QTest::addRow("no ICMP permission: no reply, no error")
        << kClosedRange << QStringLiteral("request %1\nreply 0 %1\n").arg(peer);
    QTest::addRow("ping group admits the user") << kOpenRange << QStringLiteral("request %1\nreply 1 %1\n").arg(peer);
}

void TstTPingIcmp::unprivilegedUser()
{
    QFETCH(QString, pingGroups);
    QFETCH(QString, output);
    QVERIFY(m_net.setSysctl(m_cli, QStringLiteral("net.ipv4.ping_group_range"), pingGroups));

    // setpriv drops to nobody before exec: the helper must be reachable for
    // nobody whatever the modes of the folders above the build tree, so it
    // runs from a world-readable copy.
    QTemporaryDir helperDir;
    QVERIFY(helperDir.isValid());
    const QFile::Permissions readAndRun = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // QTemporaryDir creates its folder for the owner alone; without this, nobody could not enter
    // it.
    QVERIFY(QFile::setPermissions(helperDir.path(), readAndRun));
    const QString helper = helperDir.filePath(QStringLiteral("vcping_once"));
    QVERIFY(QFile::copy(QStringLiteral(VCPING_ONCE), helper));
    QVERIFY(QFile::setPermissions(helper, readAndRun));

    QProcess p;
    // Changing from root to uid 65534 drops the privilege for raw sockets, and clearing the
    // supplementary groups leaves only gid 65534 to be matched against ping_group_range.
    p.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), helper,
             QString::fromLatin1(VcsockTwoHosts::kServer)});
    QVERIFY2(p.waitForStarted(kBudgetMs), qPrintable(p.errorString()));
    if (!p.waitForFinished(kBudgetMs)) {
        p.kill();
        p.waitForFinished(kBudgetMs);
        QFAIL("vcping_once did not end");
    }
    // Read before the exit check so that a failure shows what the helper wrote.
    const QByteArray errors = p.readAllStandardError();
    // Exit code 0 is required in both rows, so a refused socket must end as a plain missing reply.
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, errors.constData());
    QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()), output);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int exitCode = 0;
    // On true the process has already done its part and only passes the exit code on.
    if (VcsockTwoHosts::runInsideClient(argc, argv, kHosts.toLatin1(), "nameserver 127.0.0.1\n", &exitCode))
        return exitCode;
    TstTPingIcmp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tping_icmp.moc"
