#include "MonitorOptions.h"

#include <cmath>

#include "CliOptions.h"

namespace vccl {

namespace {

// The checkup of a dropping firewall lasts about 40 s; a day is far beyond
// any engine's check time-out.
constexpr int kMaxTimeoutSeconds = 86400;

bool readMilliseconds(const QString &name, const QString &text, double *ms, QString *error)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0) {
        *error = QStringLiteral("%1: \"%2\" is not a number of milliseconds").arg(name, text);
        return false;
    }
    *ms = value;
    return true;
}

} // namespace

MonitorOptions::MonitorOptions()
    : m_format(QStringLiteral("format"), QString(), QStringLiteral("FORMAT")),
      m_textfile(QStringLiteral("textfile"), QString(), QStringLiteral("DIR")),
      m_timeout({QStringLiteral("t"), QStringLiteral("timeout")}, QString(), QStringLiteral("SECONDS")),
      m_warning({QStringLiteral("w"), QStringLiteral("warning")}, QString(), QStringLiteral("MS")),
      m_critical({QStringLiteral("c"), QStringLiteral("critical")}, QString(), QStringLiteral("MS"))
{}

void MonitorOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({m_format, m_textfile, m_timeout, m_warning, m_critical});
}

bool MonitorOptions::read(const QCommandLineParser &parser, CliOptions *o, QString *error) const
{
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
        if (o->json && format != OutputFormat::Json) {
            *error = QStringLiteral("--json and --format %1 ask for two outputs").arg(name);
            return false;
        }
        o->format = format;
    }
    o->json = o->format == OutputFormat::Json;

    const bool plugin = o->format == OutputFormat::Nagios;
    for (const QCommandLineOption *option : {&m_timeout, &m_warning, &m_critical}) {
        if (parser.isSet(*option) && !plugin) {
            *error = QStringLiteral("--%1 needs --format nagios").arg(option->names().constLast());
            return false;
        }
    }
    if (parser.isSet(m_timeout)) {
        bool ok = false;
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
        && !readMilliseconds(QStringLiteral("--warning"), parser.value(m_warning), &o->warningMs, error))
        return false;
    if (parser.isSet(m_critical)
        && !readMilliseconds(QStringLiteral("--critical"), parser.value(m_critical), &o->criticalMs, error))
        return false;
    if (o->dryRun && (plugin || o->format == OutputFormat::Prometheus)) {
        *error = QStringLiteral("--dry-run prints settings: it goes with --format text or json only");
        return false;
    }

    if (parser.isSet(m_textfile)) {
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
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == u"--")
            break;
        if ((a == u"--format" || a == u"-format") && i + 1 < arguments.size() && arguments[i + 1] == u"nagios")
            return true;
        if (a == u"--format=nagios" || a == u"-format=nagios")
            return true;
    }
    return false;
}

} // namespace vccl
