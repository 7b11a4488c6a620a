/*
 * Declares the options that choose the output format, the plugin's limits and the metrics folder,
 * and checks their parsed values before storing them in CliOptions. The same option objects serve
 * addTo() and read(), so the parser must be filled by addTo() and have parsed the arguments before
 * read() asks it for values. read() stops at the first problem, returning false with a message in
 * *error, and fields set before that point keep their new values. wantsPluginOutput() needs no
 * parser: it looks through the raw argument list.
 */
#include "tools/cli/MonitorOptions.h"

#include "common/ResultStatus.h"
#include "tools/cli/CliOptions.h"

namespace commandline {

namespace {

// The checkup of a dropping firewall lasts about 40 s; a day is far beyond
// any engine's check time-out.
constexpr int kMaxTimeoutSeconds = 86400;

// "openvpn,ipsec,portal" in any order and number: 1 << SummaryRow each.
bool readRequired(const QString &text, int *mask, QString *error)
{
    // Bits gather in a local, so *mask stays untouched when an item is refused. A repeated name
    // sets the same bit again. An empty text or a trailing comma gives an empty item, which is
    // refused.
    int m = 0;
    for (const QString &item : text.split(u',')) {
        const QString name = item.trimmed();
        if (name == u"openvpn")
            m |= 1 << SummaryRowOpenVpn;
        else if (name == u"ipsec")
            m |= 1 << SummaryRowIpsec;
        else if (name == u"portal")
            m |= 1 << SummaryRowPortal;
        else {
            *error = QStringLiteral("--require: \"%1\" is not openvpn, ipsec or portal").arg(name);
            return false;
        }
    }
    *mask = m;
    return true;
}

} // namespace

// Where an option has two names the long one comes last; read() relies on that order to print
// "--timeout" rather than "--t".
MonitorOptions::MonitorOptions()
    : m_format(QStringLiteral("format"), QString(), QStringLiteral("FORMAT")),
      m_textfile(QStringLiteral("textfile"), QString(), QStringLiteral("DIR")),
      m_timeout({QStringLiteral("t"), QStringLiteral("timeout")}, QString(), QStringLiteral("SECONDS")),
      m_warning({QStringLiteral("w"), QStringLiteral("warning")}, QString(), QStringLiteral("RANGE")),
      m_critical({QStringLiteral("c"), QStringLiteral("critical")}, QString(), QStringLiteral("RANGE")),
      m_require(QStringLiteral("require"), QString(), QStringLiteral("LIST"))
{}

void MonitorOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({m_format, m_textfile, m_timeout, m_warning, m_critical, m_require});
}

bool MonitorOptions::read(const QCommandLineParser &parser, CliOptions *o, QString *error) const
{
    // The json flag must already be set in *o by the caller, as it decides the format when
    // --format is absent.
    o->format = o->json ? OutputFormat::Json : OutputFormat::Text;
    if (parser.isSet(m_format)) {
        const QString name = parser.value(m_format);
        OutputFormat format;
        if (name == u"text")
            format = OutputFormat::Text;
        else if (name == u"json")
            format = OutputFormat::Json;
        else if (name == u"nagios")
            format = OutputFormat::Nagios;
        else if (name == u"prometheus")
            format = OutputFormat::Prometheus;
        else {
            *error = QStringLiteral("--format: \"%1\" is not text, json, nagios or prometheus").arg(name);
            return false;
        }
        // "--json --format json" asks for the same output twice and passes; any other pairing with
        // --json is refused.
        if (o->json && format != OutputFormat::Json) {
            *error = QStringLiteral("--json and --format %1 ask for two outputs").arg(name);
            return false;
        }
        o->format = format;
    }
    // Brings the flag back in line with the format, so --format json alone sets it too.
    o->json = o->format == OutputFormat::Json;

    const bool plugin = o->format == OutputFormat::Nagios;
    for (const QCommandLineOption *option : {&m_timeout, &m_warning, &m_critical, &m_require}) {
        if (parser.isSet(*option) && !plugin) {
            *error = QStringLiteral("--%1 needs --format nagios").arg(option->names().constLast());
            return false;
        }
    }
    if (parser.isSet(m_timeout)) {
        bool ok = false;
        // Text that is no integer, or one too large for int, leaves ok false; 0 and 86401 parse
        // but fall outside the range.
        const int seconds = parser.value(m_timeout).toInt(&ok);
        if (!ok || seconds < 1 || seconds > kMaxTimeoutSeconds) {
            *error = QStringLiteral("--timeout: \"%1\" is not a number of seconds (1-%2)")
                         .arg(parser.value(m_timeout))
                         .arg(kMaxTimeoutSeconds);
            return false;
        }
        o->timeoutSeconds = seconds;
    }
    if (parser.isSet(m_warning)
        && !PluginRange::parse(QStringLiteral("--warning"), parser.value(m_warning), &o->warning, error))
        return false;
    if (parser.isSet(m_critical)
        && !PluginRange::parse(QStringLiteral("--critical"), parser.value(m_critical), &o->critical, error))
        return false;
    // A warning that comes only after the critical state would never show.
    if (!warningWithinCritical(o->warning, o->critical)) {
        *error = QStringLiteral("--warning %1 lies beyond --critical %2").arg(o->warning.text, o->critical.text);
        return false;
    }
    if (parser.isSet(m_require) && !readRequired(parser.value(m_require), &o->requiredVerdicts, error))
        return false;
    // dryRun, like json, is read from *o and so must be set before this call.
    if (o->dryRun && (plugin || o->format == OutputFormat::Prometheus)) {
        *error = QStringLiteral("--dry-run prints settings: it goes with --format text or json only");
        return false;
    }

    if (parser.isSet(m_textfile)) {
        // Goes with any format. Only an empty name is refused here; writeMetricsFile() checks that
        // the folder exists.
        o->textfileDir = parser.value(m_textfile);
        if (o->textfileDir.isEmpty()) {
            *error = QStringLiteral("--textfile: no directory named");
            return false;
        }
    }
    return true;
}

bool wantsPluginOutput(const QStringList &arguments)
{
    // Starts at 1 to skip the program's name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == u"--")
            break;
        // The value may be the next argument, so the index is checked first: a trailing "--format"
        // has none.
        if ((a == u"--format" || a == u"-format") && i + 1 < arguments.size() && arguments[i + 1] == u"nagios")
            return true;
        if (a == u"--format=nagios" || a == u"-format=nagios")
            return true;
    }
    return false;
}

} // namespace commandline
