// The packet time's text, the ping, the proxy probe and the NTP probe, each
// through its own interface.
#include <QElapsedTimer>
#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "checkup/probes/ComponentProbes.h"
#include "common/LocaleFormat.h"
#include "common/ProbeWaits.h"
#include "common/ReasonAdvice.h"
#include "components/net/THttpCli.h"
#include "tests/checkup/probes/ScriptedPeers.h"
#include "tests/support/ProbeDriver.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VcHttpSquid.h"

namespace {

// Runs the probes through ProbeDriver and checks the verdict, the facts and the reason each one
// leaves behind, along with two text formatters. The proxy tests put a scripted peer or a real
// squid on loopback and pass its port through this helper, with empty credentials, or with a user
// name and password where the proxy's demands are at stake. The time test brings its own server,
// which answers from a second thread because the probe occupies the test's thread. After each run
// the driver's last result and probe are read, so the checks must come before the next run. What
// needs root or squid is skipped without it.
ProxyTunnelProbe::Proxy loopbackProxy(quint16 port)
{
    return {QStringLiteral("127.0.0.1"), QString::number(port), QString(), QString()};
}

// An SNTP server of our own on a loopback address, port 123 (root only):
// answers every request with a valid server packet for a fixed time, on a
// thread of its own.
class FixedTimeNtpServer
{
public:
    // The order is essential: serve() polls m_fd until it sees m_stop, so the descriptor may be
    // closed only once the thread has been joined. The join waits for about one poll period at
    // most, 100 ms. It also works after a failed start, when there is no thread to join.
    ~FixedTimeNtpServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The socket is bound before the thread starts and before true is returned, so a request sent
    // straight afterwards waits in the socket's queue even if serve() has not reached its poll
    // yet. After a failed bind the descriptor stays in m_fd for the destructor to close.
    bool start(const char *address)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(123);
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return false;
        m_thread = std::thread([this] { serve(); });
        return true;
    }
    static QDateTime fixedTime() { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC); }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The time limit lets the loop look at m_stop again when no request comes; a blocking
            // receive would hold up the destructor's join for good.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            unsigned char request[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&from), &len);
            // 48 bytes is the NTP header without extensions. The check also catches the -1 of a
            // failed receive, and it guards the copy from request bytes 40 to 47 below.
            if (n < 48)
                continue;
            unsigned char answer[48] = {};
            answer[0] = 0x1C;                     // LI 0, version 3, mode 4
            answer[1] = 2;                        // stratum
            // A client matches an answer to its request by this field, so it has to be the
            // client's own bytes unchanged.
            memcpy(answer + 24, request + 40, 8); // origin = their transmit
            // NTP counts seconds from 1900 and Unix from 1970, 2208988800 seconds later. The fixed
            // time is 1772600767 in Unix seconds, which gives 3981589567 here and still fits in 32
            // bits.
            const quint32 seconds = quint32(fixedTime().toSecsSinceEpoch() + 2208988800LL);
            // Writes the seconds in network byte order, ED 52 3C 3F, as both the receive time at
            // 32 and the transmit time at 40. The fraction after each stays zero, so the client
            // can recover a whole second.
            for (int i = 0; i < 4; ++i)
                answer[32 + i] = answer[40 + i] = (unsigned char)(seconds >> (24 - 8 * i));
            ::sendto(m_fd, answer, sizeof answer, 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    }
    int m_fd = -1;
    // Set by the thread that destroys the server and read by serve(), hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

// Qt Test calls the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot named before it.
class TestProbeMisc : public QObject
{
    Q_OBJECT
private slots:
    void packetTimeText_data();
    void packetTimeText();
    void localeDateTime_data();
    void localeDateTime();
    void ping();
    void proxyProbe_data();
    void proxyProbe();
    void proxyDemands_data();
    void proxyDemands();
    void negotiateOnlySquidReadsAsSuchWithAdvice();
    void proxyProbeNeverAnsweredEndsAtTheTimeOut();
    void proxyProbeCancelled();
    void proxyProbeOfAnEndingProgram();
    void ntp();
};

// The text is cut to whole milliseconds, not rounded: 12.87 gives 12 and 0.999 gives 0. The two
// locales swap the roles of point and comma, so a formatter that followed the locale would show up
// in the last row as 12,345 or 12.345.
void TestProbeMisc::packetTimeText_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("milliseconds");
    QTest::addColumn<QString>("text");
    for (const char *locale : {"en_US", "de_DE"}) {
        QTest::addRow("%s 12.87", locale) << locale << 12.87 << "12";
        QTest::addRow("%s 0.4", locale) << locale << 0.4 << "0";
        QTest::addRow("%s 250", locale) << locale << 250.0 << "250";
        QTest::addRow("%s 0.999", locale) << locale << 0.999 << "0";
        QTest::addRow("%s 12345.6 has no separators", locale) << locale << 12345.6 << "12345";
    }
}

void TestProbeMisc::packetTimeText()
{
    QFETCH(QString, locale);
    QFETCH(double, milliseconds);
    QFETCH(QString, text);
    // The default locale belongs to the whole process, so it is set back to C below before later
    // tests format anything.
    QLocale::setDefault(QLocale(locale));
    ProbeResult result;
    result.packetTimeMs = milliseconds;
    QCOMPARE(result.packetTimeText(), text);
    QLocale::setDefault(QLocale::c());
}

void TestProbeMisc::localeDateTime_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("value");
    QTest::addColumn<QString>("text");
    const QDate date(2026, 12, 15);
    QTest::addRow("English") << "en_US" << QDateTime(date, QTime(13, 5, 9)) << "12/15/26 1:05:09 PM";
    QTest::addRow("German") << "de_DE" << QDateTime(date, QTime(13, 5, 9)) << "15.12.26 13:05:09";
    // Exactly 00:00:00 is treated as a date without a time; the next row shows that one second
    // later the time is back.
    QTest::addRow("midnight shows the date only") << "de_DE" << QDateTime(date, QTime(0, 0, 0)) << "15.12.26";
    QTest::addRow("just after midnight") << "de_DE" << QDateTime(date, QTime(0, 0, 1)) << "15.12.26 00:00:01";
}

void TestProbeMisc::localeDateTime()
{
    QFETCH(QString, locale);
    QFETCH(QDateTime, value);
    QFETCH(QString, text);
    QCOMPARE(LocaleFormat::dateTime(value, QLocale(locale)), text);
}

void TestProbeMisc::ping()
{
    if (::geteuid() != 0)
        VC_REQUIRE_SKIP("ICMP needs root here (ping_group_range is closed)");
    ProbeDriver w;
    QVERIFY(w.run<PingProbe>(QStringLiteral("127.0.0.1")));
    QVERIFY(w.probe<PingProbe>().sent());
    QCOMPARE(w.last().why.reason, QStringLiteral("echo-reply"));
    QVERIFY(w.packetTime() < 1000);
    // A name that does not resolve sends nothing and says nothing.
    QVERIFY(!w.run<PingProbe>(QStringLiteral("no-such-host.invalid")));
    // The driver now holds the second probe, so this does not contradict the sent() check above.
    QVERIFY(!w.probe<PingProbe>().sent());
}

void TestProbeMisc::proxyProbe_data()
{
    QTest::addColumn<QByteArray>("answer");
    // The client's own view of the exchange, which is not the verdict: 302 and 407 count as a
    // completed request here and yet do not pass, because only the 200 row opens a tunnel. 403 is
    // the row where the client itself reports an error.
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("passed");
    QTest::addRow("tunnel stands") << QByteArray("HTTP/1.0 200 Connection established\r\n\r\n") << true << 200
                                   << "Connection established" << true;
    QTest::addRow("407, no user name: one request") << QByteArray("HTTP/1.0 407 Proxy Authentication Required\r\n"
                                                                  "Proxy-Authenticate: Basic realm=\"x\"\r\n\r\n")
                                                    << true << 407 << "Proxy Authentication Required" << false;
    QTest::addRow("302 is not followed") << QByteArray("HTTP/1.0 302 Found\r\nLocation: http://x/\r\n\r\n") << true
                                         << 302 << "Found" << false;
    QTest::addRow("403 is an error") << QByteArray("HTTP/1.0 403 Forbidden\r\n\r\n") << false << 403 << "Forbidden"
                                     << false;
}

void TestProbeMisc::proxyProbe()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, result);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(bool, passed);
    // The counter and the answer are captured by reference, so they are declared before the peer
    // and outlive it.
    int connections = 0;
    ScriptedTcpPeer proxy([&connections](QTcpSocket *) { ++connections; },
                          [&answer](QTcpSocket *c) {
                              c->write(answer);
                              c->disconnectFromHost();
                          });
    ProbeDriver w;
    QCOMPARE(w.run<ProxyTunnelProbe>(443, QStringLiteral("198.18.0.10"), loopbackProxy(proxy.port()), false), passed);
    QCOMPARE(w.probe<ProxyTunnelProbe>().client().HeadResult(), result);
    QCOMPARE(w.last().as<TunnelFacts>().statusCode, status);
    QCOMPARE(w.last().as<TunnelFacts>().phrase, reason);
    // A single connection shows that neither the 302 nor the 407 led to a second attempt over a
    // new one.
    QCOMPARE(connections, 1);
    QVERIFY(proxy.received().startsWith("CONNECT 198.18.0.10:443 HTTP/1.0\r\n"));
    // The packet time is measured only when the request came back without an error.
    if (!result)
        QCOMPARE(w.packetTime(), 0.0);
}

// What the proxy demands, in the line's reason: the schemes of every
// Proxy-Authenticate field, the scheme tried, and whether a VPN client can
// answer at all.
void TestProbeMisc::proxyDemands_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<bool>("credentials");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("detail");
    const QString none = QStringLiteral("OpenVPN speaks none of them (it speaks Basic, Digest, NTLM)");
    QTest::addRow("Negotiate only, no credentials")
        << QByteArray("Proxy-Authenticate: Negotiate\r\n") << false << "proxy-auth-unsupported"
        << "407, nothing tried; offered Negotiate; " + none;
    // Credentials make no difference when no offered scheme can be spoken: nothing is tried, and
    // the reason is the same as in the row above.
    QTest::addRow("Negotiate only, with credentials")
        << QByteArray("Proxy-Authenticate: Negotiate\r\n") << true << "proxy-auth-unsupported"
        << "407, nothing tried; offered Negotiate; " + none;
    QTest::addRow("Kerberos and Bearer") << QByteArray("Proxy-Authenticate: Kerberos\r\nProxy-Authenticate: Bearer\r\n")
                                         << true << "proxy-auth-unsupported"
                                         << "407, nothing tried; offered Kerberos, Bearer; " + none;
    // NTLM could be answered, so the missing credentials are the obstacle and the reason is
    // proxy-auth-failed instead of proxy-auth-unsupported.
    QTest::addRow("Negotiate and NTLM, no credentials")
        << QByteArray("Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n") << false << "proxy-auth-failed"
        << "407 without a user name and password to answer it; offered Negotiate, NTLM; OpenVPN speaks NTLM";
    // Both schemes stand in one field, separated by a comma, and the realm parameter must not turn
    // up as a scheme of its own.
    QTest::addRow("Negotiate and Basic, Basic refused")
        << QByteArray("Proxy-Authenticate: Negotiate, Basic realm=\"corp\"\r\n") << true << "proxy-auth-failed"
        << "407 after Basic; offered Negotiate, Basic; OpenVPN speaks Basic";
    QTest::addRow("no Proxy-Authenticate") << QByteArray() << true << "proxy-auth-failed"
                                           << "407 without a user name and password to answer it";
}

void TestProbeMisc::proxyDemands()
{
    QFETCH(QByteArray, fields);
    QFETCH(bool, credentials);
    QFETCH(QString, reason);
    QFETCH(QString, detail);
    // Each field in the rows brings its own line end, so the last CR LF forms the empty line that
    // closes the header, also when there are no fields.
    const QByteArray answer = "HTTP/1.0 407 Proxy Authentication Required\r\n" + fields + "\r\n";
    // The script does not look at what it receives: a request that carries credentials gets the
    // same 407, which is how the Basic row ends as refused.
    ScriptedTcpPeer proxy({}, [&answer](QTcpSocket *c) {
        c->write(answer);
        c->disconnectFromHost();
    });
    ProbeDriver w;
    ProxyTunnelProbe::Proxy settings = loopbackProxy(proxy.port());
    if (credentials) {
        settings.user = QStringLiteral("alice");
        settings.password = QStringLiteral("pw");
    }
    QVERIFY(!w.run<ProxyTunnelProbe>(443, QStringLiteral("198.18.0.10"), settings, false));
    QCOMPARE(w.last().as<TunnelFacts>().statusCode, 407);
    QCOMPARE(w.last().why.reason, reason);
    QCOMPARE(w.last().why.detail, detail);
    // Ties the rows to the program's list of reasons, so a code that the list lacks fails here
    // even if the probe reports it as expected.
    QVERIFY(LineOutcome::isKnownReason(reason));
}

// The same against a real squid that offers Negotiate (Kerberos) only.
void TestProbeMisc::negotiateOnlySquidReadsAsSuchWithAdvice()
{
    if (VcHttpSquid::executable().isEmpty())
        VC_REQUIRE_SKIP("squid is not installed (Debian package squid)");
    VcHttpSquid squid(VcHttpSquid::Scheme::Negotiate);
    // start() reports success by an empty string, and otherwise the text is shown as the failure
    // message.
    const QString error = squid.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    ProbeDriver w;
    const ProxyTunnelProbe::Proxy settings{QStringLiteral("127.0.0.1"), squid.authPort(), QStringLiteral("alice"),
                                           QStringLiteral("pw")};
    QVERIFY(!w.run<ProxyTunnelProbe>(443, QStringLiteral("127.0.0.1"), settings, false));
    const LineOutcome why = w.last().why;
    QCOMPARE(w.last().as<TunnelFacts>().statusCode, 407);
    QCOMPARE(why.reason, QStringLiteral("proxy-auth-unsupported"));
    QCOMPARE(why.detail, QStringLiteral("407, nothing tried; offered Negotiate; OpenVPN speaks none of them (it "
                                        "speaks Basic, Digest, NTLM)"));
    // The advice is derived from the outcome alone, so this covers the way from squid's real
    // header to the text for the user and to the party named as responsible.
    QCOMPARE(ReasonAdvice::nextStep(why),
             QStringLiteral("Ask for an exception for the VPN server, or a Basic/NTLM account."));
    QCOMPARE(ReasonAdvice::whoOf(why), ReasonAdvice::Who::Proxy);
}

void TestProbeMisc::proxyProbeNeverAnsweredEndsAtTheTimeOut()
{
    // With no script the peer takes the connection and stays silent, so the wait for an answer is
    // what has to end the run.
    ScriptedTcpPeer silent({});
    ProbeDriver w;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!w.run<ProxyTunnelProbe>(1194, QStringLiteral("198.18.0.10"), loopbackProxy(silent.port()), false));
    // The lower limit shows that the probe waited its time out, with 50 ms of tolerance below four
    // seconds; the upper one shows that it did not start a second wait.
    QVERIFY2(clock.elapsed() >= 3950 && clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // The peer sent nothing, so this 404 and its phrase come from the client's side and must not
    // be read as the proxy's answer.
    QCOMPARE(w.last().as<TunnelFacts>().statusCode, 404);
    QCOMPARE(w.last().as<TunnelFacts>().phrase, QStringLiteral("Connection aborted on request"));
    QCOMPARE(w.last().why.reason, QStringLiteral("proxy-timeout"));
    QCOMPARE(w.last().why.detail, QStringLiteral("no answer within %1 ms").arg(ProbeWaits::kAnswerMs));
    QCOMPARE(w.packetTime(), 0.0);
}

void TestProbeMisc::proxyProbeCancelled()
{
    ScriptedTcpPeer silent({});
    QObject f;
    ProbeDriver w;
    // The call can fire only because run() keeps events going on this thread while it waits. f is
    // the timer's context object, so a call still pending when f is destroyed is dropped.
    QTimer::singleShot(300, &f, [&w] { w.cancel(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!w.run<ProxyTunnelProbe>(80, QStringLiteral("198.18.0.10"), loopbackProxy(silent.port()), false));
    // Well below the roughly four seconds of the time-out, so it was the cancel that ended the
    // wait.
    QVERIFY(clock.elapsed() < 1500);
    QCOMPARE(w.last().as<TunnelFacts>().statusCode, 404);
    QCOMPARE(w.last().as<TunnelFacts>().phrase, QStringLiteral("Connection aborted on request"));
    // Status and phrase are the same as after a time-out; only the reason tells the two apart.
    QCOMPARE(w.last().why.reason, QStringLiteral("canceled"));
}

void TestProbeMisc::proxyProbeOfAnEndingProgram()
{
    int connections = 0;
    ScriptedTcpPeer proxy([&connections](QTcpSocket *) { ++connections; }, {});
    ProbeDriver w;
    QElapsedTimer clock;
    clock.start();
    // The last argument marks the program as ending. The probe must then give up before it
    // connects: the phrase differs from that of a request cut off midway, and the peer counts no
    // connection.
    QVERIFY(!w.run<ProxyTunnelProbe>(443, QStringLiteral("127.0.0.2"), loopbackProxy(proxy.port()), true));
    QVERIFY(clock.elapsed() < 1000);
    QCOMPARE(w.last().as<TunnelFacts>().statusCode, 404);
    QCOMPARE(w.last().as<TunnelFacts>().phrase, QStringLiteral("Request aborted"));
    QCOMPARE(connections, 0);
}

void TestProbeMisc::ntp()
{
    ProbeDriver w;
    // Nothing serves port 123 here: the port unreachable ends the wait.
    QVERIFY(!w.run<NtpProbe>(QStringLiteral("127.0.0.1")));
    // Separates the two ways to fail: an unreachable port is an ordinary result, while the empty
    // host below makes the client raise.
    QVERIFY(!w.last().as<NtpFacts>().raised);
    QCOMPARE(w.last().why.reason, QStringLiteral("port-unreachable"));
    QCOMPARE(w.last().why.port, 123);
    // An empty host cannot be looked up: the client raises, as it always did.
    QVERIFY(!w.run<NtpProbe>(QString()));
    QVERIFY(w.last().as<NtpFacts>().raised);
    QCOMPARE(w.last().why.reason, QStringLiteral("lookup-failed"));

    // Placed after the checks that need no privileges, so those have already run when the rest is
    // skipped.
    if (::geteuid() != 0)
        VC_REQUIRE_SKIP("serving port 123 needs root");
    FixedTimeNtpServer server;
    QVERIFY(server.start("127.0.98.1"));
    QVERIFY(w.run<NtpProbe>(QStringLiteral("127.0.98.1")));
    // The answer carries whole seconds and a fixed time, so the comparison can be exact and does
    // not depend on the machine's clock.
    QCOMPARE(w.last().as<NtpFacts>().time, FixedTimeNtpServer::fixedTime().toLocalTime());
    QCOMPARE(w.last().why.reason, QStringLiteral("time"));
}

QTEST_MAIN(TestProbeMisc)
#include "tst_probe_misc.moc"
