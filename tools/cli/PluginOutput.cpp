#include "tools/cli/PluginOutput.h"

#include <algorithm>

#include "codec/TextChecks.h"
#include "common/PortalPorts.h"
#include "common/ResultStatus.h"
#include "tools/cli/PluginRange.h"
#include "tools/cli/ProbeSamples.h"

namespace commandline {

namespace {

// The engine splits output from performance data at the first "|": a
// portal name or a peer's words must never hold one.
QString clean(const QString &text)
{
    QString out = TextChecks::printable(text);
    out.replace(u'|', u'/');
    return out;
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

// What every VPN client of the gateway will meet: CRITICAL on its own.
bool refusedByEveryClient(Reason reason)
{
    return reason == Reason::CertExpired || reason == Reason::CertUntrusted || reason == Reason::TlsCut;
}

QString verdictLabel(int row)
{
    return QStringLiteral("verdict_") + verdictName(row);
}

// The probes whose outcome a verdict is made of, as the ports table says:
// the checkups' echo, OpenVPN request and tunnel ports. The gateway's own
// probes decide none.
bool decides(int row, const ProbeSample &s)
{
    using Use = PortalPorts::Use;
    const auto verdict = SummaryRow(row);
    if (s.kind == u"tcp")
        return PortalPorts::decides(verdict, Use::EchoTcp, s.port)
               || PortalPorts::decides(verdict, Use::OpenVpnRequest, s.port);
    if (s.kind == u"proxy")
        return PortalPorts::decides(verdict, Use::Tunnel, s.port);
    return s.kind == u"udp" && PortalPorts::decides(verdict, Use::EchoUdp, s.port);
}

QString perfdata(const RunRecord &record, const QList<ProbeSample> &samples, const PluginThresholds &t,
                 bool withVerdicts)
{
    QStringList items;
    const auto threshold = [](const PluginRange &range) { return range.set ? range.text : QString(); };
    for (const ProbeSample &s : samples) {
        if (s.kind == u"dns")
            continue; // a lookup reports no time of its own
        // "U": no packet time to give (guidelines: the value could not be determined).
        const QString value = s.passed && s.elapsedMs >= 0 ? pluginNumber(s.elapsedMs) + QStringLiteral("ms")
                                                           : QStringLiteral("U");
        const bool packet = s.isPortProbe();
        const int limit = s.limitMs(record.allPorts);
        items.append(QStringLiteral("'%1'=%2;%3;%4;0;%5")
                         .arg(s.label(), value, packet ? threshold(t.warning) : QString(),
                              packet ? threshold(t.critical) : QString(),
                              limit > 0 ? QString::number(limit) : QString()));
    }
    if (withVerdicts) {
        for (qsizetype row = 0; row < record.summary.size(); ++row) {
            if (record.summary[row].status == ResultStatus::None)
                continue;
            items.append(QStringLiteral("'%1'=%2;;;0;1")
                             .arg(verdictLabel(int(row)))
                             .arg(record.summary[row].status == ResultStatus::Passed ? 1 : 0));
        }
        items.append(QStringLiteral("'duration'=%1s;;;0").arg(pluginNumber(record.durationMs / 1000.0)));
    }
    // The packet-size lines: the largest IP packet each way, in bytes.
    for (const ResultLine &line : record.lines) {
        const LineOutcome &why = line.why;
        if (why.kind != u"size")
            continue;
        // IPv6's beside IPv4's, as the probes' own labels are.
        const QString family = why.family.isEmpty() ? QString() : u'_' + why.family;
        for (const auto &[direction, size] : {std::pair{"there", why.sizeThere}, std::pair{"back", why.sizeBack}})
            items.append(QStringLiteral("'path_mtu_%1_%2%3'=%4B;;;0")
                             .arg(QString::number(why.port), QLatin1String(direction), family,
                                  size > 0 ? QString::number(size) : QStringLiteral("U")));
    }
    return items.join(u' ');
}

QByteArray longOutput(const RunRecord &record)
{
    QString out;
    // Which settings were checked: the same lines stderr shows elsewhere.
    out += clean(record.settings.summary()) + u'\n';
    for (const QString &warning : record.settings.warnings)
        out += QStringLiteral("warning: ") + clean(warning) + u'\n';
    for (const ResultLine &line : record.lines) {
        out += clean(QString::fromUtf8(plainLine(line.status, line.text, false)).chopped(1)) + u'\n';
        if (line.status == ResultStatus::Failed && !line.why.isEmpty())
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

    const auto required = [&](int row) {
        return thresholds.requiredVerdicts == 0 || (thresholds.requiredVerdicts & (1 << row)) != 0;
    };
    QList<int> passed;
    QList<int> failed;
    for (int row = 0; row < int(record.summary.size()); ++row) {
        const SummaryRowState &state = record.summary[row];
        if (state.status == ResultStatus::None) {
            // Asked for by name but not rated: the standard checkup rates the
            // portal only.
            if (thresholds.requiredVerdicts != 0 && required(row))
                return pluginUnknown(QStringLiteral("--require %1: the checkup gave no %1 verdict%2")
                                         .arg(verdictName(row), record.allPorts
                                                                    ? QString()
                                                                    : QStringLiteral(" (the standard checkup rates the "
                                                                                     "portal only; add --all-ports)")),
                                     &record, thresholds);
            continue;
        }
        if (required(row))
            (state.status == ResultStatus::Passed ? passed : failed).append(row);
    }
    if (passed.isEmpty() && failed.isEmpty())
        return pluginUnknown(QStringLiteral("the checkup rated nothing"), &record, thresholds);

    const QList<ProbeSample> samples = probeSamples(record.lines);
    // Where both families were probed, the verdicts name the one the VPN
    // client will use: only its ports rate them.
    QString used;
    for (const ResultLine &line : record.lines) {
        if (line.why.kind == u"verdict" && line.status == ResultStatus::Passed && !line.why.family.isEmpty()) {
            used = line.why.family;
            break;
        }
    }
    const QString usedSample = used == u"ipv6" ? used : QString();
    // The failed port probes that decide one of `rows`; with `gateway` also
    // the gateway's own, which were asked for and are worth a warning.
    const auto failedDeciding = [&](const QList<int> &rows, bool gateway) {
        QStringList names;
        for (const ProbeSample &s : samples) {
            const bool tls = s.kind == u"tls";
            // A refused certificate is named with the critical state below;
            // a family the VPN client will not use decides nothing.
            if (s.passed || !(s.isPortProbe() || tls) || (tls && refusedByEveryClient(Reasons::of(s.reason)))
                || (!used.isEmpty() && s.family != usedSample))
                continue;
            const bool gatewayProbe = s.kind == u"openvpn" || s.kind == u"ike" || tls;
            if (gatewayProbe ? gateway
                             : std::any_of(rows.cbegin(), rows.cend(), [&](int row) { return decides(row, s); }))
                names.append(failedName(s));
        }
        return names;
    };
    const auto captions = [&](const QList<int> &rows) {
        QStringList names;
        for (const int row : rows)
            names.append(record.summary[row].caption);
        return names;
    };
    QStringList failedOthers;
    for (const ProbeSample &s : samples) {
        if (!s.passed && !s.isPortProbe() && s.kind != u"tls")
            failedOthers.append(failedName(s));
    }
    // --proxy auto or --pac: a PAC that could not be used sent the run
    // directly; named like the other lines without a verdict.
    for (const ResultLine &line : record.lines) {
        if (line.why.is(Reason::PacFailed)) {
            failedOthers.append(QStringLiteral("proxy auto-config (pac-failed)"));
            break;
        }
    }
    const double largest = largestPacketTimeMs(samples);

    PluginState state = PluginState::Ok;
    QString summary;
    if (!failed.isEmpty()) {
        state = PluginState::Critical;
        // Each failed verdict with its own causes: a port that decides
        // another verdict says nothing about this one.
        QStringList parts;
        for (const int row : failed) {
            QString part = record.summary[row].caption + QStringLiteral(" failed");
            const QStringList causes = failedDeciding({row}, false);
            if (!causes.isEmpty())
                part += QStringLiteral(": ") + causes.join(QStringLiteral(", "));
            parts.append(part);
        }
        summary = parts.join(QStringLiteral("; "));
    } else {
        summary = joined(captions(passed)) + QStringLiteral(" passed");
        if (!used.isEmpty())
            summary += used == u"ipv6" ? QStringLiteral(" over IPv6") : QStringLiteral(" over IPv4");
        // Only through the proxy: the direct path is not known to work.
        if (record.useProxy) {
            state = PluginState::Warning;
            summary += QStringLiteral(" only through the proxy");
        }
        const QStringList failedPorts = failedDeciding(passed, true);
        if (!failedPorts.isEmpty()) {
            state = PluginState::Warning;
            summary += QStringLiteral(", but not on ") + failedPorts.join(QStringLiteral(", "));
        }
        if (largest >= 0) {
            summary += QStringLiteral("; largest packet time %1 ms").arg(pluginNumber(largest));
            if (thresholds.critical.alerts(largest)) {
                state = PluginState::Critical;
                summary += QStringLiteral(" (%1)").arg(thresholds.critical.breach(largest));
            } else if (thresholds.warning.alerts(largest)) {
                state = PluginState::Warning;
                summary += QStringLiteral(" (%1)").arg(thresholds.warning.breach(largest));
            }
        }
    }
    // A black hole on the VPN's ports: the connection will likely stall on
    // its first full-size packet, whatever the verdicts say.
    QStringList blackHoles;
    for (const ResultLine &line : record.lines) {
        if (line.why.kind == u"size" && line.why.is(Reason::TooBigDropped))
            blackHoles.append(
                QStringLiteral("UDP %1 above %2 bytes")
                    .arg(line.why.port)
                    .arg(line.why.sizeBack > 0 ? std::min(line.why.sizeThere, line.why.sizeBack) : line.why.sizeThere)
                + (line.why.family == u"ipv6" ? QStringLiteral(" over IPv6") : QString()));
    }
    if (!blackHoles.isEmpty()) {
        if (state == PluginState::Ok)
            state = PluginState::Warning;
        summary += QStringLiteral("; packets vanish without ICMP on ") + blackHoles.join(QStringLiteral(", "));
    }
    // The gateway's certificate: one that every client refuses, or a TLS
    // session cut on the way, is CRITICAL whatever the verdicts say; one
    // that ends within --cert-warn days is a WARNING.
    QStringList certCritical;
    QStringList certEnding;
    for (const ResultLine &line : record.lines) {
        const LineOutcome &why = line.why;
        const QString where = QStringLiteral("OpenVPN TLS %1 %2").arg(why.protocol.toUpper()).arg(why.port);
        if (why.kind == u"tls" && refusedByEveryClient(Reasons::of(why.reason)))
            certCritical.append(QStringLiteral("%1 (%2)").arg(where, why.reason));
        else if (why.is(Reason::CertExpiresSoon) && why.tls && why.tls->server())
            certEnding.append(
                QStringLiteral("%1 on %2").arg(where, why.tls->server()->notAfter.toString(u"yyyy-MM-dd")));
    }
    if (!certCritical.isEmpty()) {
        state = PluginState::Critical;
        summary += QStringLiteral("; the OpenVPN gateway fails ") + certCritical.join(QStringLiteral(", "));
    }
    if (!certEnding.isEmpty()) {
        if (state == PluginState::Ok)
            state = PluginState::Warning;
        summary += QStringLiteral("; the OpenVPN gateway's certificate ends soon: ")
                   + certEnding.join(QStringLiteral(", "));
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

} // namespace commandline
