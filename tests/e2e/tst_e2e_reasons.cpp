// Why a probe failed, against real peers in the test network: every cause
// that a technician must be able to tell apart (a firewall on this computer,
// a silent drop on the way, a reject on the way, a closed port, a peer that
// answers wrongly) gives its own reason, for TCP, UDP, ICMP, DNS, NTP and
// the proxy alike. The engine runs without a window; the peers are those of
// the end-to-end test bed plus a few scripted ones in the server namespace.
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <QNetworkDatagram>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "checkup/probes/ComponentProbes.h"
#include "checkup/probes/SocketProbe.h"
#include "components/net/THttpCli.h"
#include "components/net/TPing.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/ProbeDriver.h"
#include "tests/support/TestBed.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VcntpSntpPeer.h"

namespace {

using namespace vce2;

// Scripted peers on the server side, each on its own port.
constexpr int kSshPort = 2222;       // VPN host: an SSH-like banner on connect
constexpr int kSilentTcpPort = 2223; // VPN host: accepts, never answers
constexpr int kBarePongPort = 2224;  // check host, TCP: "PONG!" without CR LF
constexpr int kLowerPongPort = 2225; // check host, UDP: "pong!" CR LF
constexpr int kCloserPort = 3130;    // proxy host: reads the request, closes
constexpr int kHttpPort = 2226;      // VPN host: a web server that answers any bytes with 400
// Probed over TCP on the VPN host, over UDP on the check host and as the proxy's own port, so it
// must stay free on all three.
constexpr int kClosedPort = 81;      // nothing listens there

ServerSettings bedSettings()
{
    ServerSettings s;
    s.CheckServerIp = kCheckAddress;
    s.CheckServerName = kCheckName;
    s.VpnServerIp = kVpnAddress;
    s.VpnServerName = kVpnName;
    s.PortalName = QStringLiteral("E2E Portal");
    return s;
}

// How a firewall says no: a reset for TCP, an ICMP error for the rest
// (host unreachable for ICMP itself, port unreachable for UDP).
QString rejection(const QString &match)
{
    // The test order matters little but the wording of the match does: "tcp dport 1194" starts
    // with tcp and gets a reset, "ip protocol icmp" holds icmp and gets host-unreachable, and "udp
    // dport 500" falls through to port-unreachable. A TCP match that began with another word, such
    // as an address, would get the ICMP error instead of the reset.
    if (match.startsWith(QLatin1String("tcp")))
        return QStringLiteral("reject with tcp reset");
    if (match.contains(QLatin1String("icmp")))
        return QStringLiteral("reject with icmp type host-unreachable");
    return QStringLiteral("reject with icmp type port-unreachable");
}

// This computer's own firewall (output hook of the client).
QString clientRule(const QString &match, const QString &verdict)
{
    return QStringLiteral("table inet r { chain o { type filter hook output priority 0; policy accept;"
                          " oif lo accept; ip daddr 198.18.0.0/15 %1 %2; }\n}")
        .arg(match, verdict);
}

QString clientDrop(const QString &match)
{
    return clientRule(match, QStringLiteral("drop"));
}

QString clientReject(const QString &match)
{
    return clientRule(match, rejection(match));
}

// A firewall on the way (input hook of the server side).
QString serverReject(const QString &match)
{
    // Limited to packets whose source is the client, so other traffic reaching the server side is
    // untouched. The match must suit rejection(), which picks the kind of answer from the same
    // text.
    return QStringLiteral("table inet r { chain i { type filter hook input priority 0; policy accept;"
                          " ip saddr %1 %2 %3; }\n}")
        .arg(kClientAddress, match, rejection(match));
}

// A socket bound inside the server namespace, handed to Qt.
template <typename Socket>
bool bindInServer(Socket &socket, const QString &address, int port, int type)
{
    // A socket stays in the network namespace it was created in, whichever one the process runs
    // in. That lets these peers listen on the server side while this process's own event loop
    // serves them next to the probes.
    const int fd = TestNetwork::openSocketIn(qEnvironmentVariable("VCE2_SERVER_NS"), AF_INET, type, 0);
    if (fd < 0)
        return false;
    // The braces zero the whole structure, so the fields not set below hold no stray bytes. Port
    // and address must both be in network byte order, hence htons here and inet_pton, which
    // already writes it that way.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, address.toLatin1().constData(), &sa.sin_addr);
    // Has to be set before bind to have an effect; it lets the port be bound again while old
    // connections of an earlier run are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Only a stream socket is put into the listening state, since listen fails on a datagram
    // socket. The short circuit keeps listen from running after a failed bind, and in either
    // failure the descriptor still belongs to this function, which closes it.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0
        || (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
        ::close(fd);
        return false;
    }
    // The choice has to be made at compile time, because QTcpServer's setSocketDescriptor takes no
    // state argument. A UDP socket is handed over as BoundState, so Qt treats it as already bound
    // and reports incoming datagrams.
    if constexpr (std::is_same_v<Socket, QTcpServer>)
        return socket.setSocketDescriptor(fd);
    else
        return socket.setSocketDescriptor(fd, QAbstractSocket::BoundState);
}

// What a data row demands of a LineOutcome; verify() does the comparing. Only the reason is
// compared in each case. Expected{"refused", "ECONNREFUSED", "", 1000} asks for that reason and
// that error name within 1000 ms and leaves the kind of answer open, while Expected{"timeout"}
// asks for the reason alone.
struct Expected
{
    Expected() = default;
    Expected(const char *r, const char *error = "", const char *kind = "", int ms = -1)
        : reason(QString::fromLatin1(r)),
          errorName(QString::fromLatin1(error)),
          answerKind(QString::fromLatin1(kind)),
          maxMs(ms)
    {}
    QString reason;
    QString errorName;  // empty: not checked
    QString answerKind; // empty: not checked
    // The outcome must come this soon: a refusal comes at once, well inside
    // the probe's own wait (2000 ms ping, 1000 ms NTP, 4000/6000 ms sockets),
    // with room for a loaded machine.
    int maxMs = -1;
};

} // namespace

// The macro specialises a Qt template for the type, so it must stand at global scope, after the
// unnamed namespace has been closed.
Q_DECLARE_METATYPE(Expected)

class TestE2eReasons : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the tests, init() before each data row and cleanupTestCase()
    // once at the end. A slot named x_data fills the table for the slot x, which then runs once
    // per row.
    void initTestCase();
    void init();
    void cleanupTestCase();

    void tcp_data();
    void tcp();
    void udp_data();
    void udp();
    void ping_data();
    void ping();
    void dns_data();
    void dns();
    void ntp_data();
    void ntp();
    void proxy_data();
    void proxy();
    void checkups_data();
    void checkups();

private:
    // Works as a pair with applyFirewalls(): this declares the two rule columns, the other reads
    // them back by name from the current row. Each _data slot calls it first, so a row starts with
    // the client's rules, then the server's, then its own columns.
    void addFirewallColumns();
    bool applyFirewalls();
    // The QVERIFY2 checks inside return from this helper only. After a mismatch the calling test
    // is marked as failed, yet its remaining statements still run.
    static void verify(const LineOutcome &why, const Expected &expected);

    // Created in initTestCase() once the namespace is known to be there, so it is still null when
    // the tests are skipped.
    std::unique_ptr<Firewalls> m_firewalls;
    // The scripted peers are members so that they keep listening from initTestCase() through all
    // data rows. They are served by the same thread as the tests, so they answer only while an
    // event loop runs.
    QTcpServer m_ssh;
    QTcpServer m_silent;
    QTcpServer m_barePong;
    QUdpSocket m_lowerPong;
    QTcpServer m_closer;
    QTcpServer m_http;
    // Connections taken by the silent peer, kept without reading or writing; cleanupTestCase()
    // deletes them.
    QList<QTcpSocket *> m_held;
};

void TestE2eReasons::initTestCase()
{
    // Must come before the setup below, which needs the server's namespace and root's rights.
    if (TestNetwork::insideNamespace().isEmpty())
        VC_REQUIRE_SKIP("the test network needs root (network namespaces, nftables, peers on ports below 1024)");
    m_firewalls = std::make_unique<Firewalls>();

    QVERIFY(bindInServer(m_ssh, kVpnAddress, kSshPort, SOCK_STREAM));
    // Writes as soon as the connection is accepted and never reads, as an SSH server greets first.
    // The loop empties the queue, since more than one connection may be pending when the slot
    // runs.
    connect(&m_ssh, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_ssh.nextPendingConnection())
            s->write("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
    });
    QVERIFY(bindInServer(m_silent, kVpnAddress, kSilentTcpPort, SOCK_STREAM));
    // The connection is accepted and then left alone, so the probe gets through the handshake and
    // waits in vain for data. This is what sets "no-answer" apart from the "timeout" of a dropped
    // SYN.
    connect(&m_silent, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_silent.nextPendingConnection())
            m_held << s;
    });
    QVERIFY(bindInServer(m_barePong, kCheckAddress, kBarePongPort, SOCK_STREAM));
    connect(&m_barePong, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_barePong.nextPendingConnection())
            connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                // Right word, but without the CR LF that ends a line, so the echo probe must not
                // count it as an answer.
                s->write("PONG!");
            });
    });
    QVERIFY(bindInServer(m_lowerPong, kCheckAddress, kLowerPongPort, SOCK_DGRAM));
    connect(&m_lowerPong, &QUdpSocket::readyRead, this, [this] {
        // All waiting datagrams are read in one go: QUdpSocket does not emit readyRead again for
        // later ones while an earlier one is left unread.
        while (m_lowerPong.hasPendingDatagrams()) {
            const QNetworkDatagram d = m_lowerPong.receiveDatagram();
            // makeReply addresses the datagram back to its sender. The line end is correct and
            // only the letter case differs, so this peer tests the comparison of the text itself.
            m_lowerPong.writeDatagram(d.makeReply("pong!\r\n"));
        }
    });
    QVERIFY(bindInServer(m_http, kVpnAddress, kHttpPort, SOCK_STREAM));
    connect(&m_http, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_http.nextPendingConnection())
            connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                s->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                // disconnectFromHost sends what is still buffered before it closes, so the status
                // line reaches the probe ahead of the end of the connection.
                s->disconnectFromHost();
            });
    });
    QVERIFY(bindInServer(m_closer, kProxyAddress, kCloserPort, SOCK_STREAM));
    connect(&m_closer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_closer.nextPendingConnection())
            connect(s, &QTcpSocket::readyRead, s, [s] {
                // Closing only after the request has come in makes the probe fail while it waits
                // for a status line, and not while it connects or sends.
                s->readAll();
                s->close();
            });
    });
}

void TestE2eReasons::init()
{
    // Runs before each data row, so the rules of one row do not carry over into the next. If
    // clearing fails, Qt Test does not run the row.
    QVERIFY2(m_firewalls->clear(), qPrintable(m_firewalls->error()));
}

void TestE2eReasons::cleanupTestCase()
{
    // Qt Test calls this slot even when initTestCase() skipped, and then there are no firewalls to
    // clear.
    if (m_firewalls)
        m_firewalls->clear();
    qDeleteAll(m_held);
}

void TestE2eReasons::addFirewallColumns()
{
    QTest::addColumn<QString>("clientRules");
    QTest::addColumn<QString>("serverRules");
}

bool TestE2eReasons::applyFirewalls()
{
    QFETCH(QString, clientRules);
    QFETCH(QString, serverRules);
    // The server's rules are not tried once the client's have failed. The caller wraps this
    // function in QVERIFY, which ends the row before a probe runs against the wrong firewall.
    if (!m_firewalls->setClient(clientRules) || !m_firewalls->setServer(serverRules)) {
        qWarning("firewall: %s", qPrintable(m_firewalls->error()));
        return false;
    }
    return true;
}

void TestE2eReasons::verify(const LineOutcome &why, const Expected &expected)
{
    // Used as the message of each check below, so a failure prints the whole outcome and not just
    // the field that differed.
    const QString seen = why.summary() + QStringLiteral(" [") + why.errorName + QStringLiteral("] [") + why.answerKind
                         + u']';
    // Comes before the comparison, so a reason outside the known set fails even if a row expects
    // the same misspelt word.
    QVERIFY2(LineOutcome::isKnownReason(why.reason), qPrintable(seen));
    QVERIFY2(why.reason == expected.reason, qPrintable(seen));
    if (!expected.errorName.isEmpty())
        QVERIFY2(why.errorName == expected.errorName, qPrintable(seen));
    if (!expected.answerKind.isEmpty())
        QVERIFY2(why.answerKind == expected.answerKind, qPrintable(seen));
    // A negative elapsed time fails as well, although it is below the limit. With a limit of 1000,
    // an outcome after 1000 ms passes and one after 1001 ms fails.
    if (expected.maxMs >= 0)
        QVERIFY2(why.elapsedMs >= 0 && why.elapsedMs <= expected.maxMs, qPrintable(seen));
}

void TestE2eReasons::tcp_data()
{
    addFirewallColumns();
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("echo"); // the echo probe, else the OpenVPN hard reset
    QTest::addColumn<Expected>("expected");

    const QString vpn = kVpnAddress;
    const QString check = kCheckAddress;
    const QString tcp1194 = QStringLiteral("tcp dport 1194");
    QTest::addRow("openvpn answers") << QString() << QString() << vpn << 1194 << false << Expected{"answered"};
    QTest::addRow("echo answers") << QString() << QString() << check << 443 << true << Expected{"answered"};
    // This computer's firewall drops the SYN: the kernel's retransmissions
    // all fail locally, which tells it from a drop on the way.
    QTest::addRow("host firewall drops") << clientDrop(tcp1194) << QString() << vpn << 1194 << false
                                         << Expected{"refused-locally"};
    // The reset is made on this computer and goes straight back to the connecting socket. It
    // therefore looks like a closed port, and unlike the drop above it gives "refused" at once.
    QTest::addRow("host firewall rejects")
        << clientReject(tcp1194) << QString() << vpn << 1194 << false << Expected{"refused", "ECONNREFUSED", "", 1000};
    QTest::addRow("network drops") << QString() << networkFirewallDrop(tcp1194) << vpn << 1194 << false
                                   << Expected{"timeout"};
    // The reset comes from the server side, with the same reason and error as this computer's
    // reject and as the closed port below: over TCP the three are not told apart.
    QTest::addRow("network rejects") << QString() << serverReject(tcp1194) << vpn << 1194 << false
                                     << Expected{"refused", "ECONNREFUSED", "", 1000};
    QTest::addRow("closed port") << QString() << QString() << vpn << kClosedPort << false
                                 << Expected{"refused", "ECONNREFUSED", "", 1000};
    // Compare "network drops": there the handshake gets no answer, here it completes and only the
    // reply is missing.
    QTest::addRow("silent peer") << QString() << QString() << vpn << kSilentTcpPort << false << Expected{"no-answer"};
    QTest::addRow("web server on the OpenVPN port")
        << QString() << QString() << vpn << kHttpPort << false << Expected{"unexpected-answer", "", "HTTP status line"};
    QTest::addRow("SSH banner") << QString() << QString() << vpn << kSshPort << false
                                << Expected{"unexpected-answer", "", "SSH banner"};
    // The server closes the connection on the probe's hard reset instead of answering it, so the
    // row expects the close to be named and not a silence.
    QTest::addRow("OpenVPN with tls-auth")
        << QString() << QString() << vpn << kTlsAuthPort << false << Expected{"closed-by-peer"};
    QTest::addRow("PONG! without CR LF") << QString() << QString() << check << kBarePongPort << true
                                         << Expected{"unexpected-answer", "", "text without line end"};
}

void TestE2eReasons::tcp()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, echo);
    QFETCH(Expected, expected);
    // The rules have to be in force before the probe starts, or its first packets would pass
    // unfiltered.
    QVERIFY(applyFirewalls());
    ProbeDriver w;
    if (echo)
        w.run<TcpEchoProbe>(port, host);
    else
        w.run<OpenVpnTcpProbe>(port, host);
    // The kind and port of the line are checked apart from verify(), which does not look at them.
    QCOMPARE(w.last().why.kind, QStringLiteral("tcp"));
    QCOMPARE(w.last().why.port, port);
    verify(w.last().why, expected);
}

void TestE2eReasons::udp_data()
{
    addFirewallColumns();
    QTest::addColumn<int>("port");
    QTest::addColumn<Expected>("expected");
    const QString udp500 = QStringLiteral("udp dport 500");
    QTest::addRow("answers") << QString() << QString() << 500 << Expected{"answered"};
    QTest::addRow("host firewall drops") << clientDrop(udp500) << QString() << 500
                                         << Expected{"refused-locally", "EPERM", "", 1000};
    // The output hook's reject drops the datagram before it leaves: the send
    // fails with EPERM as for a drop.
    QTest::addRow("host firewall rejects")
        << clientReject(udp500) << QString() << 500 << Expected{"refused-locally", "EPERM", "", 1000};
    QTest::addRow("network drops") << QString() << networkFirewallDrop(udp500) << 500 << Expected{"no-answer"};
    // The probe still waits out its 4000 ms, as after silence; the reason
    // tells the difference.
    QTest::addRow("network rejects") << QString() << serverReject(udp500) << 500
                                     << Expected{"port-unreachable", "ECONNREFUSED"};
    // No firewall takes part here: the server's kernel answers a datagram to an unused port with
    // the same ICMP error that the reject above sends, so both rows expect the same outcome.
    QTest::addRow("closed port") << QString() << QString() << kClosedPort
                                 << Expected{"port-unreachable", "ECONNREFUSED"};
    QTest::addRow("pong! in lower case") << QString() << QString() << kLowerPongPort
                                         << Expected{"unexpected-answer", "", "text line"};
}

void TestE2eReasons::udp()
{
    QFETCH(int, port);
    QFETCH(Expected, expected);
    QVERIFY(applyFirewalls());
    ProbeDriver w;
    // The host is the same for all rows, as each case differs only in its port or its firewall.
    w.run<UdpEchoProbe>(port, QString(kCheckAddress));
    const LineOutcome why = w.last().why;
    QCOMPARE(why.kind, QStringLiteral("udp"));
    verify(why, expected);
}

void TestE2eReasons::ping_data()
{
    addFirewallColumns();
    QTest::addColumn<QString>("address");
    QTest::addColumn<Expected>("expected");
    // Matches all ICMP, not only echo requests. The word icmp in it also makes rejection() answer
    // with host-unreachable.
    const QString icmp = QStringLiteral("ip protocol icmp");
    const QString vpn = kVpnAddress;
    QTest::addRow("reply") << QString() << QString() << vpn << Expected{"echo-reply"};
    QTest::addRow("host firewall drops") << clientDrop(icmp) << QString() << vpn
                                         << Expected{"refused-locally", "EPERM", "", 1000};
    QTest::addRow("network drops") << QString() << networkFirewallDrop(icmp) << vpn << Expected{"no-reply"};
    QTest::addRow("network rejects") << QString() << serverReject(icmp) << vpn << Expected{"icmp-unreachable"};
    // Outside the wire's /24 and no default route.
    QTest::addRow("no route") << QString() << QString() << QStringLiteral("198.19.255.1")
                              << Expected{"network-unreachable", "ENETUNREACH", "", 1000};
}

void TestE2eReasons::ping()
{
    QFETCH(QString, address);
    QFETCH(Expected, expected);
    QVERIFY(applyFirewalls());
    ProbeDriver w;
    w.run<PingProbe>(address);
    // Asked in all rows, so sent() has to be true even where the kernel refuses the echo request
    // with EPERM or ENETUNREACH.
    QVERIFY(w.probe<PingProbe>().sent());
    verify(w.last().why, expected);
    if (expected.reason == QLatin1String("icmp-unreachable")) {
        // Type 3 is destination unreachable. Type and code follow from the host-unreachable that
        // rejection() picks for an ICMP match, so a change there must be made here too.
        QCOMPARE(w.last().why.icmpType, 3);
        QCOMPARE(w.last().why.icmpCode, 1); // host unreachable, as the server's firewall answers
    }
}

void TestE2eReasons::dns_data()
{
    addFirewallColumns();
    QTest::addColumn<QString>("name");
    QTest::addColumn<Expected>("expected");
    QTest::addColumn<QString>("detail"); // a part of the reason's detail; empty: not checked
    // Stands for three things in the rows below: no client rules, no server rules and, in the last
    // column, no detail to look for.
    const QString none;
    QTest::addRow("resolved") << none << none << QString(kVpnName) << Expected{"resolved"} << none;
    QTest::addRow("dotted address") << none << none << QString(kVpnAddress) << Expected{"resolved"} << none;
    // Here the name does not exist, while in the next row it exists without an IPv4 address. The
    // error names are the Winsock ones, though the test runs on Linux.
    QTest::addRow("NXDOMAIN") << none << none << QString(kMissingName) << Expected{"nxdomain", "WSAHOST_NOT_FOUND"}
                              << none;
    QTest::addRow("no IPv4 address") << none << none << QString(kNoIpv4Name)
                                     << Expected{"no-ipv4-address", "WSANO_DATA"} << none;
    // The system's call says "try again" for both of the next two; the name
    // server, asked directly, tells them apart and is named.
    QTest::addRow("SERVFAIL") << none << none << QString(kServfailName) << Expected{"resolver-failed", "", "", 2000}
                              << QStringLiteral("the name server %1 answered SERVFAIL").arg(kDnsAddress);
    // The name is the one that gives "nxdomain" when the name server is heard. With UDP 53
    // rejected the lookup must blame the server and not the name.
    QTest::addRow("no name server listens")
        << none << serverReject(QStringLiteral("udp dport 53")) << QString(kMissingName)
        << Expected{"resolver-unreachable", "WSATRY_AGAIN", "", 4000}
        << QStringLiteral("nothing answers DNS at the name server %1").arg(kDnsAddress);
    // The system resolver's own time-out and retries (5 s, twice).
    QTest::addRow("silent name server") << none << none << QString(kSilentName)
                                        << Expected{"resolver-timeout", "WSATRY_AGAIN"} << none;
}

void TestE2eReasons::dns()
{
    QFETCH(QString, name);
    QFETCH(Expected, expected);
    QFETCH(QString, detail);
    QVERIFY(applyFirewalls());
    ProbeDriver w;
    w.run<LookupProbe>(name);
    const LineOutcome why = w.last().why;
    QCOMPARE(why.kind, QStringLiteral("dns"));
    verify(why, expected);
    // A row without a detail passes here, since a string always contains the empty string.
    QVERIFY2(why.detail.contains(detail), qPrintable(why.detail));
    // Only an answer that came may be called a failure answer.
    if (why.reason != QLatin1String("resolver-failed"))
        QVERIFY2(!why.detail.contains(QLatin1String("SERVFAIL")), qPrintable(why.detail));
}

void TestE2eReasons::ntp_data()
{
    addFirewallColumns();
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("answer"); // a scripted answer's first 16 bytes on 127.0.0.2, empty: chronyd
    QTest::addColumn<Expected>("expected");
    const QString ntp = kNtpAddress;
    const QString udp123 = QStringLiteral("udp dport 123");
    QTest::addRow("time") << QString() << QString() << ntp << QByteArray() << Expected{"time"};
    QTest::addRow("host firewall drops") << clientDrop(udp123) << QString() << ntp << QByteArray()
                                         << Expected{"refused-locally", "EPERM", "", 900};
    QTest::addRow("network drops") << QString() << networkFirewallDrop(udp123) << ntp << QByteArray()
                                   << Expected{"no-answer"};
    QTest::addRow("network rejects") << QString() << serverReject(udp123) << ntp << QByteArray()
                                     << Expected{"port-unreachable", "ECONNREFUSED", "", 900};
    QTest::addRow("name unknown") << QString() << QString() << QString(kMissingName) << QByteArray()
                                  << Expected{"lookup-failed"};
    // LI, VN, mode; stratum; poll; precision; root delay; root dispersion;
    // reference id (the kiss code at stratum 0).
    const QByteArray head = QByteArray::fromHex("0000000000000000");
    // The first byte 0xdc is 11 011 100 in binary: leap indicator 3 (clock not synchronised),
    // version 3, mode 4 (server). The rows below use 0x1c, 00 011 100, which differs only in its
    // leap indicator of 0, so there the stratum decides.
    QTest::addRow("leap 3") << QString() << QString() << QStringLiteral("127.0.0.2")
                            << QByteArray::fromHex("dc020600") + head + "LOCL" << Expected{"unsynchronised"};
    QTest::addRow("kiss-o'-death RATE") << QString() << QString() << QStringLiteral("127.0.0.2")
                                        << QByteArray::fromHex("1c000600") + head + "RATE" << Expected{"kiss-of-death"};
    QTest::addRow("stratum 0 without a code")
        << QString() << QString() << QStringLiteral("127.0.0.2")
        << QByteArray::fromHex("1c000600") + head + QByteArray(4, '\0') << Expected{"stratum-0"};
    // The second byte 0x10 is stratum 16, one above the highest valid value of 15; the rest of the
    // answer is like that of a good server.
    QTest::addRow("stratum 16") << QString() << QString() << QStringLiteral("127.0.0.2")
                                << QByteArray::fromHex("1c100600") + head + "LOCL" << Expected{"bad-answer"};
}

void TestE2eReasons::ntp()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, answer);
    QFETCH(Expected, expected);
    QVERIFY(applyFirewalls());
    // Declared outside the if so that the scripted peer lives until the probe has finished.
    std::unique_ptr<VcntpSntpPeer> peer;
    if (!answer.isEmpty()) {
        // The rest of a real answer: our transmit time as origin, times that
        // are not zero.
        peer = std::make_unique<VcntpSntpPeer>(host, 123, [answer](const QByteArray &request) {
            QByteArray reply = vcntpGoodAnswer(request, 0xE0000000ULL << 32);
            // Overwrites the first 16 bytes in place with the row's 16, so the length stays the
            // same and the timestamps behind them still fit the request. The row's header is then
            // the only thing wrong with the answer.
            reply.replace(0, answer.size(), answer);
            return QList<VcntpSntpPeer::Reply>{{reply, 0}};
        });
        QVERIFY2(peer->start(), qPrintable(peer->error()));
    }
    ProbeDriver w;
    w.run<NtpProbe>(host);
    QCOMPARE(w.last().why.kind, QStringLiteral("ntp"));
    verify(w.last().why, expected);
    // The reason is the same for any kiss code, so the code itself is checked in the detail.
    if (expected.reason == QLatin1String("kiss-of-death"))
        QCOMPARE(w.last().why.detail, QStringLiteral("kiss code RATE"));
    // Several faults could lead to "bad-answer"; the detail proves that it was the stratum and not
    // a slip in the scripted reply.
    if (expected.reason == QLatin1String("bad-answer"))
        QCOMPARE(w.last().why.detail, QStringLiteral("failed check stratum-16-or-above"));
}

void TestE2eReasons::proxy_data()
{
    addFirewallColumns();
    QTest::addColumn<QString>("proxyName");
    QTest::addColumn<int>("proxyPort");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("port");
    QTest::addColumn<Expected>("expected");
    const QString proxy = kProxyName;
    QTest::addRow("tunnel") << QString() << QString() << proxy << kOpenProxyPort << QString() << QString() << 443
                            << Expected{"tunnel-established"};
    // squid lets tunnels go to SSL ports only.
    QTest::addRow("status 403") << QString() << QString() << proxy << kOpenProxyPort << QString() << QString() << 25
                                << Expected{"proxy-status"};
    // Expects the same reason as the wrong password in the next row; proxy() tells the two apart
    // by whether a user is set.
    QTest::addRow("no credentials") << QString() << QString() << proxy << kBasicProxyPort << QString() << QString()
                                    << 443 << Expected{"proxy-auth-failed"};
    QTest::addRow("wrong password") << QString() << QString() << proxy << kBasicProxyPort << QString(kProxyUser)
                                    << QStringLiteral("wrong") << 443 << Expected{"proxy-auth-failed"};
    QTest::addRow("proxy port closed") << QString() << QString() << proxy << kClosedPort << QString() << QString()
                                       << 443 << Expected{"proxy-unreachable", "", "", 1000};
    // The rule names port 3128 itself, so it has to be changed together with kOpenProxyPort, or
    // the proxy would answer and the row would fail.
    QTest::addRow("proxy silent") << QString() << networkFirewallDrop(QStringLiteral("tcp dport 3128")) << proxy
                                  << kOpenProxyPort << QString() << QString() << 443 << Expected{"proxy-timeout"};
    // Uses the proxy's address and not its name, so no name lookup takes part in this row.
    QTest::addRow("closed without status") << QString() << QString() << QString(kProxyAddress) << kCloserPort
                                           << QString() << QString() << 443 << Expected{"closed-without-status"};
    // With no proxy to go to, the input is turned down at once, hence the short limit.
    QTest::addRow("no proxy name") << QString() << QString() << QString() << kOpenProxyPort << QString() << QString()
                                   << 443 << Expected{"refused-input", "", "", 1000};
}

void TestE2eReasons::proxy()
{
    QFETCH(QString, proxyName);
    QFETCH(int, proxyPort);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, port);
    QFETCH(Expected, expected);
    QVERIFY(applyFirewalls());
    ProbeDriver w;
    w.run<ProxyTunnelProbe>(port, QString(kVpnAddress),
                            ProxyTunnelProbe::Proxy{proxyName, QString::number(proxyPort), user, password}, false);
    const LineOutcome why = w.last().why;
    QCOMPARE(why.via, QStringLiteral("proxy"));
    verify(why, expected);
    // "407 after Basic" can only be said once credentials were sent, so the row without a user is
    // left out.
    if (expected.reason == QLatin1String("proxy-auth-failed") && !user.isEmpty())
        QCOMPARE(why.detail, QStringLiteral("407 after Basic; offered Basic; OpenVPN speaks Basic"));
    // "wrong" is the password of one row and must not show up in texts meant for the user. The
    // check runs for all rows, so a description that used this word in its ordinary sense would
    // fail here too.
    QVERIFY(!why.description().contains(QStringLiteral("wrong")));
    QVERIFY(!w.last().as<TunnelFacts>().phrase.contains(QStringLiteral("wrong")));
}

// Whole checkups: every line's reason, in order, behind a firewall that
// lets only TCP 443 through and rejects the rest.
void TestE2eReasons::checkups_data()
{
    addFirewallColumns();
    QTest::addColumn<bool>("allPorts");
    QTest::addColumn<QStringList>("reasons");
    const QString only443 = networkFirewallOnlyTcp443();
    // In order: the lookup, the ping's start and its result, TCP 80, 443 and 1194, the NTP query,
    // the verdict, the computer's addresses and the closing notice. The verdict passes because one
    // open port is enough.
    QTest::addRow("standard") << QString() << only443 << false
                              << QStringList{"resolved", "in-progress",      "icmp-unreachable", "refused", "answered",
                                             "refused",  "port-unreachable", "passed",           "listed",  "notice"};
    // The four port-unreachable in a row are the UDP probes, followed by the three TCP ports and
    // NTP. Of the three verdicts the middle one, for IPSec, fails because it needs UDP 500 and
    // 4500.
    QTest::addRow("full") << QString() << only443 << true
                          << QStringList{"resolved",         "in-progress",      "icmp-unreachable",
                                         "port-unreachable", "port-unreachable", "port-unreachable",
                                         "port-unreachable", "refused",          "answered",
                                         "refused",          "port-unreachable", "passed",
                                         "failed",           "passed",           "listed"};
}

void TestE2eReasons::checkups()
{
    QFETCH(bool, allPorts);
    QFETCH(QStringList, reasons);
    QVERIFY(applyFirewalls());
    EngineFixture f(bedSettings());
    f.fields.ntpHost = kNtpAddress;
    // The run is armed before a checkup is started, in the same order for both kinds.
    f.engine.armRun();
    if (allPorts)
        f.engine.RunFullPortCheckup();
    else
        f.engine.RunStandardCheckup();
    QStringList seen;
    for (const LineOutcome &why : std::as_const(f.whys))
        seen << why.reason;
    // Compares the number of lines and their order as well, so a line added to a checkup must be
    // added to the lists in checkups_data() too.
    QCOMPARE(seen, reasons);
    // Every failed line says why, in words and with the system's error.
    for (qsizetype i = 0; i < f.rows.size(); ++i) {
        // Verdicts are exempt, as they sum up other lines and have no system error of their own.
        // For the rest either an error number or an ICMP type will do; 0 is a valid ICMP type, so
        // a negative one means none was received.
        if (f.rows[i].status == ResultStatus::Failed && f.whys[i].kind != QLatin1String("verdict"))
            QVERIFY2(!f.whys[i].detail.isEmpty() && (f.whys[i].errorNumber != 0 || f.whys[i].icmpType >= 0),
                     qPrintable(f.rows[i].text));
    }
}

int main(int argc, char **argv)
{
    // The application object is made inside the callback and before the test object. It thus
    // exists while the sockets held by the test are in use, and is destroyed after them.
    return vce2::main(argc, argv, [](int c, char **v) {
        QCoreApplication app(c, v);
        TestE2eReasons test;
        return QTest::qExec(&test, c, v);
    });
}

#include "tst_e2e_reasons.moc"
