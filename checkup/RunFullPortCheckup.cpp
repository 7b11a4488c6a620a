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
    // The IPv6 twins' own.
    QString udpPorts6;
    QString portalPorts6;
    bool udpOpenVpnOk6 = false;
    bool portalOk6 = false;
    QMap<int, bool> ipsecOk6 = ipsecOk;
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
    PlanSecondFamily(lookup, target, PortalPorts::Use::EchoUdp, &udpEchoStep);
    PingServer(target);
    if (twinsPlanned())
        PingServer(m_second.ipv6, twinTarget());

    if (!useProxy()) {
        ProbeResult udp;
        const auto udpLine = [&](const QString &shown, int port, const char *label) {
            return QStringLiteral("UDP Connection to ") + shown + QStringLiteral(" Port ") + QString::number(port)
                   + QStringLiteral(" (") + QLatin1String(label) + QStringLiteral("). Pakettime = ")
                   + udp.packetTimeText() + QStringLiteral(" ms");
        };
        const LineOutcome &why = udp.why;

        // One port over one family: its line, its flag and its list entry.
        // The first port's IPv4 failure line names no address; an IPv6 one
        // always does.
        const auto record = [&](int port, const QString &shown, bool named, QString &ports, bool &openVpnOk,
                                QMap<int, bool> &ipsec) {
            const bool openVpn = PortalPorts::decides(SummaryRowOpenVpn, PortalPorts::Use::EchoUdp, port);
            const QString n = QString::number(port);
            if (udp.passed) {
                addLine(ResultStatus::Passed, udpLine(shown, port, openVpn ? "OpenVPN" : "IPSec"), why);
                if (openVpn) {
                    openVpnOk = true;
                    AppendPort(ports, QStringLiteral("UDP(%1)").arg(n), QStringLiteral(", UDP(%1)").arg(n));
                } else {
                    ipsec.insert(port, true);
                }
            } else {
                addLine(ResultStatus::Failed,
                        QStringLiteral("UDP Connection to ") + (named ? shown + u' ' : QString())
                            + QStringLiteral("Port ") + n,
                        why);
            }
        };

        // The table's verdict bits say which port is OpenVPN's and which
        // IPSec's.
        bool first = true;
        for (const int port : PortalPorts::ports(PortalPorts::Use::EchoUdp)) {
            udp = m_runner.await(udpEchoStep(port, target));
            record(port, target, !first, udpPorts, udpOpenVpnOk, ipsecOk);
            if (twinsPlanned()) {
                udp = AwaitTwin(udpEchoStep(port, m_second.ipv6));
                record(port, twinTarget(), true, udpPorts6, udpOpenVpnOk6, ipsecOk6);
            }
            first = false;
            if (CancelCheck())
                return;
        }

        for (const int port : PortalPorts::ports(PortalPorts::Use::EchoTcp)) {
            RecordTcpProbe(m_runner.await(tcpEchoStep(port, target)), target, port, portalOk, portalPorts);
            if (twinsPlanned())
                RecordTcpProbe(AwaitTwin(tcpEchoStep(port, m_second.ipv6)), twinTarget(), port, portalOk6,
                               portalPorts6);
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
    const FamilyPasses openVpnPasses{udpOpenVpnOk || portalOk, udpOpenVpnOk6 || portalOk6};
    if (openVpnPasses.ipv4 || openVpnPasses.ipv6) {
        m_outputs.SetSummaryImage(SummaryRowOpenVpn, ResultStatus::Passed);
        // The ports of the family that passed; IPv4's where both did.
        const QString &udpShown = openVpnPasses.ipv4 ? udpPorts : udpPorts6;
        const QString &tcpShown = openVpnPasses.ipv4 ? portalPorts : portalPorts6;
        QString decided = udpShown;
        if (!tcpShown.isEmpty())
            decided += (decided.isEmpty() ? QString() : QStringLiteral(", ")) + tcpShown.trimmed();
        LineOutcome why = ProbeOutcomes::plain(verdict, QStringLiteral("passed"), decided);
        markFamily(why, openVpnPasses);
        // Only the UDP ports are listed; with none, the family follows the
        // text's blank directly.
        QString suffix = familySuffix(openVpnPasses);
        if (udpShown.isEmpty())
            suffix = suffix.trimmed();
        addLine(ResultStatus::Passed,
                QStringLiteral("You are able to establish a OpenVPN connection "
                               "through the checked ports ")
                    + udpShown + suffix,
                why);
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
    bool ipsec6 = m_second.probed;
    for (const int port : ipsecPorts) {
        if (!ipsecOk.value(port))
            ipsecFailed.append(port);
        ipsec6 = ipsec6 && ipsecOk6.value(port);
    }
    if (ipsecFailed.isEmpty() || ipsec6) {
        const FamilyPasses passes{ipsecFailed.isEmpty(), ipsec6};
        LineOutcome why = ProbeOutcomes::plain(verdict, QStringLiteral("passed"),
                                               ipsecList(ipsecPorts, "UDP(%1)", ", ", ", "));
        markFamily(why, passes);
        m_outputs.SetSummaryImage(SummaryRowIpsec, ResultStatus::Passed);
        addLine(ResultStatus::Passed,
                QStringLiteral("You are able to establish a IPSec connection. For "
                               "IPSec you need the "
                               "ports ")
                    + ipsecList(ipsecPorts, "UDP(%1)", ", ", " and ") + familySuffix(passes),
                why);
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
    WritePortalVerdict(portalOk, portalPorts, PortalPorts::Use::EchoTcp, portalOk6, portalPorts6);
    ListLocalAddresses();
    RunSizeProbes(*ike);
}
