// The standard checkup: the portal's VPN server, an OpenVPN connection
// request on TCP 80, 443 and 1194, or tunnels through the user's proxy.
#include "TForm_Main.h"

#include "EndRunGuard.h"
#include "net/TPing.h"

void TForm_Main::RunStandardCheckup()
{
    const EndRunGuard endRun([this] { EndRun(); });

    QString target;
    QString portalPorts;
    bool portalOk = false;
    SetSummaryRow(SummaryRowOpenVpn, StatusNone, QString());
    SetSummaryRow(SummaryRowIpsec, StatusNone, QString());
    SetSummaryRow(SummaryRowPortal, StatusFailed, PortalName);

    WaitForLookup(VpnServerName);
    // A cancel wins even when the lookup ended at the same moment.
    if (CancelCheck())
        return;

    if (DnsState == 1)
        target = PingCheck->ResolvedAddress();
    else
        target = VpnServerIp;
    ReportLookup(VpnServerName);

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

    ProbeNtp();
    if (CancelCheck())
        return;

    WritePortalVerdict(portalOk, portalPorts);
    ListLocalAddresses();
    AddResult(StatusNotice, QStringLiteral("The used server ") + target +
                                QStringLiteral(" could change in case of redundancy. If you need local firewall "
                                               "settings add the DNS instead of the IP."));
}
