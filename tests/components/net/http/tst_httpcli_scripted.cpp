// THttpCli against scripted proxies on loopback: the exact tunnel request,
// the outcome of every kind of answer, and the authentication rounds.
#include "codec/DigestAuth.h"
#include "codec/NtlmAuth.h"
#include "common/ProbeWaits.h"
#include "components/net/THttpCli.h"
#include "tests/support/HeapHolds.h"
#include "tests/support/NlmpExample.h"
#include "tests/support/ProxyTranscript.h"
#include "tests/support/VcHttpScriptedProxy.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <cstring>

namespace {

const QByteArray k200 = "HTTP/1.0 200 Connection established\r\n\r\n";

// Builds the expected request as literal text, independent of the client, so that a change in the
// order or spelling of a header shows. The authority and the Host value are separate arguments
// because they differ for port 80. The authorization line, if there is one, comes last before the
// blank line.
QByteArray tunnelRequest(const QByteArray &authority, const QByteArray &host, const QByteArray &authorization = {})
{
    QByteArray r = "CONNECT " + authority
                   + " HTTP/1.0\r\n"
                     "User-Agent: Mozilla/4.0 (compatible; ICS)\r\n"
                     "Host: "
                   + host
                   + "\r\n"
                     "Proxy-Connection: Keep-Alive\r\n"
                     "Content-Length: 0\r\n";
    if (!authorization.isEmpty())
        r += "Proxy-Authorization: " + authorization + "\r\n";
    return r + "\r\n";
}

QByteArray authorizationOf(const QByteArray &request)
{
    for (const QByteArray &line : request.split('\n')) {
        // "Proxy-Authorization: " is 21 characters long, so mid(21) starts at the scheme name. The
        // request is split at LF, which leaves the CR on each line for trimmed() to remove.
        // Without such a line the result is empty, which tunnelRequest() in turn takes as no
        // authorization.
        if (line.startsWith("Proxy-Authorization: "))
            return line.mid(21).trimmed();
    }
    return {};
}

// With closeAfter left false the proxy keeps the connection open after its answer, so a client
// that ends the request does so because of the bytes it read and not because of a close.
VcHttpReply answer(const QByteArray &bytes, bool closeAfter = false)
{
    VcHttpReply r;
    r.bytes = bytes;
    r.closeAfter = closeAfter;
    return r;
}

// What the transcripts name with %var[...]%: the NTLM messages of the
// protocol document's example.
ProxyTranscript::Values transcriptValues()
{
    // The 20-byte value is cut before it is encoded, so it is still valid Base64 and only the
    // message inside is too short. That keeps it apart from a token that fails to decode.
    return {
        {"ntlm-negotiate", proxyhttp::ntlmNegotiateMessage().toBase64()},
        {"ntlm-challenge", NlmpExample::challengeMessage().toBase64()},
        {"ntlm-challenge-20-bytes", NlmpExample::challengeMessage().left(20).toBase64()},
    };
}

// The length 6 matches the body "denied". A client that wants to send its second request on the
// same connection must read exactly these bytes first.
const QByteArray k407Basic = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Proxy-Authenticate: Basic realm=\"vchp\"\r\n"
                             "Content-Length: 6\r\n\r\ndenied";

} // namespace

// Each test makes its own scripted proxy and its own client, so no state passes from one row to
// the next. The proxy comes first, because prepare() needs its port; a test then overrides single
// fields, and only after that calls Head().
class TestHttpCliScripted : public QObject
{
    Q_OBJECT

private:
    // Fills in everything a plain tunnel request needs but leaves out the credentials, which tests
    // add themselves. A later call would overwrite the URL, Proxy and ProxyPort a test has set, so
    // it goes before such changes.
    void prepare(THttpCli &cli, const VcHttpScriptedProxy &proxy,
                 const QString &target = QStringLiteral("127.0.0.1:443"))
    {
        cli.URL = QStringLiteral("https://") + target;
        cli.Proxy = QStringLiteral("127.0.0.1");
        cli.ProxyPort = proxy.port();
        cli.OnlyProxyConnect = true;
        // Fixed random bytes and a fixed timestamp make the Digest and NTLM answers repeatable.
        // digestAnswer() expects 16 bytes of 0xaa as its cnonce and ntlmExchange() 8 bytes of 0xaa
        // as its client challenge; changing the value here means changing it there too.
        cli.RandomBytes = [](int n) { return QByteArray(n, char(0xaa)); };
        cli.NtlmTimestamp = [] { return quint64(0); };
    }

private slots:
    void tunnelRequestBytes_data();
    void tunnelRequestBytes();
    void outcomes_data();
    void outcomes();
    void statusDuringRequest();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void connectionRefused();
    void unresolvableProxyName();
    void proxyByName();
    void abortWhileIdle();
    void localAddress_data();
    void localAddress();
    void authentication_data();
    void authentication();
    void transcriptDifferencesReported_data();
    void transcriptDifferencesReported();
    void digestAnswer();
    void ntlmExchange();
    void secretsOverwrittenAfterRequest_data();
    void secretsOverwrittenAfterRequest();
    void reflectedCredentialsRedacted_data();
    void reflectedCredentialsRedacted();
};

void TestHttpCliScripted::tunnelRequestBytes_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("authority");
    QTest::addColumn<QByteArray>("host");

    // Port 80 is left out of the Host line, though the URL says https, while the CONNECT line
    // keeps it. The next row shows that 443 stays in both.
    QTest::addRow("port 80 drops the port")
        << "198.18.0.20:80" << QByteArray("198.18.0.20:80") << QByteArray("198.18.0.20");
    QTest::addRow("port 443") << "198.18.0.20:443" << QByteArray("198.18.0.20:443") << QByteArray("198.18.0.20:443");
    QTest::addRow("port 1194") << "198.18.0.20:1194" << QByteArray("198.18.0.20:1194")
                               << QByteArray("198.18.0.20:1194");
    QTest::addRow("host name") << "tunnel.vchp.test:1194" << QByteArray("tunnel.vchp.test:1194")
                               << QByteArray("tunnel.vchp.test:1194");
    // The closing dot must reach the proxy as written: without it the proxy may apply its own
    // search domains to the name.
    QTest::addRow("fully qualified host name")
        << "tunnel.vchp.test.:1194" << QByteArray("tunnel.vchp.test.:1194") << QByteArray("tunnel.vchp.test.:1194");
    QTest::addRow("underscore and hyphen")
        << "vpn_gw-2.vchp.test:443" << QByteArray("vpn_gw-2.vchp.test:443") << QByteArray("vpn_gw-2.vchp.test:443");
}

// The proxy is ours on loopback; the target address only travels inside the
// request text and is never connected to.
void TestHttpCliScripted::tunnelRequestBytes()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, authority);
    QFETCH(QByteArray, host);

    // Gives the same 200 to whatever arrives and leaves the connection open, so the close that is
    // awaited below can only come from the client.
    VcHttpScriptedProxy proxy([](int, int, const QByteArray &) { return answer(k200); });
    QVERIFY(proxy.listening());
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    prepare(cli, proxy, target);
    cli.ProxyUsername = "user"; // credentials are not offered unasked
    cli.ProxyPassword = "secret";

    QVERIFY(cli.Head());
    QCOMPARE(cli.StatusCode(), 200);
    QCOMPARE(cli.ReasonPhrase(), QStringLiteral("Connection established"));
    QVERIFY(cli.LastEnding() != THttpCli::Ending::None);
    QCOMPARE(proxy.connectionCount(), 1);
    // Exactly the request, nothing through the tunnel, and the client closes.
    QTRY_VERIFY_WITH_TIMEOUT(proxy.connection(0).closedByPeer, 2000);
    // Compared after the close, when no further byte can arrive. Checked earlier, the test could
    // miss something the client sends through the tunnel after the 200.
    QCOMPARE(proxy.connection(0).received, tunnelRequest(authority, host));
}

// The status can be the client's own. It is 0 where the status line is missing, cut off or
// invalid, and 404 where the answer breaks a limit, is malformed or ends inside the header. The
// phrase is what tells such a 404 from one sent by a proxy.
void TestHttpCliScripted::outcomes_data()
{
    // A tunnel request without credentials and one answer to it, written in
    // tests/data/proxy/<transcript>.txt.
    QTest::addColumn<QString>("transcript");
    // What Head() returns, which is not the same as an open tunnel: the rows expect true for 302,
    // 401 and 407 as well as for 200, and false for 403 and 503. A caller has to look at the
    // status too.
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("phrase"); // prefix

    QTest::addRow("200 then silence") << "status-200-silence" << true << 200 << "Connection established";
    QTest::addRow("200 then close") << "status-200-close" << true << 200 << "Connection established";
    QTest::addRow("one byte per segment") << "status-200-bytewise" << true << 200 << "Connection established";
    QTest::addRow("LF-only line ends") << "status-200-lf" << true << 200 << "OK";
    QTest::addRow("no reason phrase") << "status-200-no-phrase" << true << 200 << "";
    QTest::addRow("100 Continue first") << "status-100-then-200" << true << 200 << "Connection established";
    // This row and the next fix the limit on both sides: eight interim answers are still skipped
    // and the final 200 counts, while the ninth ends the request with 404 even though a 200 would
    // follow.
    QTest::addRow("eight interim answers first")
        << "status-8-interim-then-200" << true << 200 << "Connection established";
    QTest::addRow("nine interim answers first") << "status-9-interim-then-200" << false << 404
                                                << "Answer from proxy refused: more than 8 interim (1xx) answers";
    QTest::addRow("interim answers without end")
        << "status-interim-flood" << false << 404 << "Answer from proxy refused: more than 8 interim (1xx) answers";
    QTest::addRow("302 is not followed") << "status-302" << true << 302 << "Found";
    QTest::addRow("401") << "status-401" << true << 401 << "Unauthorized";
    QTest::addRow("403") << "status-403" << false << 403 << "Forbidden";
    QTest::addRow("503") << "status-503-close" << false << 503 << "Service Unavailable";
    // With no user name set the client has nothing to answer the challenge with, so the 407 itself
    // is the result and only one request is sent.
    QTest::addRow("407 without credentials") << "status-407-basic" << true << 407 << "Proxy Authentication Required";
    QTest::addRow("close without an answer")
        << "close-without-answer" << false << 0 << "Connection closed by proxy without an answer";
    QTest::addRow("close inside the status line")
        << "close-in-status-line" << false << 0 << "Connection closed by proxy in the middle of the status line";
    QTest::addRow("close inside the header")
        << "close-in-header" << false << 404 << "Connection closed by proxy before the end";
    QTest::addRow("four-digit status") << "malformed-four-digit-status" << false << 0
                                       << "Invalid status line from proxy";
    QTest::addRow("NUL in a header") << "malformed-nul" << false << 404 << "Malformed answer from proxy: NUL";
    QTest::addRow("bare CR in a header") << "malformed-bare-cr" << false << 404
                                         << "Malformed answer from proxy: bare CR";
    QTest::addRow("status line 16 KiB") << "too-large-status-line" << false << 404
                                        << "Answer from proxy too large: status line";
    QTest::addRow("headers over 64 KiB") << "too-large-headers" << false << 404
                                         << "Answer from proxy too large: headers";
}

void TestHttpCliScripted::outcomes()
{
    QFETCH(QString, transcript);
    QFETCH(bool, result);
    QFETCH(int, status);
    QFETCH(QString, phrase);

    ProxyTranscript dialogue(transcript, transcriptValues());
    QVERIFY2(dialogue.error().isEmpty(), qPrintable(dialogue.error()));
    // These rows are about one request and one answer. A transcript with a second round would need
    // credentials, which this test does not set.
    QCOMPARE(dialogue.roundCount(), 1);
    VcHttpScriptedProxy proxy(dialogue.script());
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    prepare(cli, proxy);
    // A phrase from an earlier request must never survive a failure.
    cli.Abort();
    // The idle Abort() leaves the known phrase "OK" behind. The row without a reason phrase
    // expects an empty one, so it fails if Head() merely keeps the old text.
    QCOMPARE(cli.ReasonPhrase(), QStringLiteral("OK"));

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(cli.Head(), result);
    QVERIFY2(clock.elapsed() < 3000, "the request must end with the answer, not with a time-out");
    QCOMPARE(cli.StatusCode(), status);
    // Every string starts with the empty string, so the prefix check below would accept anything
    // for the row without a phrase; emptiness has to be tested by itself.
    if (phrase.isEmpty())
        QVERIFY2(cli.ReasonPhrase().isEmpty(), qPrintable(cli.ReasonPhrase()));
    else
        QVERIFY2(cli.ReasonPhrase().startsWith(phrase), qPrintable(cli.ReasonPhrase()));
    // Either side may be the one to close: in some transcripts the proxy hangs up first, and
    // closedByPeer alone might then not become true. Any of the three conditions means that the
    // exchange is over and the received bytes are final.
    QTRY_VERIFY_WITH_TIMEOUT(proxy.connection(0).closedByPeer || !proxy.connection(0).socket
                                 || proxy.connection(0).socket->state() != QAbstractSocket::ConnectedState,
                             2000);
    // The one tunnel request, byte for byte, and nothing else.
    const QString difference = dialogue.verify(proxy);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(proxy.requestCount(), 1);
    // A second check that does not depend on the transcript file: the request is compared with the
    // text built here as well, so a mistake in the file cannot hide a changed request.
    QCOMPARE(proxy.connection(0).received, tunnelRequest("127.0.0.1:443", "127.0.0.1:443"));
}

// Status 0 from the start of a request until a status line is read; the
// phrase of the earlier request is not cleared at the start.
void TestHttpCliScripted::statusDuringRequest()
{
    // The proxy's script needs the client, but the client needs the proxy's port, so the script
    // captures a pointer that is set once the client exists. The script first runs inside Head(),
    // after that assignment.
    THttpCli *client = nullptr;
    // Starts at a value the client does not report here, so that a script which never reached its
    // second part is not mistaken for the expected 0.
    int statusSeen = -1;
    QString phraseSeen;
    bool runningSeen = false;
    VcHttpScriptedProxy proxy([&](int connection, int, const QByteArray &) {
        // The first Head() gets the 302 that leaves "Found" behind. The second comes on a new
        // connection and is answered only after the client's state has been noted, that is, while
        // its request is still running. A reused connection would get the 302 again and leave
        // statusSeen at -1.
        if (connection == 0)
            return answer("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n");
        statusSeen = client->StatusCode();
        phraseSeen = client->ReasonPhrase();
        runningSeen = client->LastEnding() == THttpCli::Ending::None;
        return answer(k200);
    });
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    client = &cli;
    prepare(cli, proxy);
    QVERIFY(cli.Head());
    QCOMPARE(cli.StatusCode(), 302);
    QVERIFY(cli.Head());
    QCOMPARE(statusSeen, 0);
    QCOMPARE(phraseSeen, QStringLiteral("Found"));
    QVERIFY(runningSeen);
    QCOMPARE(cli.StatusCode(), 200);
    QCOMPARE(proxy.connectionCount(), 2); // no reuse between requests
}

// Each row breaks one input, and the client must notice it before it opens a connection. The
// phrase is a prefix, so some rows fix only the kind of refusal and others the full reason.
void TestHttpCliScripted::refusedBeforeSending_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("proxyName");
    QTest::addColumn<QString>("proxyPort"); // "*" for the scripted proxy's
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("phrase");

    // Put into the request unchecked, the CR LF would end the CONNECT line early and turn
    // "X-Injected" into a header line of its own.
    QTest::addRow("CR LF in the target") << "https://127.0.0.1\r\nX-Injected: 1:443"
                                         << "127.0.0.1"
                                         << "*"
                                         << ""
                                         << "Request refused";
    QTest::addRow("blank in the target") << "https://127.0.0.1 HTTP/1.1:443"
                                         << "127.0.0.1"
                                         << "*"
                                         << ""
                                         << "Request refused";
    // DEL is 0x7f, above the printable range, so a check that looks only for characters below the
    // blank would let it pass.
    QTest::addRow("DEL in the target") << "https://127.0.0.1\x7f:443"
                                       << "127.0.0.1"
                                       << "*"
                                       << ""
                                       << "Request refused";
    QTest::addRow("no target address") << "https://:443"
                                       << "127.0.0.1"
                                       << "*"
                                       << ""
                                       << "Request refused";
    QTest::addRow("target port not a number") << "https://127.0.0.1:44x"
                                              << "127.0.0.1"
                                              << "*"
                                              << ""
                                              << "Request refused";
    QTest::addRow("not https") << "http://127.0.0.1:80"
                               << "127.0.0.1"
                               << "*"
                               << ""
                               << "Request refused";
    // The probe builds "https://" + address + ":" + port: a stray character
    // in the address must not turn the port into a path and tunnel to 443.
    QTest::addRow("slash after the address") << "https://192.0.2.10/:1194"
                                             << "127.0.0.1"
                                             << "*"
                                             << ""
                                             << "Request refused: the target address \"192.0.2.10/:1194\" holds \"/\"";
    QTest::addRow("query in the address") << "https://192.0.2.10?x:80"
                                          << "127.0.0.1"
                                          << "*"
                                          << ""
                                          << "Request refused: the target address \"192.0.2.10?x:80\" holds \"?\"";
    QTest::addRow("fragment in the address") << "https://192.0.2.10#:1194"
                                             << "127.0.0.1"
                                             << "*"
                                             << ""
                                             << "Request refused: the target address \"192.0.2.10#:1194\" holds \"#\"";
    QTest::addRow("user part in the address") << "https://user@192.0.2.10:1194"
                                              << "127.0.0.1"
                                              << "*"
                                              << ""
                                              << "Request refused: the target address \"user@192.0.2.10:1194\" holds "
                                                 "\"@\"";
    QTest::addRow("host of other characters") << "https://192.0.2.10!:1194"
                                              << "127.0.0.1"
                                              << "*"
                                              << ""
                                              << "Request refused: the target address or port is invalid";
    // Two dots in a row leave a label of length zero, which no host name may hold. The characters
    // themselves are all allowed, so a check by character does not find it.
    QTest::addRow("empty label in the host") << "https://vpn..example:1194"
                                             << "127.0.0.1"
                                             << "*"
                                             << ""
                                             << "Request refused: the target address or port is invalid";
    // A Digest answer carries the user name as readable text, as digestAnswer() shows, so an LF in
    // it would begin a new header line. The name is refused at once, although the first request
    // would not contain it.
    QTest::addRow("LF in the user name") << "https://127.0.0.1:443"
                                         << "127.0.0.1"
                                         << "*"
                                         << "user\nX-Injected: 1"
                                         << "Request refused: the proxy user name";
    QTest::addRow("empty proxy name") << "https://127.0.0.1:443"
                                      << ""
                                      << "*"
                                      << ""
                                      << "can't connect: no proxy name given (Error #10039)";
    QTest::addRow("empty proxy port") << "https://127.0.0.1:443"
                                      << "127.0.0.1"
                                      << ""
                                      << ""
                                      << "can't connect: the proxy port is not a "
                                         "number from 1 to 65535 (Error #10022)";
    QTest::addRow("proxy port not a number") << "https://127.0.0.1:443"
                                             << "127.0.0.1"
                                             << "8o8o"
                                             << ""
                                             << "can't connect: the proxy port is not a number";
    QTest::addRow("proxy port 0") << "https://127.0.0.1:443"
                                  << "127.0.0.1"
                                  << "0"
                                  << ""
                                  << "can't connect: the proxy port";
    // One above the largest port. Cut down to 16 bits, 65536 would become 0, so the range has to
    // be checked on the full number; the row before covers the lower end.
    QTest::addRow("proxy port 65536") << "https://127.0.0.1:443"
                                      << "127.0.0.1"
                                      << "65536"
                                      << ""
                                      << "can't connect: the proxy port";
}

// Runs a client with one bad input against a proxy that would accept anything, so a failure can
// only come from the client's own checks. That nothing reached the proxy is shown at the end by
// counting connections.
void TestHttpCliScripted::refusedBeforeSending()
{
    QFETCH(QString, url);
    QFETCH(QString, proxyName);
    QFETCH(QString, proxyPort);
    QFETCH(QString, user);
    QFETCH(QString, phrase);

    VcHttpScriptedProxy proxy([](int, int, const QByteArray &) { return answer(k200); });
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    prepare(cli, proxy);
    cli.URL = url;
    cli.Proxy = proxyName;
    // The star keeps the port that prepare() took from the proxy. An empty string cannot serve as
    // that mark, because an empty port is itself one of the cases.
    if (proxyPort != QLatin1String("*"))
        cli.ProxyPort = proxyPort;
    cli.ProxyUsername = user;
    cli.ProxyPassword = "pw";
    QVERIFY(!cli.Head());
    // Nothing was sent, so this 404 is the client's own status for a request it could not carry
    // out.
    QCOMPARE(cli.StatusCode(), 404);
    QVERIFY2(cli.ReasonPhrase().startsWith(phrase), qPrintable(cli.ReasonPhrase()));
    QVERIFY(cli.LastEnding() != THttpCli::Ending::None);
    // A connection of our own, accepted after any the client had made: once
    // the proxy has it, an earlier attempt would have shown too.
    QTcpSocket sentinel;
    sentinel.connectToHost(QHostAddress::LocalHost, proxy.port().toUShort());
    QTRY_VERIFY_WITH_TIMEOUT(proxy.connectionCount() > 0, 5000);
    // The one connection is the sentinel. A count of two would mean that the client had connected
    // before it refused, even if it sent no byte.
    QCOMPARE(proxy.connectionCount(), 1);
}

// Finds a port nobody listens on: the system picks a free one for a listening socket, the number
// is noted, and the socket is closed before the client tries it. The client is set up by hand,
// since prepare() takes a running proxy.
void TestHttpCliScripted::connectionRefused()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(closed.serverPort());
    closed.close();

    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    cli.URL = "https://127.0.0.1:443";
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = port;
    cli.OnlyProxyConnect = true;
    QVERIFY(!cli.Head());
    QCOMPARE(cli.StatusCode(), 404);
    // The number is Winsock's code for a refused connection. The check stands outside any platform
    // condition, so the same text is expected on Linux, where the system's own error number is a
    // different one.
    QCOMPARE(cli.ReasonPhrase(), QStringLiteral("Connection refused (Error #10061)"));
}

void TestHttpCliScripted::unresolvableProxyName()
{
    // An empty label makes the name invalid before any resolver is asked,
    // so the test sends no query off this machine.
    const QString name = QStringLiteral("proxy..vchp.invalid");
    // Guards the premise of the test: should Qt ever accept this name, the test stops here, before
    // the client could hand it to a resolver.
    QVERIFY(QUrl::toAce(name).isEmpty());
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    cli.URL = "https://127.0.0.1:443";
    cli.Proxy = name;
    cli.ProxyPort = "3128";
    cli.OnlyProxyConnect = true;
    QVERIFY(!cli.Head());
    QCOMPARE(cli.StatusCode(), 404);
    QCOMPARE(cli.ReasonPhrase(), QStringLiteral("can't resolve hostname to IP address"));
}

// "localhost" comes from the hosts file; the IPv4 address is the one used.
void TestHttpCliScripted::proxyByName()
{
    VcHttpScriptedProxy proxy([](int, int, const QByteArray &) { return answer(k200); });
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    prepare(cli, proxy);
    cli.Proxy = "localhost";
    QVERIFY(cli.Head());
    QCOMPARE(cli.StatusCode(), 200);
    QCOMPARE(proxy.connectionCount(), 1);
}

void TestHttpCliScripted::abortWhileIdle()
{
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    cli.Abort();
    // An idle Abort() reports 200 and "OK" without any proxy having answered. The status alone is
    // therefore no proof of a tunnel, and LastEnding(), still None below, is what shows that no
    // request ran.
    QCOMPARE(cli.StatusCode(), 200);
    QCOMPARE(cli.ReasonPhrase(), QStringLiteral("OK"));
    // No request, and the abort made none up.
    QCOMPARE(cli.LastEnding(), THttpCli::Ending::None);
}

// The peer column is the source address the proxy should see. Rows without one expect a failure
// before any connection, and their phrase is compared as a prefix.
void TestHttpCliScripted::localAddress_data()
{
    QTest::addColumn<QString>("localAddr");
    QTest::addColumn<QString>("peer"); // empty: the connection cannot even start
    QTest::addColumn<QString>("phrase");

    QTest::addRow("any address") << "0.0.0.0"
                                 << "127.0.0.1"
                                 << "";
    QTest::addRow("empty means any") << ""
                                     << "127.0.0.1"
                                     << "";
    QTest::addRow("another loopback address") << "127.0.0.2"
                                              << "127.0.0.2"
                                              << "";
    QTest::addRow("not an address") << "eth0"
                                    << ""
                                    << "can't connect: invalid local address (Error #10049)";
    // The address is valid by itself and fails only because its family differs from the proxy's.
    // Only the start of the phrase is fixed here; the error number is checked for its presence in
    // localAddress().
    QTest::addRow("IPv6 source for an IPv4 proxy") << "::1"
                                                   << ""
                                                   << "can't connect: ";
}

void TestHttpCliScripted::localAddress()
{
    QFETCH(QString, localAddr);
    QFETCH(QString, peer);
    QFETCH(QString, phrase);

    VcHttpScriptedProxy proxy([](int, int, const QByteArray &) { return answer(k200); });
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    prepare(cli, proxy);
    cli.LocalAddr = localAddr;
    const bool ok = cli.Head();
    if (peer.isEmpty()) {
        qInfo("%s", qPrintable(cli.ReasonPhrase()));
        QVERIFY(!ok);
        QCOMPARE(cli.StatusCode(), 404);
        QVERIFY2(cli.ReasonPhrase().startsWith(phrase), qPrintable(cli.ReasonPhrase()));
        QVERIFY2(cli.ReasonPhrase().contains(" (Error #"), qPrintable(cli.ReasonPhrase()));
        QCOMPARE(proxy.connectionCount(), 0);
        return;
    }
    QVERIFY(ok);
    QCOMPARE(proxy.connectionCount(), 1);
    // The address comes from the proxy's end of the connection, so it shows what was used on the
    // wire and not just what the client was told to use.
    QCOMPARE(proxy.connection(0).peer, QHostAddress(peer));
}

void TestHttpCliScripted::authentication_data()
{
    // Each transcript writes every round: the request with the
    // Proxy-Authorization line it must carry (Basic exactly, NTLM NEGOTIATE
    // exactly, Digest and AUTHENTICATE by scheme), the connection it comes
    // on, and the proxy's fixed challenge.
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("phrase");

    QTest::addRow("basic, kept connection") << "auth-basic-kept-connection"
                                            << "user" << 200 << "Connection established";
    // The first 407 comes to the bare request and the second to the one with credentials. The
    // client then has to stop: sending the same password again cannot succeed and may lock an
    // account.
    QTest::addRow("basic refused twice") << "auth-basic-refused-twice"
                                         << "user" << 407 << "Proxy Authentication Required";
    QTest::addRow("empty user name: one request") << "auth-basic-empty-user"
                                                  << "" << 407 << "Proxy Authentication Required";
    // The answer is sent on a fresh connection. Basic and Digest allow this, since each request
    // carries its full proof.
    QTest::addRow("Connection: close means a new connection") << "auth-basic-connection-close"
                                                              << "user" << 200 << "Connection established";
    // With neither a length nor chunks, the body ends only when the connection does, so the client
    // cannot send its second request there and has to connect again.
    QTest::addRow("HTTP/1.0 body to close") << "auth-basic-http10-body-to-close"
                                            << "user" << 200 << "Connection established";
    QTest::addRow("HTTP/1.0 keep-alive with length") << "auth-basic-http10-keep-alive"
                                                     << "user" << 200 << "Connection established";
    // Whatever is left of the body would be read as the start of the next status line, so all
    // chunks up to the closing empty one must be consumed before the connection is used again.
    QTest::addRow("chunked body drained") << "auth-basic-chunked-body"
                                          << "user" << 200 << "Connection established";
    QTest::addRow("no scheme this client speaks") << "auth-no-known-scheme"
                                                  << "user" << 407 << "Auth";
    QTest::addRow("no Proxy-Authenticate at all") << "auth-no-challenge"
                                                  << "user" << 407 << "Auth";
    QTest::addRow("Digest preferred over Basic, several fields") << "auth-digest-over-basic"
                                                                 << "user" << 200 << "Connection established";
    // Together with the row before, this fixes the order of choice: NTLM, then Digest, then Basic.
    // The next row adds that a Digest challenge the client cannot use does not end the attempt
    // while Basic is on offer.
    QTest::addRow("NTLM preferred over all") << "auth-ntlm-over-all"
                                             << "user" << 200 << "Connection established";
    QTest::addRow("unusable Digest falls to Basic") << "auth-digest-unusable-to-basic"
                                                    << "user" << 200 << "Connection established";
    // stale=true says that only the nonce was too old and the password was not at fault, so one
    // more try with the new nonce makes sense. Without it, as in the next row, the 407 is final.
    QTest::addRow("Digest stale nonce: one retry") << "auth-digest-stale-retry"
                                                   << "user" << 200 << "Connection established";
    QTest::addRow("Digest refused without stale") << "auth-digest-refused"
                                                  << "user" << 407 << "Wrong";
    // The limit on retries: a proxy that calls every nonce stale would otherwise keep the client
    // in an endless loop.
    QTest::addRow("Digest stale twice stops") << "auth-digest-stale-twice"
                                              << "user" << 407 << "Stale";
    QTest::addRow("NTLM refused after authenticate") << "auth-ntlm-refused"
                                                     << "user" << 407 << "Denied";
    // NTLM authenticates a connection and not a single request, so a challenge is worthless once
    // its connection closes. The status stays 407, but the phrase is the client's own and gives
    // the cause.
    QTest::addRow("NTLM challenge on a closing connection")
        << "auth-ntlm-challenge-closing"
        << "user" << 407 << "Proxy authentication failed: the proxy closed the connection";
    QTest::addRow("NTLM challenge not Base64") << "auth-ntlm-challenge-not-base64"
                                               << "user" << 407 << "Proxy authentication failed: NTLM challenge";
    QTest::addRow("NTLM challenge truncated") << "auth-ntlm-challenge-truncated"
                                              << "user" << 407 << "Proxy authentication failed: NTLM challenge shorter";
    QTest::addRow("NTLM without a challenge token")
        << "auth-ntlm-challenge-missing"
        << "user" << 407 << "Proxy authentication failed: NTLM challenge missing";
    QTest::addRow("403 after authenticating") << "auth-basic-then-403"
                                              << "user" << 403 << "Forbidden";
}

void TestHttpCliScripted::authentication()
{
    QFETCH(QString, transcript);
    QFETCH(QString, user);
    QFETCH(int, status);
    QFETCH(QString, phrase);

    ProxyTranscript dialogue(transcript, transcriptValues());
    QVERIFY2(dialogue.error().isEmpty(), qPrintable(dialogue.error()));
    VcHttpScriptedProxy proxy(dialogue.script());
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    prepare(cli, proxy);
    cli.ProxyUsername = user;
    cli.ProxyPassword = "secret";

    const bool result = cli.Head();
    // This formula covers the statuses of this table only. It would say false for a 401, for which
    // outcomes_data() expects true.
    QCOMPARE(result, status < 400 || status == 407);
    QCOMPARE(cli.StatusCode(), status);
    QVERIFY2(cli.ReasonPhrase().startsWith(phrase), qPrintable(cli.ReasonPhrase()));
    QVERIFY(!cli.ReasonPhrase().contains("secret"));

    // Every round as written, on the connection written, and no other.
    const QString difference = dialogue.verify(proxy);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // A request too many is as wrong as one too few: it could mean that the password was sent
    // again after a refusal.
    QCOMPARE(proxy.requestCount(), dialogue.roundCount());
    // Every round is the same tunnel request, plus at most the line.
    for (const QByteArray &r : proxy.allRequests())
        QCOMPARE(r, tunnelRequest("127.0.0.1:443", "127.0.0.1:443", authorizationOf(r)));
}

void TestHttpCliScripted::transcriptDifferencesReported_data()
{
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("report"); // what the harness says, from the file name on

    QTest::addRow("a request line differs") << "faulty/request-differs"
                                            << ""
                                            << "faulty/request-differs.txt:7: request 1 differs in its line 4\n"
                                               "   expected: \"Proxy-Connection: close\"\n"
                                               "   received: \"Proxy-Connection: Keep-Alive\"";
    QTest::addRow("a request on another connection")
        << "faulty/wrong-connection"
        << "user"
        << "faulty/wrong-connection.txt:17: request 2 came on connection 1, written for connection 2";
    // The transcript has two rounds, the second with credentials. Run without a user name, the
    // client stops after the first 407, so the second request is the one reported missing.
    QTest::addRow("a round that never came") << "auth-basic-refused-twice"
                                             << ""
                                             << "auth-basic-refused-twice.txt:16: this request never came "
                                                "(the client sent 1 of 2)";
    // The opposite case: the transcript was written for a client without a user name, and the one
    // given here makes the client answer the challenge, which is a request the file does not have.
    QTest::addRow("a request more than written") << "auth-basic-empty-user"
                                                 << "user"
                                                 << "auth-basic-empty-user.txt: request 2 is one more than the 1 "
                                                    "written: \"CONNECT 127.0.0.1:443 HTTP/1.0\\r\\n";
    QTest::addRow("no @end") << "faulty/no-end"
                             << ""
                             << "faulty/no-end.txt:12: the file does not close with @end";
    QTest::addRow("an answer before its request") << "faulty/answer-first"
                                                  << ""
                                                  << "faulty/answer-first.txt:3: @answer without a @request before it";
    // The expected text ends after the file name because the rest is the reason for the failed
    // opening, whose wording this test leaves free.
    QTest::addRow("no such file") << "faulty/absent"
                                  << ""
                                  << "faulty/absent.txt: ";
}

// The harness itself: a client that leaves the transcript, or a transcript
// that cannot be read, is reported with the file, the line and the bytes.
void TestHttpCliScripted::transcriptDifferencesReported()
{
    QFETCH(QString, transcript);
    QFETCH(QString, user);
    QFETCH(QString, report);

    ProxyTranscript dialogue(transcript, transcriptValues());
    // An error in reading the transcript takes precedence: there is then no usable script, so no
    // proxy is started and the error itself is the report.
    QString said = dialogue.error();
    if (said.isEmpty()) {
        VcHttpScriptedProxy proxy(dialogue.script());
        THttpCli cli(ProbeWaits::kHttpIdleSeconds);
        prepare(cli, proxy);
        cli.ProxyUsername = user;
        cli.ProxyPassword = "secret";
        // The result is ignored on purpose. In these rows the client may succeed or fail; only
        // what verify() says about the requests matters.
        cli.Head();
        said = dialogue.verify(proxy);
    }
    const QString prefix = QStringLiteral(VC_PROXY_TRANSCRIPTS "/") + report;
    QVERIFY2(said.startsWith(prefix), qPrintable(said));
}

// The Digest line carries the proxy's parameters and the CONNECT authority
// as its uri; stale=true brings the new nonce.
void TestHttpCliScripted::digestAnswer()
{
    ProxyTranscript dialogue(QStringLiteral("digest-stale-1194"), transcriptValues());
    QVERIFY2(dialogue.error().isEmpty(), qPrintable(dialogue.error()));
    VcHttpScriptedProxy proxy(dialogue.script());
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    prepare(cli, proxy, "127.0.0.1:1194");
    cli.ProxyUsername = "Mufasa";
    cli.ProxyPassword = "Circle of Life";
    QVERIFY(cli.Head());
    QCOMPARE(cli.StatusCode(), 200);
    const QString difference = dialogue.verify(proxy);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    const QList<QByteArray> requests = proxy.allRequests();
    // The bare request, the answer to nonce n1, and the answer to nonce n2 after the stale=true.
    // The loop below looks at the last two by index, so this check must come first.
    QCOMPARE(requests.size(), 3);

    // The 16 bytes of 0xaa that prepare() makes the client draw, written in hex: 32 times the
    // letter a.
    const QByteArray cnonce = QByteArray(16, char(0xaa)).toHex();
    for (int i = 1; i <= 2; ++i) {
        proxyhttp::DigestChallenge c;
        c.realm = "vchp proxy";
        c.nonce = i == 1 ? "n1" : "n2";
        c.opaque = "op";
        c.hasOpaque = true;
        c.algorithm = "MD5";
        c.qopAuth = true;
        proxyhttp::DigestCredentials cred{"Mufasa", "Circle of Life", "CONNECT", "127.0.0.1:1194", cnonce, 1};
        // The hash comes from the same digestResponse() the client can use, so this test proves
        // the parameters and the layout of the line and not the hash. The count is 00000001 both
        // times, because it belongs to a nonce and the second answer uses a new one.
        const QByteArray expected = "Digest username=\"Mufasa\", realm=\"vchp proxy\", nonce=\"" + c.nonce
                                    + "\", uri=\"127.0.0.1:1194\", algorithm=MD5, response=\""
                                    + proxyhttp::digestResponse(c, cred)
                                    + "\", opaque=\"op\", qop=auth, nc=00000001, cnonce=\"" + cnonce + "\"";
        QCOMPARE(authorizationOf(requests.at(i)), expected);
    }
}

// NEGOTIATE, then AUTHENTICATE built from the proxy's CHALLENGE, on one
// connection; the domain comes from "DOMAIN\user".
void TestHttpCliScripted::ntlmExchange()
{
    ProxyTranscript dialogue(QStringLiteral("ntlm-exchange"), transcriptValues());
    QVERIFY2(dialogue.error().isEmpty(), qPrintable(dialogue.error()));
    VcHttpScriptedProxy proxy(dialogue.script());
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    prepare(cli, proxy);
    cli.ProxyUsername = "Domain\\User";
    cli.ProxyPassword = "Password";
    QVERIFY(cli.Head());
    QCOMPARE(cli.StatusCode(), 200);
    const QString difference = dialogue.verify(proxy);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // All three requests must share one connection, since the proxy ties its challenge and the
    // later success to it.
    QCOMPARE(proxy.connectionCount(), 1);
    const QList<QByteArray> requests = proxy.allRequests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(authorizationOf(requests.at(1)), "NTLM " + proxyhttp::ntlmNegotiateMessage().toBase64());

    proxyhttp::NtlmCredentials cred;
    cred.user = "Domain\\User";
    cred.password = "Password";
    // These two values must equal what prepare() gives the client, 8 bytes of 0xaa and time 0.
    // They go into the response hash, so any difference would change the expected message.
    cred.clientChallenge = QByteArray(8, char(0xaa));
    cred.timestamp = 0;
    const QByteArray type3 = proxyhttp::ntlmAuthenticateMessage(
        proxyhttp::parseNtlmChallenge(NlmpExample::challengeMessage()).challenge, cred);
    // This shows that the client sends what the message builder makes from the same input. The
    // check after it compares with a published value, which also catches an error inside the
    // builder.
    QCOMPARE(authorizationOf(requests.at(2)), "NTLM " + type3.toBase64());
    // [MS-NLMP] 4.2.4.2.2 NTProofStr inside the message on the wire.
    QVERIFY(QByteArray::fromBase64(authorizationOf(requests.at(2)).mid(5))
                .contains(QByteArray::fromHex("68cd0ab851e51c96aabc927bebef6a1c")));
}

void TestHttpCliScripted::reflectedCredentialsRedacted_data()
{
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<int>("reflectedRequest"); // the request whose credentials come back
    QTest::addColumn<int>("cutAt");            // the quote is cut after this many bytes; -1 whole
    const QByteArray digest = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Digest realm=\"vchp\", "
                              "nonce=\"abc\", qop=\"auth\"\r\n"
                              "Content-Length: 0\r\n\r\n";
    const QByteArray ntlm = "HTTP/1.1 407 Auth\r\nProxy-Authenticate: "
                            "NTLM\r\nContent-Length: 0\r\n\r\n";
    QTest::addRow("basic, the whole value") << k407Basic << 1 << -1;
    // 18 bytes leave "Basic " and the first 12 characters of the token. A search for the complete
    // token would miss such a piece, yet it can still be decoded.
    QTest::addRow("basic, cut short") << k407Basic << 1 << 18;
    QTest::addRow("digest, the whole value") << digest << 1 << -1;
    QTest::addRow("ntlm authenticate message") << ntlm << 2 << -1;
    // 40 bytes leave "NTLM " and 35 characters. As 35 is no multiple of four, the piece is not
    // complete Base64, and it must be redacted all the same.
    QTest::addRow("ntlm authenticate message, cut short") << ntlm << 2 << 40;
}

// A proxy that copies our Proxy-Authorization into its reason phrase: the
// phrase the client keeps names no credential (no Basic token, no password,
// no Digest response, no NTLM message), so no line, JSON or report can.
void TestHttpCliScripted::reflectedCredentialsRedacted()
{
    QFETCH(QByteArray, challenge);
    QFETCH(int, reflectedRequest);
    QFETCH(int, cutAt);
    QByteArray reflected;
    VcHttpScriptedProxy proxy([&](int, int request, const QByteArray &bytes) {
        if (request == 0)
            return answer(challenge);
        // Only the NTLM rows take this step: their second request is the NEGOTIATE message, which
        // holds no secret, and the challenge sent here draws out the AUTHENTICATE message that is
        // then reflected. The other rows go straight on to the quoting below.
        if (request == 1 && reflectedRequest == 2)
            return answer("HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM " + NlmpExample::challengeMessage().toBase64()
                          + "\r\nContent-Length: 0\r\n\r\n");
        reflected = authorizationOf(bytes);
        // Only the quote is cut. The full value stays in reflected, so that the search at the end
        // knows the whole token.
        const QByteArray quoted = cutAt < 0 ? reflected : reflected.left(cutAt);
        return answer("HTTP/1.1 403 Forbidden for Proxy-Authorization: " + quoted + "\r\nContent-Length: 0\r\n\r\n",
                      true);
    });
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    prepare(cli, proxy);
    cli.ProxyUsername = "Domain\\alice";
    cli.ProxyPassword = "Op3n-Sesame-4711";
    QVERIFY(!cli.Head()); // a 403 fails the request
    QCOMPARE(cli.StatusCode(), 403);
    // Without this check the test could pass for nothing: if no credentials had come, the token
    // would be empty and the loop below would not run once.
    QVERIFY(!reflected.isEmpty());
    const QString phrase = cli.ReasonPhrase();
    QVERIFY2(phrase.startsWith(QStringLiteral("Forbidden for Proxy-Authorization: ")), qPrintable(phrase));
    QVERIFY2(phrase.contains(QStringLiteral("[redacted]")), qPrintable(phrase));
    const QByteArray token = reflected.mid(reflected.indexOf(' ') + 1);
    // Looks for pieces of 8 characters, starting at every fourth one as Base64 groups do. Any run
    // of 11 or more token characters left in the phrase contains such a piece, because a group
    // starts within its first four characters. For Digest the token is the whole parameter list
    // after the scheme name.
    for (qsizetype at = 0; at + 8 <= token.size(); at += 4)
        QVERIFY2(!phrase.contains(QString::fromLatin1(token.mid(at, 8))), qPrintable(phrase));
    // The password in clear, as opposed to its encoded form above. The search leaves off the end
    // of the password, so a phrase that was cut short is caught too.
    QVERIFY2(!phrase.contains(QStringLiteral("Op3n-Sesame")), qPrintable(phrase));
}

void TestHttpCliScripted::secretsOverwrittenAfterRequest_data()
{
    QTest::addColumn<QString>("transcript");
    QTest::addRow("basic") << "wipe-basic";
    QTest::addRow("digest") << "wipe-digest";
}

// Once Head() has returned, the password the client copied is gone from the
// heap, not merely released: the caller's own ProxyPassword, overwritten by
// the caller, was the last one.
void TestHttpCliScripted::secretsOverwrittenAfterRequest()
{
    QFETCH(QString, transcript);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer allocates outside [heap] and poisons freed chunks, so
    // the scan can neither see the copies nor read them; the normal build
    // runs this case.
    QSKIP("the heap scan needs the system allocator");
#endif
#ifdef Q_OS_WIN
    QSKIP("the heap scan reads Linux's /proc/self/maps");
#endif

    // UTF-16 as QString holds it, built on the stack.
    char16_t secret[] = u"Zq8-wipe-me-7Hd3xK";
    // Leaves out the closing zero: 19 units of two bytes less one make 36 bytes. With the zero
    // included, a copy of the password followed by other data would go unnoticed.
    const size_t secretBytes = sizeof secret - sizeof(char16_t);

    ProxyTranscript dialogue(transcript, transcriptValues());
    QVERIFY2(dialogue.error().isEmpty(), qPrintable(dialogue.error()));
    VcHttpScriptedProxy proxy(dialogue.script());
    THttpCli cli(ProbeWaits::kHttpIdleSeconds);
    prepare(cli, proxy);
    cli.ProxyUsername = "user";
    // Makes a copy on the heap from the array. A QStringLiteral would keep its text in the
    // program's constant data, where the heap scan does not look and where it must not be
    // overwritten.
    cli.ProxyPassword = QString::fromUtf16(secret, qsizetype(secretBytes / sizeof(char16_t)));
    // Shows that the scan works: it has to find the password while ProxyPassword still holds it.
    // If it could not, the final check would pass without meaning anything.
    QVERIFY(heapHolds(reinterpret_cast<const char *>(secret), secretBytes));
    QVERIFY(cli.Head());
    QCOMPARE(cli.StatusCode(), 200);
    // The second request is the one with credentials, so the client has really worked with the
    // password before the heap is searched for leftovers.
    QCOMPARE(proxy.requestCount(), 2);
    const QString difference = dialogue.verify(proxy);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // If another QString still shared this buffer, data() would first make a private copy, and the
    // overwriting would hit the copy while the original stayed in the heap.
    QVERIFY(cli.ProxyPassword.isDetached());
    // The order matters: clear() lets the buffer go without overwriting it and sets the size to 0,
    // after which nothing would be left to wipe. The size counts characters, hence the factor: 18
    // of them make 36 bytes.
    std::memset(static_cast<void *>(cli.ProxyPassword.data()), 0, size_t(cli.ProxyPassword.size()) * sizeof(QChar));
    cli.ProxyPassword.clear();
    // The search is for the UTF-16 form only. The request kept by the proxy holds the password as
    // Base64 or as part of a hash, neither of which matches.
    QVERIFY2(!heapHolds(reinterpret_cast<const char *>(secret), secretBytes),
             "a copy of the password is left in the heap");
}

// Sets up a QCoreApplication, whose event loop the sockets need, without asking for a display.
QTEST_GUILESS_MAIN(TestHttpCliScripted)
#include "tst_httpcli_scripted.moc"
