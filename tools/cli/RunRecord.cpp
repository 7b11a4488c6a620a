#include "tools/cli/RunRecord.h"

#include <QJsonArray>
#include <cmath>

#include "codec/TextChecks.h"
#include "common/ReasonAdvice.h"
#include "common/ResultStatus.h"
#include "tools/cli/CliOptions.h"

namespace commandline {

namespace {

const char *colourOf(ResultStatus status)
{
    switch (status) {
    case ResultStatus::Failed:
        return "\033[1;31m"; // bold red
    case ResultStatus::Passed:
        return "\033[32m"; // green
    case ResultStatus::InProgress:
        return "\033[36m"; // cyan
    case ResultStatus::Notice:
        return "\033[33m"; // yellow
    default:
        return "";
    }
}

constexpr const char *kReset = "\033[0m";

QByteArray tagged(ResultStatus status, const QString &text, bool colour)
{
    QByteArray out;
    const QString tag = statusTag(status);
    if (colour && *colourOf(status)) {
        out += colourOf(status);
        out += tag.toUtf8();
        out += kReset;
    } else {
        out += tag.toUtf8();
    }
    if (!text.isEmpty()) {
        out += ' ';
        // Nothing from the settings or a peer may steer the terminal.
        out += TextChecks::printable(text).toUtf8();
    }
    out += '\n';
    return out;
}

QJsonValue orNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

} // namespace

QString verdictName(int row)
{
    switch (row) {
    case SummaryRowOpenVpn:
        return QStringLiteral("openvpn");
    case SummaryRowIpsec:
        return QStringLiteral("ipsec");
    default:
        return QStringLiteral("portal");
    }
}

void markVerdictsNotReached(QList<SummaryRowState> *rows, const QList<ResultLine> &lines)
{
    qsizetype written = 0;
    for (const ResultLine &line : lines) {
        if (line.why.kind == u"verdict")
            ++written;
    }
    for (SummaryRowState &row : *rows) {
        if (row.status == ResultStatus::None)
            continue;
        if (written > 0) {
            --written;
            continue;
        }
        row.status = ResultStatus::None;
        row.notReached = true;
    }
}

QString statusName(ResultStatus status)
{
    switch (status) {
    case ResultStatus::Failed:
        return QStringLiteral("failed");
    case ResultStatus::Passed:
        return QStringLiteral("passed");
    case ResultStatus::InProgress:
        return QStringLiteral("in-progress");
    case ResultStatus::Notice:
        return QStringLiteral("notice");
    default:
        return {};
    }
}

QString statusTag(ResultStatus status)
{
    switch (status) {
    case ResultStatus::Failed:
        return QStringLiteral("[FAIL]");
    case ResultStatus::Passed:
        return QStringLiteral("[PASS]");
    case ResultStatus::InProgress:
        return QStringLiteral("[....]");
    case ResultStatus::Notice:
        return QStringLiteral("[NOTE]");
    default:
        return QStringLiteral("[    ]");
    }
}

bool colourWanted(bool stdoutIsTerminal, const QByteArray &noColor, bool noColorSet, const QByteArray &term)
{
    if (!stdoutIsTerminal)
        return false;
    if (noColorSet && !noColor.isEmpty())
        return false;
    return term != "dumb";
}

QByteArray plainLine(ResultStatus status, const QString &text, bool colour)
{
    return tagged(status, text, colour);
}

QByteArray whyLine(const LineOutcome &why, bool colour)
{
    // The detail quotes peers (a banner, a reason phrase): escaped like a line.
    const QByteArray text = "  why: " + TextChecks::printable(why.summary()).toUtf8();
    return colour ? "\033[2m" + text + kReset + '\n' : text + '\n';
}

QByteArray adviceLine(const LineOutcome &why, bool colour)
{
    const QString advice = ReasonAdvice::text(why);
    if (advice.isEmpty())
        return {};
    const QByteArray text = "  advice: " + TextChecks::printable(advice).toUtf8();
    return colour ? "\033[2m" + text + kReset + '\n' : text + '\n';
}

QByteArray plainSummary(const QList<SummaryRowState> &rows, bool colour)
{
    QByteArray out = "\nResult for VPN functionality:\n";
    QStringList notReached;
    for (const SummaryRowState &row : rows) {
        if (row.notReached) {
            notReached.append(row.caption);
            continue;
        }
        // The standard checkup blanks the OpenVPN and IPSec rows: nothing to show.
        if (row.caption.isEmpty() && row.status == ResultStatus::None)
            continue;
        out += "  " + tagged(row.status, row.caption, colour);
    }
    if (!notReached.isEmpty())
        out += "  " + TextChecks::printable(notReached.join(QStringLiteral(", "))).toUtf8()
               + ": not rated, the checkup was interrupted\n";
    return out;
}

QJsonObject settingsJson(const RunRecord &r)
{
    const CheckupSettings &s = r.settings;
    QJsonObject servers{
        {QStringLiteral("checkServerIp"), s.servers.CheckServerIp},
        {QStringLiteral("checkServerName"), s.servers.CheckServerName},
        {QStringLiteral("vpnServerIp"), s.servers.VpnServerIp},
        {QStringLiteral("vpnServerName"), s.servers.VpnServerName},
        {QStringLiteral("portalName"), s.servers.PortalName},
    };
    QJsonValue proxy;
    if (r.useProxy) {
        // The password is left out on purpose; whether one was given is not
        // even hinted at.
        proxy = QJsonObject{
            {QStringLiteral("host"), r.proxyHost},
            {QStringLiteral("port"), r.proxyPort.toInt()},
            {QStringLiteral("user"), orNull(r.proxyUser)},
        };
    }
    return QJsonObject{
        {QStringLiteral("ini"), s.iniPath},
        {QStringLiteral("iniFound"), s.iniFound},
        {QStringLiteral("servers"), servers},
        {QStringLiteral("proxy"), proxy},
        {QStringLiteral("proxyAuto"), r.proxyAuto},
        {QStringLiteral("pac"), orNull(r.pacLocation)},
        {QStringLiteral("ntpHost"), r.ntpHost},
        {QStringLiteral("allPorts"), r.allPorts},
        {QStringLiteral("gateway"), r.gateway},
        {QStringLiteral("ovpnProfile"), orNull(r.ovpnProfile)},
        {QStringLiteral("warnings"), QJsonArray::fromStringList(s.warnings)},
    };
}

QJsonObject lineJson(const ResultLine &line)
{
    const LineOutcome &why = line.why;
    const auto orNullNumber = [](double value, bool given) { return given ? QJsonValue(value) : QJsonValue(); };
    // Milliseconds with microseconds, so the JSON does not show binary noise.
    const double elapsed = std::round(why.elapsedMs * 1000.0) / 1000.0;
    QJsonObject object{
        {QStringLiteral("status"), statusName(line.status)},
        {QStringLiteral("code"), int(line.status)},
        {QStringLiteral("text"), line.text},
        {QStringLiteral("kind"), orNull(why.kind)},
        {QStringLiteral("reason"), orNull(why.reason)},
        {QStringLiteral("detail"), orNull(why.detail)},
        {QStringLiteral("errno"), orNullNumber(why.errorNumber, why.errorNumber != 0)},
        {QStringLiteral("errnoName"), orNull(why.errorName)},
        {QStringLiteral("icmpType"), orNullNumber(why.icmpType, why.icmpType >= 0)},
        {QStringLiteral("icmpCode"), orNullNumber(why.icmpCode, why.icmpCode >= 0)},
        {QStringLiteral("elapsedMs"), orNullNumber(elapsed, why.elapsedMs >= 0)},
        {QStringLiteral("bytesSent"), why.bytesSent},
        {QStringLiteral("bytesReceived"), why.bytesReceived},
        {QStringLiteral("protocol"), orNull(why.protocol)},
        {QStringLiteral("target"), orNull(why.target)},
        {QStringLiteral("port"), orNullNumber(why.port, why.port > 0)},
        {QStringLiteral("via"), orNull(why.via)},
        {QStringLiteral("firstBytes"),
         why.firstBytes.isEmpty() ? QJsonValue() : QJsonValue(QString::fromLatin1(why.firstBytes.toHex(' ')))},
        {QStringLiteral("answerKind"), orNull(why.answerKind)},
        {QStringLiteral("advice"), orNull(ReasonAdvice::text(why))},
        {QStringLiteral("blocker"),
         orNull(why.isEmpty() ? QString() : ReasonAdvice::whoName(ReasonAdvice::whoOf(why)))},
    };
    // The packet-size lines only, and only the ways that were measured.
    if (!why.source.isEmpty()) {
        object.insert(QStringLiteral("source"), why.source);
        object.insert(QStringLiteral("networkNamed"), why.networkNamed);
    }
    if (why.sizeThere > 0)
        object.insert(QStringLiteral("sizeThere"), why.sizeThere);
    if (why.sizeBack > 0)
        object.insert(QStringLiteral("sizeBack"), why.sizeBack);
    // The gateway's TLS line: the server's own certificate, as far as the
    // handshake got.
    if (why.tls) {
        object.insert(QStringLiteral("tlsVersion"), orNull(why.tls->version));
        const ServerCertificate *cert = why.tls->server();
        object.insert(QStringLiteral("cert"),
                      cert ? QJsonValue(QJsonObject{
                          {QStringLiteral("subject"), cert->subject},
                          {QStringLiteral("issuer"), cert->issuer},
                          {QStringLiteral("notBefore"), cert->notBefore.toUTC().toString(Qt::ISODate)},
                          {QStringLiteral("notAfter"), cert->notAfter.toUTC().toString(Qt::ISODate)},
                          {QStringLiteral("sha256"), QString::fromLatin1(cert->sha256.toHex())},
                      })
                           : QJsonValue());
    }
    // Added with the second address family.
    if (!why.addresses.isEmpty())
        object.insert(QStringLiteral("addresses"), QJsonArray::fromStringList(why.addresses));
    if (!why.family.isEmpty())
        object.insert(QStringLiteral("family"), why.family);
    return object;
}

QList<FirewallRule> rulesOf(const RunRecord &r)
{
    QList<LineOutcome> run;
    for (const ResultLine &line : r.lines)
        run.append(line.why);
    FirewallRules::Proxy proxy;
    if (r.useProxy)
        proxy = {r.proxyHost, r.proxyPort, r.proxyNetworkSource};
    return FirewallRules::build(r.settings.servers, r.ntpHost, run, proxy);
}

QJsonArray rulesJson(const QList<FirewallRule> &rules)
{
    QJsonArray array;
    for (const FirewallRule &rule : rules) {
        QJsonObject object{
            {QStringLiteral("protocol"), rule.protocol.toLower()},
            {QStringLiteral("host"), orNull(rule.host)},
            {QStringLiteral("address"), rule.address},
            {QStringLiteral("port"), rule.port > 0 ? QJsonValue(rule.port) : QJsonValue()},
            {QStringLiteral("purpose"), rule.purpose},
            {QStringLiteral("state"), ReasonAdvice::portStateName(rule.state)},
            {QStringLiteral("reason"), orNull(rule.reason)},
        };
        // Added later: present only when this run saw something to note.
        if (!rule.note.isEmpty())
            object.insert(QStringLiteral("note"), rule.note);
        array.append(object);
    }
    return array;
}

QJsonObject runJson(const RunRecord &r)
{
    QJsonArray lines;
    for (const ResultLine &line : r.lines)
        lines.append(lineJson(line));
    QJsonArray summary;
    QJsonArray notReached;
    for (qsizetype i = 0; i < r.summary.size(); ++i) {
        const SummaryRowState &row = r.summary[i];
        summary.append(QJsonObject{
            {QStringLiteral("caption"), row.caption},
            {QStringLiteral("status"),
             row.status == ResultStatus::None ? QJsonValue() : QJsonValue(statusName(row.status))},
            {QStringLiteral("verdict"), verdictName(int(i))},
            {QStringLiteral("reached"), !row.notReached},
        });
        if (row.notReached)
            notReached.append(verdictName(int(i)));
    }
    QJsonObject o{
        {QStringLiteral("program"), QStringLiteral("vpncheckup-cli")},
        {QStringLiteral("version"), QStringLiteral(VPNCHECKUP_VERSION)},
        {QStringLiteral("checkup"), r.allPorts ? QStringLiteral("full") : QStringLiteral("standard")},
        {QStringLiteral("settings"), settingsJson(r)},
        {QStringLiteral("start"), r.started.toString(Qt::ISODateWithMs)},
        {QStringLiteral("durationMs"), r.durationMs},
        {QStringLiteral("lines"), lines},
        {QStringLiteral("summary"), summary},
        {QStringLiteral("interrupted"), r.interruptSignal != 0},
        {QStringLiteral("verdictsNotReached"), notReached},
        {QStringLiteral("errors"), QJsonArray::fromStringList(r.errors)},
        {QStringLiteral("report"), r.reportSaved ? QJsonValue(r.reportPath) : QJsonValue()},
        {QStringLiteral("rules"), rulesJson(rulesOf(r))},
    };
    return o;
}

int verdictExitStatus(const QList<SummaryRowState> &rows)
{
    bool rated = false;
    for (const SummaryRowState &row : rows) {
        if (row.status == ResultStatus::None)
            continue;
        rated = true;
        if (row.status != ResultStatus::Passed)
            return 1;
    }
    return rated ? 0 : 1;
}

} // namespace commandline
