#pragma once

#include <QString>
#include <QStringList>

#include "common/ProbeWaits.h"
#include "tools/cli/PluginRange.h"

namespace commandline {

// --format: today's lines, one JSON document, a monitoring plugin's output,
// or Prometheus metrics.
enum class OutputFormat { Text, Json, Nagios, Prometheus };

// What the command line asks for. The proxy password is deliberately not
// here: it never travels through argv (see PasswordSource).
struct CliOptions
{
    bool allPorts = false;
    bool useProxy = false;
    QString proxyHost;
    QString proxyPort; // decimal text, as the window's Port field holds it
    bool hasProxyUser = false;
    QString proxyUser;
    bool hasNtpHost = false;
    QString ntpHost;
    QString iniPath;    // empty: the INI beside the executable
    QString reportPath; // empty: no report
    bool json = false;
    bool why = false;   // a reason and its advice under every failed line, and in the report
    bool rules = false; // --rules: the firewall rules after the run, as a table
    bool dryRun = false;
    OutputFormat format = OutputFormat::Text; // json is set with Json
    int timeoutSeconds = 0;                   // -t; 0: none (plugin output only)
    PluginRange warning;                      // -w, -c: of the largest packet time, in ms
    PluginRange critical;
    int requiredVerdicts = 0; // --require: 1 << SummaryRow each; 0: all that are rated
    QString textfileDir;      // --textfile: also write DIR/vpncheckup.prom; empty: no
    bool gateway = false;     // --gateway (or --ovpn): probe the VPN gateway too
    QString ovpnPath;         // --ovpn: the OpenVPN profile; empty: the INI's, if any
    // --cert-warn: the gateway's server certificate ending within this many
    // days is a notice line (and a plugin WARNING); 0: never.
    int certWarnDays = ProbeWaits::kCertWarnDays;
    // --fast: every probe at once. The monitoring formats and --textfile
    // run fast unless --sequential is given.
    bool fast = false;
    // --proxy auto: the proxy this computer uses (its settings, the
    // environment, a PAC by URL or WPAD), asked per probed port before the
    // run; --pac URL|FILE: that proxy auto-config file instead.
    bool proxyAuto = false;
    QString pacLocation;
    // Credentials also for a proxy that the network named.
    bool trustNetworkProxy = false;
    // --sizes: the packet-size probes after the checkup's own lines.
    bool sizes = false;
};

enum class ParseOutcome { Run, Help, Version, UsageError };

// Parses argv (arguments[0] is the program). Fills *options for Run and
// *error with a one-line reason for UsageError.
ParseOutcome parseArguments(const QStringList &arguments, CliOptions *options, QString *error);

// "HOST:PORT", "[v6]:PORT"; port 1-65535 in decimal. Control characters and
// blanks are refused here, before they could reach a request line.
bool parseProxyAddress(const QString &text, QString *host, QString *port, QString *error);

// Whether the arguments ask for plugin output, read before (and whatever)
// the rest of them parse: a plugin's usage errors must exit with UNKNOWN.
bool wantsPluginOutput(const QStringList &arguments);

QString helpText();
QString versionText(); // "vpncheckup-cli 1.1.3"

} // namespace commandline
