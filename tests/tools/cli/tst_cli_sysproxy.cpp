// vpncheckup-cli --pac: the proxy a PAC names is the one the run asks for
// tunnels, and what that proxy demands reaches the lines. The proxy is a
// scripted one of this test on loopback (its own thread, as the program
// under test runs while this one waits) that offers Negotiate only.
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

using namespace vccl_test;

namespace {

// Answers every request with a 407 that offers Negotiate only, then closes.
class NegotiateOnlyProxy
{
public:
    ~NegotiateOnlyProxy()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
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
    int requests() const { return m_requests; }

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
            // The look-up's own check that the proxy accepts sends nothing.
            if (request.startsWith("CONNECT "))
                ++m_requests;
            const QByteArray answer = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                      "Proxy-Authenticate: Negotiate\r\n"
                                      "Content-Length: 0\r\nConnection: close\r\n\r\n";
            (void)::send(c, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

} // namespace

class TestCliSysproxy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pacNamesANegotiateOnlyProxy();
    void pacThatCannotBeRead();

private:
    QStringList args(const QString &pac) const
    {
        return {"--ini", m_dir.filePath("vccl.INI"), "--ntp-host", "127.0.0.1", "--pac", pac};
    }
    QTemporaryDir m_dir;
    NegotiateOnlyProxy m_proxy;
};

void TestCliSysproxy::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_proxy.start());
    QVERIFY(writeIni(m_dir.filePath("vccl.INI"), {{"vovpnserverip", "127.0.0.1"},
                                                  {"vovpnservername", "localhost"},
                                                  {"vservername_ip", "127.0.0.1"},
                                                  {"vservername", "localhost"}}));
    QFile pac(m_dir.filePath("proxy.pac"));
    QVERIFY(pac.open(QIODevice::WriteOnly));
    pac.write("function FindProxyForURL(url, host) {\n"
              "  return dnsDomainIs(host, 'localhost') ? 'PROXY 127.0.0.1:"
              + QByteArray::number(m_proxy.port()) + "' : 'DIRECT';\n}\n");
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

QTEST_GUILESS_MAIN(TestCliSysproxy)
#include "tst_cli_sysproxy.moc"
