// The largest-packet probe against a path that answers large packets with
// an ICMP "fragmentation needed" of the test's own making: a sized-echo peer
// on loopback drops every request above 1400 bytes and, as a router on the
// way would, reports a next-hop MTU, believable or forged (0, 67, 65535,
// the very size that failed). Only a believable report turns the silence
// into "frag-needed"; a forged one keeps "too-big-dropped" and is named in
// the detail. Runs in a network namespace of its own (root): the reports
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
// headers, naming `mtu`.
class ReportingPeer : public QObject
{
public:
    int mtu = 0;

    bool listen()
    {
        m_raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        return m_raw >= 0 && m_socket.bind(QHostAddress::LocalHost, 0);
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
                const int ipSize = int(reply.receivedSize) + kIpUdp;
                if (ipSize > kRouterLimit) {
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

    QUdpSocket m_socket;
    int m_raw = -1;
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

        QTest::addRow("a normal 1400") << 1400 << "frag-needed"
                                       << "(next-hop MTU 1400)";
        QTest::addRow("68, below every size that failed") << 68 << "frag-needed"
                                                          << "(next-hop MTU 68)";
        QTest::addRow("0") << 0 << "too-big-dropped"
                           << "named next-hop MTU 0, below 68";
        QTest::addRow("67") << 67 << "too-big-dropped"
                            << "named next-hop MTU 67, below 68";
        QTest::addRow("65535") << 65535 << "too-big-dropped"
                               << "named next-hop MTU 65535, not below the size that failed";
        QTest::addRow("the size that failed") << kFailedSize << "too-big-dropped"
                                              << "not below the size that failed: not believed";
    }

    void report()
    {
        if (TestNetwork::insideNamespace().isEmpty())
            VC_REQUIRE_SKIP("forging ICMP needs root and a network namespace of its own");
        QFETCH(int, mtu);
        QFETCH(QString, reason);
        QFETCH(QString, detail);
        ReportingPeer peer;
        peer.mtu = mtu;
        QVERIFY(peer.listen());
        PathSizeProbe probe(peer.port(), QStringLiteral("127.0.0.1"));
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
