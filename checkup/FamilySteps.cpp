// The second address family, as the VPN client meets it: the server's IPv6
// address (its AAAA record, or the one a NAT64 synthesizes), the IPv6 twins
// of the port steps, and what the verdicts say about the families. With no
// IPv6 on this computer and none at the server, nothing here adds a line.
#include "checkup/CheckupEngine.h"

#include "checkup/probes/Nat64Probe.h"
#include "codec/Nat64Prefix.h"
#include "common/ResultStatus.h"
#include "components/net/Ipv4Address.h"
#include "components/net/RouteCheck.h"

namespace {

// A global unicast address (2000::/3, RFC 4291 2.4): the IPv6 lines need
// such a source, as a VPN client's packets do past the network's edge.
bool isGlobal(const QString &address)
{
    const std::optional<Nat64::Ipv6Bytes> bytes = Ipv6Text::parse(address);
    return bytes && ((*bytes)[0] & 0xe0) == 0x20;
}

// Whether a route leads to `address` from a global source.
bool routedGlobally(const Nat64::Ipv6Bytes &address)
{
    const netio::RouteCheck::Route route = netio::RouteCheck::toIpv6(address);
    return route.exists && isGlobal(route.source);
}

ProbeStep nat64Step()
{
    return {ProbeStep::Kind::Nat64, QString::fromLatin1(Nat64::kDiscoveryName), 0,
            [] { return std::make_unique<Nat64Probe>(); }};
}

} // namespace

void CheckupEngine::PlanSecondFamily(const ProbeResult &lookup, const QString &target, PortalPorts::Use direct,
                                     ProbeStep (*make)(int port, const QString &target))
{
    m_second = SecondFamily{};
    const LookupFacts found = lookup.as<LookupFacts>();
    m_second.ipv6First = found.ipv6First;
    std::optional<Nat64::Ipv6Bytes> ipv6;
    if (!found.ipv6Addresses.isEmpty())
        ipv6 = Ipv6Text::parse(found.ipv6Addresses.first());

    // No IPv4 route at all (none to the server, no default one) where IPv6
    // has one: an IPv6-only network. RFC 7050 says how to find its NAT64;
    // the address the sequence probes over IPv4 is then reached at its
    // synthesized twin. A computer that merely lacks a route to this one
    // server keeps its IPv4 reasons.
    const std::optional<quint32> ipv4 = netio::Ipv4Address::parseDotted(target);
    if (ipv4 && netio::RouteCheck::ipv6Only(*ipv4)) {
        m_second.noIpv4Route = true;
        const ProbeResult nat64 = m_runner.await(nat64Step());
        if (nat64.passed) {
            const QString found64 = nat64.as<Nat64Facts>().prefix;
            addLine(ResultStatus::Notice,
                    QStringLiteral("this network reaches IPv4 servers through NAT64 (prefix ") + found64 + u')',
                    nat64.why);
            m_second.nat64 = Nat64::parsePrefix(found64);
            if (m_second.nat64)
                ipv6 = Nat64::synthesize(*m_second.nat64, *ipv4);
        }
    }
    // Through a proxy the proxy resolves: no lines of our own.
    if (!ipv6 || useProxy() || !routedGlobally(*ipv6))
        return;
    m_second.ipv6 = Ipv6Text::format(*ipv6);
    m_second.twinOf = target;
    m_second.name = lookup.why.target;
    ProbePlan twins{pingStep(m_second.ipv6)};
    for (const int port : PortalPorts::ports(direct))
        twins.append(make(port, m_second.ipv6));
    if (direct == PortalPorts::Use::EchoUdp) {
        for (const int port : PortalPorts::ports(PortalPorts::Use::EchoTcp))
            twins.append(tcpEchoStep(port, m_second.ipv6));
    }
    m_runner.plan(twins);
}

QString CheckupEngine::gatewayIpv6(const QStringList &ipv6Addresses, const QString &ipv4) const
{
    std::optional<Nat64::Ipv6Bytes> ipv6;
    if (!ipv6Addresses.isEmpty())
        ipv6 = Ipv6Text::parse(ipv6Addresses.first());
    // A gateway without AAAA in a network whose IPv4 goes through NAT64
    // is reached at its synthesized address, as the VPN server is.
    const std::optional<quint32> address4 = netio::Ipv4Address::parseDotted(ipv4);
    if (!ipv6 && m_second.nat64 && address4)
        ipv6 = Nat64::synthesize(*m_second.nat64, *address4);
    return ipv6 && routedGlobally(*ipv6) ? Ipv6Text::format(*ipv6) : QString();
}

ProbeResult CheckupEngine::AwaitTwin(const ProbeStep &step)
{
    ProbeResult result = m_runner.await(step);
    result.why.family = QStringLiteral("ipv6");
    m_second.probed = true;
    return result;
}

QString CheckupEngine::twinTarget() const
{
    return u'[' + m_second.ipv6 + u']';
}

QString CheckupEngine::familySuffix(const FamilyPasses &passes) const
{
    if (!m_second.probed)
        return {};
    if (passes.ipv4 && passes.ipv6)
        return QStringLiteral(" over IPv4 and IPv6");
    return passes.ipv6 ? QStringLiteral(" over IPv6 only") : QStringLiteral(" over IPv4 only");
}

void CheckupEngine::markFamily(LineOutcome &why, const FamilyPasses &passes) const
{
    if (!m_second.probed || (!passes.ipv4 && !passes.ipv6))
        return;
    // The client tries the resolver's first family and falls back to the
    // other: where both pass, the first is the one it uses.
    const bool ipv6 = passes.ipv6 && (!passes.ipv4 || m_second.ipv6First);
    why.family = ipv6 ? QStringLiteral("ipv6") : QStringLiteral("ipv4");
}
