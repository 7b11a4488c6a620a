// The standard checkup: the portal's VPN server, an OpenVPN connection
// request on each of its TCP ports (PortalPorts), or tunnels through the
// user's proxy.
#include "checkup/CheckupEngine.h"

#include "checkup/CheckupOutputs.h"
#include "checkup/probes/ProbeOutcomes.h"
#include "common/ResultStatus.h"
#include "components/ScopeGuard.h"

void CheckupEngine::RunStandardCheckup()
{
    const ScopeGuard endSequenceGuard([this] {
        endSequence();
        m_outputs.EndRun();
    });
    beginSequence();

    QString portalPorts;
    bool portalOk = false;
    // The IPv6 twins' own.
    QString ipv6Ports;
    bool ipv6Ok = false;
    m_outputs.SetSummaryRow(SummaryRowOpenVpn, ResultStatus::None, QString());
    m_outputs.SetSummaryRow(SummaryRowIpsec, ResultStatus::None, QString());
    m_outputs.SetSummaryRow(SummaryRowPortal, ResultStatus::Failed, m_settings.PortalName);

    const ProbeResult lookup = WaitForLookup(m_settings.VpnServerName);
    // A cancel wins even when the lookup ended at the same moment.
    if (CancelCheck())
        return;

    const QString target = lookup.passed ? lookup.as<LookupFacts>().address : m_settings.VpnServerIp;
    if (lookup.passed)
        m_vpnServerIpv6 = lookup.as<LookupFacts>().ipv6Addresses;
    // Everything after the lookup needs only its address.
    m_runner.plan(portalPlan(target, PortalPorts::Use::OpenVpnRequest, &openVpnStep));
    if (m_gatewayProbing)
        m_runner.plan(gatewaySteps(target));
    ReportLookup(m_settings.VpnServerName, lookup);
    PlanSecondFamily(lookup, target, PortalPorts::Use::OpenVpnRequest, &openVpnStep);

    PingServer(target);
    if (twinsPlanned())
        PingServer(m_second.ipv6, twinTarget());
    if (CancelCheck())
        return;

    if (!useProxy()) {
        const QList<int> ports = PortalPorts::ports(PortalPorts::Use::OpenVpnRequest);
        for (const int port : ports) {
            RecordTcpProbe(m_runner.await(openVpnStep(port, target)), target, port, portalOk, portalPorts);
            if (twinsPlanned())
                RecordTcpProbe(AwaitTwin(openVpnStep(port, m_second.ipv6)), twinTarget(), port, ipv6Ok, ipv6Ports);
            // The check after the last direct probe is the one that follows.
            if (port != ports.last() && CancelCheck())
                return;
        }
    }
    if (CancelCheck())
        return;

    if (!RunProxyProbes(target, portalOk, portalPorts))
        return;
    // The gateway's own lines, when asked for, come before the NTP line.
    const std::optional<IkeFindings> ike = RunGatewayProbes(target);
    if (!ike)
        return;
    ProbeNtp();
    if (CancelCheck())
        return;

    WritePortalVerdict(portalOk, portalPorts, PortalPorts::Use::OpenVpnRequest, ipv6Ok, ipv6Ports);
    ListLocalAddresses();
    addLine(ResultStatus::Notice,
            QStringLiteral("The used server ") + target
                + QStringLiteral(" could change in case of redundancy. If you need local firewall "
                                 "settings add the DNS instead of the IP."),
            ProbeOutcomes::plain(QStringLiteral("notice"), QStringLiteral("notice")));
    RunSizeProbes(*ike);
}
