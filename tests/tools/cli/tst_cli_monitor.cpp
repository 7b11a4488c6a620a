// Output for monitoring engines, from run records made here: the plugin's
// state, status line and performance data for each way a run can end, the
// options that ask for it, the metrics and their escaping, and the atomic
// metrics file.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "common/ProbeWaits.h"
#include "common/ResultStatus.h"
#include "tools/cli/CliOptions.h"
#include "tools/cli/MetricsOutput.h"
#include "tools/cli/PluginOutput.h"
#include "tools/cli/PluginRange.h"
#include "tools/cli/ProbeSamples.h"

using namespace commandline;

// QVariant carries these two types from addColumn and the row data to QFETCH, and it needs them
// declared as metatypes. The macro has to stand outside any namespace and ahead of the first use
// as a column.
Q_DECLARE_METATYPE(commandline::RunRecord)
Q_DECLARE_METATYPE(commandline::PluginState)

namespace {

// probe() puts this address on its lines. The metrics tests spell it out again in their expected
// labels, so a change here has to be made there too.
const QString kTarget = QStringLiteral("198.18.0.20");

// Makes one result line as a run would leave it. The defaults mean no reason and no proxy; an
// empty via comes out as via="direct" in the metrics. A negative ms stands for a time that was not
// measured. The text has a fixed form, "udp line for port 80", which unknownBeforeAndDuringRun()
// compares word for word.
ResultLine probe(const char *kind, int port, bool passed, double ms, const char *reason = "", const char *via = "")
{
    ResultLine line;
    line.status = passed ? ResultStatus::Passed : ResultStatus::Failed;
    line.text = QStringLiteral("%1 line for port %2").arg(QLatin1String(kind)).arg(port);
    line.why.kind = QLatin1String(kind);
    line.why.target = kTarget;
    line.why.port = port;
    // Only the kind "udp" gives the protocol udp; every other kind gets tcp. A gateway probe over
    // UDP ("openvpn", "tls") therefore has its protocol overwritten by the caller, or it would be
    // named as TCP.
    line.why.protocol = QString::fromLatin1(kind) == u"udp" ? QStringLiteral("udp") : QStringLiteral("tcp");
    line.why.via = QLatin1String(via);
    line.why.reason = QLatin1String(reason);
    line.why.elapsedMs = ms;
    return line;
}

// A verdict line carries no port, target or reason, only its kind. bothFamiliesRun() finds it by
// that kind to set the family, and the outputs must not count it as a probe.
ResultLine verdictLine(bool passed, const QString &text)
{
    ResultLine line;
    line.status = passed ? ResultStatus::Passed : ResultStatus::Failed;
    line.text = text;
    line.why.kind = QStringLiteral("verdict");
    return line;
}

// The full checkup with every port answering in a few milliseconds.
RunRecord fullRun()
{
    // The base record that most tests copy and then alter. The largest time in it is the 3.2 ms of
    // TCP 443, which is why "largest packet time 3.2 ms" runs through the expected status lines;
    // raising another port's time above it would break them.
    RunRecord r;
    r.allPorts = true;
    r.durationMs = 1250;
    // The tests replace lines by index, so this order is fixed: 0 to 3 are UDP 80, 1194, 500 and
    // 4500, 4 to 6 are TCP 80, 443 and 1194, 7 is NTP and 8 the verdict line. A new line belongs
    // at the end, or the indexes below must move with it.
    r.lines = {probe("udp", 80, true, 1.5),
               probe("udp", 1194, true, 1.25),
               probe("udp", 500, true, 2),
               probe("udp", 4500, true, 2),
               probe("tcp", 80, true, 0.75),
               probe("tcp", 443, true, 3.2),
               probe("tcp", 1194, true, 0.5),
               probe("ntp", 123, true, 0.4),
               verdictLine(true, QStringLiteral("You are able to establish a OpenVPN connection"))};
    // The rows stand in the order of the SummaryRow values: 0 OpenVPN, 1 IPSec, 2 the portal. The
    // captions are free text for the status line, while the performance data and metrics name the
    // third row "portal" whatever its caption says.
    r.summary = {{QStringLiteral("OpenVPN"), ResultStatus::Passed},
                 {QStringLiteral("IPSec"), ResultStatus::Passed},
                 {QStringLiteral("Velorna"), ResultStatus::Passed}};
    return r;
}

// The full checkup over both families: each port's IPv4 line and its IPv6
// twin. With `ipv6Only` IPv4 has no route (an IPv6-only network with NAT64)
// and IPv6 passes; otherwise IPv6 is dropped on the way and IPv4 passes. The
// verdicts name the family that passed.
RunRecord bothFamiliesRun(bool ipv6Only)
{
    RunRecord r = fullRun();
    QList<ResultLine> lines;
    // The loop reads the old list and builds a new one, since inserting twins into the list being
    // walked would invalidate the iteration. std::as_const also keeps the range-for from detaching
    // the shared list.
    for (const ResultLine &ipv4 : std::as_const(r.lines)) {
        // NTP and the verdict line have no twin and are copied as they are. The seven ports become
        // fourteen lines, so the result holds sixteen.
        if (ipv4.why.kind != u"udp" && ipv4.why.kind != u"tcp") {
            lines << ipv4;
            continue;
        }
        const char *kind = ipv4.why.kind == u"udp" ? "udp" : "tcp";
        lines << (ipv6Only ? probe(kind, ipv4.why.port, false, 0.1, "no-ipv4-route") : ipv4);
        // The twin fails in the way its protocol does when packets are dropped: UDP hears no
        // answer, TCP runs into its time-out. The passing twins take 4.5 ms, more than any IPv4
        // time, so the status line shows which family was measured.
        ResultLine ipv6 = ipv6Only ? probe(kind, ipv4.why.port, true, 4.5)
                                   : probe(kind, ipv4.why.port, false, 4000,
                                           ipv4.why.kind == u"udp" ? "no-answer" : "timeout");
        ipv6.why.target = QStringLiteral("2001:db8::20");
        // Only IPv6 lines carry a family; IPv4 lines leave it empty. The "_ipv6" ending of a
        // performance label and the family label of a metric are expected just where this is set.
        ipv6.why.family = QStringLiteral("ipv6");
        lines << ipv6;
    }
    // Here IPv4 is named too, unlike on the probe lines. Once two families were tried, "passed
    // over IPv4" has to be told apart from a run that never tried IPv6.
    for (ResultLine &line : lines) {
        if (line.why.kind == u"verdict")
            line.why.family = ipv6Only ? QStringLiteral("ipv6") : QStringLiteral("ipv4");
    }
    r.lines = lines;
    return r;
}

// Makes the line of a packet-size search: the largest size that got through towards the server and
// back, in bytes. Only the reason "answered" counts as passed; any other gives a notice, so the
// tests can tell a harmless notice from a black hole by its reason alone.
ResultLine sizeLine(int port, int there, int back, const char *reason)
{
    // The reason is wrapped in a QByteArray because == on two char pointers would compare
    // addresses, not text.
    ResultLine line = probe("udp", port, QByteArray(reason) == "answered", 10, reason);
    line.text = QStringLiteral("Largest UDP packet to port %1").arg(port);
    // The kind is changed only after probe() has run. Built as "udp", the line got the protocol
    // udp; had "size" been passed instead, probe() would have made it tcp.
    line.why.kind = QStringLiteral("size");
    line.why.sizeThere = there;
    line.why.sizeBack = back;
    // A black hole alone is a notice; with dropped fragments a failure.
    line.status = line.status == ResultStatus::Passed ? ResultStatus::Passed : ResultStatus::Notice;
    return line;
}

// The status line is everything before the first line feed. The output must hold one, which the
// plugin's output does even when it is a single line.
QByteArray firstLine(const QByteArray &output)
{
    return output.left(output.indexOf('\n'));
}

// The performance data is what follows " | " on the first line; the 3 skips that separator's own
// length. It works on the first line only, so long output further down cannot get into the
// comparison. Callers use it only on results that have performance data.
QByteArray perfOf(const QByteArray &output)
{
    const QByteArray first = firstLine(output);
    return first.mid(first.indexOf(" | ") + 3);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot named like another with
// "_data" at its end is not a test: it fills the table, and its partner then runs once per row,
// reading the columns with QFETCH by name and type.
class TestCliMonitor : public QObject
{
    Q_OBJECT
private slots:
    void options_data();
    void options();
    void ranges_data();
    void ranges();
    void pluginStates_data();
    void pluginStates();
    void pluginPerformanceData();
    void bothFamiliesApart();
    void pluginOutputHoldsNoSeparator();
    void unknownBeforeAndDuringRun();
    void metrics();
    void metricsLabelValues_data();
    void metricsLabelValues();
    void metricsFile();
    void packetSizes();
};

void TestCliMonitor::options_data()
{
    // Rows that expect a usage error fill format, timeout and warning with zeros only because each
    // column needs a value; options() returns before it reads them. Rows that expect a run leave
    // the error piece empty for the same reason.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("timeout");
    // The upper end of the -w range, or -1 when no -w was given. A plain 0 could not mean "none",
    // as --warning 0 is a limit of its own, tested below.
    QTest::addColumn<double>("warning");
    QTest::addColumn<QString>("piece"); // of the usage error
    // The formats are stored as int, so the enum needs no metatype declaration of its own.
    const int text = int(OutputFormat::Text), json = int(OutputFormat::Json), nagios = int(OutputFormat::Nagios),
              prom = int(OutputFormat::Prometheus);
    QTest::addRow("default") << QStringList{} << true << text << 0 << -1.0 << QString();
    QTest::addRow("--json") << QStringList{"--json"} << true << json << 0 << -1.0 << QString();
    QTest::addRow("--format json") << QStringList{"--format", "json"} << true << json << 0 << -1.0 << QString();
    // Asking twice for the same output is no conflict. Only two different outputs are refused, as
    // the row with --json and nagios shows.
    QTest::addRow("--json --format json")
        << QStringList{"--json", "--format=json"} << true << json << 0 << -1.0 << QString();
    QTest::addRow("--format text") << QStringList{"--format", "text"} << true << text << 0 << -1.0 << QString();
    QTest::addRow("--format prometheus") << QStringList{"--format", "prometheus"} << true << prom << 0 << -1.0
                                         << QString();
    QTest::addRow("plugin with -t -w -c") << QStringList{"--format", "nagios", "-t", "55", "-w", "250.5", "-c", "900"}
                                          << true << nagios << 55 << 250.5 << QString();
    QTest::addRow("plugin with long names") << QStringList{"--format", "nagios", "--timeout", "10", "--warning", "0"}
                                            << true << nagios << 10 << 0.0 << QString();
    QTest::addRow("unknown format") << QStringList{"--format", "xml"} << false << 0 << 0 << 0.0
                                    << QStringLiteral("not text, json, nagios or prometheus");
    QTest::addRow("--json and nagios") << QStringList{"--json", "--format", "nagios"} << false << 0 << 0 << 0.0
                                       << QStringLiteral("two outputs");
    // The message names the long option although the short one was typed, here and in the -w row
    // below.
    QTest::addRow("-t without plugin") << QStringList{"-t", "10"} << false << 0 << 0 << 0.0
                                       << QStringLiteral("--timeout needs --format nagios");
    QTest::addRow("-w with prometheus") << QStringList{"--format", "prometheus", "-w", "10"} << false << 0 << 0 << 0.0
                                        << QStringLiteral("--warning needs --format nagios");
    QTest::addRow("-t zero") << QStringList{"--format", "nagios", "-t", "0"} << false << 0 << 0 << 0.0
                             << QStringLiteral("not a number of seconds");
    // The time-out takes whole seconds only, while the thresholds accept fractions of a
    // millisecond such as 250.5.
    QTest::addRow("-t fraction") << QStringList{"--format", "nagios", "-t", "1.5"} << false << 0 << 0 << 0.0
                                 << QStringLiteral("not a number of seconds");
    QTest::addRow("-w negative") << QStringList{"--format", "nagios", "-w", "-3"} << false << 0 << 0 << 0.0
                                 << QStringLiteral("not a number of milliseconds");
    QTest::addRow("-c word") << QStringList{"--format", "nagios", "-c", "fast"} << false << 0 << 0 << 0.0
                             << QStringLiteral("not a number of milliseconds");
    // Number parsers commonly accept "inf", so this must be refused on purpose: a limit nothing
    // can exceed would never alert.
    QTest::addRow("-c infinite") << QStringList{"--format", "nagios", "-c", "inf"} << false << 0 << 0 << 0.0
                                 << QStringLiteral("not a number of milliseconds");
    // "~:250" has no lower end and alerts above 250, so its end is the 250 compared here. "@900:"
    // turns the test round and alerts from 900 upwards, which leaves 250 to 900 as the warning
    // zone.
    QTest::addRow("plugin with ranges") << QStringList{"--format", "nagios", "-w", "~:250", "-c", "@900:"} << true
                                        << nagios << 0 << 250.0 << QString();
    QTest::addRow("plugin requiring two verdicts")
        << QStringList{"--format", "nagios", "--require", "openvpn,portal"} << true << nagios << 0 << -1.0 << QString();
    // With these limits any time above 2000 ms is already above 500 ms and critical, so the
    // warning could never be seen. The pair is refused instead of being accepted without effect.
    QTest::addRow("-w beyond -c") << QStringList{"--format", "nagios", "-w", "2000", "-c", "500"} << false << 0 << 0
                                  << 0.0 << QStringLiteral("--warning 2000 lies beyond --critical 500");
    // The same rule at the lower end: "5:" alerts below 5 and "10:" below 10. A time of 3 ms would
    // be critical in any case, so the warning could never show.
    QTest::addRow("-w lower end below -c's") << QStringList{"--format", "nagios", "-w", "5:", "-c", "10:"} << false << 0
                                             << 0 << 0.0 << QStringLiteral("lies beyond");
    QTest::addRow("-w range start above end") << QStringList{"--format", "nagios", "-w", "20:10"} << false << 0 << 0
                                              << 0.0 << QStringLiteral("not a number of milliseconds or a range");
    // One bad name spoils the whole list, and the message quotes that name, not the list, so the
    // user sees which part to change.
    QTest::addRow("--require unknown verdict")
        << QStringList{"--format", "nagios", "--require", "openvpn,l2tp"} << false << 0 << 0 << 0.0
        << QStringLiteral("\"l2tp\" is not openvpn, ipsec or portal");
    QTest::addRow("--require without plugin") << QStringList{"--require", "portal"} << false << 0 << 0 << 0.0
                                              << QStringLiteral("--require needs --format nagios");
    QTest::addRow("empty textfile") << QStringList{"--textfile", ""} << false << 0 << 0 << 0.0
                                    << QStringLiteral("--textfile: no directory");
    // Zero days is a valid setting, not an error; together with the -1 row it pins the lower end
    // of the range from 0 to 3650.
    QTest::addRow("--cert-warn 0") << QStringList{"--cert-warn", "0"} << true << text << 0 << -1.0 << QString();
    QTest::addRow("--cert-warn word") << QStringList{"--cert-warn", "soon"} << false << 0 << 0 << 0.0
                                      << QStringLiteral("--cert-warn: \"soon\" is not a number of days");
    QTest::addRow("--cert-warn negative") << QStringList{"--cert-warn", "-1"} << false << 0 << 0 << 0.0
                                          << QStringLiteral("not a number of days from 0 to 3650");
    QTest::addRow("dry run as plugin") << QStringList{"--format", "nagios", "--dry-run"} << false << 0 << 0 << 0.0
                                       << QStringLiteral("--dry-run");
}

void TestCliMonitor::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    CliOptions o;
    QString error;
    // The parser expects the program's name as the first argument, as main() gets it, so it is put
    // in front of every row.
    const ParseOutcome outcome = parseArguments(QStringList{"vpncheckup-cli"} + arguments, &o, &error);
    // A refused command line is checked for its outcome, for part of its message and for whether
    // wantsPluginOutput() still spots the plugin format. That last answer has to hold for bad
    // arguments too, because it decides how the error itself is reported.
    if (!ok) {
        QFETCH(QString, piece);
        QCOMPARE(outcome, ParseOutcome::UsageError);
        QVERIFY2(error.contains(piece), qPrintable(error));
        // A plugin's usage error is told apart before anything else parses.
        QCOMPARE(wantsPluginOutput(QStringList{"vpncheckup-cli"} + arguments), arguments.contains("nagios"));
        return;
    }
    QCOMPARE(outcome, ParseOutcome::Run);
    QFETCH(int, format);
    QFETCH(int, timeout);
    QFETCH(double, warning);
    QCOMPARE(int(o.format), format);
    // json has to agree with format whichever option asked for it: both "--json" and "--format
    // json" must set the two together.
    QCOMPARE(o.json, format == int(OutputFormat::Json));
    QCOMPARE(o.timeoutSeconds, timeout);
    // Only the upper end is compared here; the lower end, "@" and which values alert are the
    // business of ranges().
    QCOMPARE(o.warning.set ? o.warning.end : -1.0, warning);
}

void TestCliMonitor::ranges_data()
{
    // The Monitoring Plugins range forms and what each alerts on.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Values that must alert, and beside them values that must not. The quiet lists hold the
    // limits themselves, which pins that a plain range includes both its ends.
    QTest::addColumn<QList<double>>("alerting");
    QTest::addColumn<QList<double>>("quiet");
    using L = QList<double>;
    // A lone number is the end of a range from 0, and values outside the range alert: 10.001 and
    // -1 do, 0 and 10 do not.
    QTest::addRow("10") << "10" << true << L{10.001, 500, -1} << L{0, 3.2, 10};
    QTest::addRow("10:") << "10:" << true << L{9.99, 0} << L{10, 1e9};
    // "~" takes the lower limit away, so -5 stays quiet here, whereas -1 alerts in the row for
    // "10".
    QTest::addRow("~:10") << "~:10" << true << L{10.5} << L{-5, 0, 10};
    QTest::addRow("10:20") << "10:20" << true << L{9, 21} << L{10, 15, 20};
    // "@" alerts inside the range and includes both ends, so 10 and 20 change sides compared with
    // the row above.
    QTest::addRow("@10:20") << "@10:20" << true << L{10, 15, 20} << L{9, 21};
    QTest::addRow(":10 (start 0)") << ":10" << true << L{-1, 11} << L{0, 10};
    QTest::addRow("fraction") << "250.5" << true << L{250.6} << L{250.5};
    QTest::addRow("start above end") << "20:10" << false << L{} << L{};
    // As a lone number is read as an end with start 0, -3 would be a range that ends below its
    // start, the same fault as "20:10".
    QTest::addRow("negative alone") << "-3" << false << L{} << L{};
    QTest::addRow("word") << "fast" << false << L{} << L{};
    QTest::addRow("inf") << "inf" << false << L{} << L{};
    QTest::addRow("exponent") << "1e3" << false << L{} << L{};
    QTest::addRow("two colons") << "1:2:3" << false << L{} << L{};
    QTest::addRow("empty") << "" << false << L{} << L{};
    QTest::addRow("only @") << "@" << false << L{} << L{};
    // "~" has a meaning only as the start. An open upper end is written by leaving it out, as in
    // "10:".
    QTest::addRow("~ as the end") << "10:~" << false << L{} << L{};
}

void TestCliMonitor::ranges()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QList<double>, alerting);
    QFETCH(QList<double>, quiet);
    PluginRange range;
    QString error;
    QCOMPARE(PluginRange::parse(QStringLiteral("-w"), text, &range, &error), valid);
    if (!valid) {
        // The message must begin with the option's name and the text as typed, in quotes. For the
        // empty row that is -w: "" and for the lone "@" it is -w: "@".
        QVERIFY2(error.startsWith(QStringLiteral("-w: \"") + text + u'"'), qPrintable(error));
        // A failed parse leaves the range unset, and an unset range never alerts, so half-read
        // limits cannot take effect.
        QVERIFY(!range.set);
        return;
    }
    // The text is kept as typed, "@" and "~" included, next to the parsed limits.
    QCOMPARE(range.text, text);
    for (const double value : alerting)
        QVERIFY2(range.alerts(value), qPrintable(QString::number(value)));
    for (const double value : quiet)
        QVERIFY2(!range.alerts(value), qPrintable(QString::number(value)));
    // A range that was never parsed stays quiet even for a huge value. pluginResult() can
    // therefore be handed default thresholds when neither -w nor -c was given.
    QVERIFY(!PluginRange().alerts(1e9));
}

void TestCliMonitor::pluginStates_data()
{
    // Each row stores its own copy of the record. A record such as ipsec or mixed can thus serve
    // several rows or be copied and changed afterwards without touching rows already added.
    QTest::addColumn<RunRecord>("record");
    QTest::addColumn<QString>("warning"); // -w; empty: none
    QTest::addColumn<QString>("critical");
    QTest::addColumn<int>("required"); // --require as 1 << SummaryRow; 0: every rated verdict
    QTest::addColumn<PluginState>("state");
    QTest::addColumn<QString>("summary"); // the status line before " | "

    QTest::addRow("all passed") << fullRun() << QString() << QString() << 0 << PluginState::Ok
                                << QStringLiteral("VPNCHECKUP OK - OpenVPN, IPSec and Velorna passed; largest packet "
                                                  "time 3.2 ms");
    // The warning limit equals the largest time. A range includes its end, so 3.2 against "3.2"
    // stays OK.
    QTest::addRow("below both thresholds")
        << fullRun() << QStringLiteral("3.2") << QStringLiteral("10") << 0 << PluginState::Ok
        << QStringLiteral("VPNCHECKUP OK - OpenVPN, IPSec and Velorna passed; largest packet time 3.2 ms");
    QTest::addRow("above -w") << fullRun() << QStringLiteral("3") << QStringLiteral("10") << 0 << PluginState::Warning
                              << QStringLiteral("VPNCHECKUP WARNING - OpenVPN, IPSec and Velorna passed; largest "
                                                "packet time 3.2 ms (above 3 ms)");
    // 3.2 ms lies above both limits. The critical one wins, and the text in brackets names the
    // limit that set the state, 2.5 ms and not 1 ms.
    QTest::addRow("above -c") << fullRun() << QStringLiteral("1") << QStringLiteral("2.5") << 0 << PluginState::Critical
                              << QStringLiteral("VPNCHECKUP CRITICAL - OpenVPN, IPSec and Velorna passed; largest "
                                                "packet time 3.2 ms (above 2.5 ms)");

    RunRecord somePorts = fullRun();
    // The failed probe waited 4000 ms, yet the largest packet time is still expected to be 3.2 ms:
    // only probes that passed count for it. Otherwise each time-out would trip the thresholds as
    // well.
    somePorts.lines[0] = probe("udp", 80, false, 4000, "timeout");
    somePorts.lines[4] = probe("tcp", 80, false, 0.2, "refused");
    QTest::addRow("a port of a passed verdict failed")
        << somePorts << QString() << QString() << 0 << PluginState::Warning
        << QStringLiteral("VPNCHECKUP WARNING - OpenVPN, IPSec and Velorna passed, but not on UDP 80 (timeout), "
                          "TCP 80 (refused); largest packet time 3.2 ms");

    // Only the family the client will use rates the verdicts, and is named.
    QTest::addRow("NAT64: IPv6 only") << bothFamiliesRun(true) << QString() << QString() << 0 << PluginState::Ok
                                      << QStringLiteral("VPNCHECKUP OK - OpenVPN, IPSec and Velorna passed over IPv6; "
                                                        "largest packet time 4.5 ms");
    // Every IPv6 port failed here, but IPv4 is the family in use, so the state is OK and the
    // failures are not listed.
    QTest::addRow("IPv6 dropped on the way")
        << bothFamiliesRun(false) << QString() << QString() << 0 << PluginState::Ok
        << QStringLiteral("VPNCHECKUP OK - OpenVPN, IPSec and Velorna passed over IPv4; largest packet time 3.2 ms");
    RunRecord bothSomePorts = bothFamiliesRun(true);
    bothSomePorts.lines[1] = probe("udp", 80, false, 4000, "no-answer");
    // probe() makes a line without a family, so the replacement has to be marked as IPv6 again.
    // Without this it would count as a second IPv4 line for UDP 80 and no longer as a port of the
    // family in use.
    bothSomePorts.lines[1].why.family = QStringLiteral("ipv6");
    QTest::addRow("a port of the used family failed")
        << bothSomePorts << QString() << QString() << 0 << PluginState::Warning
        << QStringLiteral("VPNCHECKUP WARNING - OpenVPN, IPSec and Velorna passed over IPv6, but not on UDP 80 over "
                          "IPv6 (no-answer); largest packet time 4.5 ms");

    RunRecord proxy;
    proxy.useProxy = true;
    proxy.lines = {probe("proxy", 1194, false, 12, "proxy-refused", "proxy"),
                   probe("proxy", 80, true, 7.5, "", "proxy"), probe("proxy", 443, true, 8.25, "", "proxy")};
    // Empty rows stand for verdicts the run did not rate. They keep their places, as the row's
    // index and not its caption says which verdict it is.
    proxy.summary = {{}, {}, {QStringLiteral("Velorna"), ResultStatus::Passed}};
    QTest::addRow("only through the proxy")
        << proxy << QString() << QString() << 0 << PluginState::Warning
        << QStringLiteral("VPNCHECKUP WARNING - Velorna passed only through the proxy, but not on TCP 1194 via proxy "
                          "(proxy-refused); largest packet time 8.25 ms");

    RunRecord ipsec = fullRun();
    ipsec.lines[2] = probe("udp", 500, false, 4000, "timeout");
    ipsec.lines[3] = probe("udp", 4500, false, 0.1, "refused-locally");
    // The records are made by hand, so nothing works out the summary from the lines. A test that
    // fails the ports of a verdict must set its row as well, or the record contradicts itself.
    ipsec.summary[1].status = ResultStatus::Failed;
    QTest::addRow("a verdict failed")
        << ipsec << QString() << QString() << 0 << PluginState::Critical
        << QStringLiteral("VPNCHECKUP CRITICAL - IPSec failed: UDP 500 (timeout), UDP 4500 (refused-locally)");

    RunRecord dropped;
    // TCP 80 is given no reason, and the expected text then shows the port without empty brackets.
    // Ping and NTP decide no verdict, so they follow under "also failed" and not among the
    // portal's causes.
    dropped.lines = {probe("ping", 0, false, 2000, "timeout"), probe("tcp", 80, false, 6000),
                     probe("tcp", 443, false, 6000, "timeout"), probe("tcp", 1194, false, 6000, "timeout"),
                     probe("ntp", 123, false, 1000, "timeout")};
    dropped.summary = {{}, {}, {QStringLiteral("Velorna"), ResultStatus::Failed}};
    QTest::addRow("everything dropped, one line without a reason")
        << dropped << QString() << QString() << 0 << PluginState::Critical
        << QStringLiteral("VPNCHECKUP CRITICAL - Velorna failed: TCP 80, TCP 443 (timeout), TCP 1194 (timeout); also "
                          "failed: ping (timeout), NTP (timeout)");

    RunRecord pingOnly = fullRun();
    // Prepending moves every index of fullRun() up by one, so this record must not be altered by
    // those numbers afterwards. The failed ping is mentioned but leaves the state at OK.
    pingOnly.lines.prepend(probe("ping", 0, false, 2000, "timeout"));
    QTest::addRow("only the ping failed")
        << pingOnly << QString() << QString() << 0 << PluginState::Ok
        << QStringLiteral("VPNCHECKUP OK - OpenVPN, IPSec and Velorna passed; largest packet time 3.2 ms; also "
                          "failed: ping (timeout)");

    // With --gateway: the gateway's probes are ports too; they never change
    // a verdict, but a silent gateway is worth a warning.
    RunRecord gateway = fullRun();
    // Index 7 is the place of the NTP line, so the three gateway lines go in between the TCP ports
    // and NTP. Each insert counts on the one before it, hence 7, 8 and 9 in that order.
    gateway.lines.insert(7, probe("openvpn", 1194, false, 4000, "no-answer"));
    gateway.lines[7].why.protocol = QStringLiteral("udp");
    gateway.lines.insert(8, probe("ike", 500, true, 2.5, "answered"));
    gateway.lines.insert(9, probe("ike", 4500, false, 0.1, "refused-locally"));
    QTest::addRow("the gateway stayed silent")
        << gateway << QString() << QString() << 0 << PluginState::Warning
        << QStringLiteral("VPNCHECKUP WARNING - OpenVPN, IPSec and Velorna passed, but not on OpenVPN UDP 1194 "
                          "(no-answer), IKEv2 4500 (refused-locally); largest packet time 3.2 ms");

    // The gateway's TLS step: a certificate every client refuses, or a cut
    // once TLS began, is critical whatever the verdicts; one that ends within
    // --cert-warn (its notice line) is a warning; another refusal warns as a
    // failed gateway probe does.
    const auto withTls = [](const char *reason, bool passed, bool noticeToo) {
        RunRecord r = fullRun();
        // The TLS step takes 30 ms, ten times the slowest port, yet the expected largest packet
        // time stays 3.2 ms even where the step passed. It is no packet time and must not reach
        // the thresholds.
        ResultLine tls = probe("tls", 1194, passed, 30, reason);
        tls.why.protocol = QStringLiteral("udp");
        ServerCertificate cert;
        cert.subject = QStringLiteral("CN=vpn.example.net");
        // A fixed moment in UTC keeps the date in the expected text, 2027-03-01, the same in any
        // time zone the test runs in.
        cert.notAfter = QDateTime(QDate(2027, 3, 1), QTime(12, 0), QTimeZone::utc());
        tls.why.tls = TlsFacts{QStringLiteral("TLSv1.3"), true, {cert}, noticeToo};
        r.lines.insert(7, tls);
        if (noticeToo) {
            // The notice is a copy of the TLS line and differs only in status and reason. The TLS
            // line itself stays passed, so the warning must come from the notice beside it and the
            // certificate's date.
            ResultLine notice = tls;
            notice.status = ResultStatus::Notice;
            notice.why.reason = QStringLiteral("cert-expires-soon");
            r.lines.insert(8, notice);
        }
        return r;
    };
    QTest::addRow("gateway certificate valid")
        << withTls("cert-valid", true, false) << QString() << QString() << 0 << PluginState::Ok
        << QStringLiteral("VPNCHECKUP OK - OpenVPN, IPSec and Velorna passed; largest packet time 3.2 ms");
    QTest::addRow("gateway certificate ends within --cert-warn")
        << withTls("cert-valid", true, true) << QString() << QString() << 0 << PluginState::Warning
        << QStringLiteral("VPNCHECKUP WARNING - OpenVPN, IPSec and Velorna passed; largest packet time 3.2 ms; the "
                          "OpenVPN gateway's certificate ends soon: OpenVPN TLS UDP 1194 on 2027-03-01");
    // Three rows from one loop, each critical although all three verdicts passed. The verdicts
    // come first in the text and the gateway's fault last, since they are separate findings.
    for (const char *critical : {"cert-expired", "cert-untrusted", "tls-cut"})
        QTest::addRow("gateway %s", critical)
            << withTls(critical, false, false) << QString() << QString() << 0 << PluginState::Critical
            << QStringLiteral("VPNCHECKUP CRITICAL - OpenVPN, IPSec and Velorna passed; largest packet time 3.2 ms; "
                              "the OpenVPN gateway fails OpenVPN TLS UDP 1194 (%1)")
                   .arg(QLatin1String(critical));
    QTest::addRow("gateway certificate for another name")
        << withTls("cert-name-mismatch", false, false) << QString() << QString() << 0 << PluginState::Warning
        << QStringLiteral("VPNCHECKUP WARNING - OpenVPN, IPSec and Velorna passed, but not on OpenVPN TLS UDP 1194 "
                          "(cert-name-mismatch); largest packet time 3.2 ms");

    // Each failed verdict names only the probes it is made of: UDP 80 and
    // TCP 80 decide OpenVPN and the portal, which passed.
    RunRecord mixed = fullRun();
    mixed.lines[0] = probe("udp", 80, false, 0.1, "port-unreachable");
    mixed.lines[2] = probe("udp", 500, false, 4000, "no-answer");
    mixed.lines[4] = probe("tcp", 80, false, 6000, "timeout");
    mixed.summary[1].status = ResultStatus::Failed;
    QTest::addRow("a failed verdict names its own probes")
        << mixed << QString() << QString() << 0 << PluginState::Critical
        << QStringLiteral("VPNCHECKUP CRITICAL - IPSec failed: UDP 500 (no-answer)");
    // Starts from mixed, where IPSec has failed already, and fails the other two rows, so all
    // three verdicts are down. A port shared by two verdicts is listed under both: TCP 80, 443 and
    // 1194 appear for OpenVPN and again for Velorna.
    RunRecord twoFailed = mixed;
    twoFailed.lines[1] = probe("udp", 1194, false, 4000, "no-answer");
    twoFailed.lines[5] = probe("tcp", 443, false, 6000, "timeout");
    twoFailed.lines[6] = probe("tcp", 1194, false, 0.2, "refused");
    twoFailed.summary[0].status = ResultStatus::Failed;
    twoFailed.summary[2].status = ResultStatus::Failed;
    QTest::addRow("three verdicts failed, each with its causes")
        << twoFailed << QString() << QString() << 0 << PluginState::Critical
        << QStringLiteral("VPNCHECKUP CRITICAL - OpenVPN failed: UDP 80 (port-unreachable), UDP 1194 (no-answer), "
                          "TCP 80 (timeout), TCP 443 (timeout), TCP 1194 (refused); IPSec failed: UDP 500 "
                          "(no-answer); Velorna failed: TCP 80 (timeout), TCP 443 (timeout), TCP 1194 (refused)");

    // An OpenVPN-only site: IPSec's ports neither fail the state nor warn.
    const int openVpnOnly = 1 << SummaryRowOpenVpn;
    // The same record is critical without --require. With only OpenVPN asked for, the IPSec
    // verdict and its two failed ports vanish from the text as well as from the state.
    QTest::addRow("--require openvpn while IPSec fails")
        << ipsec << QString() << QString() << openVpnOnly << PluginState::Ok
        << QStringLiteral("VPNCHECKUP OK - OpenVPN passed; largest packet time 3.2 ms");
    // The shift binds tighter than the bitwise or, so this is the OpenVPN bit joined with the
    // portal bit.
    QTest::addRow("--require openvpn,portal while IPSec fails")
        << ipsec << QString() << QString() << (openVpnOnly | 1 << SummaryRowPortal) << PluginState::Ok
        << QStringLiteral("VPNCHECKUP OK - OpenVPN and Velorna passed; largest packet time 3.2 ms");
    QTest::addRow("--require ipsec while IPSec fails")
        << ipsec << QString() << QString() << (1 << SummaryRowIpsec) << PluginState::Critical
        << QStringLiteral("VPNCHECKUP CRITICAL - IPSec failed: UDP 500 (timeout), UDP 4500 (refused-locally)");
    // This record rates only the portal, and that failed. The answer is still UNKNOWN and not
    // CRITICAL, because nothing was learned about the verdict that was asked for.
    QTest::addRow("--require openvpn of the standard checkup")
        << dropped << QString() << QString() << openVpnOnly << PluginState::Unknown
        << QStringLiteral("VPNCHECKUP UNKNOWN - --require openvpn: the checkup gave no openvpn verdict (the standard "
                          "checkup rates the portal only; add --all-ports)");

    // Range syntax on the largest packet time (3.2 ms).
    QTest::addRow("-w 10: warns below 10")
        << fullRun() << QStringLiteral("10:") << QString() << 0 << PluginState::Warning
        << QStringLiteral("VPNCHECKUP WARNING - OpenVPN, IPSec and Velorna passed; largest packet time 3.2 ms "
                          "(below 10 ms)");
    QTest::addRow("-w 1:5 holds") << fullRun() << QStringLiteral("1:5") << QString() << 0 << PluginState::Ok
                                  << QStringLiteral("VPNCHECKUP OK - OpenVPN, IPSec and Velorna passed; largest "
                                                    "packet time 3.2 ms");
    // 3.2 lies between 3 and 4, and "@" makes that the alert. The text says "inside" and leaves
    // the "@" out.
    QTest::addRow("-c @3:4 alerts inside")
        << fullRun() << QString() << QStringLiteral("@3:4") << 0 << PluginState::Critical
        << QStringLiteral("VPNCHECKUP CRITICAL - OpenVPN, IPSec and Velorna passed; largest packet time 3.2 ms "
                          "(inside 3:4 ms)");
    QTest::addRow("-c ~:3 alerts above")
        << fullRun() << QString() << QStringLiteral("~:3") << 0 << PluginState::Critical
        << QStringLiteral("VPNCHECKUP CRITICAL - OpenVPN, IPSec and Velorna passed; largest packet time 3.2 ms "
                          "(above 3 ms)");

    RunRecord error = fullRun();
    // Every line and verdict of this record passed, so the row shows that an error overrides them:
    // a run that ended early may not report OK.
    error.errors = {QStringLiteral("The address \"\" is not valid")};
    QTest::addRow("ended by an error") << error << QString() << QString() << 0 << PluginState::Unknown
                                       << QStringLiteral("VPNCHECKUP UNKNOWN - error: The address \"\" is not valid");
    RunRecord interrupted = fullRun();
    interrupted.interruptSignal = 15;
    QTest::addRow("interrupted") << interrupted << QString() << QString() << 0 << PluginState::Unknown
                                 << QStringLiteral("VPNCHECKUP UNKNOWN - the checkup was interrupted");
    RunRecord nothing = fullRun();
    // The lines all passed, but without a rated verdict there is nothing to call OK.
    nothing.summary = {{}, {}, {}};
    QTest::addRow("nothing rated") << nothing << QString() << QString() << 0 << PluginState::Unknown
                                   << QStringLiteral("VPNCHECKUP UNKNOWN - the checkup rated nothing");
}

void TestCliMonitor::pluginStates()
{
    QFETCH(RunRecord, record);
    QFETCH(QString, warning);
    QFETCH(QString, critical);
    QFETCH(int, required);
    QFETCH(PluginState, state);
    QFETCH(QString, summary);
    PluginThresholds thresholds;
    QString error;
    // An empty column means no limit, and the test for it comes first so that parse() is not
    // called: it refuses an empty text and the row would fail.
    QVERIFY(warning.isEmpty() || PluginRange::parse("-w", warning, &thresholds.warning, &error));
    QVERIFY(critical.isEmpty() || PluginRange::parse("-c", critical, &thresholds.critical, &error));
    thresholds.requiredVerdicts = required;
    const PluginResult result = pluginResult(record, thresholds);
    QCOMPARE(result.state, state);
    const QString first = QString::fromUtf8(firstLine(result.output));
    QCOMPARE(first.section(QStringLiteral(" | "), 0, 0), summary);
    // Long output: the settings line, then every result line.
    QVERIFY(result.output.contains("\nno settings file ("));
    // Two lines are always there, the status line and the settings line. Then comes one per result
    // line, one more for each failed line that has a why, and one per error. The row ended by an
    // error has 9 lines, none failed, and 1 error: 2 + 9 + 0 + 1 = 12.
    QCOMPARE(
        result.output.count('\n'),
        2 + record.lines.size() + std::count_if(record.lines.cbegin(), record.lines.cend(), [](const ResultLine &l) {
            return l.status == ResultStatus::Failed && !l.why.isEmpty();
        }) + record.errors.size());
}

void TestCliMonitor::pluginPerformanceData()
{
    RunRecord r = fullRun();
    // A failed probe has no usable time, so its value is expected to be U, with its limits still
    // written. Printing 4000 ms would draw the time-out as if it were a measurement.
    r.lines[3] = probe("udp", 4500, false, 4000, "timeout");
    r.summary[1].status = ResultStatus::Failed;
    PluginThresholds limits;
    QString error;
    QVERIFY(PluginRange::parse("-w", "250", &limits.warning, &error));
    QVERIFY(PluginRange::parse("-c", "1000.5", &limits.critical, &error));
    const PluginResult result = pluginResult(r, limits);
    const QByteArray perf = perfOf(result.output);
    // Every limit is a probe's longest time, from the one table of waits.
    using namespace ProbeWaits;
    // Each entry reads 'label'=value, then warning, critical, minimum and maximum, parted by
    // semicolons. The limits from -w and -c stand on the UDP and TCP ports only; NTP, the verdicts
    // and the duration leave them empty. arg() fills every place with the same number at once, so
    // a single call serves all four UDP entries.
    QCOMPARE(QString::fromUtf8(perf),
             QStringLiteral("'udp_80'=1.5ms;250;1000.5;0;%1 'udp_1194'=1.25ms;250;1000.5;0;%1 "
                            "'udp_500'=2ms;250;1000.5;0;%1 'udp_4500'=U;250;1000.5;0;%1 "
                            "'tcp_80'=0.75ms;250;1000.5;0;%2 'tcp_443'=3.2ms;250;1000.5;0;%2 "
                            "'tcp_1194'=0.5ms;250;1000.5;0;%2 'ntp'=0.4ms;;;0;%3 "
                            "'verdict_openvpn'=1;;;0;1 'verdict_ipsec'=0;;;0;1 'verdict_portal'=1;;;0;1 "
                            "'duration'=1.25s;;;0")
                 .arg(kUdpEchoLimitMs)
                 .arg(kTcpEchoLimitMs)
                 .arg(kNtpLimitMs));
    // The string above is built from the same constants as the output and would follow any change
    // of them. These comparisons tie the limits to the waits they are made of.
    QCOMPARE(kUdpEchoLimitMs, kAnswerMs);
    QCOMPARE(kTcpEchoLimitMs, 2 * kAnswerMs); // the connection, then a fresh wait for the answer
    QCOMPARE(kNtpLimitMs, kNtpMs);

    // The standard checkup's OpenVPN request may wait twice (connection and
    // answer); it rates the portal only. The gateway's hard reset over TCP
    // may take its connection time and then the answer time; IKEv2 may wait
    // twice.
    RunRecord standard;
    // A record without allPorts. The entry tcp_443 keeps its name but has another maximum than in
    // the full checkup, 2 * kOpenVpnMs instead of kTcpEchoLimitMs. The openvpn line is left at the
    // tcp that probe() gives it, hence openvpn_tcp_443.
    standard.lines = {probe("ping", 0, true, 0.25), probe("tcp", 443, true, 3.2), probe("openvpn", 443, true, 1.5),
                      probe("ike", 500, true, 2)};
    standard.summary = {{}, {}, {QStringLiteral("Velorna"), ResultStatus::Passed}};
    standard.durationMs = 40;
    // Default thresholds leave the warning and critical fields empty but keep their semicolons, as
    // the fields are told apart by position. Verdicts that were not rated get no entry, not a 0,
    // which would read as failed.
    QCOMPARE(perfOf(pluginResult(standard, {}).output),
             QStringLiteral("'ping'=0.25ms;;;0;%1 'tcp_443'=3.2ms;;;0;%2 'openvpn_tcp_443'=1.5ms;;;0;%3 "
                            "'ike_500'=2ms;;;0;%4 'verdict_portal'=1;;;0;1 'duration'=0.04s;;;0")
                 .arg(kPingMs)
                 .arg(2 * kOpenVpnMs)
                 .arg(kGatewayConnectMs + kAnswerMs)
                 .arg(2 * kAnswerMs)
                 .toUtf8());
}

void TestCliMonitor::bothFamiliesApart()
{
    // An IPv6 twin is a sample of its own: it neither replaces nor joins its
    // IPv4 line's, in the performance data and in the metrics.
    const RunRecord r = bothFamiliesRun(true);
    const QString perf = QString::fromUtf8(perfOf(pluginResult(r, {}).output));
    // The piece ends before the maximum, so this test does not depend on the waits. U for IPv4
    // next to 4.5 ms for IPv6 shows that neither value overwrote the other.
    QVERIFY2(perf.contains(QStringLiteral("'tcp_443'=U;;;0;")), qPrintable(perf));
    QVERIFY2(perf.contains(QStringLiteral("'tcp_443_ipv6'=4.5ms;;;0;")), qPrintable(perf));
    QVERIFY2(perf.contains(QStringLiteral("'udp_4500_ipv6'=4.5ms;;;0;")), qPrintable(perf));
    // Split into lines, contains() compares whole samples and not parts of them. The first check
    // below thereby also proves that an IPv4 sample carries no family label.
    const QStringList metrics = QString::fromUtf8(metricsText(r, 1797400000.5)).split(u'\n');
    QVERIFY(metrics.contains(
        QStringLiteral("vpncheckup_probe_success{kind=\"tcp\",target=\"198.18.0.20\",port=\"443\",via=\"direct\"} 0")));
    QVERIFY(metrics.contains(QStringLiteral("vpncheckup_probe_success{kind=\"tcp\",target=\"2001:db8::20\",port="
                                            "\"443\",via=\"direct\",family=\"ipv6\"} 1")));
    QVERIFY(metrics.contains(QStringLiteral("vpncheckup_probe_reason{kind=\"tcp\",target=\"198.18.0.20\",port="
                                            "\"443\",via=\"direct\",reason=\"no-ipv4-route\"} 1")));
    // The verdict names the family its client will use.
    QVERIFY(metrics.contains(QStringLiteral("vpncheckup_verdict{verdict=\"openvpn\",family=\"ipv6\"} 1")));
}

void TestCliMonitor::pluginOutputHoldsNoSeparator()
{
    // The engine cuts at the first "|": names and peers' words must not move it.
    RunRecord r = fullRun();
    // The caption comes from outside the program and goes into the status line. The "|" is
    // expected as "/" and the line feed as the four characters \x0A, so neither the performance
    // data nor the end of the line moves.
    r.summary[2].caption = QStringLiteral("Velo|rna\nX");
    r.lines.append(
        {ResultStatus::Failed, QStringLiteral("TCP Connection to a Port 1 via Proxy. (bad|phrase - 502)"), {}});
    // A separator is put into the line's text and into its detail, since either may repeat words
    // sent by a proxy.
    r.lines.last().why.kind = QStringLiteral("proxy");
    r.lines.last().why.port = 1;
    r.lines.last().why.reason = QStringLiteral("proxy-error");
    r.lines.last().why.detail = QStringLiteral("said \"a|b\"");
    const PluginResult result = pluginResult(r, {});
    // One "|" in the whole output, the long lines included, not just in the first.
    QCOMPARE(result.output.count('|'), 1);
    QVERIFY2(firstLine(result.output).contains("Velo/rna\\x0AX passed"), result.output.constData());
    QVERIFY(result.output.contains("(bad/phrase - 502)"));
}

void TestCliMonitor::unknownBeforeAndDuringRun()
{
    // Without a record there is nothing to report but the message, so the output is one line with
    // no performance data and no settings line.
    const PluginResult usage = pluginUnknown(QStringLiteral("Unknown option 'x'."));
    QCOMPARE(usage.state, PluginState::Unknown);
    QCOMPARE(usage.output, QByteArray("VPNCHECKUP UNKNOWN - Unknown option 'x'.\n"));

    // A time-out: the lines so far and their times, no verdict yet.
    RunRecord partial = fullRun();
    // Only the two first UDP lines are kept, while the summary still holds three passed rows. The
    // expected text shows no verdict and no duration, so the summary of an unfinished run must not
    // be taken over. The maximum 4000 is written out here and has to follow if the UDP wait
    // changes.
    partial.lines = partial.lines.mid(0, 2);
    const PluginResult timedOut = pluginUnknown(QStringLiteral("the checkup timed out after 10 s"), &partial);
    QCOMPARE(timedOut.output, QByteArray("VPNCHECKUP UNKNOWN - the checkup timed out after 10 s | "
                                         "'udp_80'=1.5ms;;;0;4000 'udp_1194'=1.25ms;;;0;4000\n"
                                         "no settings file (): the built-in example servers are used\n"
                                         "[PASS] udp line for port 80\n[PASS] udp line for port 1194\n"));
}

void TestCliMonitor::metrics()
{
    RunRecord r = fullRun();
    r.useProxy = false;
    // The name is set only to be looked for at the end: a proxy user must not turn up anywhere in
    // the metrics, which others can read.
    r.proxyUser = QStringLiteral("alice-the-user");
    r.lines[3] = probe("udp", 4500, false, 4000, "timeout");
    // A time of -1 means the probe was refused before anything could be measured. The time-out on
    // UDP 4500 above does have a time, so the two failures are treated differently in the duration
    // samples.
    r.lines[1] = probe("udp", 1194, false, -1, "refused-locally");
    r.summary[1].status = ResultStatus::Failed;
    const QString text = QString::fromUtf8(metricsText(r, 1797400000.5));
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);

    // Matches the name only when "{" or a space follows, so a longer name that starts the same way
    // is not counted. HELP and TYPE lines begin with "#" and drop out as well.
    const auto samplesOf = [&](const QString &name) {
        QStringList out;
        for (const QString &line : lines) {
            if (line.startsWith(name + u'{') || line.startsWith(name + u' '))
                out << line;
        }
        return out;
    };
    const QString t = QStringLiteral("target=\"198.18.0.20\"");
    // Nine lines went in, and the verdict line is no probe.
    QCOMPARE(samplesOf("vpncheckup_probe_success").size(), 8);
    QVERIFY(lines.contains(
        QStringLiteral("vpncheckup_probe_success{kind=\"udp\",%1,port=\"4500\",via=\"direct\"} 0").arg(t)));
    QVERIFY(lines.contains(
        QStringLiteral("vpncheckup_probe_success{kind=\"tcp\",%1,port=\"443\",via=\"direct\"} 1").arg(t)));
    QVERIFY(lines.contains(
        QStringLiteral("vpncheckup_probe_success{kind=\"ntp\",%1,port=\"123\",via=\"direct\"} 1").arg(t)));
    // Unmeasured times are absent, not zero.
    QCOMPARE(samplesOf("vpncheckup_probe_duration_seconds").size(), 7);
    // The record holds milliseconds and the metric is in seconds: 3.2 ms becomes 0.0032.
    QVERIFY(lines.contains(
        QStringLiteral("vpncheckup_probe_duration_seconds{kind=\"tcp\",%1,port=\"443\",via=\"direct\"} 0.0032")
            .arg(t)));
    // Only the reason that holds, and only where there is one.
    QCOMPARE(samplesOf("vpncheckup_probe_reason"),
             QStringList({QStringLiteral("vpncheckup_probe_reason{kind=\"udp\",%1,port=\"1194\",via=\"direct\","
                                         "reason=\"refused-locally\"} 1")
                              .arg(t),
                          QStringLiteral("vpncheckup_probe_reason{kind=\"udp\",%1,port=\"4500\",via=\"direct\","
                                         "reason=\"timeout\"} 1")
                              .arg(t)}));
    // The labels are fixed words in the order of the summary rows and not the captions, so
    // renaming the portal does not start a new time series.
    QCOMPARE(samplesOf("vpncheckup_verdict"),
             QStringList({"vpncheckup_verdict{verdict=\"openvpn\"} 1", "vpncheckup_verdict{verdict=\"ipsec\"} 0",
                          "vpncheckup_verdict{verdict=\"portal\"} 1"}));
    QCOMPARE(samplesOf("vpncheckup_run_duration_seconds"), QStringList{"vpncheckup_run_duration_seconds 1.25"});
    // The whole number of seconds and its fraction must both survive. A default number format with
    // six digits would shorten this to 1.7974e+09.
    QCOMPARE(samplesOf("vpncheckup_last_run_timestamp_seconds"),
             QStringList{"vpncheckup_last_run_timestamp_seconds 1797400000.5"});
    QCOMPARE(samplesOf("vpncheckup_build_info"),
             QStringList{QStringLiteral("vpncheckup_build_info{version=\"" VPNCHECKUP_VERSION "\"} 1")});
    // Every family has its HELP and TYPE, once, before its samples.
    for (const char *name : {"vpncheckup_probe_success", "vpncheckup_probe_duration_seconds", "vpncheckup_probe_reason",
                             "vpncheckup_verdict", "vpncheckup_run_duration_seconds",
                             "vpncheckup_last_run_timestamp_seconds", "vpncheckup_build_info"}) {
        // The leading "\n" in the second search finds the name only at the start of a line, that
        // is in a sample, and not inside the HELP or TYPE lines.
        QCOMPARE(text.count(QStringLiteral("# TYPE %1 gauge\n").arg(QLatin1String(name))), 1);
        QVERIFY(text.indexOf(QStringLiteral("# HELP %1 ").arg(QLatin1String(name)))
                < text.indexOf(QStringLiteral("\n%1").arg(QLatin1String(name))));
    }
    QVERIFY(!text.contains(QStringLiteral("alice")));
}

void TestCliMonitor::metricsLabelValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    QTest::addRow("plain") << QStringLiteral("check.e2e.test") << QStringLiteral("check.e2e.test");
    QTest::addRow("quote") << QStringLiteral("a\"b") << QStringLiteral("a\\\"b");
    QTest::addRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("a\\\\b");
    QTest::addRow("line feed") << QStringLiteral("a\nb") << QStringLiteral("a\\nb");
    // Backslash, quote and line feed, three characters, become six. The backslash has to be
    // escaped first: done after the quote, it would double the backslash that the quote had just
    // been given.
    QTest::addRow("all, backslash first") << QStringLiteral("\\\"\n") << QStringLiteral("\\\\\\\"\\n");
    QTest::addRow("non-ASCII") << QStringLiteral("prüf.example") << QStringLiteral("prüf.example");
}

void TestCliMonitor::metricsLabelValues()
{
    QFETCH(QString, value);
    QFETCH(QString, written);
    QCOMPARE(metricsLabelValue(value), written);
    // And as a sample: a name from the settings lands escaped in its label.
    RunRecord r;
    // The line has no measured time and no reason, so the target label is checked on a sample that
    // is written for every probe.
    r.lines = {probe("dns", 0, true, -1)};
    r.lines[0].why.target = value;
    QVERIFY(QString::fromUtf8(metricsText(r, 0)).contains(QStringLiteral("target=\"%1\"").arg(written)));
}

// The packet-size lines: a black hole warns, the sizes are performance data
// and metrics, and the echo lines of the same ports still decide.
void TestCliMonitor::packetSizes()
{
    RunRecord r = fullRun();
    r.lines.append(sizeLine(1194, 1500, 1500, "answered"));
    // 1400 bytes got through one way and 1392 the other. The status line names the smaller, since
    // above it packets are lost in at least one direction.
    r.lines.append(sizeLine(4500, 1400, 1392, "too-big-dropped"));
    const PluginResult result = pluginResult(r, {});
    QCOMPARE(result.state, PluginState::Warning);
    QCOMPARE(QString::fromUtf8(firstLine(result.output)).section(QStringLiteral(" | "), 0, 0),
             QStringLiteral(
                 "VPNCHECKUP WARNING - OpenVPN, IPSec and Velorna passed; largest packet time 3.2 ms; packets "
                 "vanish without ICMP on UDP 4500 above 1392 bytes"));
    // The sizes come last, after the duration, which endsWith() pins. Their unit is B and they
    // have no limits, so -w and -c do not apply to them.
    QVERIFY(perfOf(result.output)
                .endsWith("'path_mtu_1194_there'=1500B;;;0 'path_mtu_1194_back'=1500B;;;0 "
                          "'path_mtu_4500_there'=1400B;;;0 'path_mtu_4500_back'=1392B;;;0"));
    // The echo sample of UDP 4500 is still the probe's: it passed.
    QVERIFY(perfOf(result.output).contains("'udp_4500'=2ms"));

    RunRecord paths = fullRun();
    // Also a notice, but the network said that fragments were needed, so a sender can adapt. The
    // state stays OK: the reason decides, not the notice status.
    paths.lines.append(sizeLine(1194, 1400, 1400, "frag-needed"));
    QCOMPARE(pluginResult(paths, {}).state, PluginState::Ok);

    const QString text = QString::fromUtf8(metricsText(r, 1797400000.5));
    QVERIFY(text.contains(QStringLiteral("# TYPE vpncheckup_path_mtu_bytes gauge\n")));
    // The line feed added to each sample ends the number, so 1500 could not match the start of a
    // longer one such as 15000.
    for (const char *sample : {"vpncheckup_path_mtu_bytes{port=\"1194\",direction=\"there\"} 1500",
                               "vpncheckup_path_mtu_bytes{port=\"1194\",direction=\"back\"} 1500",
                               "vpncheckup_path_mtu_bytes{port=\"4500\",direction=\"there\"} 1400",
                               "vpncheckup_path_mtu_bytes{port=\"4500\",direction=\"back\"} 1392"})
        QVERIFY2(text.contains(QLatin1String(sample) + u'\n'), sample);
    // A run without the mode has no such family.
    QVERIFY(!QString::fromUtf8(metricsText(fullRun(), 1)).contains(QStringLiteral("path_mtu")));

    // IPv6's lines of the same ports stand apart from IPv4's: no sample or
    // performance label twice, and the black hole names its family.
    RunRecord both = fullRun();
    // One port, IPv4 answered and IPv6 a black hole. The family is set on the second line only,
    // and it alone keeps the two lines' labels apart.
    both.lines.append(sizeLine(4500, 1500, 1500, "answered"));
    ResultLine ipv6 = sizeLine(4500, 1400, 1392, "too-big-dropped");
    ipv6.why.family = QStringLiteral("ipv6");
    both.lines.append(ipv6);
    const PluginResult dual = pluginResult(both, {});
    QCOMPARE(dual.state, PluginState::Warning);
    QVERIFY2(firstLine(dual.output).contains("packets vanish without ICMP on UDP 4500 above 1392 bytes over IPv6 |"),
             dual.output.constData());
    QVERIFY(perfOf(dual.output)
                .endsWith("'path_mtu_4500_there'=1500B;;;0 'path_mtu_4500_back'=1500B;;;0 "
                          "'path_mtu_4500_there_ipv6'=1400B;;;0 'path_mtu_4500_back_ipv6'=1392B;;;0"));
    const QString dualText = QString::fromUtf8(metricsText(both, 1797400000.5));
    // Two samples with the same name and labels would make the whole text invalid for a Prometheus
    // reader, so the IPv6 ones need the extra label.
    for (const char *sample : {"vpncheckup_path_mtu_bytes{port=\"4500\",direction=\"there\"} 1500",
                               "vpncheckup_path_mtu_bytes{port=\"4500\",direction=\"there\",family=\"ipv6\"} 1400",
                               "vpncheckup_path_mtu_bytes{port=\"4500\",direction=\"back\",family=\"ipv6\"} 1392"})
        QVERIFY2(dualText.contains(QLatin1String(sample) + u'\n'), sample);
}

void TestCliMonitor::metricsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // writeMetricsFile() is given the directory and picks the name itself, so the test joins the
    // two to find the file.
    const QString path = dir.filePath(QLatin1String(kMetricsFileName));
    QString error;
    QVERIFY2(writeMetricsFile(dir.path(), "first 1\n", &error), qPrintable(error));
    // Replaced by a rename: a reader holding the old file keeps reading it whole.
    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
#ifdef Q_OS_WIN
    // Windows cannot replace a file another handle holds open: the write
    // fails, says so, and the reader's file stays as it was.
    QVERIFY(!writeMetricsFile(dir.path(), "second 2\n", &error));
    QVERIFY2(error.contains("cannot write"), qPrintable(error));
    QCOMPARE(old.readAll(), QByteArray("first 1\n"));
    old.close();
    QVERIFY2(writeMetricsFile(dir.path(), "second 2\n", &error), qPrintable(error));
#else
    QVERIFY2(writeMetricsFile(dir.path(), "second 2\n", &error), qPrintable(error));
    QCOMPARE(old.readAll(), QByteArray("first 1\n"));
#endif
    // A new handle opened by path sees the second text while the old one kept the first, so the
    // name now leads to another file.
    QFile now(path);
    QVERIFY(now.open(QIODevice::ReadOnly));
    QCOMPARE(now.readAll(), QByteArray("second 2\n"));
    // No temporary file is left behind for the collector to find.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{kMetricsFileName});

    // A directory that does not exist is reported and not created.
    QVERIFY(!writeMetricsFile(dir.filePath("missing"), "x 1\n", &error));
    QVERIFY2(error.contains("is not a directory"), qPrintable(error));

#ifndef Q_OS_WIN // QFile::link makes a shortcut (.lnk) there, a file of its own
    // A link planted in a shared directory is not written through.
    QVERIFY(QFile::remove(path));
    // Nothing exists at this path, so the link dangles. QFile::exists() follows links and would
    // say the metrics file is absent, so the writer has to look for the link itself.
    const QString elsewhere = dir.filePath("elsewhere");
    QVERIFY(QFile::link(elsewhere, path));
    QVERIFY(!writeMetricsFile(dir.path(), "x 1\n", &error));
    QVERIFY2(error.contains("symbolic link"), qPrintable(error));
    // The refusal alone would not show that nothing was written; the link's target must still not
    // exist.
    QVERIFY(!QFile::exists(elsewhere));
#endif
}

// Runs the tests under a QCoreApplication, so no display is needed. The class is declared in a
// .cpp file, so its moc output has to be included below it.
QTEST_GUILESS_MAIN(TestCliMonitor)
#include "tst_cli_monitor.moc"
