#include "tools/cli/ProbeSamples.h"

#include "common/ProbeWaits.h"
#include "common/ResultStatus.h"

namespace commandline {

namespace {

bool isProbeKind(const QString &kind)
{
    static const QStringList kinds{"dns", "ping", "tcp", "udp", "proxy", "ntp", "openvpn", "ike", "tls"};
    return kinds.contains(kind);
}

} // namespace

QString ProbeSample::label() const
{
    const QString ipv6 = family.isEmpty() ? QString() : u'_' + family;
    if ((kind == u"openvpn" || kind == u"tls") && port > 0)
        return QStringLiteral("%1_%2_%3").arg(kind, protocol).arg(port) + ipv6;
    if (port > 0 && isPortProbe())
        return QStringLiteral("%1_%2").arg(kind).arg(port) + ipv6;
    return kind + ipv6;
}

QString ProbeSample::shortName() const
{
    if (!family.isEmpty()) {
        ProbeSample ipv4 = *this;
        ipv4.family.clear();
        return ipv4.shortName() + QStringLiteral(" over IPv6");
    }
    if (kind == u"proxy")
        return QStringLiteral("TCP %1 via proxy").arg(port);
    if (kind == u"openvpn")
        return port > 0 ? QStringLiteral("OpenVPN %1 %2").arg(protocol.toUpper()).arg(port)
                        : QStringLiteral("OpenVPN profile");
    if (kind == u"ike")
        return QStringLiteral("IKEv2 %1").arg(port);
    if (kind == u"tls")
        return QStringLiteral("OpenVPN TLS %1 %2").arg(protocol.toUpper()).arg(port);
    if (isPortProbe())
        return QStringLiteral("%1 %2").arg(kind.toUpper()).arg(port);
    if (kind == u"ping")
        return kind;
    return kind.toUpper();
}

int ProbeSample::limitMs(bool fullCheckup) const
{
    using namespace ProbeWaits;
    if (kind == u"tcp")
        return fullCheckup ? kTcpEchoLimitMs : kOpenVpnLimitMs;
    if (kind == u"udp")
        return kUdpEchoLimitMs;
    if (kind == u"proxy")
        return kProxyLimitMs;
    if (kind == u"ping")
        return kPingLimitMs;
    if (kind == u"ntp")
        return kNtpLimitMs;
    if (kind == u"openvpn")
        return protocol == u"tcp" ? kGatewayTcpLimitMs : kGatewayUdpLimitMs;
    if (kind == u"ike")
        return kIkeLimitMs;
    if (kind == u"tls")
        return kGatewayTlsLimitMs;
    return 0;
}

QString ProbeSample::key() const
{
    // Every name lookup is a sample of its own: a failed lookup of the VPN
    // server stays when a profile's remote is looked up after it.
    return kind == u"dns" ? label() + u'@' + target : label();
}

QList<ProbeSample> probeSamples(const QList<ResultLine> &lines)
{
    QList<ProbeSample> samples;
    for (const ResultLine &line : lines) {
        if (line.status != ResultStatus::Passed && line.status != ResultStatus::Failed)
            continue;
        ProbeSample s;
        s.passed = line.status == ResultStatus::Passed;
        s.kind = line.why.kind;
        s.protocol = line.why.protocol;
        s.target = line.why.target;
        s.port = line.why.port;
        s.viaProxy = line.why.via == u"proxy";
        s.family = line.why.family;
        if (s.viaProxy && (s.kind == u"tcp"))
            s.kind = QStringLiteral("proxy");
        s.reason = line.why.reason;
        s.elapsedMs = line.why.elapsedMs;
        if (!isProbeKind(s.kind))
            continue;
        const QString key = s.key();
        for (qsizetype i = 0; i < samples.size(); ++i) {
            if (samples[i].key() == key) {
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

} // namespace commandline
