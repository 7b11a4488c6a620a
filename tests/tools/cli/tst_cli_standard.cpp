// The standard checkup passing: Debian's openvpn answers the client's hard
// reset on TCP 80, 443 and 1194 of 127.0.77.2, so the portal row carries the
// only verdict and it passes.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "tests/support/OpenVpnServer.h"
#include "tests/support/TestRequirements.h"
#include "tests/tools/cli/CliProcess.h"

using namespace commandline_test;

namespace {
const QString kServer = QStringLiteral("127.0.77.2");
} // namespace

class TestCliStandard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void portalVerdictPasses_data();
    void portalVerdictPasses();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<OpenVpnServer> m_servers[3];
};

void TestCliStandard::initTestCase()
{
    if (!isRoot())
        VC_REQUIRE_SKIP("openvpn on ports 80 and 443 needs root");
    if (!OpenVpnServer::available())
        VC_REQUIRE_SKIP("openvpn or openssl is not installed");
    QVERIFY(m_dir.isValid());
    const quint16 ports[] = {80, 443, 1194};
    for (int i = 0; i < 3; ++i) {
        m_servers[i] = std::make_unique<OpenVpnServer>();
        QVERIFY2(m_servers[i]->start(kServer, ports[i]), qPrintable(m_servers[i]->lastError()));
    }
    QVERIFY(writeIni(m_dir.filePath("vccl.INI"), {{"vservername_ip", kServer},
                                                  {"vservername", kServer},
                                                  {"vovpnserverip", kServer},
                                                  {"vovpnservername", kServer},
                                                  {"ApplicationName", "Velorna"}}));
}

void TestCliStandard::portalVerdictPasses_data()
{
    QTest::addColumn<bool>("json");
    QTest::addRow("plain") << false;
    QTest::addRow("json") << true;
}

void TestCliStandard::portalVerdictPasses()
{
    QFETCH(bool, json);
    QStringList args{"--ntp-host", kServer, "--ini", m_dir.filePath("vccl.INI")};
    if (json)
        args.append("--json");
    const CliRun run = runCli(args);
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 0);
    const QString verdict = QStringLiteral("You are able to establish a Velorna connection through the checked ports "
                                           "TCP(80), TCP(443), TCP(1194)");
    const QString notice = QStringLiteral("The used server 127.0.77.2 could change in case of redundancy. "
                                          "If you need local firewall settings add the DNS instead of the IP.");
    if (!json) {
        QVERIFY2(run.out.contains("\n[PASS] TCP Connection to 127.0.77.2 Port 443 (Velorna). Pakettime = "),
                 run.out.constData());
        QVERIFY(run.out.contains("\n[PASS] " + verdict.toUtf8() + "\n"));
        QVERIFY(run.out.contains("\n[NOTE] " + notice.toUtf8() + "\n"));
        // The blank OpenVPN and IPSec rows are not printed.
        QVERIFY(run.out.endsWith("\n\nResult for VPN functionality:\n  [PASS] Velorna\n"));
        return;
    }
    const QJsonObject o = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(o["checkup"].toString(), QStringLiteral("standard"));
    const QJsonArray summary = o["summary"].toArray();
    QCOMPARE(summary.size(), 3);
    QCOMPARE(summary[0]["caption"].toString(), QString());
    QVERIFY(summary[0]["status"].isNull());
    QVERIFY(summary[1]["status"].isNull());
    QCOMPARE(summary[2]["caption"].toString(), QStringLiteral("Velorna"));
    QCOMPARE(summary[2]["status"].toString(), QStringLiteral("passed"));
    const QJsonArray lines = o["lines"].toArray();
    QCOMPARE(lines.last()["text"].toString(), notice);
    QCOMPARE(lines.last()["status"].toString(), QStringLiteral("notice"));
}

QTEST_GUILESS_MAIN(TestCliStandard)
#include "tst_cli_standard.moc"
