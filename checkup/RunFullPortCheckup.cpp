// The full port checkup: the check server's echo protocol on UDP 80, 1194,
// 500, 4500 and TCP 80, 443, 1194, or tunnels through the user's proxy, with
// separate verdicts for OpenVPN, IPSec and the portal.
#include "checkup/CheckupEngine.h"

#include "checkup/CheckupOutputs.h"
#include "checkup/probes/ComponentProbes.h"
#include "checkup/probes/ProbeOutcomes.h"
#include "checkup/probes/SocketProbe.h"
#include "common/ResultStatus.h"
#include "components/ScopeGuard.h"

void CheckupEngine::RunFullPortCheckup()
{
    const ScopeGuard endRunGuard([this] {
        endRun();
        m_outputs.EndRun();
    });
    startRun();
    // The configured address is probed whatever the lookup finds, so a fast
    // run starts everything at once.
    const QString target = m_settings.CheckServerIp;
    if (m_fast) {
        obtain(probeKey("dns", m_settings.CheckServerName),
               [this] { return std::make_unique<LookupProbe>(m_settings.CheckServerName); });
        startFullProbes(target);
        if (m_gatewayProbing)
            startGatewayProbes(QString());
    }

    QString udpPorts;
    QString portalPorts;
    bool udpOpenVpnOk = false;
    bool udp500Ok = false;
    bool udp4500Ok = false;
    bool portalOk = false;
    m_outputs.SetSummaryRow(SummaryRowOpenVpn, StatusFailed, QStringLiteral("OpenVPN"));
    m_outputs.SetSummaryRow(SummaryRowIpsec, StatusFailed, QStringLiteral("IPSec"));
    m_outputs.SetSummaryRow(SummaryRowPortal, StatusFailed, m_settings.PortalName);

    const ProbeResult lookup = WaitForLookup(m_settings.CheckServerName);
    // Here the cancel line is a failure, not a notice.
    if (m_cancelRequested) {
        addLine(StatusFailed, kCanceledByUser, ProbeOutcomes::canceled());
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
            udp = await(probeKey("udp", target, port), [&] { return std::make_unique<UdpEchoProbe>(port, target); });
            return udp.passed;
        };

        if (probe(80)) {
            addLine(StatusPassed, udpLine(80, "OpenVPN"), why);
            udpOpenVpnOk = true;
            AppendPort(udpPorts, QStringLiteral("UDP(80)"), QStringLiteral(", UDP(80)"));
        } else {
            addLine(StatusFailed, QStringLiteral("UDP Connection to Port 80"), why);
        }
        if (CancelCheck())
            return;

        if (probe(1194)) {
            addLine(StatusPassed, udpLine(1194, "OpenVPN"), why);
            udpOpenVpnOk = true;
            AppendPort(udpPorts, QStringLiteral("UDP(1194)"), QStringLiteral(", UDP(1194)"));
        } else {
            addLine(StatusFailed, QStringLiteral("UDP Connection to ") + target + QStringLiteral(" Port 1194"), why);
        }
        if (CancelCheck())
            return;

        for (const auto &[port, flag] : {std::pair{500, &udp500Ok}, std::pair{4500, &udp4500Ok}}) {
            if (probe(port)) {
                addLine(StatusPassed, udpLine(port, "IPSec"), why);
                *flag = true;
            } else {
                addLine(StatusFailed,
                        QStringLiteral("UDP Connection to ") + target + QStringLiteral(" Port ")
                            + QString::number(port),
                        why);
            }
            if (CancelCheck())
                return;
        }

        for (const int port : kTcpEchoPorts) {
            RecordTcpProbe(await(probeKey("tcp", target, port),
                                 [&] { return std::make_unique<TcpEchoProbe>(port, target); }),
                           target, port, portalOk, portalPorts);
            if (CancelCheck())
                return;
        }
    }

    // The gateway's own lines, when asked for, follow the echo lines. The
    // gateway is the VPN server, not the check server.
    if (!RunGatewayProbes(QString()))
        return;
    if (!RunProxyAndNtpSteps(target, portalOk, portalPorts))
        return;

    // OpenVPN also runs over TCP, so any portal port passes it; the text
    // lists the UDP ports only.
    const QString verdict = QStringLiteral("verdict");
    if (udpOpenVpnOk || portalOk) {
        m_outputs.SetSummaryImage(SummaryRowOpenVpn, StatusPassed);
        QString decided = udpPorts;
        if (!portalPorts.isEmpty())
            decided += (decided.isEmpty() ? QString() : QStringLiteral(", ")) + portalPorts.trimmed();
        addLine(StatusPassed,
                QStringLiteral("You are able to establish a OpenVPN connection through the checked ports ") + udpPorts,
                ProbeOutcomes::plain(verdict, QStringLiteral("passed"), decided));
    } else {
        addLine(StatusFailed,
                QStringLiteral("You are NOT able to establish a OpenVPN connection. Make sure one of "
                               "the port should be OK in that checkup."),
                ProbeOutcomes::plain(verdict, QStringLiteral("failed"),
                                     useProxy()
                                         ? QStringLiteral("no tunnel through the proxy to TCP 1194, 80 or 443")
                                         : QStringLiteral("none of UDP 80, UDP 1194, TCP 80, 443 and 1194 passed")));
    }
    if (udp500Ok && udp4500Ok) {
        m_outputs.SetSummaryImage(SummaryRowIpsec, StatusPassed);
        addLine(StatusPassed,
                QStringLiteral("You are able to establish a IPSec connection. For IPSec you need the "
                               "ports UDP(500) and UDP(4500)"),
                ProbeOutcomes::plain(verdict, QStringLiteral("passed"), QStringLiteral("UDP(500), UDP(4500)")));
    } else {
        QStringList failedPorts;
        if (!udp500Ok)
            failedPorts << QStringLiteral("UDP(500)");
        if (!udp4500Ok)
            failedPorts << QStringLiteral("UDP(4500)");
        LineOutcome why = ProbeOutcomes::plain(verdict, QStringLiteral("failed"),
                                               failedPorts.join(QStringLiteral(", "))
                                                   + QStringLiteral(" did not pass"));
        // Through a proxy the UDP ports are not probed at all: no port to name.
        if (!useProxy()) {
            for (const int port : {500, 4500}) {
                if (!(port == 500 ? udp500Ok : udp4500Ok))
                    why.portsFailed << QStringLiteral("UDP %1 to %2").arg(port).arg(target);
            }
            why.portsNeeded = QStringLiteral("UDP 500 and UDP 4500");
        }
        addLine(StatusFailed,
                QStringLiteral("You are NOT able to establish a IPSec connection. Make sure the ports "
                               "UDP(500) and UDP(4500) should be OK in that checkup."),
                why);
    }
    WritePortalVerdict(portalOk, portalPorts);
    ListLocalAddresses();
    RunSizeProbes();
}
