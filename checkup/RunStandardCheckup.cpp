// The standard checkup: the portal's VPN server, an OpenVPN connection
// request on TCP 80, 443 and 1194, or tunnels through the user's proxy.
#include "CheckupEngine.h"

#include "CheckupOutputs.h"
#include "ResultStatus.h"
#include "ScopeGuard.h"
#include "net/TPing.h"

void CheckupEngine::RunStandardCheckup()
{
    const ScopeGuard endRun([this] { m_outputs.EndRun(); });
    readGatewayInputs();

    QString target;
    QString portalPorts;
    bool portalOk = false;
    m_outputs.SetSummaryRow(SummaryRowOpenVpn, StatusNone, QString());
    m_outputs.SetSummaryRow(SummaryRowIpsec, StatusNone, QString());
    m_outputs.SetSummaryRow(SummaryRowPortal, StatusFailed, m_settings.PortalName);

    WaitForLookup(m_settings.VpnServerName);
    // A cancel wins even when the lookup ended at the same moment.
    if (CancelCheck())
        return;

    if (DnsState == 1)
        target = PingCheck->ResolvedAddress();
    else
        target = m_settings.VpnServerIp;
    ReportLookup(m_settings.VpnServerName);

    PingCheck->Address = target;
    PingCheck->Ping();
    if (CancelCheck())
        return;

    if (!useProxy()) {
        for (const int port : {80, 443, 1194}) {
            RecordTcpProbe(ProbeOpenVpnTcp(port, target), target, port, portalOk, portalPorts);
            // The check after the last direct probe is the one that follows.
            if (port != 1194 && CancelCheck())
                return;
        }
    }
    if (CancelCheck())
        return;

    if (!RunProxyProbes(target, portalOk, portalPorts))
        return;
    // The gateway's own lines, when asked for, come before the NTP line.
    if (!RunGatewayProbes(target))
        return;
    ProbeNtp();
    if (CancelCheck())
        return;

    WritePortalVerdict(portalOk, portalPorts);
    ListLocalAddresses();
    addLine(StatusNotice,
            QStringLiteral("The used server ") + target
                + QStringLiteral(" could change in case of redundancy. If you need local firewall "
                                 "settings add the DNS instead of the IP."),
            PlainOutcome(QStringLiteral("notice"), QStringLiteral("notice")));
}
