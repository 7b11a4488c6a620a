/*
 * Turns the command line into a ServerConfig and reports whether the caller should run, exit
 * cleanly or exit with a usage error. parseOptions() first declares the options, then deals with
 * help and version, then checks the address, the two port lists and the numbers in that order,
 * stopping at the first mistake. The numeric options share one table that supplies their help
 * text, default, bounds and setter, so declaring and checking cannot drift apart. The config is
 * filled as the checks pass, so after a usage error it may be half written and is meaningful only
 * with OptionsOutcome::Run.
 */
#include "tools/checkserver/ServerOptions.h"

#include "codec/PortNumber.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace checkserver {

std::optional<QList<quint16>> parsePortList(const QString &text, QString *error)
{
    QList<quint16> ports;
    // Needed before the split: splitting an empty text gives one empty item, not none, and that
    // item would go to the number parser instead of meaning "no ports".
    if (text.trimmed().isEmpty())
        return ports;
    for (const QString &item : text.split(QLatin1Char(','))) {
        const std::optional<quint16> port = PortNumber::parse(item.trimmed(), 0);
        if (!port) {
            *error = QStringLiteral("\"%1\" is not a port number (0-65535)").arg(item);
            return std::nullopt;
        }
        // Port 0 may repeat, because each 0 asks for another free port: "0,0" gives {0, 0}, while
        // "80,80" is refused.
        if (*port != 0 && ports.contains(*port)) {
            *error = QStringLiteral("port %1 is listed twice").arg(*port);
            return std::nullopt;
        }
        ports.append(*port);
    }
    return ports;
}

namespace {

// Accepts a decimal whole number from low to high, both ends included. With 1 to 100000, " 256 "
// passes and gives 256, while "0", "1e3" and an empty text fail. *value is overwritten even on
// failure, so use it only after true.
bool parseBounded(const QString &text, long long low, long long high, long long *value)
{
    bool ok = false;
    *value = text.trimmed().toLongLong(&ok);
    return ok && *value >= low && *value <= high;
}

} // namespace

OptionsOutcome parseOptions(const QStringList &arguments, ServerConfig *config, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Echo peer for the vpncheckup full port checkup: every line holding \"PING?\" is answered\n"
        "with \"PONG!\" CR LF, over UDP and TCP, from the address and port it came to.\n"
        "Port lists are comma-separated; an empty list serves no port of that kind; port 0 lets\n"
        "the system choose (the chosen port is logged). Logs go to stderr; --log-probes writes one line\n"
        "per probe to stdout. Stop with SIGINT or SIGTERM.\n"
        "Exit status: 0 after a clean stop, 1 when a port cannot be bound, 2 for a usage error."));
    // Our own -h and -V: Qt's help option also offers --help-all, which lists
    // Qt's internal options, none of which means anything here.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show these options and exit."));
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Print the version and exit."));
    const QCommandLineOption logProbes(
        QStringLiteral("log-probes"),
        QStringLiteral("Write one line per probe to stdout: time, source address and port, protocol, local port,\n"
                       "answered or limited."));
    const QCommandLineOption bind(QStringLiteral("bind"),
                                  QStringLiteral("Address to listen on (default: every address, IPv4 and IPv6)."),
                                  QStringLiteral("ADDR"));
    const QCommandLineOption udp(QStringLiteral("udp-ports"), QStringLiteral("UDP ports (default 80,1194,500,4500)."),
                                 QStringLiteral("LIST"), QStringLiteral("80,1194,500,4500"));
    const QCommandLineOption tcp(QStringLiteral("tcp-ports"), QStringLiteral("TCP ports (default 80,443,1194)."),
                                 QStringLiteral("LIST"), QStringLiteral("80,443,1194"));
    // The numbers: each with its bounds and where it goes.
    struct Bounded
    {
        const char *name;
        const char *help; // " (default N)." follows
        const char *valueName;
        long long fallback, low, high;
        // A std::function because the setters capture config, which a plain function pointer
        // cannot do. They are called only inside parseOptions().
        std::function<void(long long)> store;
    };
    // Options given in seconds are stored in milliseconds. The upper bound of 86400 keeps the
    // product at 86,400,000, which fits an int; raising it past 2,147,483 would overflow the int
    // fields. Row order is also the order of checking, so with two bad numbers the earlier row is
    // the one reported.
    const Bounded bounded[] = {
        {"max-connections", "Simultaneous TCP connections at most", "N", 256, 1, 100000,
         [config](long long v) { config->maxConnections = int(v); }},
        {"max-per-source", "Simultaneous TCP connections from one source: an IPv4 address or IPv6 /64", "N", 16, 1,
         100000, [config](long long v) { config->maxConnectionsPerSource = int(v); }},
        {"idle-timeout", "Seconds after which a silent TCP connection is closed", "SECONDS", 30, 1, 86400,
         [config](long long v) { config->idleTimeoutMs = int(v * 1000); }},
        {"connection-timeout", "Seconds a TCP connection may stay open, counted from accept whatever it sends",
         "SECONDS", 10, 1, 86400, [config](long long v) { config->connectionDeadlineMs = int(v * 1000); }},
        {"udp-rate", "UDP answers per second per source address", "N", 10, 1, 1000000,
         [config](long long v) { config->udpRatePerSource = double(v); }},
        {"udp-burst", "UDP answers a source may get at once", "N", 20, 1, 1000000,
         [config](long long v) { config->udpBurstPerSource = int(v); }},
        {"max-sources", "Source addresses the UDP rate limiter tracks", "N", 4096, 1, 10000000,
         [config](long long v) { config->maxUdpSources = int(v); }},
        {"log-interval",
         "Seconds between two lines about refused probes of one reason in the --log-probes output;\n"
         "a line counts the refusals in between",
         "SECONDS", ServerConfig::kRefusedLogIntervalMs / 1000, 1, 86400,
         [config](long long v) { config->refusedLogIntervalMs = v * 1000; }},
    };
    parser.addOptions({help, version, bind, udp, tcp});
    for (const Bounded &b : bounded) {
        // The default is registered as text too, so an option that is not given still yields a
        // value that parseBounded() can read below.
        parser.addOption(QCommandLineOption(
            QString::fromLatin1(b.name), QString::fromLatin1(b.help) + QStringLiteral(" (default %1).").arg(b.fallback),
            QString::fromLatin1(b.valueName), QString::number(b.fallback)));
    }
    parser.addOption(logProbes);

    // parse() only reports a problem, where QCommandLineParser::process() would print and end the
    // program itself. An unknown option fails here even beside --help.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return OptionsOutcome::ExitUsage;
    }
    // Help and version come before the remaining checks, so "--help" together with a bad port list
    // still prints the help and exits with success.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return OptionsOutcome::ExitOk;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return OptionsOutcome::ExitOk;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return OptionsOutcome::ExitUsage;
    }

    if (parser.isSet(bind)) {
        QHostAddress address;
        // setAddress() takes a literal IPv4 or IPv6 address and resolves no names, so "localhost"
        // is a usage error.
        if (!address.setAddress(parser.value(bind))) {
            *error = QStringLiteral("--bind: \"%1\" is not an IP address").arg(parser.value(bind));
            return OptionsOutcome::ExitUsage;
        }
        // Replaces the whole list with this one address; without --bind the list stays as the
        // caller passed it in.
        config->bindAddresses = {address};
    }
    QString listError;
    const auto udpPorts = parsePortList(parser.value(udp), &listError);
    if (!udpPorts) {
        *error = QStringLiteral("--udp-ports: ") + listError;
        return OptionsOutcome::ExitUsage;
    }
    const auto tcpPorts = parsePortList(parser.value(tcp), &listError);
    if (!tcpPorts) {
        *error = QStringLiteral("--tcp-ports: ") + listError;
        return OptionsOutcome::ExitUsage;
    }
    // One empty list is fine and switches that protocol off; only both together leave nothing to
    // do.
    if (udpPorts->isEmpty() && tcpPorts->isEmpty()) {
        *error = QStringLiteral("no port to serve: both --udp-ports and --tcp-ports are empty");
        return OptionsOutcome::ExitUsage;
    }
    config->udpPorts = *udpPorts;
    config->tcpPorts = *tcpPorts;
    config->logProbes = parser.isSet(logProbes);

    long long value = 0;
    for (const Bounded &b : bounded) {
        const QString text = parser.value(QString::fromLatin1(b.name));
        if (!parseBounded(text, b.low, b.high, &value)) {
            *error = QStringLiteral("--%1: \"%2\" is not a number from %3 to %4")
                         .arg(QString::fromLatin1(b.name), text)
                         .arg(b.low)
                         .arg(b.high);
            return OptionsOutcome::ExitUsage;
        }
        // Runs for options that were not given as well, so the defaults in the table above, not
        // the initial values in ServerConfig, are what the server ends up with.
        b.store(value);
    }
    return OptionsOutcome::Run;
}

} // namespace checkserver
