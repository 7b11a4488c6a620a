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
        const struct {
            int port;
            const char *first;
            const char *otherwise;
        } rows[] = {{80, "TCP(80)", ", TCP(80)"}, {443, "TCP(443)", ", TCP(443)"}, {1194, "TCP(1194)", ", TCP(1194)"}};
        for (const auto &row : rows) {
            if (ProbeOpenVpnTcp(row.port, target)) {
                AddResult(StatusPassed, TcpSuccessLine(target, row.port));
                portalOk = true;
                AppendPort(portalPorts, QLatin1String(row.first), QLatin1String(row.otherwise));
            } else {
                AddResult(StatusFailed, TcpFailureLine(target, row.port));
            }
            // The check after the last direct probe is the one that follows.
            if (row.port != 1194 && CancelCheck())
                return;
        }
    }
    if (CancelCheck())
        return;

    for (const int port : {1194, 80, 443}) {
        if (useProxy())
            RunProxyProbe(port, target, portalOk, portalPorts);
        if (CancelCheck())
            return;
    }

    ProbeNtp();
    if (CancelCheck())
        return;

    if (portalOk) {
        SetSummaryImage(SummaryRowPortal, StatusPassed);
        AddResult(StatusPassed, QStringLiteral("You are able to establish a ") + PortalName +
                                    QStringLiteral(" connection through the checked ports ") + portalPorts);
    } else {
        AddResult(StatusFailed, QStringLiteral("You are NOT able to establish a ") + PortalName +
                                    QStringLiteral(" connection. Make sure one of the port should be OK in that checkup."));
    }
    ListLocalAddresses();
    AddResult(StatusNotice, QStringLiteral("The used server ") + target +
                                QStringLiteral(" could change in case of redundancy. If you need local firewall "
                                               "settings add the DNS instead of the IP."));
}
