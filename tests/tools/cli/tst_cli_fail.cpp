// Checkups that fail: the check server on 127.0.78.1 without UDP 4500 (one
// 4 s wait, IPSec fails), and a proxy that refuses the connection, with the
// proxy password given the only way there is, the environment.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "CliProcess.h"
#include "TestRequirements.h"
#include "VccsServer.h"

using namespace vccl_test;

namespace {
const QString kServer = QStringLiteral("127.0.78.1");
const QByteArray kSecret = "vccl-S3cret-Pa55";
} // namespace

class TestCliFail : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void oneUdpPortSilent_data();
    void oneUdpPortSilent();
    void proxyPasswordNeverShows();

private:
    QStringList baseArgs() const { return {"--all-ports", "--ntp-host", kServer, "--ini", m_dir.filePath("vccl.INI")}; }
    QTemporaryDir m_dir;
    VccsServer m_server;
};

void TestCliFail::initTestCase()
{
    if (!isRoot())
        VC_REQUIRE_SKIP("binds the check server to ports below 1024: needs root");
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_server.start({"--bind", kServer, "--udp-ports", "80,1194,500"}), m_server.log().constData());
    QVERIFY(writeIni(m_dir.filePath("vccl.INI"),
                     {{"vservername_ip", kServer}, {"vservername", kServer}, {"ApplicationName", "Velorna"}}));
}

void TestCliFail::cleanupTestCase()
{
    QVERIFY(m_server.stop());
}

void TestCliFail::oneUdpPortSilent_data()
{
    QTest::addColumn<bool>("json");
    QTest::addRow("plain") << false;
    QTest::addRow("json") << true;
}

void TestCliFail::oneUdpPortSilent()
{
    QFETCH(bool, json);
    const CliRun run = runCli(baseArgs() + (json ? QStringList{"--json"} : QStringList{}));
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 1);
    if (!json) {
        QVERIFY2(run.out.contains("\n[FAIL] UDP Connection to 127.0.78.1 Port 4500\n"), run.out.constData());
        QVERIFY(run.out.contains("\n[PASS] UDP Connection to 127.0.78.1 Port 500 (IPSec). Pakettime = "));
        QVERIFY(run.out.contains("\n[FAIL] You are NOT able to establish a IPSec connection."));
        QVERIFY(run.out.endsWith("\nResult for VPN functionality:\n"
                                 "  [PASS] OpenVPN\n  [FAIL] IPSec\n  [PASS] Velorna\n"));
        return;
    }
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(run.out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonArray summary = o["summary"].toArray();
    QCOMPARE(summary[0]["status"].toString(), QStringLiteral("passed"));
    QCOMPARE(summary[1]["status"].toString(), QStringLiteral("failed"));
    QCOMPARE(summary[2]["status"].toString(), QStringLiteral("passed"));
    bool found = false;
    for (const QJsonValue &line : o["lines"].toArray()) {
        if (line["text"].toString() == QStringLiteral("UDP Connection to 127.0.78.1 Port 4500")) {
            QCOMPARE(line["status"].toString(), QStringLiteral("failed"));
            QCOMPARE(line["code"].toInt(), 0);
            found = true;
        }
    }
    QVERIFY(found);
}

// Only the proxy probes run; they fail at once (refused). The password goes
// to the window's password field and from there into nothing we can read.
void TestCliFail::proxyPasswordNeverShows()
{
    // A port known to be closed: bound, then released.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(kServer), 0));
        port = probe.serverPort();
    }
    const QString report = m_dir.filePath("proxy.rtf");
    const QStringList args = baseArgs() + QStringList{"--proxy",      QStringLiteral("%1:%2").arg(kServer).arg(port),
                                                      "--proxy-user", "alice",
                                                      "--report",     report};
    const QMap<QString, QString> env{{"VPNCHECKUP_PROXY_PASSWORD", QString::fromLatin1(kSecret)}};

    const CliRun plain = runCli(args, env);
    QVERIFY2(plain.finished, plain.err.constData());
    QCOMPARE(plain.exitCode, 1);
    QVERIFY2(plain.out.contains(" Port 1194 via Proxy. ("), plain.out.constData());
    QVERIFY(!plain.out.contains(" Port 4500"));
    QVERIFY(!plain.out.contains(kSecret) && !plain.err.contains(kSecret));

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray rtf = file.readAll();
    QVERIFY(rtf.contains("Username: alice"));
    QVERIFY(rtf.contains("Password: **********"));
    QVERIFY(!rtf.contains(kSecret));

    const CliRun json = runCli(args + QStringList{"--json"}, env);
    QCOMPARE(json.exitCode, 1);
    QVERIFY(!json.out.contains(kSecret) && !json.err.contains(kSecret));
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(o["settings"]["proxy"]["user"].toString(), QStringLiteral("alice"));
    QCOMPARE(o["summary"][1]["status"].toString(), QStringLiteral("failed"));
}

QTEST_GUILESS_MAIN(TestCliFail)
#include "tst_cli_fail.moc"
