/*
 * Turns argv into a CliOptions, and supplies the text for --help and --version. parseArguments()
 * lets QCommandLineParser split the words, then checks the values one option after another in a
 * local CliOptions, which reaches the caller only when everything has passed. The order of those
 * checks matters, because later ones read flags that earlier ones set: --proxy and --pac decide
 * whether --proxy-user is allowed, and that decides on --trust-network-proxy. Files and folders
 * are not looked at here; CliRun::parse() does that afterwards. The help text is written by hand,
 * with the port numbers filled in from the PortalPorts table.
 */
#include "tools/cli/CliOptions.h"

#include <QCommandLineParser>

#include "codec/PortNumber.h"
#include "codec/TextChecks.h"
#include "common/PortalPorts.h"
#include "tools/cli/MonitorOptions.h"

namespace commandline {

namespace {

// Blanks are whatever QChar::isSpace() accepts, so a no-break space counts as well as an ASCII
// one. An empty text yields false, which is why the callers that need a value test isEmpty()
// separately.
bool hasControlOrBlank(const QString &text)
{
    if (TextChecks::hasControlCharacters(text))
        return true;
    for (const QChar c : text) {
        if (c.isSpace())
            return true;
    }
    return false;
}

} // namespace

// Writes *host and *port only on success and *error only on failure. "proxy.example:3128" splits
// at index 13 into "proxy.example" and "3128".
bool parseProxyAddress(const QString &text, QString *host, QString *port, QString *error)
{
    // Refused before anything echoes the text back.
    if (hasControlOrBlank(text)) {
        *error = QStringLiteral("--proxy: the address holds blanks or control characters");
        return false;
    }
    // The last colon, because an IPv6 address has colons of its own and the port follows the final
    // one.
    const qsizetype colon = text.lastIndexOf(u':');
    // -1 means no colon at all, 0 an empty host as in ":3128"; both are refused.
    if (colon <= 0) {
        *error = QStringLiteral("--proxy: \"%1\" is not HOST:PORT").arg(text);
        return false;
    }
    QString h = text.left(colon);
    const QString p = text.mid(colon + 1);
    // "[2001:db8::1]:3128" has its last colon at index 13, so h is the 13 characters
    // "[2001:db8::1]" and the 11 between the brackets remain. Unbracketed, "2001:db8::1" would be
    // taken for host "2001:db8:" with port 1, hence the refusal of any other host that still holds
    // a colon.
    if (h.startsWith(u'[') && h.endsWith(u']'))
        h = h.mid(1, h.size() - 2);
    else if (h.contains(u':')) {
        // Without brackets the port of an IPv6 address cannot be told apart.
        *error = QStringLiteral("--proxy: write an IPv6 address as [ADDRESS]:PORT");
        return false;
    }
    // Tested again after the brackets are gone: "[]:3128" passes the colon test above, yet leaves
    // no host.
    if (h.isEmpty()) {
        *error = QStringLiteral("--proxy: \"%1\" is not HOST:PORT").arg(text);
        return false;
    }
    const std::optional<quint16> number = PortNumber::parse(p, 1);
    if (!number) {
        *error = QStringLiteral("--proxy: \"%1\" is not a port number (1-65535)").arg(p);
        return false;
    }
    *host = h;
    *port = QString::number(*number);
    return true;
}

// The first failed check ends the parse, so *error holds one reason even when several arguments
// are wrong. Each early return, Help and Version included, leaves *options as the caller passed
// it.
ParseOutcome parseArguments(const QStringList &arguments, CliOptions *options, QString *error)
{
    QCommandLineParser parser;
    // Makes "-json" mean "--json" instead of the bundle -j -s -o -n. The one-letter names still
    // work because they are registered as names of their own.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The descriptions stay empty because Qt's generated help is not used: a new option must also
    // be described in helpText(). A third argument, such as HOST:PORT below, is what makes an
    // option take a value; without it the option is a plain switch.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")}, QString());
    const QCommandLineOption allPorts(QStringLiteral("all-ports"), QString());
    const QCommandLineOption proxy(QStringLiteral("proxy"), QString(), QStringLiteral("HOST:PORT"));
    const QCommandLineOption proxyUser(QStringLiteral("proxy-user"), QString(), QStringLiteral("USER"));
    const QCommandLineOption ntpHost(QStringLiteral("ntp-host"), QString(), QStringLiteral("HOST"));
    const QCommandLineOption ini(QStringLiteral("ini"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption report(QStringLiteral("report"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), QString());
    const QCommandLineOption why(QStringLiteral("why"), QString());
    const QCommandLineOption gateway(QStringLiteral("gateway"), QString());
    const QCommandLineOption ovpn(QStringLiteral("ovpn"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption fast(QStringLiteral("fast"), QString());
    const QCommandLineOption sequential(QStringLiteral("sequential"), QString());
    const QCommandLineOption rules(QStringLiteral("rules"), QString());
    const QCommandLineOption pac(QStringLiteral("pac"), QString(), QStringLiteral("URL|FILE"));
    const QCommandLineOption sizes(QStringLiteral("sizes"), QString());
    const QCommandLineOption trustNetworkProxy(QStringLiteral("trust-network-proxy"), QString());
    const QCommandLineOption certWarn(QStringLiteral("cert-warn"), QString(), QStringLiteral("DAYS"));
    parser.addOptions({help,       version, allPorts, proxy, proxyUser,         ntpHost, ini,
                       report,     json,    dryRun,   why,   gateway,           ovpn,    fast,
                       sequential, rules,   pac,      sizes, trustNetworkProxy, certWarn});
    // Registers further options with the same parser. This has to happen before parse(), which
    // rejects names it does not know; the same object reads their values back further down.
    MonitorOptions monitor;
    monitor.addTo(parser);

    // parse() only reports an unknown option or a lacking value, whereas process() would print a
    // message and exit by itself. The caller needs the control back, since a plugin's usage error
    // must end with a status of its own.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return ParseOutcome::UsageError;
    }
    // Help, then version, come ahead of the checks on values, so "--help --proxy nonsense" still
    // shows the help. An option the parser does not know has already failed above, even beside
    // --help.
    if (parser.isSet(help))
        return ParseOutcome::Help;
    if (parser.isSet(version))
        return ParseOutcome::Version;
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst());
        return ParseOutcome::UsageError;
    }

    // Filled apart from *options, so a usage error hands back no half-read settings. The caller
    // therefore cannot learn the format from *options after a failure and asks wantsPluginOutput()
    // instead.
    CliOptions o;
    o.allPorts = parser.isSet(allPorts);
    o.json = parser.isSet(json);
    o.dryRun = parser.isSet(dryRun);
    o.why = parser.isSet(why);
    o.rules = parser.isSet(rules);
    // Must run before the choice of o.fast below, which depends on o.format and o.textfileDir;
    // nothing else in this function sets those two.
    if (!monitor.read(parser, &o, error))
        return ParseOutcome::UsageError;
    // Recognised before the address parser sees it, as "auto" has no colon and would be refused
    // there. A proxy host that is really called auto can still be given as "auto:3128". When an
    // option is repeated, value() returns the last one.
    if (parser.isSet(proxy) && parser.value(proxy).compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) {
        o.proxyAuto = true;
    } else if (parser.isSet(proxy)) {
        if (!parseProxyAddress(parser.value(proxy), &o.proxyHost, &o.proxyPort, error))
            return ParseOutcome::UsageError;
        o.useProxy = true;
    }
    if (parser.isSet(pac)) {
        // Only a fixed address conflicts. "--proxy auto" together with --pac is accepted, because
        // both lead to proxyAuto and the file then says where the proxy comes from.
        if (o.useProxy) {
            *error = QStringLiteral("--pac and --proxy HOST:PORT exclude each other");
            return ParseOutcome::UsageError;
        }
        o.pacLocation = parser.value(pac);
        // pacLocation has no flag beside it: an empty one later reads as "no --pac given", so an
        // empty value has to be stopped here.
        if (o.pacLocation.isEmpty() || hasControlOrBlank(o.pacLocation)) {
            *error = QStringLiteral("--pac: the URL or file name is empty or holds blanks or control characters");
            return ParseOutcome::UsageError;
        }
        o.proxyAuto = true;
    }
    if (parser.isSet(proxyUser)) {
        // Relies on both proxy options having been read already. Either kind will do, a fixed
        // address or one still to be discovered.
        if (!o.useProxy && !o.proxyAuto) {
            *error = QStringLiteral("--proxy-user needs --proxy");
            return ParseOutcome::UsageError;
        }
        o.proxyUser = parser.value(proxyUser);
        // The name goes into the authentication exchange as it is.
        if (o.proxyUser.isEmpty() || hasControlOrBlank(o.proxyUser)) {
            *error = QStringLiteral("--proxy-user: the name is empty or holds blanks or control characters");
            return ParseOutcome::UsageError;
        }
        // This flag, not the name, is what makes CliRun::parse() obtain a password and
        // CheckupDriver pass on the credentials.
        o.hasProxyUser = true;
    }
    if (parser.isSet(trustNetworkProxy)) {
        // At this point useProxy and proxyAuto cannot both be set, so a fixed --proxy HOST:PORT is
        // refused here: its address was typed by the user, not named by a network.
        if (!o.hasProxyUser || !o.proxyAuto) {
            *error = QStringLiteral("--trust-network-proxy needs --proxy-user and --proxy auto or --pac");
            return ParseOutcome::UsageError;
        }
        o.trustNetworkProxy = true;
    }
    if (parser.isSet(ntpHost)) {
        o.ntpHost = parser.value(ntpHost);
        if (o.ntpHost.isEmpty() || hasControlOrBlank(o.ntpHost)) {
            *error = QStringLiteral("--ntp-host: the name is empty or holds blanks or control characters");
            return ParseOutcome::UsageError;
        }
        // Without this flag CheckupDriver takes the host from the settings, or the engine's
        // default when that is empty too.
        o.hasNtpHost = true;
    }
    if (parser.isSet(ini)) {
        o.iniPath = parser.value(ini);
        // An empty iniPath stands for the search beside the executable, so an empty --ini would
        // silently read another file than the user meant. Blanks are allowed, as in any file name.
        if (o.iniPath.isEmpty()) {
            *error = QStringLiteral("--ini: no file named");
            return ParseOutcome::UsageError;
        }
    }
    // Assigned before --ovpn is looked at: that option may turn gateway on, and this line placed
    // after it would turn it off again whenever --gateway itself is absent.
    o.gateway = parser.isSet(gateway);
    o.sizes = parser.isSet(sizes);
    if (parser.isSet(ovpn)) {
        o.ovpnPath = parser.value(ovpn);
        // CheckupDriver replaces an empty path with the profile from the settings, so an empty
        // value must not get through as if it named a file.
        if (o.ovpnPath.isEmpty()) {
            *error = QStringLiteral("--ovpn: no file named");
            return ParseOutcome::UsageError;
        }
        // A profile is only read for the gateway probes.
        o.gateway = true;
    }
    if (parser.isSet(certWarn)) {
        bool number = false;
        const QString days = parser.value(certWarn);
        // toInt() returns 0 on text such as "abc", and 0 means never warn, so the result counts
        // only together with the number flag. toInt() would also take "+30", which the test for a
        // plus sign refuses. 0 and 3650 pass, -1 and 3651 do not. Without the option the default
        // from ProbeWaits stays.
        o.certWarnDays = days.toInt(&number);
        // Ten years of days at most: beyond that every certificate warns.
        if (!number || o.certWarnDays < 0 || o.certWarnDays > 3650 || days.startsWith(u'+')) {
            *error = QStringLiteral("--cert-warn: \"%1\" is not a number of days from 0 to 3650").arg(days);
            return ParseOutcome::UsageError;
        }
    }
    if (parser.isSet(fast) && parser.isSet(sequential)) {
        *error = QStringLiteral("--fast and --sequential exclude each other");
        return ParseOutcome::UsageError;
    }
    // A monitoring engine runs the plugin under a time-out of its own: the
    // longest single wait, not their sum, is what it should have to allow.
    const bool monitoring = o.format == OutputFormat::Nagios || o.format == OutputFormat::Prometheus
                            || !o.textfileDir.isEmpty();
    // With --format nagios alone this is true, with --format nagios --sequential false, with
    // --fast in any format true, and with plain text output and neither switch false. Both
    // switches together never get here.
    o.fast = parser.isSet(fast) || (monitoring && !parser.isSet(sequential));
    if (parser.isSet(report)) {
        o.reportPath = parser.value(report);
        // An empty reportPath means that no report is wanted, so an empty value would drop the
        // report without a word.
        if (o.reportPath.isEmpty()) {
            *error = QStringLiteral("--report: no file named");
            return ParseOutcome::UsageError;
        }
    }
    *options = o;
    return ParseOutcome::Run;
}

QString versionText()
{
    // The two literals are joined at compile time, so VPNCHECKUP_VERSION has to be defined as a
    // quoted string. The line break is added by the caller.
    return QStringLiteral("vpncheckup-cli " VPNCHECKUP_VERSION);
}

// Builds the text anew on each call. The numbered markers in it and the lists of ports below have
// to agree in both count and order.
QString helpText()
{
    using Use = PortalPorts::Use;
    // The text expects 4 ports from this list (%1 to %4), 3 from echoTcp (%5 to %7) and 2 from
    // each of the other four (%8 to %15), 15 in all.
    const QList<int> echoUdp = PortalPorts::ports(Use::EchoUdp);
    const QList<int> echoTcp = PortalPorts::ports(Use::EchoTcp);
    const QList<int> openVpnUdp = PortalPorts::ports(Use::OpenVpnUdp);
    const QList<int> ike = PortalPorts::ports(Use::Ike);
    const QList<int> sizes = PortalPorts::ports(Use::PathSize);
    const QList<int> fragments = PortalPorts::ports(Use::Fragments);
    // The ports each option probes, from the ports table.
    QList<int> ports;
    // The order of this list is the order of the markers. A fifth port in echoUdp would land in
    // %5, among the TCP ports, and push every later number one place on.
    for (const QList<int> &use : {echoUdp, echoTcp, openVpnUdp, ike, sizes, fragments})
        ports += use;
    // A percent sign followed by a digit is a marker anywhere in this text, so a literal one must
    // not be added to it.
    QString text = QStringLiteral("Usage: vpncheckup-cli [OPTION]...\n"
                                  "Runs the vpncheckup checkup without a window and prints every result line.\n"
                                  "\n"
                                  "  --all-ports          full port checkup against the check server (UDP %1, %2,\n"
                                  "                       %3, %4; TCP %5, %6, %7) instead of the standard one\n"
                                  "  --proxy HOST:PORT    ask this HTTP proxy for tunnels instead of probing directly\n"
                                  "  --proxy auto         ask the proxy this computer uses for each probed port (its\n"
                                  "                       settings, the environment, a proxy auto-config URL, WPAD)\n"
                                  "  --pac URL|FILE       take the proxy from this proxy auto-config file\n"
                                  "  --proxy-user USER    authenticate at the proxy as USER; the password is taken\n"
                                  "                       from VPNCHECKUP_PROXY_PASSWORD or asked on the terminal\n"
                                  "  --trust-network-proxy  with --proxy auto or --pac: send those credentials also\n"
                                  "                       to a proxy that the network named (WPAD, or a proxy\n"
                                  "                       auto-config file fetched over plain HTTP)\n"
                                  "  --ntp-host HOST      NTP server to ask for the time (default: the INI's\n"
                                  "                       vntphost, else pool.ntp.org)\n"
                                  "  --ini FILE           read the server settings from FILE\n"
                                  "  --report FILE        save the report as RTF to FILE (also after Ctrl-C)\n"
                                  "  --json               print one JSON document instead of lines; every line\n"
                                  "                       carries its reason, detail, errno and elapsedMs\n"
                                  "  --why                print why under every failed line and what to do about\n"
                                  "                       it, and add the reasons to the report\n"
                                  "  --rules              after the run, print the firewall rules the portal needs\n"
                                  "                       (protocol, address, port) with this run's state of each,\n"
                                  "                       and add them to the report\n"
                                  "  --gateway            also probe the VPN gateway itself: OpenVPN's hard reset\n"
                                  "                       on UDP %8 and %9, after each that passed TLS as far as\n"
                                  "                       the server's certificate, and IKEv2 on UDP %10 and %11\n"
                                  "  --ovpn FILE          take the OpenVPN remote, port, protocol, CA and tls-auth,\n"
                                  "                       tls-crypt or tls-crypt-v2 key from the client profile\n"
                                  "                       FILE (implies --gateway; nothing in the profile is run)\n"
                                  "  --cert-warn DAYS     a gateway certificate that ends within DAYS is a notice\n"
                                  "                       line and, with --format nagios, a WARNING (default 30;\n"
                                  "                       0: never)\n"
                                  "  --fast               start every probe at once; the lines still come in the\n"
                                  "                       checkup's order (the default with --format nagios or\n"
                                  "                       prometheus and with --textfile)\n"
                                  "  --sequential         one probe after another, as the window does by default\n"
                                  "  --sizes              also measure the largest UDP packet each way on the check\n"
                                  "                       server's ports %12 and %13, and whether IP fragments\n"
                                  "                       pass each way on %14 and %15\n"
                                  "  --format FORMAT      text (the default), json (as --json), nagios (a\n"
                                  "                       monitoring plugin: status line, performance data,\n"
                                  "                       exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN) or\n"
                                  "                       prometheus (metrics in the text exposition format)\n"
                                  "  --textfile DIR       also write the metrics to DIR/vpncheckup.prom,\n"
                                  "                       atomically, for the node exporter's textfile collector\n"
                                  "  -t, --timeout SECONDS\n"
                                  "                       with --format nagios: end with UNKNOWN after SECONDS\n"
                                  "  -w, --warning RANGE  with --format nagios: WARNING when the largest packet\n"
                                  "                       time in milliseconds alerts in RANGE: 10 below 0\n"
                                  "                       or above 10, ~:10 above 10, \"10:\" below 10, 10:20\n"
                                  "                       outside 10 to 20,\n"
                                  "                       @10:20 inside 10 to 20\n"
                                  "  -c, --critical RANGE likewise CRITICAL; a warning may not lie beyond it\n"
                                  "  --require LIST       with --format nagios: the verdicts that set the state,\n"
                                  "                       from openvpn,ipsec,portal (default: all the checkup\n"
                                  "                       rates); the others show in the long output only\n"
                                  "  --dry-run            print the settings that would be used; send nothing\n"
                                  "  -h, --help           show this help\n"
                                  "  -V, --version        show the version\n"
                                  "\n"
                                  "Without --ini the settings come from vpncheckup-cli.INI beside the program,\n"
                                  "or from vpncheckup.INI there when that is the only one, whatever the case of\n"
                                  "the name (.INI, .ini). Which file was read, and what in it is unknown, goes\n"
                                  "to stderr; with --format nagios, without a settings file the state is UNKNOWN.\n"
                                  "Colour is used only on a terminal and never when NO_COLOR is set.\n"
                                  "Ctrl-C cancels the checkup like \"Cancel Checkup\"; a second one exits at once.\n"
                                  "\n"
                                  "Exit status: 0 every verdict passed, 1 a verdict failed, 2 usage error or\n"
                                  "no settings file or server to check, 3 the report could not be saved,\n"
                                  "130 interrupted (143 on SIGTERM).\n"
                                  "With --format nagios: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n");
    // Each arg() replaces the lowest-numbered marker still left, so the first port goes to %1, the
    // next to %2 and so on. Markers may have two digits, so %10 is not mistaken for %1 and a zero.
    // The inserted values are plain digits and cannot form a new marker.
    for (const int port : std::as_const(ports))
        text = text.arg(port);
    return text;
}

} // namespace commandline
