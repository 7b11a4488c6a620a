// The largest-packet probe against a path that answers large packets with
// an ICMP "fragmentation needed" of the test's own making: a sized-echo peer
// on loopback drops every request above 1400 bytes and, as a router on the
// way would, reports a next-hop MTU, believable or forged (0, 67, 65535,
// the very size that failed). Only a believable report turns the silence
// into "frag-needed"; a forged one keeps "too-big-dropped" and is named in
// the detail. Over ::1 the report is an ICMPv6 "packet too big", believed
// from IPv6's minimum link MTU of 1280 on. Runs in a network namespace of its own (root): the reports
// change the kernel's path MTU for the address, which must not reach the
// host's own loopback.
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "checkup/probes/PathSizeProbes.h"
#include "codec/SizedEcho.h"
#include "tests/support/AwaitProbe.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"

namespace {

constexpr int kIpUdp = SizedEcho::kIpUdpOverhead;
constexpr int kRouterLimit = 1400;
// The MTU column's stand-in for "the size of the datagram that failed".
constexpr int kFailedSize = -1;

quint16 internetChecksum(const QByteArray &bytes)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        sum += quint32(quint8(bytes[i])) << 8 | quint8(bytes[i + 1]);
    if (bytes.size() % 2)
        sum += quint32(quint8(bytes.back())) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

// Answers sized requests as the check server does up to kRouterLimit bytes
// of IP packet; above it drops the request and sends the client an ICMP
// type 3 code 4 (RFC 792, RFC 1191) quoting the request's IPv4 and UDP
// headers, naming `mtu`; over IPv6 an ICMPv6 type 2 (RFC 4443 3.2) quoting
// its IPv6 and UDP headers.
class ReportingPeer : public QObject
{
public:
    int mtu = 0;

    bool listen(bool ipv6)
    {
        m_ipv6 = ipv6;
        m_raw = ipv6 ? ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6)
                     : ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        return m_raw >= 0 && m_socket.bind(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_socket.localPort(); }

    ReportingPeer()
    {
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                const QNetworkDatagram request = m_socket.receiveDatagram(70000);
                const SizedEcho::Reply reply = SizedEcho::replyTo(request.data());
                if (!reply.isRequest)
                    continue;
                const int ipSize = int(reply.receivedSize) + (m_ipv6 ? SizedEcho::kIpv6UdpOverhead : kIpUdp);
                if (ipSize > kRouterLimit) {
                    if (m_ipv6)
                        reportIpv6(quint16(request.senderPort()), ipSize);
                    else
                        report(quint16(request.senderPort()), ipSize);
                    continue;
                }
                if (reply.acknowledge)
                    m_socket.writeDatagram(
                        request.makeReply(SizedEcho::buildAcknowledgement(reply.token, reply.receivedSize)));
                if (reply.echoSize > 0)
                    m_socket.writeDatagram(request.makeReply(SizedEcho::buildEcho(reply.token, reply.echoSize)));
            }
        });
    }
    ~ReportingPeer() override
    {
        if (m_raw >= 0)
            ::close(m_raw);
    }

private:
    void report(quint16 clientPort, int ipSize)
    {
        //  0  1 type 3, 1 code 4, 2 checksum, 2 unused, 2 next-hop MTU
        //  8  the datagram's IPv4 header (20) and first 8 bytes (UDP)
        QByteArray icmp(8 + 20 + 8, '\0');
        icmp[0] = 3;
        icmp[1] = 4;
        qToBigEndian<quint16>(quint16(mtu == kFailedSize ? ipSize : mtu), icmp.data() + 6);
        char *ip = icmp.data() + 8;
        ip[0] = 0x45;
        qToBigEndian<quint16>(quint16(ipSize), ip + 2);
        qToBigEndian<quint16>(0x4000, ip + 6); // don't fragment
        ip[8] = 64;
        ip[9] = IPPROTO_UDP;
        qToBigEndian<quint32>(INADDR_LOOPBACK, ip + 12);
        qToBigEndian<quint32>(INADDR_LOOPBACK, ip + 16);
        qToBigEndian<quint16>(internetChecksum(icmp.mid(8, 20)), ip + 10);
        char *udp = ip + 20;
        qToBigEndian<quint16>(clientPort, udp);
        qToBigEndian<quint16>(port(), udp + 2);
        qToBigEndian<quint16>(quint16(ipSize - 20), udp + 4);
        qToBigEndian<quint16>(internetChecksum(icmp), icmp.data() + 2);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(m_raw, icmp.constData(), size_t(icmp.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }

    void reportIpv6(quint16 clientPort, int ipSize)
    {
        //  0  1 type 2, 1 code 0, 2 checksum (the kernel's), 4 MTU
        //  8  the datagram's IPv6 header (40) and first 8 bytes (UDP)
        QByteArray icmp(8 + 40 + 8, '\0');
        icmp[0] = 2;
        qToBigEndian<quint32>(quint32(mtu == kFailedSize ? ipSize : mtu), icmp.data() + 4);
        char *ip = icmp.data() + 8;
        ip[0] = 0x60;
        qToBigEndian<quint16>(quint16(ipSize - 40), ip + 4);
        ip[6] = IPPROTO_UDP;
        ip[7] = 64;
        ip[23] = 1; // source ::1
        ip[39] = 1; // destination ::1
        char *udp = ip + 40;
        qToBigEndian<quint16>(clientPort, udp);
        qToBigEndian<quint16>(port(), udp + 2);
        qToBigEndian<quint16>(quint16(ipSize - 40), udp + 4);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_addr = in6addr_loopback;
        ::sendto(m_raw, icmp.constData(), size_t(icmp.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }

    QUdpSocket m_socket;
    int m_raw = -1;
    bool m_ipv6 = false;
};

} // namespace

class TestProbeFragNeeded : public QObject
{
    Q_OBJECT

private slots:
    void report_data()
    {
        QTest::addColumn<int>("mtu");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("detail"); // part of the detail
        QTest::addColumn<bool>("ipv6");

        QTest::addRow("a normal 1400") << 1400 << "frag-needed"
                                       << "(next-hop MTU 1400)" << false;
        QTest::addRow("68, below every size that failed") << 68 << "frag-needed"
                                                          << "(next-hop MTU 68)" << false;
        QTest::addRow("0") << 0 << "too-big-dropped"
                           << "named next-hop MTU 0, below 68" << false;
        QTest::addRow("67") << 67 << "too-big-dropped"
                            << "named next-hop MTU 67, below 68" << false;
        QTest::addRow("65535") << 65535 << "too-big-dropped"
                               << "named next-hop MTU 65535, not below the size that failed" << false;
        QTest::addRow("the size that failed") << kFailedSize << "too-big-dropped"
                                              << "not below the size that failed: not believed" << false;
        QTest::addRow("IPv6, a normal 1400") << 1400 << "frag-needed"
                                             << "a router said ICMPv6 packet too big (next-hop MTU 1400)" << true;
        QTest::addRow("IPv6, 1280, the minimum") << 1280 << "frag-needed"
                                                 << "(next-hop MTU 1280)" << true;
        QTest::addRow("IPv6, 1279") << 1279 << "too-big-dropped"
                                    << "an ICMPv6 \"packet too big\" for 1492 bytes named next-hop MTU 1279, below "
                                       "1280, the IPv6 minimum: not believed"
                                    << true;
        QTest::addRow("IPv6, the size that failed") << kFailedSize << "too-big-dropped"
                                                    << "not below the size that failed: not believed" << true;
    }

    void report()
    {
        if (TestNetwork::insideNamespace().isEmpty())
            VC_REQUIRE_SKIP("forging ICMP needs root and a network namespace of its own");
        QFETCH(int, mtu);
        QFETCH(QString, reason);
        QFETCH(QString, detail);
        QFETCH(bool, ipv6);
        ReportingPeer peer;
        peer.mtu = mtu;
        QVERIFY(peer.listen(ipv6));
        PathSizeProbe probe(peer.port(), ipv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"));
        awaitProbe(probe);
        const LineOutcome &why = probe.result().why;
        QVERIFY2(why.reason == reason, qPrintable(why.reason + QStringLiteral(": ") + why.detail));
        QVERIFY2(why.detail.contains(detail), qPrintable(why.detail));
        QVERIFY2(why.sizeThere <= kRouterLimit && kRouterLimit - why.sizeThere <= 8, qPrintable(why.detail));
        QVERIFY(!probe.result().passed);
    }
};

int main(int argc, char **argv)
{
    if (TestNetwork::isRoot() && TestNetwork::insideNamespace().isEmpty()) {
        QCoreApplication app(argc, argv);
        TestNetwork net(QStringLiteral("vcfn"));
        const QString ns = net.addNamespace(QStringLiteral("cli"));
        if (ns.isEmpty()) {
            std::fprintf(stderr, "vcfn: namespace not made: %s\n", qPrintable(net.lastError()));
            return 1;
        }
        return net.runSelfInside(ns, argc, argv, QProcessEnvironment(), 140000);
    }
    QCoreApplication app(argc, argv);
    TestProbeFragNeeded test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_probe_fragneeded.moc"
