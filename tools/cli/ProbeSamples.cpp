#include "ProbeSamples.h"

#include <QRegularExpression>

#include "ResultStatus.h"

namespace vccl {

namespace {

// The fixed line texts, for lines whose outcome the probe left empty.
void fillFromText(const QString &text, ProbeSample *s)
{
    static const QRegularExpression port(
        QStringLiteral("^(TCP|UDP) Connection to (?:(\\S+) )?Port (\\d+)( via Proxy)?"));
    static const QRegularExpression packetTime(QStringLiteral("Pakettime = ([0-9]+(?:[.,][0-9]+)?) ms$"));
    static const QRegularExpression ping(QStringLiteral("^Server is (?:NOT )?reachable \\((.*)\\)$"));
    static const QRegularExpression dns(
        QStringLiteral("^(?:Success DNS Lookup \\(([^/]*)/|Failure DNS Lookup for (.*)\\. \\(Error=)"));
    static const QRegularExpression ntp(QStringLiteral("^NTP port 123 with ([^ :]*)"));

    if (const QRegularExpressionMatch m = port.match(text); m.hasMatch()) {
        s->viaProxy = !m.captured(4).isEmpty();
        s->kind = s->viaProxy ? QStringLiteral("proxy") : m.captured(1).toLower();
        s->target = m.captured(2);
        s->port = m.captured(3).toInt();
        if (const QRegularExpressionMatch t = packetTime.match(text); t.hasMatch())
            s->elapsedMs = t.captured(1).replace(u',', u'.').toDouble();
    } else if (const QRegularExpressionMatch m = ping.match(text); m.hasMatch()) {
        s->kind = QStringLiteral("ping");
        s->target = m.captured(1);
    } else if (const QRegularExpressionMatch m = dns.match(text); m.hasMatch()) {
        s->kind = QStringLiteral("dns");
        s->target = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    } else if (const QRegularExpressionMatch m = ntp.match(text); m.hasMatch()) {
        s->kind = QStringLiteral("ntp");
        s->target = m.captured(1);
        s->port = 123;
    }
}

bool isProbeKind(const QString &kind)
{
    static const QStringList kinds{"dns", "ping", "tcp", "udp", "proxy", "ntp", "openvpn", "ike"};
    return kinds.contains(kind);
}

} // namespace

QString ProbeSample::label() const
{
    if (kind == u"openvpn" && port > 0)
        return QStringLiteral("openvpn_%1_%2").arg(protocol).arg(port);
    if (port > 0 && isPortProbe())
        return QStringLiteral("%1_%2").arg(kind).arg(port);
    return kind;
}

QString ProbeSample::shortName() const
{
    if (kind == u"proxy")
        return QStringLiteral("TCP %1 via proxy").arg(port);
    if (kind == u"openvpn")
        return port > 0 ? QStringLiteral("OpenVPN %1 %2").arg(protocol.toUpper()).arg(port)
                        : QStringLiteral("OpenVPN profile");
    if (kind == u"ike")
        return QStringLiteral("IKEv2 %1").arg(port);
    if (isPortProbe())
        return QStringLiteral("%1 %2").arg(kind.toUpper()).arg(port);
    if (kind == u"ping")
        return kind;
    return kind.toUpper();
}

int ProbeSample::limitMs(bool fullCheckup) const
{
    // The probes' own time-outs: an OpenVPN request waits 6000 ms, an echo
    // 4000 ms, a tunnel request up to the HTTP client's 30 s, a ping 2000 ms
    // and an NTP query 1000 ms.
    if (kind == u"tcp")
        return fullCheckup ? 4000 : 6000;
    if (kind == u"udp")
        return 4000;
    if (kind == u"proxy")
        return 30000;
    if (kind == u"ping")
        return 2000;
    if (kind == u"ntp")
        return 1000;
    // The gateway: 4000 ms for an answer, after up to 6000 ms to connect
    // over TCP; IKEv2 may wait twice (one retry).
    if (kind == u"openvpn")
        return protocol == u"tcp" ? 10000 : 4000;
    if (kind == u"ike")
        return 8000;
    return 0;
}

QList<ProbeSample> probeSamples(const QList<ResultLine> &lines)
{
    QList<ProbeSample> samples;
    for (const ResultLine &line : lines) {
        if (line.status != StatusPassed && line.status != StatusFailed)
            continue;
        ProbeSample s;
        s.passed = line.status == StatusPassed;
        if (!line.why.kind.isEmpty()) {
            s.kind = line.why.kind;
            s.protocol = line.why.protocol;
            s.target = line.why.target;
            s.port = line.why.port;
            s.viaProxy = line.why.via == u"proxy";
            if (s.viaProxy && (s.kind == u"tcp"))
                s.kind = QStringLiteral("proxy");
            s.reason = line.why.reason;
            s.elapsedMs = line.why.elapsedMs;
        } else {
            fillFromText(line.text, &s);
        }
        if (!isProbeKind(s.kind))
            continue;
        const QString label = s.label();
        for (qsizetype i = 0; i < samples.size(); ++i) {
            if (samples[i].label() == label) {
                samples.removeAt(i);
                break;
            }
        }
        samples.append(s);
    }
    return samples;
}

double largestPacketTimeMs(const QList<ProbeSample> &samples)
{
    double largest = -1;
    for (const ProbeSample &s : samples) {
        if (s.passed && s.isPortProbe() && s.elapsedMs > largest)
            largest = s.elapsedMs;
    }
    return largest;
}

} // namespace vccl
