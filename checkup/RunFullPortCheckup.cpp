// The full port checkup: the check server's echo protocol on its UDP and TCP
// ports (PortalPorts), or tunnels through the user's proxy, with separate
// verdicts for OpenVPN, IPSec and the portal.
#include "checkup/CheckupEngine.h"

#include "checkup/CheckupOutputs.h"
#include "checkup/probes/ProbeOutcomes.h"
#include "common/PortalPorts.h"
#include "common/ResultStatus.h"
#include "components/ScopeGuard.h"

void CheckupEngine::RunFullPortCheckup()
{
    const ScopeGuard endSequenceGuard([this] {
        endSequence();
        m_outputs.EndRun();
    });
    beginSequence();
    // The configured address is probed whatever the lookup finds, so the
    // whole plan is known at once.
    const QString target = m_settings.CheckServerIp;
    m_runner.plan(ProbePlan{lookupStep(m_settings.CheckServerName)}
                  + portalPlan(target, PortalPorts::Use::EchoUdp, &udpEchoStep));
    if (m_gatewayProbing)
        m_runner.plan(gatewaySteps(QString()));

    QString udpPorts;
    QString portalPorts;
    bool udpOpenVpnOk = false;
    // IPSec's ports by whether they passed: it needs every one.
    const QList<int> ipsecPorts = PortalPorts::deciding(PortalPorts::Use::EchoUdp, SummaryRowIpsec);
    QMap<int, bool> ipsecOk;
    for (const int port : ipsecPorts)
        ipsecOk.insert(port, false);
    bool portalOk = false;
    m_outputs.SetSummaryRow(SummaryRowOpenVpn, ResultStatus::Failed, QStringLiteral("OpenVPN"));
    m_outputs.SetSummaryRow(SummaryRowIpsec, ResultStatus::Failed, QStringLiteral("IPSec"));
    m_outputs.SetSummaryRow(SummaryRowPortal, ResultStatus::Failed, m_settings.PortalName);

    const ProbeResult lookup = WaitForLookup(m_settings.CheckServerName);
    // Here the cancel line is a failure, not a notice.
    if (m_cancelRequested) {
        addLine(ResultStatus::Failed, kCanceledByUser, ProbeOutcomes::canceled());
        return;
    }

    ReportLookup(m_settings.CheckServerName, lookup);
    PingServer(target);

    if (!useProxy()) {
        ProbeResult udp;
        const auto udpLine = [&](int port, const char *label) {
            return QStringLiteral("UDP Connection to ") + target + QStringLiteral(" Port ") + QString::number(port)
                   + QStringLiteral(" (") + QLatin1String(label) + QStringLiteral("). Pakettime = ")
                   + udp.packetTimeText() + QStringLiteral(" ms");
        };
        const LineOutcome &why = udp.why;

        const auto probe = [&](int port) {
            udp = m_runner.await(udpEchoStep(port, target));
            return udp.passed;
        };

        // The table's verdict bits say which port is OpenVPN's and which
        // IPSec's; the first port's failure line names no address.
        bool first = true;
        for (const int port : PortalPorts::ports(PortalPorts::Use::EchoUdp)) {
            const bool openVpn = PortalPorts::decides(SummaryRowOpenVpn, PortalPorts::Use::EchoUdp, port);
            const QString n = QString::number(port);
            if (probe(port)) {
                addLine(ResultStatus::Passed, udpLine(port, openVpn ? "OpenVPN" : "IPSec"), why);
                if (openVpn) {
                    udpOpenVpnOk = true;
                    AppendPort(udpPorts, QStringLiteral("UDP(%1)").arg(n), QStringLiteral(", UDP(%1)").arg(n));
                } else {
                    ipsecOk.insert(port, true);
                }
            } else {
                addLine(ResultStatus::Failed,
                        QStringLiteral("UDP Connection to ") + (first ? QString() : target + u' ')
                            + QStringLiteral("Port ") + n,
                        why);
            }
            first = false;
            if (CancelCheck())
                return;
        }

        for (const int port : PortalPorts::ports(PortalPorts::Use::EchoTcp)) {
            RecordTcpProbe(m_runner.await(tcpEchoStep(port, target)), target, port, portalOk, portalPorts);
            if (CancelCheck())
                return;
        }
    }

    // The gateway's own lines, when asked for, follow the echo lines. The
    // gateway is the VPN server, not the check server.
    const std::optional<IkeFindings> ike = RunGatewayProbes(QString());
    if (!ike)
        return;
    if (!RunProxyAndNtpSteps(target, portalOk, portalPorts))
        return;

    // OpenVPN also runs over TCP, so any portal port passes it; the text
    // lists the UDP ports only.
    const QString verdict = QStringLiteral("verdict");
    if (udpOpenVpnOk || portalOk) {
        m_outputs.SetSummaryImage(SummaryRowOpenVpn, ResultStatus::Passed);
        QString decided = udpPorts;
        if (!portalPorts.isEmpty())
            decided += (decided.isEmpty() ? QString() : QStringLiteral(", ")) + portalPorts.trimmed();
        addLine(ResultStatus::Passed,
                QStringLiteral("You are able to establish a OpenVPN connection "
                               "through the checked ports ")
                    + udpPorts,
                ProbeOutcomes::plain(verdict, QStringLiteral("passed"), decided));
    } else {
        const QString udp = PortalPorts::listed(PortalPorts::deciding(PortalPorts::Use::EchoUdp, SummaryRowOpenVpn),
                                                QStringLiteral("UDP %1"), QStringLiteral(", "), QStringLiteral(", "));
        addLine(ResultStatus::Failed,
                QStringLiteral("You are NOT able to establish a OpenVPN "
                               "connection. Make sure one of "
                               "the port should be OK in that checkup."),
                ProbeOutcomes::plain(verdict, QStringLiteral("failed"),
                                     useProxy()
                                         ? noTunnelDetail()
                                         : QStringLiteral("none of ") + udp + QStringLiteral(", TCP ")
                                               + tcpPortsText(PortalPorts::Use::EchoTcp) + QStringLiteral(" passed")));
    }
    const auto ipsecList = [&](const QList<int> &ports, const char *pattern, const char *separator, const char *last) {
        return PortalPorts::listed(ports, QLatin1String(pattern), QLatin1String(separator), QLatin1String(last));
    };
    QList<int> ipsecFailed;
    for (const int port : ipsecPorts) {
        if (!ipsecOk.value(port))
            ipsecFailed.append(port);
    }
    if (ipsecFailed.isEmpty()) {
        m_outputs.SetSummaryImage(SummaryRowIpsec, ResultStatus::Passed);
        addLine(ResultStatus::Passed,
                QStringLiteral("You are able to establish a IPSec connection. For "
                               "IPSec you need the "
                               "ports ")
                    + ipsecList(ipsecPorts, "UDP(%1)", ", ", " and "),
                ProbeOutcomes::plain(verdict, QStringLiteral("passed"), ipsecList(ipsecPorts, "UDP(%1)", ", ", ", ")));
    } else {
        LineOutcome why = ProbeOutcomes::plain(verdict, QStringLiteral("failed"),
                                               ipsecList(ipsecFailed, "UDP(%1)", ", ", ", ")
                                                   + QStringLiteral(" did not pass"));
        // Through a proxy the UDP ports are not probed at all: no port to name.
        if (!useProxy()) {
            for (const int port : std::as_const(ipsecFailed))
                why.portsFailed << QStringLiteral("UDP %1 to %2").arg(port).arg(target);
            why.portsNeeded = ipsecList(ipsecPorts, "UDP %1", " and ", " and ");
        }
        addLine(ResultStatus::Failed,
                QStringLiteral("You are NOT able to establish a IPSec connection. "
                               "Make sure the ports ")
                    + ipsecList(ipsecPorts, "UDP(%1)", ", ", " and ")
                    + QStringLiteral(" should be OK in that checkup."),
                why);
    }
    WritePortalVerdict(portalOk, portalPorts, PortalPorts::Use::EchoTcp);
    ListLocalAddresses();
    RunSizeProbes(*ike);
}
