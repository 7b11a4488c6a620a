// TWSocket where the local system or the far side says no: a host firewall
// (nftables on the client's output hook), missing routes, a far-side firewall
// (the server's input hook), and addresses only a resolver could turn into
// numbers. Runs inside a client namespace with a server namespace beside it.
#include "components/net/TWSocket.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VcsockPeer.h"
#include "tests/support/VcsockTwoHosts.h"

#include <QHostAddress>
#include <QScopeGuard>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace VcsockPeer;

namespace {

constexpr int kBudgetMs = 4000;
// A window in which an event that should not come would have come: a SYN
// retransmission is due after 1 s.
constexpr int kQuietMs = 1500;

quint32 ipv4(const char *text)
{
    return QHostAddress(QString::fromLatin1(text)).toIPv4Address();
}

QString firewall(const char *hook, const QString &rule)
{
    return QStringLiteral("table inet vcsk {\n chain c {\n  type filter hook %1 priority 0\n  %2\n }\n}\n")
        .arg(QLatin1String(hook), rule);
}

struct Log
{
    explicit Log(TWSocket &s)
    {
        s.OnSessionConnected = [this](TWSocket *, quint16 e) { lines.append(QStringLiteral("connected:%1").arg(e)); };
        s.OnSessionClosed = [this](TWSocket *, quint16 e) { lines.append(QStringLiteral("closed:%1").arg(e)); };
        s.OnDataAvailable = [this](TWSocket *sender, quint16) {
            char buffer[1024];
            const int n = sender->Receive(buffer, 1023);
            lines.append(QStringLiteral("data:") + QString::fromLatin1(buffer, qMax(n, 0)));
        };
    }
    QStringList lines;
};

// One datagram of our own from this (the client's) namespace along the path
// the probe's took just before: true once the path has answered it, by a
// refusal at connect or send, or by an ICMP error from the far side. Any
// answer to the probe's datagram is back by then.
bool pathAnswered(const QString &addr, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(QHostAddress(addr).toIPv4Address());
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 || ::send(fd, "?", 1, 0) < 0)
        return true;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, kBudgetMs) != 1)
        return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno != EAGAIN;
}

} // namespace

class TstTWSocketNetns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void udpSendRefused_data();
    void udpSendRefused();
    void tcpConnectFails_data();
    void tcpConnectFails();
    void tcpSynDroppedByHostFirewallRaisesNothing();
    void addressNeedingResolver_data();
    void addressNeedingResolver();

private:
    TestNetwork m_net{QStringLiteral("vcsk")};
    QString m_cli;
    QString m_srv;
};

void TstTWSocketNetns::initTestCase()
{
    if (TestNetwork::insideNamespace().isEmpty())
        VC_REQUIRE_SKIP("needs root: runs inside a test network namespace");
    m_cli = TestNetwork::insideNamespace();
    m_srv = VcsockTwoHosts::serverNamespace();
}

void TstTWSocketNetns::init()
{
    QVERIFY2(m_net.setFirewall(m_cli, QString()), qPrintable(m_net.lastError()));
    QVERIFY2(m_net.setFirewall(m_srv, QString()), qPrintable(m_net.lastError()));
}

void TstTWSocketNetns::cleanupTestCase()
{
    if (!m_cli.isEmpty()) {
        m_net.setFirewall(m_cli, QString());
        m_net.setFirewall(m_srv, QString());
    }
}

void TstTWSocketNetns::udpSendRefused_data()
{
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("clientRule");
    QTest::addColumn<QString>("serverRule");
    QTest::addColumn<int>("firstSend");
    QTest::addColumn<QStringList>("events"); // after the send

    const QString server = QString::fromLatin1(VcsockTwoHosts::kServer);
    QTest::addRow("open path: the peer answers")
        << server << QString() << QString() << 7 << QStringList{QStringLiteral("data:PONG!\r\n")};
    QTest::addRow("host firewall drops the datagram")
        << server << QStringLiteral("udp dport 1-65535 drop") << QString() << -1 << QStringList{};
    QTest::addRow("host firewall rejects the datagram")
        << server << QStringLiteral("udp dport 1-65535 reject with icmp type admin-prohibited") << QString() << -1
        << QStringList{};
    QTest::addRow("no route to the peer")
        << QString::fromLatin1(VcsockTwoHosts::kNoRoute) << QString() << QString() << -1 << QStringList{};
    QTest::addRow("far side port unreachable is silence")
        << server << QString() << QStringLiteral("udp dport 1-65535 reject") << 7 << QStringList{};
}

void TstTWSocketNetns::udpSendRefused()
{
    QFETCH(QString, addr);
    QFETCH(QString, clientRule);
    QFETCH(QString, serverRule);
    QFETCH(int, firstSend);
    QFETCH(QStringList, events);

    if (!clientRule.isEmpty())
        QVERIFY2(m_net.setFirewall(m_cli, firewall("output", clientRule)), qPrintable(m_net.lastError()));
    if (!serverRule.isEmpty())
        QVERIFY2(m_net.setFirewall(m_srv, firewall("input", serverRule)), qPrintable(m_net.lastError()));
    quint16 port = 0;
    const Fd peer = bindTo(Fd(TestNetwork::openSocketIn(m_srv, AF_INET, SOCK_DGRAM, 0)), ipv4(VcsockTwoHosts::kServer),
                           &port);
    QVERIFY(peer.valid());

    TWSocket s;
    Log log(s);
    s.setProto(QStringLiteral("udp"));
    s.setAddr(addr);
    s.setPort(QString::number(port));
    s.LineMode = true;
    s.Connect(); // a refused route is no error of the settings
    QCOMPARE(log.lines, QStringList{QStringLiteral("connected:0")});
    log.lines.clear();

    QCOMPARE(s.SendLine(QStringLiteral("PING?")), firstSend);
    quint16 clientPort = 0;
    const bool open = serverRule.isEmpty() && firstSend > 0;
    const QByteArray request = receiveWithin(peer, open ? kBudgetMs : 0, &clientPort);
    if (open) {
        QCOMPARE(request, QByteArray("PING?\r\n"));
        QVERIFY(sendTo(peer, clientPort, "PONG!\r\n", ipv4(VcsockTwoHosts::kClient)));
        QTRY_COMPARE_WITH_TIMEOUT(log.lines.size(), 1, kBudgetMs);
    } else {
        QVERIFY(request.isEmpty());
        QVERIFY(pathAnswered(addr, port));
        // The socket's own readiness, if any, is dispatched by one pass.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QCOMPARE(log.lines, events);
    QVERIFY(s.sessionExists());
}

void TstTWSocketNetns::tcpConnectFails_data()
{
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("clientRule");
    QTest::addColumn<QString>("serverRule");
    QTest::addColumn<int>("error");

    const QString server = QString::fromLatin1(VcsockTwoHosts::kServer);
    QTest::addRow("no route: refused at once")
        << QString::fromLatin1(VcsockTwoHosts::kNoRoute) << QString() << QString() << int(ENETUNREACH);
    QTest::addRow("host firewall rejects")
        << server << QStringLiteral("tcp dport 1-65535 reject with icmp type admin-prohibited") << QString()
        << int(EHOSTUNREACH);
    QTest::addRow("far side resets") << server << QString() << QStringLiteral("tcp dport 1-65535 reject with tcp reset")
                                     << int(ECONNREFUSED);
    QTest::addRow("far side port closed") << server << QString() << QString() << int(ECONNREFUSED);
}

void TstTWSocketNetns::tcpConnectFails()
{
    QFETCH(QString, addr);
    QFETCH(QString, clientRule);
    QFETCH(QString, serverRule);
    QFETCH(int, error);

    if (!clientRule.isEmpty())
        QVERIFY2(m_net.setFirewall(m_cli, firewall("output", clientRule)), qPrintable(m_net.lastError()));
    if (!serverRule.isEmpty())
        QVERIFY2(m_net.setFirewall(m_srv, firewall("input", serverRule)), qPrintable(m_net.lastError()));
    TWSocket s;
    Log log(s);
    s.setProto(QStringLiteral("tcp"));
    s.setAddr(addr);
    s.setPort(QStringLiteral("1194"));
    s.Connect();
    QVERIFY(log.lines.isEmpty()); // never inside Connect, even when refused at once
    QTRY_COMPARE_WITH_TIMEOUT(log.lines.size(), 2, kBudgetMs);
    QCOMPARE(log.lines,
             (QStringList{QStringLiteral("connected:%1").arg(error), QStringLiteral("closed:%1").arg(error)}));
    QVERIFY(!s.sessionExists());
}

void TstTWSocketNetns::tcpSynDroppedByHostFirewallRaisesNothing()
{
    // The kernel keeps retransmitting a SYN its own firewall drops: no event
    // until the probe's time-out closes the socket.
    QVERIFY(m_net.setFirewall(m_cli, firewall("output", QStringLiteral("tcp dport 1194 drop"))));
    TWSocket s;
    Log log(s);
    s.setProto(QStringLiteral("tcp"));
    s.setAddr(QString::fromLatin1(VcsockTwoHosts::kServer));
    s.setPort(QStringLiteral("1194"));
    s.Connect();
    QTest::qWait(kQuietMs);
    QVERIFY(log.lines.isEmpty());
    QVERIFY(s.sessionExists());
    s.Close();
    QCOMPARE(log.lines, QStringList{QStringLiteral("closed:0")});
}

void TstTWSocketNetns::addressNeedingResolver_data()
{
    // The namespace's resolver is 127.0.0.1, where no server listens: a name
    // the hosts file does not know fails quickly and never leaves the host.
    QTest::addColumn<QString>("addr");
    QTest::addColumn<bool>("resolvable");
    QTest::addRow("name from the hosts file") << "peer.test" << true;
    QTest::addRow("unknown name") << "no-such-host.test" << false;
    QTest::addRow("part over 255") << "999.1.1.1" << false;
    QTest::addRow("five parts") << "1.2.3.4.5" << false;
    QTest::addRow("trailing dot only") << "." << false;
    QTest::addRow("space inside") << "198.18.0.2 x" << false;
}

void TstTWSocketNetns::addressNeedingResolver()
{
    QFETCH(QString, addr);
    QFETCH(bool, resolvable);

    quint16 port = 0;
    const Fd peer = bindTo(Fd(TestNetwork::openSocketIn(m_srv, AF_INET, SOCK_DGRAM, 0)), ipv4(VcsockTwoHosts::kServer),
                           &port);
    TWSocket s;
    Log log(s);
    s.setProto(QStringLiteral("udp"));
    s.setAddr(addr);
    s.setPort(QString::number(port));
    QString message;
    try {
        s.Connect();
    } catch (const ESocketException &e) {
        message = QString::fromStdString(e.what());
    }
    if (resolvable) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(s.SendLine(QStringLiteral("PING?")), 7);
        QCOMPARE(receiveWithin(peer, kBudgetMs), QByteArray("PING?\r\n"));
    } else {
        QVERIFY2(message.contains(QLatin1Char('"') + addr + QLatin1Char('"')), qPrintable(message));
        QVERIFY(!s.sessionExists());
        QVERIFY(log.lines.isEmpty());
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int exitCode = 0;
    if (VcsockTwoHosts::runInsideClient(argc, argv, "127.0.0.1 localhost\n198.18.0.2 peer.test\n",
                                        "nameserver 127.0.0.1\n", &exitCode))
        return exitCode;
    TstTWSocketNetns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_twsocket_netns.moc"
