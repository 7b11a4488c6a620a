// vpncheckup-cli --pac: the proxy a PAC names is the one the run asks for
// tunnels, and what that proxy demands reaches the lines. The proxy is a
// scripted one of this test on loopback (its own thread, as the program
// under test runs while this one waits) that offers Negotiate only.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tests/tools/cli/CliProcess.h"

using namespace commandline_test;

namespace {

// A web server and proxy of this test on loopback, on a thread of its own
// (the program under test runs while this one waits): GET /NAME answers
// with the bytes stored for NAME as they are (a PAC, or a broken answer);
// GET /silent… is held without an answer; a CONNECT gets a 407 that offers
// `scheme`, and whether it carried credentials is counted. Answers, then
// closes.
class LoopbackPeer
{
public:
    explicit LoopbackPeer(QByteArray scheme = "Negotiate") : m_scheme(std::move(scheme)) {}
    ~LoopbackPeer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Set before start().
    QMap<QByteArray, QByteArray> answers;
    bool start()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_fd, 8) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0)
            return false;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
        return true;
    }
    quint16 port() const { return m_port; }
    QString url(const char *name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(QLatin1String(name));
    }
    int requests() const { return m_requests; }
    int withCredentials() const { return m_withCredentials; }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                continue;
            QByteArray request;
            char buffer[1024];
            for (int rounds = 0; rounds < 50 && !request.contains("\r\n\r\n"); ++rounds) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 100) <= 0)
                    continue;
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            QByteArray answer;
            if (request.startsWith("GET /silent")) {
                // Accepted and never answered, for at most 3 s.
                for (int rounds = 0; rounds < 30 && !m_stop; ++rounds) {
                    pollfd q{c, POLLIN, 0};
                    (void)::poll(&q, 1, 100);
                }
            } else if (request.startsWith("GET /")) {
                const QByteArray name = request.mid(5, request.indexOf(' ', 5) - 5);
                answer = answers.value(name, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            } else if (request.startsWith("CONNECT ")) {
                // The look-up's own check that the proxy accepts sends nothing.
                ++m_requests;
                if (request.toLower().contains("\r\nproxy-authorization:"))
                    ++m_withCredentials;
                answer = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                         "Proxy-Authenticate: "
                         + m_scheme
                         + "\r\n"
                           "Content-Length: 0\r\nConnection: close\r\n\r\n";
            }
            (void)::send(c, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    QByteArray m_scheme;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_withCredentials{0};
    std::thread m_thread;
};

QByteArray pacNaming(quint16 proxyPort)
{
    return "function FindProxyForURL(url, host) {\n"
           "  return dnsDomainIs(host, 'localhost') ? 'PROXY 127.0.0.1:"
           + QByteArray::number(proxyPort) + "' : 'DIRECT';\n}\n";
}

QByteArray served(const QByteArray &body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

class TestCliSysproxy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pacNamesANegotiateOnlyProxy();
    void pacThatCannotBeRead();
    void hostileScripts_data();
    void hostileScripts();
    void timeLimitCoversTheLookUp();
    void credentialsInAPacUrlAreNeverPrinted();
    void noCredentialsForAProxyTheNetworkNamed();

private:
    QStringList args(const QString &pac) const
    {
        return {"--ini", m_dir.filePath("vccl.INI"), "--ntp-host", "127.0.0.1", "--pac", pac};
    }
    QTemporaryDir m_dir;
    LoopbackPeer m_proxy;
    LoopbackPeer m_basic{"Basic realm=\"vctest\""};
};

void TestCliSysproxy::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The Basic proxy first: the web side of the other serves a PAC over
    // plain HTTP that names it.
    QVERIFY(m_basic.start());
    m_proxy.answers.insert("basic.pac", served(pacNaming(m_basic.port())));
    // Never answers: the connection stays silent until it is closed.
    QVERIFY(m_proxy.start());
    QVERIFY(writeIni(m_dir.filePath("vccl.INI"), {{"vovpnserverip", "127.0.0.1"},
                                                  {"vovpnservername", "localhost"},
                                                  {"vservername_ip", "127.0.0.1"},
                                                  {"vservername", "localhost"}}));
    QFile pac(m_dir.filePath("proxy.pac"));
    QVERIFY(pac.open(QIODevice::WriteOnly));
    pac.write(pacNaming(m_proxy.port()));
}

void TestCliSysproxy::pacNamesANegotiateOnlyProxy()
{
    const QString pac = m_dir.filePath("proxy.pac");
    const CliRun text = runCli(args(pac) << "--why");
    QVERIFY2(text.finished, text.err.constData());
    const QList<QByteArray> lines = text.out.split('\n');
    QCOMPARE(lines.value(0), "[NOTE] Proxy of this computer for localhost: 127.0.0.1:"
                                 + QByteArray::number(m_proxy.port()) + " (PAC file)");
    QVERIFY2(text.out.contains("why: proxy-auth-unsupported (407, nothing tried; offered Negotiate; OpenVPN speaks "
                               "none of them (it speaks Basic, Digest, NTLM))"),
             text.out.constData());
    QVERIFY2(text.out.contains("Ask for an exception for the VPN server, or a Basic/NTLM account."),
             text.out.constData());
    QCOMPARE(text.out.count("via Proxy"), 3);
    QCOMPARE(m_proxy.requests(), 3);

    const CliRun json = runCli(args(pac) << "--json");
    QVERIFY2(json.finished, json.err.constData());
    const QJsonObject doc = QJsonDocument::fromJson(json.out).object();
    const QJsonObject settings = doc.value("settings").toObject();
    QCOMPARE(settings.value("proxyAuto").toBool(), true);
    QCOMPARE(settings.value("pac").toString(), pac);
    QCOMPARE(settings.value("proxy").toObject().value("port").toInt(), int(m_proxy.port()));
    const QJsonArray rows = doc.value("lines").toArray();
    QCOMPARE(rows.first().toObject().value("reason").toString(), QStringLiteral("notice"));
    int unsupported = 0;
    for (const QJsonValue &row : rows)
        unsupported += row.toObject().value("reason").toString() == QLatin1String("proxy-auth-unsupported");
    QCOMPARE(unsupported, 3);
}

void TestCliSysproxy::pacThatCannotBeRead()
{
    const int before = m_proxy.requests();
    const CliRun run = runCli(args(m_dir.filePath("missing.pac")) << "--why");
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.out.split('\n').value(0),
             QByteArray("[FAIL] Proxy of this computer for localhost not found (PAC file)"));
    QVERIFY2(run.out.contains("why: pac-failed (cannot read "), run.out.constData());
    // The run goes on directly: no tunnel is asked for.
    QVERIFY(!run.out.contains("via Proxy"));
    QCOMPARE(m_proxy.requests(), before);

    // A monitoring engine learns it too, beside the verdicts.
    const CliRun plugin = runCli(args(m_dir.filePath("missing.pac")) << "--format"
                                                                     << "nagios");
    QVERIFY2(plugin.finished, plugin.err.constData());
    const QByteArray status = plugin.out.split('\n').value(0);
    QVERIFY2(status.contains("also failed: ") && status.contains("proxy auto-config (pac-failed)"), status.constData());
}

// Scripts that crash a script engine, loop past every catch or take memory
// inside one built-in call: a failed look-up with its cause, and the run
// goes on, whatever the script did.
void TestCliSysproxy::hostileScripts_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("causes");
    QTest::addRow("arrays nested a million deep")
        << QByteArray("function FindProxyForURL(){var a=[];for(var i=0;i<1e6;i++)a=[a];return ''+String(a);}")
        << QStringList{"crashed", "used more than 256 MiB of memory", "ran past 2000 ms"};
    QTest::addRow("recursion that catches its own overflow")
        << QByteArray("function f(n){try{return f(n+1)+1}catch(e){return f(n+1)}}"
                      "function FindProxyForURL(){return f(0);}")
        << QStringList{"ran past 2000 ms", "crashed"};
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the helper caps no address space, and one
    // allocation of a gigabyte can take longer than the time bound.
    const QStringList bigAllocation{"used more than 256 MiB of memory", "crashed", "raised RangeError",
                                    "ran past 2000 ms"};
#else
    const QStringList bigAllocation{"used more than 256 MiB of memory", "crashed", "raised RangeError"};
#endif
    QTest::addRow("a gigabyte string") << QByteArray(
        "function FindProxyForURL(){return 'x'.repeat(1<<30).length>0?'DIRECT':'';}")
                                       << bigAllocation;
}

void TestCliSysproxy::hostileScripts()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, causes);
    QFile pac(m_dir.filePath(QStringLiteral("hostile-%1.pac").arg(QTest::currentDataTag()).replace(u' ', u'-')));
    QVERIFY(pac.open(QIODevice::WriteOnly));
    pac.write(script);
    pac.close();
    const CliRun run = runCli(args(pac.fileName()) << "--why");
    QVERIFY2(run.finished && !run.signalled, run.err.constData());
    QCOMPARE(run.exitCode, 1); // a verdict failed: not a crash (139) or a kill
    const QList<QByteArray> lines = run.out.split('\n');
    QCOMPARE(lines.value(0), QByteArray("[FAIL] Proxy of this computer for localhost not found (PAC file)"));
    bool known = false;
    for (const QString &cause : std::as_const(causes))
        known = known || lines.value(1).contains("why: pac-failed (the proxy auto-config script " + cause.toUtf8());
    QVERIFY2(known, lines.value(1).constData());
    // The run went on: the verdict came.
    QVERIFY2(run.out.contains("You are NOT able to establish"), run.out.constData());
}

void TestCliSysproxy::timeLimitCoversTheLookUp()
{
    // A PAC server that accepts and never answers, and a script that loops:
    // the plugin answers UNKNOWN at -t either way, never later.
    QFile loop(m_dir.filePath("loop.pac"));
    QVERIFY(loop.open(QIODevice::WriteOnly));
    loop.write("function FindProxyForURL(u, h) { for (;;) {} }");
    loop.close();
    for (const QString &pac : {m_proxy.url("silent.pac"), loop.fileName()}) {
        QElapsedTimer clock;
        clock.start();
        const CliRun run = runCli(args(pac) << "--format"
                                            << "nagios"
                                            << "-t"
                                            << "1");
        QVERIFY2(run.finished, qPrintable(pac));
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.out.startsWith("VPNCHECKUP UNKNOWN - the checkup timed out after 1 s"), run.out.constData());
        // -t itself, plus the slack of a busy machine for starting a process;
        // the look-up alone would take 4000 ms (the silent server) before it.
        QVERIFY2(clock.elapsed() < 1000 + 2000, qPrintable(QString::number(clock.elapsed())));
    }
}

void TestCliSysproxy::credentialsInAPacUrlAreNeverPrinted()
{
    // libproxy's pac+ convention, with a user and password in the URL.
    const QMap<QString, QString> environment{
        {"http_proxy", "pac+http://bob:Pw0rd@127.0.0.1:" + QString::number(m_proxy.port()) + "/missing.pac"}};
    const QString ini = m_dir.filePath("vccl.INI");
    const QStringList base{"--ini", ini, "--ntp-host", "127.0.0.1", "--proxy", "auto"};
    const QString report = m_dir.filePath("secret-report.rtf");
    for (const QStringList &extra : {QStringList{"--why", "--rules", "--report", report}, QStringList{"--json"},
                                     QStringList{"--format", "nagios"}, QStringList{"--format", "prometheus"}}) {
        const CliRun run = runCli(base + extra, environment);
        QVERIFY2(run.finished, run.err.constData());
        // The URL is named where lines carry their reasons, without its user.
        if (extra.contains("--why") || extra.contains("--json"))
            QVERIFY2(run.out.contains("http://127.0.0.1:" + QByteArray::number(m_proxy.port()) + "/missing.pac"),
                     run.out.constData());
        for (const QByteArray &output : {run.out, run.err}) {
            QVERIFY2(!output.contains("Pw0rd") && !output.contains("bob:"), output.constData());
        }
    }
    QFile saved(report);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray rtf = saved.readAll();
    QVERIFY(rtf.contains("missing.pac"));
    QVERIFY(!rtf.contains("Pw0rd") && !rtf.contains("bob:"));
}

void TestCliSysproxy::noCredentialsForAProxyTheNetworkNamed()
{
    // A PAC over plain HTTP names a proxy that asks for Basic: anyone on the
    // way could have written that PAC. The password is never sent unless
    // the user says so.
    const QMap<QString, QString> environment{{"VPNCHECKUP_PROXY_PASSWORD", "s3cret"}};
    const QStringList base = args(m_proxy.url("basic.pac")) << "--proxy-user"
                                                            << "bob";
    const CliRun withheld = runCli(base + QStringList{"--why", "--rules"}, environment);
    QVERIFY2(withheld.finished, withheld.err.constData());
    const QByteArray proxy = "127.0.0.1:" + QByteArray::number(m_basic.port());
    QVERIFY2(withheld.out.startsWith("[NOTE] Proxy of this computer for localhost: " + proxy
                                     + " (automatic configuration URL, named by the network)\n"),
             withheld.out.constData());
    QVERIFY2(withheld.out.contains("[NOTE] Proxy credentials are not sent to " + proxy + ", which the network named"),
             withheld.out.constData());
    QVERIFY2(withheld.out.contains("the HTTP proxy (found by automatic configuration URL, named by the network)"),
             withheld.out.constData());
    QVERIFY(m_basic.requests() > 0);
    QCOMPARE(m_basic.withCredentials(), 0);

    const CliRun json = runCli(base + QStringList{"--json"}, environment);
    const QJsonObject first = QJsonDocument::fromJson(json.out).object().value("lines").toArray().first().toObject();
    QCOMPARE(first.value("source").toString(), QStringLiteral("automatic configuration URL"));
    QCOMPARE(first.value("networkNamed").toBool(), true);

    const CliRun trusted = runCli(base + QStringList{"--trust-network-proxy"}, environment);
    QVERIFY2(trusted.finished, trusted.err.constData());
    QVERIFY(!trusted.out.contains("Proxy credentials are not sent"));
    QVERIFY(m_basic.withCredentials() > 0);
}

QTEST_GUILESS_MAIN(TestCliSysproxy)
#include "tst_cli_sysproxy.moc"
