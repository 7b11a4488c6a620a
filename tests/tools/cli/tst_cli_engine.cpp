// vpncheckup-cli as a service check of a real monitoring engine: Icinga 2
// runs the plugin under its own scheduler with the CheckCommand the package
// ships, in the client namespace of the test network (openvpn, the check
// server and chronyd in the server namespace), and the test reads the
// results Icinga recorded: state, exit status, output and performance data.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "common/ProbeWaits.h"
#include "tests/support/IcingaEngine.h"
#include "tests/support/TestBed.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"
#include "tests/tools/cli/CliProcess.h"

using namespace commandline_test;

namespace {

struct Service
{
    QString name;
    bool allPorts = false;
    int timeoutSeconds = 55;
    QString state;     // what Icinga must record
    QString firstLine; // how the plugin's status line must start
    QStringList perf;  // pieces Icinga's performance data must hold
    QString proxy;     // HOST:PORT for --proxy; empty: direct
    QString require;   // vars.vpncheckup_require; empty: not set
};

QString firstLineOf(const QString &output)
{
    return output.section(u'\n', 0, 0);
}

} // namespace

Q_DECLARE_METATYPE(QList<Service>)

class TestCliEngine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void icingaRecordsTheState_data();
    void icingaRecordsTheState();
    void onePluginRunTimed();
    void timeoutHoldsWhileLookupsHang_data();
    void timeoutHoldsWhileLookupsHang();
    void unresolvableGatewayIsNoPass();
    void cleanup();

private:
    QString objects(const QList<Service> &services) const;

    QTemporaryDir m_dir;
    QString m_ini;
    QString m_checkCommand;
};

void TestCliEngine::initTestCase()
{
    if (!TestNetwork::isRoot())
        VC_REQUIRE_SKIP("the test network needs root");
    if (TestNetwork::insideNamespace().isEmpty())
        VC_REQUIRE_SKIP("the test network could not be built");
    if (!IcingaEngine::available())
        VC_REQUIRE_SKIP("icinga2 is not installed (icinga2-bin)");
    QVERIFY(m_dir.isValid());
    m_ini = m_dir.filePath("vpncheckup-cli.INI");
    QVERIFY(writeIni(m_ini, {{"vservername_ip", vce2::kCheckAddress},
                             {"vservername", vce2::kCheckName},
                             {"vovpnserverip", vce2::kVpnAddress},
                             {"vovpnservername", vce2::kVpnName},
                             {"ApplicationName", "E2E Portal"}}));
    // The CheckCommand exactly as shipped, pointed at this build's program.
    QFile example(QStringLiteral(VPNCHECKUP_SOURCE_DIR "/packaging/icinga2-vpncheckup.conf"));
    QVERIFY(example.open(QIODevice::ReadOnly));
    m_checkCommand = QString::fromUtf8(example.readAll());
    QVERIFY(m_checkCommand.contains(QStringLiteral("\"/usr/bin/vpncheckup-cli\"")));
    m_checkCommand.replace(QStringLiteral("\"/usr/bin/vpncheckup-cli\""), u'"' + cliProgram() + u'"');
}

void TestCliEngine::cleanup()
{
    vce2::Firewalls firewalls;
    QVERIFY2(firewalls.clear(), qPrintable(firewalls.error()));
}

QString TestCliEngine::objects(const QList<Service> &services) const
{
    QString text = m_checkCommand;
    text += QStringLiteral(R"(
object CheckCommand "vc-nothing" { command = [ "/bin/true" ] }
object Host "site" {
  check_command = "vc-nothing"
  enable_active_checks = false
}
)");
    for (const Service &s : services) {
        // A short interval only so that the first check comes within 5 s.
        text += QStringLiteral(R"(object Service "%1" {
  host_name = "site"
  check_command = "vpncheckup"
  vars.vpncheckup_ini = "%2"
  vars.vpncheckup_ntp_host = "%3"
  vars.vpncheckup_all_ports = %4
  vars.vpncheckup_timeout = %5
  %6
  %7
  check_interval = 5s
  retry_interval = 5s
  max_check_attempts = 1
}
)")
                    .arg(s.name, m_ini, vce2::kNtpName, s.allPorts ? QStringLiteral("true") : QStringLiteral("false"))
                    .arg(s.timeoutSeconds)
                    .arg(s.proxy.isEmpty() ? QString() : QStringLiteral("vars.vpncheckup_proxy = \"%1\"").arg(s.proxy),
                         s.require.isEmpty() ? QString()
                                             : QStringLiteral("vars.vpncheckup_require = \"%1\"").arg(s.require));
    }
    return text;
}

void TestCliEngine::icingaRecordsTheState_data()
{
    QTest::addColumn<QString>("firewall"); // the server side's ruleset
    QTest::addColumn<QList<Service>>("services");
    QTest::addColumn<int>("budgetMs");

    QTest::addRow("all open")
        << QString()
        << QList<Service>{{"standard",
                           false,
                           55,
                           "OK",
                           "VPNCHECKUP OK - E2E Portal passed; largest packet time ",
                           {"tcp_443=", QStringLiteral("ms;;;0;%1").arg(ProbeWaits::kOpenVpnLimitMs),
                            "verdict_portal=1;;;0;1"},
                           {},
                           {}},
                          {"full",
                           true,
                           55,
                           "OK",
                           "VPNCHECKUP OK - OpenVPN, IPSec and E2E Portal passed; largest packet time ",
                           {"udp_4500=", QStringLiteral("ms;;;0;%1").arg(ProbeWaits::kUdpEchoLimitMs),
                            "ntp=", "verdict_ipsec=1;;;0;1"},
                           {},
                           {}},
                          // squid opens every tunnel, yet the direct path is unknown.
                          {"proxy",
                           false,
                           55,
                           "WARNING",
                           "VPNCHECKUP WARNING - E2E Portal passed only through the proxy; largest packet time ",
                           {"proxy_1194=", "proxy_80=", "proxy_443=",
                            QStringLiteral("ms;;;0;%1").arg(ProbeWaits::kProxyLimitMs), "verdict_portal=1;;;0;1"},
                           QStringLiteral("%1:%2").arg(vce2::kProxyName).arg(vce2::kOpenProxyPort),
                           {}}}
        << 40000;
    // Silent drops: the standard checkup waits out its longest probe (a
    // plugin runs every probe at once) and fails; the full one's UDP probes
    // wait 4000 ms, and a -t of 3 s ends it first.
    QTest::addRow("network drops all")
        << vce2::networkFirewallDropAll()
        << QList<Service>{{"standard",
                           false,
                           55,
                           "CRITICAL",
                           "VPNCHECKUP CRITICAL - E2E Portal failed: TCP 80 (timeout), TCP 443 (timeout), TCP 1194 "
                           "(timeout); also failed: ping (no-reply), NTP (no-answer) ",
                           {QStringLiteral("tcp_80=U;;;0;%1").arg(ProbeWaits::kOpenVpnLimitMs),
                            QStringLiteral("tcp_1194=U;;;0;%1").arg(ProbeWaits::kOpenVpnLimitMs),
                            "verdict_portal=0;;;0;1"},
                           {},
                           {}},
                          {"full",
                           true,
                           3,
                           "UNKNOWN",
                           "VPNCHECKUP UNKNOWN - the checkup timed out after 3 s",
                           {},
                           {},
                           {}}}
        << 60000;
    // An OpenVPN-only site: the shipped CheckCommand passes --require, so
    // IPSec's silent ports page only the check that asks for IPSec.
    QTest::addRow("network drops IPSec")
        << vce2::networkFirewallDrop(QStringLiteral("udp dport { 500, 4500 }"))
        << QList<Service>{{"full",
                           true,
                           55,
                           "CRITICAL",
                           "VPNCHECKUP CRITICAL - IPSec failed: UDP 500 (no-answer), UDP 4500 (no-answer) ",
                           {QStringLiteral("udp_500=U;;;0;%1").arg(ProbeWaits::kUdpEchoLimitMs),
                            "verdict_ipsec=0;;;0;1"},
                           {},
                           {}},
                          {"openvpn-only",
                           true,
                           55,
                           "OK",
                           "VPNCHECKUP OK - OpenVPN passed; largest packet time ",
                           {QStringLiteral("udp_500=U;;;0;%1").arg(ProbeWaits::kUdpEchoLimitMs),
                            "verdict_ipsec=0;;;0;1", "verdict_openvpn=1;;;0;1"},
                           {},
                           QStringLiteral("openvpn")}}
        << 40000;
}

void TestCliEngine::icingaRecordsTheState()
{
    QFETCH(QString, firewall);
    QFETCH(QList<Service>, services);
    QFETCH(int, budgetMs);

    vce2::Firewalls firewalls;
    QVERIFY2(firewalls.setServer(firewall), qPrintable(firewalls.error()));

    IcingaEngine icinga;
    QVERIFY2(icinga.start(objects(services)), qPrintable(icinga.lastError()));
    QStringList names;
    for (const Service &s : services)
        names << QStringLiteral("site!") + s.name;
    QMap<QString, IcingaEngine::Result> results;
    QVERIFY2(icinga.waitForResults(names, budgetMs, &results), qPrintable(icinga.lastError()));
    icinga.stop();

    for (const Service &s : services) {
        const IcingaEngine::Result r = results.value(QStringLiteral("site!") + s.name);
        qInfo("%s: %s (exit %d) after %.2f s\n  first line: %s\n  perfdata: %s", qPrintable(s.name),
              qPrintable(r.state), r.stateId, r.executionSeconds, qPrintable(firstLineOf(r.output)),
              qPrintable(r.perfdata));
        QCOMPARE(r.state, s.state);
        const int exits[] = {0, 1, 2, 3};
        QCOMPARE(r.stateId, exits[QStringList({"OK", "WARNING", "CRITICAL", "UNKNOWN"}).indexOf(s.state)]);
        QVERIFY2(firstLineOf(r.output).startsWith(s.firstLine), qPrintable(r.output));
        for (const QString &piece : s.perf)
            QVERIFY2(r.perfdata.contains(piece), qPrintable(piece + QStringLiteral(" in ") + r.perfdata));
        // The long output follows the status line: the result lines.
        QVERIFY2(r.output.contains(QStringLiteral("\n[PASS] ")) || r.output.contains(QStringLiteral("\n[FAIL] ")),
                 qPrintable(r.output));
        if (s.state == u"UNKNOWN") {
            // Ended by -t, well before Icinga's own 60 s.
            QVERIFY2(r.executionSeconds > s.timeoutSeconds - 1 && r.executionSeconds < s.timeoutSeconds + 1,
                     qPrintable(QString::number(r.executionSeconds)));
        }
    }
}

// Start to exit of one plugin run in the open test network, for the record.
void TestCliEngine::onePluginRunTimed()
{
    for (const bool allPorts : {false, true}) {
        QStringList args{"--format", "nagios", "--ini", m_ini, "--ntp-host", vce2::kNtpName, "-t", "55"};
        if (allPorts)
            args << "--all-ports";
        QElapsedTimer clock;
        clock.start();
        const CliRun run = runCli(args, {}, 60000);
        const qint64 ms = clock.elapsed();
        QVERIFY2(run.finished, run.err.constData());
        qInfo("%s checkup as a plugin: exit %d after %lld ms\n  %s", allPorts ? "full" : "standard", run.exitCode, ms,
              run.out.left(run.out.indexOf('\n')).constData());
        QCOMPARE(run.exitCode, 0);
        // Nothing here waits for a time-out: every probe is answered.
        QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
    }
}

// A name server that never answers holds a lookup for the resolver's whole
// retry budget (10 s here); -t must still end the plugin at its limit with
// UNKNOWN, in either mode and whichever lookup hangs.
void TestCliEngine::timeoutHoldsWhileLookupsHang_data()
{
    QTest::addColumn<QString>("hanging");
    QTest::addColumn<QString>("mode");
    for (const char *mode : {"--fast", "--sequential"}) {
        QTest::addRow("NTP host %s", mode) << "ntp" << mode;
        QTest::addRow("VPN server %s", mode) << "vpn" << mode;
        QTest::addRow("gateway profile's remote %s", mode) << "gateway" << mode;
    }
}

void TestCliEngine::timeoutHoldsWhileLookupsHang()
{
    QFETCH(QString, hanging);
    QFETCH(QString, mode);
    const QString ini = m_dir.filePath("hang.INI");
    QVERIFY(writeIni(ini, {{"vservername_ip", vce2::kCheckAddress},
                           {"vservername", vce2::kCheckName},
                           {"vovpnserverip", vce2::kVpnAddress},
                           {"vovpnservername", hanging == u"vpn" ? vce2::kSilentName : vce2::kVpnName},
                           {"ApplicationName", "E2E Portal"}}));
    QStringList args{"--format", "nagios",     "-t",
                     "3",        mode,         "--ini",
                     ini,        "--ntp-host", hanging == u"ntp" ? vce2::kSilentName : vce2::kNtpName};
    if (hanging == u"gateway") {
        const QString profile = m_dir.filePath("hang.ovpn");
        QFile file(profile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("client\nremote " + vce2::kSilentName.toUtf8() + " 1194\nproto udp\n");
        file.close();
        args << "--ovpn" << profile;
    }
    QElapsedTimer clock;
    clock.start();
    const CliRun run = runCli(args, {}, 30000);
    const qint64 ms = clock.elapsed();
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.out.startsWith("VPNCHECKUP UNKNOWN - the checkup timed out after 3 s"), run.out.constData());
    QVERIFY2(ms >= 2500 && ms < 4000, qPrintable(QString::number(ms)));
}

// A profile whose remote does not resolve probes nothing of the gateway:
// that is a failed gateway probe in every output, never an OK.
void TestCliEngine::unresolvableGatewayIsNoPass()
{
    const QString profile = m_dir.filePath("nosuch.ovpn");
    QFile file(profile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("client\nremote " + vce2::kMissingName.toUtf8() + " 1194\nproto udp\n");
    file.close();
    const QStringList base{"--ini", m_ini, "--ntp-host", vce2::kNtpName, "--ovpn", profile};

    const CliRun plugin = runCli(QStringList{"--format", "nagios", "-t", "30"} + base, {}, 40000);
    QVERIFY2(plugin.finished, plugin.err.constData());
    QVERIFY2(plugin.exitCode != 0 && !plugin.out.startsWith("VPNCHECKUP OK"), plugin.out.constData());
    QVERIFY2(plugin.out.contains("OpenVPN UDP 1194"), plugin.out.constData());

    const CliRun metrics = runCli(QStringList{"--format", "prometheus"} + base, {}, 40000);
    QVERIFY2(metrics.finished, metrics.err.constData());
    QVERIFY2(metrics.out.contains("vpncheckup_probe_success{kind=\"openvpn\""), metrics.out.constData());
    QVERIFY2(metrics.out.contains("reason=\"lookup-failed\""), metrics.out.constData());
    // Both lookups are samples of their own: the VPN server's and the remote's.
    QVERIFY2(metrics.out.contains("kind=\"dns\",target=\"" + vce2::kMissingName.toUtf8() + "\""),
             metrics.out.constData());
    QVERIFY2(metrics.out.contains("kind=\"dns\",target=\"" + vce2::kVpnName.toUtf8() + "\""), metrics.out.constData());
}

int main(int argc, char **argv)
{
    return vce2::main(argc, argv, [](int argc, char **argv) {
        QCoreApplication app(argc, argv);
        TestCliEngine test;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_cli_engine.moc"
