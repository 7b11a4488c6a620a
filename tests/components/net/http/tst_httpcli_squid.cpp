// THttpCli against real squid proxies (Basic, Digest, NTLM, Negotiate) on loopback:
// the tunnel target is a listening socket of this test on 127.0.0.1, or a
// closed port next to it.
#include "common/ProbeWaits.h"
#include "components/net/THttpCli.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VcHttpSquid.h"

#include <QTcpServer>
#include <QTest>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Drives THttpCli.Head() through a separate squid per authentication scheme and compares the
// client's result, status and recorded schemes with expected rows. initTestCase() must succeed
// first: it opens the listening target, reserves a refused port and starts the four proxies that
// squid() then hands out by name. matrix() crosses schemes, squid ports, credentials and targets,
// and for a 200 also checks the target's side of the tunnel. That side is shared state: accepted
// sockets and received bytes pile up in members across rows. schemesOffered() checks which schemes
// the client saw and which one it answered with.
class TestHttpCliSquid : public QObject
{
    Q_OBJECT

public:
    enum Target { Listening, Closed };
    // Registers Target with the meta-object system, which lets it serve as a test data column and
    // be fetched again with QFETCH.
    Q_ENUM(Target)

private:
    std::unique_ptr<VcHttpSquid> m_basic;
    std::unique_ptr<VcHttpSquid> m_digest;
    std::unique_ptr<VcHttpSquid> m_ntlm;
    std::unique_ptr<VcHttpSquid> m_negotiate;
    QTcpServer m_target; // the tunnel's far end
    // Not owned here: the sockets are children of m_target. The list only grows, so a row detects
    // its own tunnel by a change in size.
    QList<QTcpSocket *> m_tunnels;
    // Bytes received on all tunnels together, never cleared. A byte leaked in one row therefore
    // also fails later rows that expect 200.
    QByteArray m_throughTunnel;
    quint16 m_closedPort = 0;
    // -1 means no socket is held. 0 is a valid descriptor, so cleanup tests for >= 0.
    int m_closedFd = -1;

    // Any name other than digest, ntlm or negotiate yields the basic proxy. The pointer is
    // borrowed and stays valid until cleanupTestCase().
    VcHttpSquid *squid(const QString &name)
    {
        if (name == QLatin1String("digest"))
            return m_digest.get();
        if (name == QLatin1String("ntlm"))
            return m_ntlm.get();
        if (name == QLatin1String("negotiate"))
            return m_negotiate.get();
        return m_basic.get();
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void matrix_data();
    void matrix();
    void schemesOffered_data();
    void schemesOffered();
};

void TestHttpCliSquid::initTestCase()
{
    if (VcHttpSquid::executable().isEmpty())
        VC_REQUIRE_SKIP("squid is not installed (Debian package squid)");
    QVERIFY(m_target.listen(QHostAddress::LocalHost, 0));
    connect(&m_target, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal can stand for several waiting connections, so the queue is
        // drained until it returns null.
        while (QTcpSocket *s = m_target.nextPendingConnection()) {
            m_tunnels.append(s);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { m_throughTunnel += s->readAll(); });
        }
    });
    // The closed port stays bound, without listening, for the whole test:
    // a connection to it is refused, and no other test running beside this
    // one can take it over (a port merely closed again could be reused).
    m_closedFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in closed{};
    closed.sin_family = AF_INET;
    closed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof closed;
    // The port was left at zero, so bind() lets the kernel pick a free one and getsockname() reads
    // it back. The && chain keeps that order and stops at the first failure.
    QVERIFY(m_closedFd >= 0 && ::bind(m_closedFd, reinterpret_cast<sockaddr *>(&closed), sizeof closed) == 0
            && ::getsockname(m_closedFd, reinterpret_cast<sockaddr *>(&closed), &length) == 0);
    // The kernel fills in network byte order. On a little-endian host, port 40000 (0x9C40) would
    // read as 16540 (0x409C) without the conversion.
    m_closedPort = ntohs(closed.sin_port);

    m_basic = std::make_unique<VcHttpSquid>(VcHttpSquid::Scheme::Basic);
    m_digest = std::make_unique<VcHttpSquid>(VcHttpSquid::Scheme::Digest);
    m_ntlm = std::make_unique<VcHttpSquid>(VcHttpSquid::Scheme::Ntlm);
    m_negotiate = std::make_unique<VcHttpSquid>(VcHttpSquid::Scheme::Negotiate);
    for (VcHttpSquid *s : {m_basic.get(), m_digest.get(), m_ntlm.get(), m_negotiate.get()}) {
        // start() reports success as an empty string. The first failure leaves initTestCase(), and
        // then no test function runs.
        const QString error = s->start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
}

// Copes with an initTestCase() that stopped early: resetting a null pointer does nothing, and the
// descriptor is still -1.
void TestHttpCliSquid::cleanupTestCase()
{
    m_basic.reset();
    m_digest.reset();
    m_ntlm.reset();
    m_negotiate.reset();
    if (m_closedFd >= 0)
        ::close(m_closedFd);
}

void TestHttpCliSquid::matrix_data()
{
    QTest::addColumn<QString>("proxy"); // basic, digest, ntlm
    QTest::addColumn<QString>("port");  // open, auth, deny
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<Target>("target");
    // What Head() returns, which is not the same as having a tunnel: the rows expect true for 407
    // as well as 200, and false for 403 and 503. Hence the separate status column.
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("status");

    const QString user = QString::fromLatin1(VcHttpSquid::kUser);
    const QString right = QString::fromLatin1(VcHttpSquid::kPassword);
    const QString wrong = QStringLiteral("not the password");

    QTest::addRow("no auth, listening target") << "basic"
                                               << "open"
                                               << ""
                                               << "" << Listening << true << 200;
    QTest::addRow("no auth, closed target") << "basic"
                                            << "open"
                                            << ""
                                            << "" << Closed << false << 503;
    // Credentials and target are both good here, so the 403 can only come from the deny port.
    QTest::addRow("CONNECT denied") << "basic"
                                    << "deny" << user << right << Listening << false << 403;
    for (const QString &scheme : {QStringLiteral("basic"), QStringLiteral("digest"), QStringLiteral("ntlm")}) {
        QTest::addRow("%s, right password", qPrintable(scheme))
            << scheme << "auth" << user << right << Listening << true << 200;
        // A 503 instead of 407 shows that the login was accepted and squid went on to try the
        // target.
        QTest::addRow("%s, right password, closed target", qPrintable(scheme))
            << scheme << "auth" << user << right << Closed << false << 503;
        // The password is set but the user name is empty, and the expected 407 shows that a
        // password alone does not log in.
        QTest::addRow("%s, no user name", qPrintable(scheme)) << scheme << "auth"
                                                              << "" << right << Listening << true << 407;
    }
    // The domain travels inside the user name, before a single backslash: a user joe would become
    // VCHP\joe.
    QTest::addRow("ntlm, DOMAIN\\user") << "ntlm"
                                        << "auth"
                                        << "VCHP\\" + user << right << Listening << true << 200;
    QTest::addRow("basic, wrong password") << "basic"
                                           << "auth" << user << wrong << Listening << true << 407;
    QTest::addRow("digest, wrong password") << "digest"
                                            << "auth" << user << wrong << Listening << true << 407;
    // ntlm_fake_auth accepts any password: it checks the exchange, not the
    // secret, so "wrong" passes here as it would not with a domain behind.
    QTest::addRow("ntlm, wrong password (fake helper)") << "ntlm"
                                                        << "auth" << user << wrong << Listening << true << 200;
}

void TestHttpCliSquid::matrix()
{
    QFETCH(QString, proxy);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(Target, target);
    QFETCH(bool, result);
    QFETCH(int, status);

    VcHttpSquid *s = squid(proxy);
    // Taken before Head(), because the target may already have accepted the tunnel by the time
    // that call returns.
    const int tunnelsBefore = int(m_tunnels.size());
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    const quint16 targetPort = target == Listening ? m_target.serverPort() : m_closedPort;
    cli.URL = QStringLiteral("https://127.0.0.1:%1").arg(targetPort);
    cli.Proxy = QStringLiteral("127.0.0.1");
    cli.ProxyPort = port == QLatin1String("open")   ? s->openPort()
                    : port == QLatin1String("deny") ? s->denyPort()
                                                    : s->authPort();
    cli.ProxyUsername = user;
    cli.ProxyPassword = password;
    // The target never writes a byte, so a TLS handshake with it could not finish. The status
    // checked below is squid's own answer to CONNECT.
    cli.OnlyProxyConnect = true;

    const bool ok = cli.Head();
    const QString outcome =
        QStringLiteral("%1 %2 \"%3\"").arg(ok ? "true" : "false").arg(cli.StatusCode()).arg(cli.ReasonPhrase());
    qInfo("%s/%s: %s", qPrintable(proxy), QTest::currentDataTag(), qPrintable(outcome));
    QVERIFY2(ok == result && cli.StatusCode() == status, qPrintable(outcome + "\n" + s->logTail().right(600)));
    // The reason text must not reveal the password. The isEmpty() part is needed because every
    // string contains the empty one, which the two rows on the open port use.
    QVERIFY(!cli.ReasonPhrase().contains(password) || password.isEmpty());
    if (status == 200) {
        // squid reached the far end, and nothing was sent through the tunnel:
        // once the client lets go, squid closes the far end after any byte
        // that went through, so the close is the point to look.
        QTRY_VERIFY_WITH_TIMEOUT(m_tunnels.size() > tunnelsBefore, 2000);
        // Rows run one after another and each 200 row waits for its socket, so the last entry is
        // this row's tunnel.
        const QTcpSocket *farEnd = m_tunnels.last();
        cli.Abort();
        QTRY_COMPARE_WITH_TIMEOUT(farEnd->state(), QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(m_throughTunnel, QByteArray());
    }
}

// The schemes squid names in its 407, as the client keeps them for the
// proxy line's reason; a Negotiate-only squid gets no answer from this
// client, with or without a password.
void TestHttpCliSquid::schemesOffered_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<bool>("credentials");
    QTest::addColumn<int>("status");
    // Stays empty when the client answered no challenge, whether for lack of a user name or
    // because only Negotiate was offered.
    QTest::addColumn<QString>("tried");
    // Expected on the 200 rows too, so the list from the earlier 407 has to survive a successful
    // login.
    QTest::addColumn<QStringList>("offered");
    QTest::addRow("basic, no user name") << "basic" << false << 407 << "" << QStringList{"Basic"};
    QTest::addRow("basic, right password") << "basic" << true << 200 << "Basic" << QStringList{"Basic"};
    QTest::addRow("digest, right password") << "digest" << true << 200 << "Digest" << QStringList{"Digest"};
    QTest::addRow("ntlm, right password") << "ntlm" << true << 200 << "NTLM" << QStringList{"NTLM"};
    QTest::addRow("negotiate, no user name") << "negotiate" << false << 407 << "" << QStringList{"Negotiate"};
    QTest::addRow("negotiate, with a password") << "negotiate" << true << 407 << "" << QStringList{"Negotiate"};
}

void TestHttpCliSquid::schemesOffered()
{
    QFETCH(QString, proxy);
    QFETCH(bool, credentials);
    QFETCH(int, status);
    QFETCH(QString, tried);
    QFETCH(QStringList, offered);
    VcHttpSquid *s = squid(proxy);
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    cli.URL = QStringLiteral("https://127.0.0.1:%1").arg(m_target.serverPort());
    cli.Proxy = QStringLiteral("127.0.0.1");
    cli.ProxyPort = s->authPort();
    if (credentials) {
        cli.ProxyUsername = QString::fromLatin1(VcHttpSquid::kUser);
        cli.ProxyPassword = QString::fromLatin1(VcHttpSquid::kPassword);
    }
    cli.OnlyProxyConnect = true;
    // The return value is not needed, as the status tells a tunnel (200) from a refused login
    // (407).
    cli.Head();
    QVERIFY2(cli.StatusCode() == status, qPrintable(cli.ReasonPhrase() + u'\n' + s->logTail().right(600)));
    QCOMPARE(cli.SchemeTried(), tried);
    QCOMPARE(cli.SchemesOffered(), offered);
    cli.Abort();
}

// Runs the tests under a QCoreApplication, which gives the sockets an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestHttpCliSquid)
#include "tst_httpcli_squid.moc"
