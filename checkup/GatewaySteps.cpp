// The VPN gateway's own lines, when the run asked for them: does it answer
// OpenVPN's first packet (signed with the profile's key where the profile
// has one) and IKEv2's first exchange?
#include "checkup/CheckupEngine.h"

#include <QFileInfo>
#include <QList>
#include <optional>

#include "checkup/CheckupOutputs.h"
#include "checkup/probes/ComponentProbes.h"
#include "checkup/probes/GatewayProbes.h"
#include "checkup/probes/OpenVpnTlsProbe.h"
#include "codec/OvpnProfile.h"
#include "common/PortalPorts.h"
#include "common/ResultStatus.h"
#include "components/io/OvpnProfileFile.h"
#include "components/net/Ipv4Address.h"

namespace {

QString transportName(OpenVpnHardReset::Transport transport)
{
    return transport == OpenVpnHardReset::Transport::Tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
}

// "UDP Connection to ADDRESS Port 1194 (OpenVPN handshake)"; `shown`: the
// address as the line shows it.
QString resetLine(OpenVpnHardReset::Transport transport, const QString &shown, int port)
{
    return transportName(transport) + QStringLiteral(" Connection to ") + shown + QStringLiteral(" Port ")
           + QString::number(port) + QStringLiteral(" (OpenVPN handshake)");
}

QString pakettimeText(const ProbeResult &probe)
{
    return QStringLiteral(". Pakettime = ") + probe.packetTimeText() + QStringLiteral(" ms");
}

LineOutcome profileOutcome(const QString &path, const QString &reason, const QString &detail)
{
    LineOutcome why;
    why.kind = QStringLiteral("openvpn");
    why.reason = reason;
    why.detail = detail;
    why.target = path;
    return why;
}

} // namespace

// What the gateway step will do: the profile as read (or why it cannot be
// used), where its OpenVPN request goes, and the IKEv2 gateway.
struct CheckupEngine::GatewayPlan
{
    std::optional<OvpnProfile> profile;
    QString unusable; // why the profile cannot be used; empty: usable or none
    // The profile's remote, when it is a name to look up.
    QString remoteName;
    struct Reset
    {
        int port;
        OpenVpnHardReset reset;
    };
    QList<Reset> resets;
};

const CheckupEngine::GatewayPlan &CheckupEngine::gatewayPlan()
{
    if (m_gatewayPlan)
        return *m_gatewayPlan;
    auto plan = std::make_shared<GatewayPlan>();
    // The profile first: its remote is the gateway, and a profile that
    // cannot be used still leaves the VPN server's IKEv2 ports to probe.
    if (!m_gatewayProfilePath.isEmpty()) {
        OvpnProfile read = OvpnProfileFile::read(m_gatewayProfilePath);
        QString reason = read.error();
        if (read.isValid())
            reason = OpenVpnHardReset::fromProfile(read).error();
        if (reason.isEmpty())
            plan->profile = std::move(read);
        else
            plan->unusable = reason;
    }
    if (plan->profile) {
        plan->resets.append({plan->profile->port(), OpenVpnHardReset::fromProfile(*plan->profile)});
        const QString host = plan->profile->remoteHost();
        if (!host.isEmpty() && !netio::Ipv4Address::parseDotted(host))
            plan->remoteName = host;
    } else if (m_gatewayProfilePath.isEmpty()) {
        // Without a profile the gateway is asked where OpenVPN servers
        // listen most.
        for (const int port : PortalPorts::ports(PortalPorts::Use::OpenVpnUdp))
            plan->resets.append({port, OpenVpnHardReset(OpenVpnHardReset::Transport::Udp)});
    }
    m_gatewayPlan = plan;
    return *m_gatewayPlan;
}

ProbeStep CheckupEngine::resetStep(const GatewayPlan &plan, qsizetype reset, const QString &gateway)
{
    const GatewayPlan::Reset &r = plan.resets.at(reset);
    const bool tcp = r.reset.transport() == OpenVpnHardReset::Transport::Tcp;
    return {tcp ? ProbeStep::Kind::GatewayTcp : ProbeStep::Kind::GatewayUdp, gateway, r.port,
            [hardReset = r.reset, port = r.port, gateway] {
                return std::make_unique<OpenVpnGatewayProbe>(hardReset, port, gateway);
            }};
}

ProbeStep CheckupEngine::tlsStep(const GatewayPlan &plan, qsizetype reset, const QString &gateway) const
{
    const int port = plan.resets.at(reset).port;
    // Without a profile: the unsigned reset's UDP, and no CA to judge by.
    const OvpnProfile profile = plan.profile ? *plan.profile : OvpnProfile::parse(QByteArray());
    return {ProbeStep::Kind::GatewayTls, gateway, port, [profile, port, gateway, warn = m_certWarnDays] {
                return std::make_unique<OpenVpnTlsProbe>(profile, port, gateway, warn);
            }};
}

ProbeStep CheckupEngine::resetThenTls(const GatewayPlan &plan, qsizetype reset, const QString &gateway)
{
    // In a fast run the TLS step starts as soon as its reset passed, beside
    // the other probes; never together with the reset, whose server may
    // take one client at a time (a point-to-point server, and its replay
    // window shared by every client, drops the second reset of the second).
    ProbeStep step = resetStep(plan, reset, gateway);
    step.then = [this, reset, gateway](const ProbeResult &answer) {
        return answer.passed ? ProbePlan{tlsStep(gatewayPlan(), reset, gateway)} : ProbePlan{};
    };
    return step;
}

ProbeStep CheckupEngine::ikeStep(int port, const QString &gateway)
{
    return {ProbeStep::Kind::Ike, gateway, port,
            [port, gateway] { return std::make_unique<IkeGatewayProbe>(port, gateway); }};
}

ProbePlan CheckupEngine::gatewaySteps(const QString &vpnServer)
{
    const GatewayPlan &plan = gatewayPlan();
    ProbePlan steps;
    // What needs no lookup, and the lookups.
    const QString remote = plan.profile ? plan.profile->remoteHost() : QString();
    if (!plan.remoteName.isEmpty())
        steps.append(lookupStep(plan.remoteName));
    if (vpnServer.isEmpty()) {
        // The gateway probes start as soon as the VPN server's address is
        // known, with the fall-back the gateway step takes.
        ProbeStep lookup = lookupStep(m_settings.VpnServerName);
        lookup.then = [this](const ProbeResult &found) {
            return gatewaySteps(found.passed ? found.as<LookupFacts>().address : m_settings.VpnServerIp);
        };
        steps.append(lookup);
    }
    const QString gateway = !remote.isEmpty() ? (plan.remoteName.isEmpty() ? remote : QString()) : vpnServer;
    const QString ikeGateway = remote.isEmpty() ? vpnServer : gateway;
    if (!gateway.isEmpty()) {
        for (qsizetype i = 0; i < plan.resets.size(); ++i)
            steps.append(resetThenTls(plan, i, gateway));
    }
    if (!ikeGateway.isEmpty()) {
        for (const int port : PortalPorts::ports(PortalPorts::Use::Ike))
            steps.append(ikeStep(port, ikeGateway));
    }
    return steps;
}

std::optional<CheckupEngine::IkeFindings> CheckupEngine::RunGatewayProbes(const QString &vpnServer)
{
    if (!m_gatewayProbing)
        return IkeFindings{};

    const GatewayPlan &plan = gatewayPlan();
    if (!plan.unusable.isEmpty())
        addLine(ResultStatus::Failed,
                QStringLiteral("OpenVPN profile ") + m_gatewayProfilePath + QStringLiteral(" cannot be used: ")
                    + plan.unusable,
                profileOutcome(m_gatewayProfilePath, QStringLiteral("profile-unusable"), plan.unusable));

    // The VPN server's address: the sequence's, else looked up here with
    // the same fall-back to the configured address as the standard checkup.
    const auto vpnServerAddress = [&]() -> std::optional<QString> {
        if (!vpnServer.isEmpty())
            return vpnServer;
        const ProbeResult lookup = WaitForLookup(m_settings.VpnServerName);
        if (CancelCheck())
            return std::nullopt;
        if (lookup.passed)
            m_vpnServerIpv6 = lookup.as<LookupFacts>().ipv6Addresses;
        return lookup.passed ? lookup.as<LookupFacts>().address : m_settings.VpnServerIp;
    };

    // The OpenVPN gateway: the profile's remote, else the VPN server.
    QString gateway;
    // The gateway's AAAA answers, when its IPv4 address came from a lookup.
    QStringList gatewayIpv6s;
    bool remoteFailed = false;
    if (plan.profile && !plan.profile->remoteHost().isEmpty()) {
        const QString host = plan.profile->remoteHost();
        if (plan.remoteName.isEmpty()) {
            gateway = host;
        } else {
            const ProbeResult lookup = WaitForLookup(host);
            if (CancelCheck())
                return std::nullopt;
            ReportLookup(host, lookup);
            remoteFailed = !lookup.passed;
            gateway = lookup.passed ? lookup.as<LookupFacts>().address : host;
            gatewayIpv6s = lookup.as<LookupFacts>().ipv6Addresses;
        }
    }
    // A profile's remote that does not resolve leaves its OpenVPN request
    // unsent: that is a failed gateway probe, never a missing one. IKEv2
    // then goes to the VPN server, as for an unusable profile.
    QString ikeGateway = gateway;
    if (remoteFailed || gateway.isEmpty()) {
        const std::optional<QString> server = vpnServerAddress();
        if (!server)
            return std::nullopt;
        ikeGateway = *server;
        if (gateway.isEmpty()) {
            gateway = *server;
            gatewayIpv6s = m_vpnServerIpv6;
        }
    }
    // Where the gateway has IPv6 and this computer a route there, each of
    // its lines gets an IPv6 twin after IPv4's. A remote that did not
    // resolve leaves IPv4's failed lines alone.
    const QString gateway6 = remoteFailed ? QString() : gatewayIpv6(gatewayIpv6s, gateway);

    if (plan.profile) {
        const GatewayPlan::Reset &first = plan.resets.first();
        QString what = transportName(first.reset.transport()) + QStringLiteral(" to ") + gateway
                       + QStringLiteral(" Port ") + QString::number(first.port);
        // A client tries its remotes in turn; the probe asks the first.
        if (plan.profile->remoteCount() > 1)
            what += QStringLiteral(" (the first of %1 remotes)").arg(plan.profile->remoteCount());
        if (plan.profile->keyMode() == OvpnProfile::KeyMode::None)
            what += QStringLiteral(", unsigned (the profile has no tls-auth or tls-crypt key)");
        else if (plan.profile->keyMode() == OvpnProfile::KeyMode::TlsAuth)
            what += QStringLiteral(", signed with its tls-auth key (") + plan.profile->digest() + u')';
        else if (plan.profile->keyMode() == OvpnProfile::KeyMode::TlsCryptV2)
            what += QStringLiteral(", encrypted with its tls-crypt-v2 client key");
        else
            what += QStringLiteral(", encrypted with its tls-crypt key");
        addLine(ResultStatus::Notice,
                QStringLiteral("OpenVPN profile ") + QFileInfo(m_gatewayProfilePath).fileName() + QStringLiteral(": ")
                    + what,
                profileOutcome(m_gatewayProfilePath, QStringLiteral("notice"),
                               QStringLiteral("read: ") + plan.profile->readDirectives().join(QStringLiteral(", "))));
    }

    // A fast run starts the step's probes together.
    ProbePlan steps;
    if (!remoteFailed) {
        for (qsizetype i = 0; i < plan.resets.size(); ++i)
            steps.append(resetThenTls(plan, i, gateway));
    }
    const QList<int> ikePorts = PortalPorts::ports(PortalPorts::Use::Ike);
    for (const int port : ikePorts)
        steps.append(ikeStep(port, ikeGateway));
    if (!gateway6.isEmpty()) {
        for (qsizetype i = 0; i < plan.resets.size(); ++i)
            steps.append(resetThenTls(plan, i, gateway6));
        for (const int port : ikePorts)
            steps.append(ikeStep(port, gateway6));
    }
    m_runner.plan(steps);

    for (qsizetype i = 0; i < plan.resets.size(); ++i) {
        const GatewayPlan::Reset &r = plan.resets.at(i);
        if (remoteFailed) {
            const QString line = resetLine(r.reset.transport(), gateway, r.port);
            LineOutcome why = profileOutcome(
                gateway, QStringLiteral("lookup-failed"),
                QStringLiteral("the profile's remote %1 did not resolve: nothing was sent").arg(gateway));
            why.protocol = r.reset.transport() == OpenVpnHardReset::Transport::Tcp ? QStringLiteral("tcp")
                                                                                   : QStringLiteral("udp");
            why.port = r.port;
            addLine(ResultStatus::Failed, line, why);
        } else {
            ReportReset(plan, i, gateway, false);
        }
        if (CancelCheck())
            return std::nullopt;
    }

    // The size step works with what IPv4 found.
    IkeFindings found{ikeGateway, {}};
    for (const int port : ikePorts) {
        found.answered.insert(port, ReportIke(port, ikeGateway, false).passed);
        if (CancelCheck())
            return std::nullopt;
    }

    if (gateway6.isEmpty())
        return found;
    for (qsizetype i = 0; i < plan.resets.size(); ++i) {
        ReportReset(plan, i, gateway6, true);
        if (CancelCheck())
            return std::nullopt;
    }
    for (const int port : ikePorts) {
        ReportIke(port, gateway6, true);
        if (CancelCheck())
            return std::nullopt;
    }
    return found;
}

void CheckupEngine::ReportReset(const GatewayPlan &plan, qsizetype reset, const QString &gateway, bool twin)
{
    const GatewayPlan::Reset &r = plan.resets.at(reset);
    const QString shown = twin ? u'[' + gateway + u']' : gateway;
    const QString line = resetLine(r.reset.transport(), shown, r.port);
    const ProbeResult probe = awaitGateway(resetStep(plan, reset, gateway), twin);
    addLine(probe.passed ? ResultStatus::Passed : ResultStatus::Failed,
            probe.passed ? line + pakettimeText(probe) : line, probe.why);
    // The certificate, once the server answered the reset.
    if (probe.passed && !m_cancelRequested)
        ReportTls(awaitGateway(tlsStep(plan, reset, gateway), twin), shown);
    else
        m_runner.drop(tlsStep(plan, reset, gateway));
}

ProbeResult CheckupEngine::ReportIke(int port, const QString &gateway, bool twin)
{
    const ProbeResult probe = awaitGateway(ikeStep(port, gateway), twin);
    const QString what = port == IkeGatewayProbe::kNatTraversalPort ? QStringLiteral("IKEv2 NAT-T answer from ")
                                                                    : QStringLiteral("IKEv2 answer from ");
    const QString line = what + (twin ? u'[' + gateway + u']' : gateway) + QStringLiteral(" Port ")
                         + QString::number(port);
    addLine(probe.passed ? ResultStatus::Passed : ResultStatus::Failed,
            probe.passed ? line + pakettimeText(probe) : QStringLiteral("No ") + line, probe.why);
    return probe;
}

ProbeResult CheckupEngine::awaitGateway(const ProbeStep &step, bool twin)
{
    ProbeResult result = m_runner.await(step);
    if (twin)
        result.why.family = QStringLiteral("ipv6");
    return result;
}
