// What the two checkup sequences share: the steps of their plans, the cancel
// check, the lookup and the ping, the port lines, the proxy and NTP steps,
// the portal verdict and the address list.
#include "checkup/CheckupEngine.h"

#include "checkup/CheckupInputs.h"
#include "checkup/CheckupOutputs.h"
#include "checkup/probes/ComponentProbes.h"
#include "checkup/probes/ProbeOutcomes.h"
#include "checkup/probes/SocketProbe.h"
#include "common/LocaleFormat.h"
#include "common/ProbeWaits.h"
#include "common/ResultStatus.h"
#include "components/net/TIdIPAddrMon.h"

const QString CheckupEngine::kCanceledByUser = QStringLiteral("Checkup was canceled by the User");

ProbeStep CheckupEngine::lookupStep(const QString &name)
{
    return {ProbeStep::Kind::Lookup, name, 0, [name] { return std::make_unique<LookupProbe>(name); }};
}

ProbeStep CheckupEngine::pingStep(const QString &address)
{
    return {ProbeStep::Kind::Ping, address, 0, [address] { return std::make_unique<PingProbe>(address); }};
}

ProbeStep CheckupEngine::openVpnStep(int port, const QString &target)
{
    return {ProbeStep::Kind::OpenVpn, target, port,
            [port, target] { return std::make_unique<OpenVpnTcpProbe>(port, target); }};
}

ProbeStep CheckupEngine::udpEchoStep(int port, const QString &target)
{
    return {ProbeStep::Kind::UdpEcho, target, port,
            [port, target] { return std::make_unique<UdpEchoProbe>(port, target); }};
}

ProbeStep CheckupEngine::tcpEchoStep(int port, const QString &target)
{
    return {ProbeStep::Kind::TcpEcho, target, port,
            [port, target] { return std::make_unique<TcpEchoProbe>(port, target); }};
}

ProbeStep CheckupEngine::tunnelStep(int port, const QString &target)
{
    return {ProbeStep::Kind::Tunnel, target, port, [this, port, target] {
                // The proxy fields are read when the tunnel is asked for.
                const RunRequest::Proxy proxy = request().proxy;
                return std::make_unique<ProxyTunnelProbe>(
                    port, target, ProxyTunnelProbe::Proxy{proxy.name, proxy.port, proxy.user, proxy.password},
                    false); // the runner ends its requests when the program is closing
            }};
}

ProbeStep CheckupEngine::ntpStep(const QString &host)
{
    return {ProbeStep::Kind::Ntp, host, 0, [host] { return std::make_unique<NtpProbe>(host); }};
}

ProbePlan CheckupEngine::portalPlan(const QString &target, PortalPorts::Use direct,
                                    ProbeStep (*make)(int port, const QString &target))
{
    ProbePlan plan{pingStep(target)};
    if (!useProxy()) {
        for (const int port : PortalPorts::ports(direct))
            plan.append(make(port, target));
        // The full checkup's TCP echo follows its UDP echo.
        if (direct == PortalPorts::Use::EchoUdp) {
            for (const int port : PortalPorts::ports(PortalPorts::Use::EchoTcp))
                plan.append(tcpEchoStep(port, target));
        }
    } else {
        for (const int port : PortalPorts::ports(PortalPorts::Use::Tunnel))
            plan.append(tunnelStep(port, target));
    }
    plan.append(ntpStep(request().ntpHost));
    return plan;
}

bool CheckupEngine::CancelCheck()
{
    if (!m_cancelRequested)
        return false;
    addLine(ResultStatus::Notice, kCanceledByUser, ProbeOutcomes::canceled());
    return true;
}

void CheckupEngine::AppendPort(QString &list, const QString &first, const QString &otherwise)
{
    list += list.isEmpty() ? first : otherwise;
}

ProbeResult CheckupEngine::WaitForLookup(const QString &name)
{
    return m_runner.await(lookupStep(name));
}

void CheckupEngine::ReportLookup(const QString &name, const ProbeResult &lookup)
{
    if (lookup.passed)
        addLine(ResultStatus::Passed,
                QStringLiteral("Success DNS Lookup (") + name + u'/' + lookup.as<LookupFacts>().address + u')',
                lookup.why);
    else
        addLine(ResultStatus::Failed,
                QStringLiteral("Failure DNS Lookup for ") + name + QStringLiteral(". (Error=")
                    + QString::number(lookup.as<LookupFacts>().errorCode) + u')',
                lookup.why);
}

void CheckupEngine::PingServer(const QString &address, const QString &shown)
{
    const QString text = shown.isEmpty() ? address : shown;
    LineOutcome trying = ProbeOutcomes::plain(QStringLiteral("ping"), QStringLiteral("in-progress"),
                                              QStringLiteral("echo request sent"));
    if (!shown.isEmpty()) {
        trying.family = QStringLiteral("ipv6");
        m_second.probed = true;
    }
    // The in-progress line as the request leaves; nothing at all when the
    // address gave nothing to send to.
    bool sent = false;
    const ProbeResult result = m_runner.await(pingStep(address), [&] {
        sent = true;
        addLine(ResultStatus::InProgress, QStringLiteral("Trying to Ping ") + text, trying);
    });
    if (!sent)
        return;
    if (result.passed)
        addLine(ResultStatus::Passed, QStringLiteral("Server is reachable (") + text + u')', result.why);
    else
        addLine(ResultStatus::Failed, QStringLiteral("Server is NOT reachable (") + text + u')', result.why);
}

void CheckupEngine::RecordTcpProbe(const ProbeResult &probe, const QString &target, int port, bool &portalOk,
                                   QString &portalPorts)
{
    const QString n = QString::number(port);
    if (probe.passed) {
        addLine(ResultStatus::Passed,
                QStringLiteral("TCP Connection to ") + target + QStringLiteral(" Port ") + n + QStringLiteral(" (")
                    + m_settings.PortalName + QStringLiteral("). Pakettime = ") + probe.packetTimeText()
                    + QStringLiteral(" ms"),
                probe.why);
        portalOk = true;
        AppendPort(portalPorts, QStringLiteral("TCP(%1)").arg(n), QStringLiteral(", TCP(%1)").arg(n));
    } else {
        addLine(ResultStatus::Failed, QStringLiteral("TCP Connection to ") + target + QStringLiteral(" Port ") + n,
                probe.why);
    }
}

void CheckupEngine::RunProxyProbe(int port, const QString &target, bool &portalOk, QString &portalPorts)
{
    const QString n = QString::number(port);
    const ProbeResult probe = m_runner.await(tunnelStep(port, target));
    if (probe.passed) {
        addLine(ResultStatus::Passed,
                QStringLiteral("TCP Connection to ") + target + QStringLiteral(" Port ") + n
                    + QStringLiteral(" via Proxy (") + m_settings.PortalName + QStringLiteral("). Pakettime = ")
                    + probe.packetTimeText() + QStringLiteral(" ms"),
                probe.why);
        portalOk = true;
        // The second form ends with a blank; the first does not.
        AppendPort(portalPorts, QStringLiteral("TCP(%1) via Proxy").arg(n),
                   QStringLiteral(", TCP(%1) via Proxy ").arg(n));
    } else {
        const TunnelFacts answer = probe.as<TunnelFacts>();
        addLine(ResultStatus::Failed,
                QStringLiteral("TCP Connection to ") + target + QStringLiteral(" Port ") + n
                    + QStringLiteral(" via Proxy. (") + answer.phrase + QStringLiteral(" - ")
                    + QString::number(answer.statusCode) + u')',
                probe.why);
    }
}

bool CheckupEngine::RunProxyProbes(const QString &target, bool &portalOk, QString &portalPorts)
{
    // "use a Proxy" is read again before each port; the cancel check runs
    // also when the probe did not.
    for (const int port : PortalPorts::ports(PortalPorts::Use::Tunnel)) {
        if (useProxy())
            RunProxyProbe(port, target, portalOk, portalPorts);
        if (CancelCheck())
            return false;
    }
    return true;
}

// The steps both sequences end with before their verdicts: the tunnels, when
// "use a Proxy" is ticked, then the NTP query; false when a cancel ended the
// run.
bool CheckupEngine::RunProxyAndNtpSteps(const QString &target, bool &portalOk, QString &portalPorts)
{
    if (!RunProxyProbes(target, portalOk, portalPorts))
        return false;
    ProbeNtp();
    return !CancelCheck();
}

void CheckupEngine::ProbeNtp()
{
    const QString host = request().ntpHost;
    const QString prefix = QStringLiteral("NTP port 123 with ") + host;
    const ProbeResult probe = m_runner.await(ntpStep(host));
    const NtpFacts found = probe.as<NtpFacts>();
    if (probe.passed)
        addLine(ResultStatus::Passed,
                prefix + QStringLiteral(" : ") + LocaleFormat::dateTime(found.time, QLocale::system()), probe.why);
    else if (found.raised)
        addLine(ResultStatus::Failed, prefix + u':' + QString::number(probe.why.port) + QStringLiteral(" failed."),
                probe.why);
    else
        addLine(ResultStatus::Failed, prefix + QStringLiteral(" failed"), probe.why);
}

QString CheckupEngine::tcpPortsText(PortalPorts::Use use)
{
    return PortalPorts::listed(PortalPorts::ports(use), QStringLiteral("%1"), QStringLiteral(", "),
                               QStringLiteral(" and "));
}

QString CheckupEngine::noTunnelDetail()
{
    return QStringLiteral("no tunnel through the proxy to TCP ")
           + PortalPorts::listed(PortalPorts::ports(PortalPorts::Use::Tunnel), QStringLiteral("%1"),
                                 QStringLiteral(", "), QStringLiteral(" or "));
}

void CheckupEngine::WritePortalVerdict(bool portalOk, const QString &portalPorts, PortalPorts::Use direct, bool ipv6,
                                       const QString &ipv6Ports)
{
    const QString verdict = QStringLiteral("verdict");
    if (portalOk || ipv6) {
        // The ports of the family that passed; IPv4's where both did.
        const QString ports = portalOk ? portalPorts : ipv6Ports;
        const FamilyPasses passes{portalOk, ipv6};
        LineOutcome why = ProbeOutcomes::plain(verdict, QStringLiteral("passed"), ports.trimmed());
        markFamily(why, passes);
        m_outputs.SetSummaryImage(SummaryRowPortal, ResultStatus::Passed);
        addLine(ResultStatus::Passed,
                QStringLiteral("You are able to establish a ") + m_settings.PortalName
                    + QStringLiteral(" connection through the checked ports ") + ports + familySuffix(passes),
                why);
    } else {
        addLine(ResultStatus::Failed,
                QStringLiteral("You are NOT able to establish a ") + m_settings.PortalName
                    + QStringLiteral(" connection. Make sure one of the port should "
                                     "be OK in that checkup."),
                ProbeOutcomes::plain(verdict, QStringLiteral("failed"),
                                     useProxy() ? noTunnelDetail()
                                                : QStringLiteral("none of TCP ") + tcpPortsText(direct)
                                                      + QStringLiteral(" passed")));
    }
}

void CheckupEngine::ListLocalAddresses()
{
    TIdIPAddrMon monitor;
    monitor.Interval = ProbeWaits::kAddressPollMs;
    monitor.setActive(true);
    monitor.ForceCheck();
    // IPv6 addresses that reach past the link follow the IPv4 ones.
    const QStringList addresses = monitor.IPAddresses() + monitor.IPv6Addresses();
    addLine(ResultStatus::Passed,
            QStringLiteral("Network IP-Addresses on this computer ") + addresses.join(QStringLiteral(", ")),
            ProbeOutcomes::plain(QStringLiteral("addresses"), QStringLiteral("listed"),
                                 addresses.isEmpty() ? QStringLiteral("no interface that is up has an IPv4 address")
                                                     : QStringLiteral("%1 address(es)").arg(addresses.size())));
}
