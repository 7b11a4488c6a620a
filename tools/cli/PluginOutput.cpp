#include "PluginOutput.h"

#include "ProbeSamples.h"
#include "ResultStatus.h"
#include "net/TextChecks.h"

namespace vccl {

namespace {

// The engine splits output from performance data at the first "|": a
// portal name or a peer's words must never hold one.
QString clean(const QString &text)
{
    QString out = TextChecks::printable(text);
    out.replace(u'|', u'/');
    return out;
}

// Milliseconds (or seconds) with up to three decimals, no exponent: "3.2".
QString number(double value)
{
    QString text = QString::number(value, 'f', 3);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

QString joined(const QStringList &items)
{
    if (items.size() <= 1)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

QString failedName(const ProbeSample &s)
{
    // The short reason only when the probe gave one.
    return s.reason.isEmpty() ? s.shortName() : QStringLiteral("%1 (%2)").arg(s.shortName(), s.reason);
}

QString verdictLabel(int row)
{
    switch (row) {
    case SummaryRowOpenVpn:
        return QStringLiteral("verdict_openvpn");
    case SummaryRowIpsec:
        return QStringLiteral("verdict_ipsec");
    default:
        return QStringLiteral("verdict_portal");
    }
}

QString perfdata(const RunRecord &record, const QList<ProbeSample> &samples, const PluginThresholds &t,
                 bool withVerdicts)
{
    QStringList items;
    const auto threshold = [](double ms) { return ms >= 0 ? number(ms) : QString(); };
    for (const ProbeSample &s : samples) {
        if (s.kind == u"dns")
            continue; // a lookup reports no time of its own
        // "U": no packet time to give (guidelines: the value could not be determined).
        const QString value = s.passed && s.elapsedMs >= 0 ? number(s.elapsedMs) + QStringLiteral("ms")
                                                           : QStringLiteral("U");
        const bool packet = s.isPortProbe();
        const int limit = s.limitMs(record.allPorts);
        items.append(QStringLiteral("'%1'=%2;%3;%4;0;%5")
                         .arg(s.label(), value, packet ? threshold(t.warningMs) : QString(),
                              packet ? threshold(t.criticalMs) : QString(),
                              limit > 0 ? QString::number(limit) : QString()));
    }
    if (withVerdicts) {
        for (qsizetype row = 0; row < record.summary.size(); ++row) {
            if (record.summary[row].status < 0)
                continue;
            items.append(QStringLiteral("'%1'=%2;;;0;1")
                             .arg(verdictLabel(int(row)))
                             .arg(record.summary[row].status == StatusPassed ? 1 : 0));
        }
        items.append(QStringLiteral("'duration'=%1s;;;0").arg(number(record.durationMs / 1000.0)));
    }
    return items.join(u' ');
}

QByteArray longOutput(const RunRecord &record)
{
    QString out;
    for (const ResultLine &line : record.lines) {
        out += clean(QString::fromUtf8(plainLine(line.status, line.text, false)).chopped(1)) + u'\n';
        if (line.status == StatusFailed && !line.why.isEmpty())
            out += clean(QString::fromUtf8(whyLine(line.why, false)).chopped(1)) + u'\n';
    }
    for (const QString &error : record.errors)
        out += QStringLiteral("error: ") + clean(error) + u'\n';
    return out.toUtf8();
}

QByteArray statusLine(PluginState state, const QString &summary, const QString &perf)
{
    QString line = QStringLiteral("VPNCHECKUP %1 - %2").arg(pluginStateName(state), clean(summary));
    if (!perf.isEmpty())
        line += QStringLiteral(" | ") + perf;
    return (line + u'\n').toUtf8();
}

} // namespace

QString pluginStateName(PluginState state)
{
    switch (state) {
    case PluginState::Ok:
        return QStringLiteral("OK");
    case PluginState::Warning:
        return QStringLiteral("WARNING");
    case PluginState::Critical:
        return QStringLiteral("CRITICAL");
    case PluginState::Unknown:
        break;
    }
    return QStringLiteral("UNKNOWN");
}

PluginResult pluginResult(const RunRecord &record, const PluginThresholds &thresholds)
{
    if (record.interruptSignal != 0)
        return pluginUnknown(QStringLiteral("the checkup was interrupted"), &record, thresholds);
    if (!record.errors.isEmpty())
        return pluginUnknown(QStringLiteral("error: ") + record.errors.constFirst(), &record, thresholds);

    QStringList passed;
    QStringList failed;
    for (const SummaryRowState &row : record.summary) {
        if (row.status < 0)
            continue;
        (row.status == StatusPassed ? passed : failed).append(row.caption);
    }
    if (passed.isEmpty() && failed.isEmpty())
        return pluginUnknown(QStringLiteral("the checkup rated nothing"), &record, thresholds);

    const QList<ProbeSample> samples = probeSamples(record.lines);
    QStringList failedPorts;
    QStringList failedOthers;
    for (const ProbeSample &s : samples) {
        if (!s.passed)
            (s.isPortProbe() ? failedPorts : failedOthers).append(failedName(s));
    }
    const double largest = largestPacketTimeMs(samples);

    PluginState state = PluginState::Ok;
    QString summary;
    if (!failed.isEmpty()) {
        state = PluginState::Critical;
        summary = joined(failed) + QStringLiteral(" failed");
        if (!failedPorts.isEmpty())
            summary += QStringLiteral(": ") + failedPorts.join(QStringLiteral(", "));
    } else {
        summary = joined(passed) + QStringLiteral(" passed");
        // Only through the proxy: the direct path is not known to work.
        if (record.useProxy) {
            state = PluginState::Warning;
            summary += QStringLiteral(" only through the proxy");
        }
        if (!failedPorts.isEmpty()) {
            state = PluginState::Warning;
            summary += QStringLiteral(", but not on ") + failedPorts.join(QStringLiteral(", "));
        }
        if (largest >= 0) {
            summary += QStringLiteral("; largest packet time %1 ms").arg(number(largest));
            if (thresholds.criticalMs >= 0 && largest > thresholds.criticalMs) {
                state = PluginState::Critical;
                summary += QStringLiteral(" (above %1 ms)").arg(number(thresholds.criticalMs));
            } else if (thresholds.warningMs >= 0 && largest > thresholds.warningMs) {
                state = PluginState::Warning;
                summary += QStringLiteral(" (above %1 ms)").arg(number(thresholds.warningMs));
            }
        }
    }
    // Ping, name lookup and NTP rate no verdict: named, never the state.
    if (!failedOthers.isEmpty())
        summary += QStringLiteral("; also failed: ") + failedOthers.join(QStringLiteral(", "));

    return {state, statusLine(state, summary, perfdata(record, samples, thresholds, true)) + longOutput(record)};
}

PluginResult pluginUnknown(const QString &why, const RunRecord *partial, const PluginThresholds &thresholds)
{
    if (!partial)
        return {PluginState::Unknown, statusLine(PluginState::Unknown, why, QString())};
    // The verdict rows of an unfinished run say nothing yet: left out.
    const QString perf = perfdata(*partial, probeSamples(partial->lines), thresholds, false);
    return {PluginState::Unknown, statusLine(PluginState::Unknown, why, perf) + longOutput(*partial)};
}

} // namespace vccl
