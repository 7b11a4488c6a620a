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

CheckupEngine::GatewayPlan CheckupEngine::planGateway(const QString &vpnServer, bool lookUp)
{
    GatewayPlan plan;
    // The profile first: its remote is the gateway, and a profile that
    // cannot be used still leaves the VPN server's IKEv2 ports to probe.
    if (!m_gatewayProfilePath.isEmpty()) {
        OvpnProfile read = OvpnProfileFile::read(m_gatewayProfilePath);
        QString reason = read.error();
        if (read.isValid())
            reason = OpenVpnHardReset::fromProfile(read).error();
        if (reason.isEmpty())
            plan.profile = std::move(read);
        else
            plan.unusable = reason;
    }
    if (plan.profile) {
        plan.resets.append({plan.profile->port(), OpenVpnHardReset::fromProfile(*plan.profile)});
        const QString host = plan.profile->remoteHost();
        if (!host.isEmpty() && !vcsk::Ipv4Address::parseDotted(host))
            plan.remoteName = host;
    } else if (m_gatewayProfilePath.isEmpty()) {
        // Without a profile the gateway is asked where OpenVPN servers
        // listen most.
        for (const int port : PortalPorts::ports(PortalPorts::Use::OpenVpnUdp))
            plan.resets.append({port, OpenVpnHardReset(OpenVpnHardReset::Transport::Udp)});
    }
    if (lookUp || !m_fast)
        return plan;

    // A fast run starts what needs no lookup now, and the lookups.
    const QString remote = plan.profile ? plan.profile->remoteHost() : QString();
    if (!plan.remoteName.isEmpty())
        obtain(probeKey("dns", plan.remoteName), [&] { return std::make_unique<LookupProbe>(plan.remoteName); });
    if (vpnServer.isEmpty()) {
        // The gateway probes start as soon as the VPN server's address is
        // known, with the fall-back the gateway step takes.
        const QString key = probeKey("dns", m_settings.VpnServerName);
        obtain(key, [this] { return std::make_unique<LookupProbe>(m_settings.VpnServerName); });
        m_inFlight[key].then = [this](const ProbeResult &lookup) {
            startGatewayProbes(lookup.passed ? lookup.address : m_settings.VpnServerIp);
        };
    }
    const QString gateway = !remote.isEmpty() ? (plan.remoteName.isEmpty() ? remote : QString()) : vpnServer;
    const QString ikeGateway = remote.isEmpty() ? vpnServer : gateway;
    if (!gateway.isEmpty()) {
        for (const GatewayPlan::Reset &r : plan.resets)
            obtain(probeKey(r.reset.transport() == OpenVpnHardReset::Transport::Tcp ? "openvpn-tcp" : "openvpn-udp",
                            gateway, r.port),
                   [&] { return std::make_unique<OpenVpnGatewayProbe>(r.reset, r.port, gateway); });
    }
    if (!ikeGateway.isEmpty()) {
        for (const int port : PortalPorts::ports(PortalPorts::Use::Ike))
            obtain(probeKey("ike", ikeGateway, port),
                   [&] { return std::make_unique<IkeGatewayProbe>(port, ikeGateway); });
    }
    return plan;
}

void CheckupEngine::startGatewayProbes(const QString &vpnServer)
{
    planGateway(vpnServer, false);
}

bool CheckupEngine::RunGatewayProbes(const QString &vpnServer)
{
    if (!m_gatewayProbing)
        return true;

    GatewayPlan plan = planGateway(vpnServer, true);
    if (!plan.unusable.isEmpty())
        addLine(StatusFailed,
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
        return lookup.passed ? lookup.address : m_settings.VpnServerIp;
    };

    // The OpenVPN gateway: the profile's remote, else the VPN server.
    QString gateway;
    bool remoteFailed = false;
    if (plan.profile && !plan.profile->remoteHost().isEmpty()) {
        const QString host = plan.profile->remoteHost();
        if (plan.remoteName.isEmpty()) {
            gateway = host;
        } else {
            const ProbeResult lookup = WaitForLookup(host);
            if (CancelCheck())
                return false;
            ReportLookup(host, lookup);
            remoteFailed = !lookup.passed;
            gateway = lookup.passed ? lookup.address : host;
        }
    }
    // A profile's remote that does not resolve leaves its OpenVPN request
    // unsent: that is a failed gateway probe, never a missing one. IKEv2
    // then goes to the VPN server, as for an unusable profile.
    QString ikeGateway = gateway;
    if (remoteFailed || gateway.isEmpty()) {
        const std::optional<QString> server = vpnServerAddress();
        if (!server)
            return false;
        ikeGateway = *server;
        if (gateway.isEmpty())
            gateway = *server;
    }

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
        else
            what += QStringLiteral(", encrypted with its tls-crypt key");
        addLine(StatusNotice,
                QStringLiteral("OpenVPN profile ") + QFileInfo(m_gatewayProfilePath).fileName() + QStringLiteral(": ")
                    + what,
                profileOutcome(m_gatewayProfilePath, QStringLiteral("notice"),
                               QStringLiteral("read: ") + plan.profile->readDirectives().join(QStringLiteral(", "))));
    }

    const auto resetKey = [&](const GatewayPlan::Reset &r) {
        return probeKey(r.reset.transport() == OpenVpnHardReset::Transport::Tcp ? "openvpn-tcp" : "openvpn-udp",
                        gateway, r.port);
    };
    const auto makeReset = [&](const GatewayPlan::Reset &r) {
        return [&r, &gateway]() -> std::unique_ptr<Probe> {
            return std::make_unique<OpenVpnGatewayProbe>(r.reset, r.port, gateway);
        };
    };
    const auto makeIke = [&](int port) {
        return [port, &ikeGateway]() -> std::unique_ptr<Probe> {
            return std::make_unique<IkeGatewayProbe>(port, ikeGateway);
        };
    };
    // A fast run starts the step's probes together.
    if (m_fast) {
        if (!remoteFailed) {
            for (const GatewayPlan::Reset &r : plan.resets)
                obtain(resetKey(r), makeReset(r));
        }
        for (const int port : PortalPorts::ports(PortalPorts::Use::Ike))
            obtain(probeKey("ike", ikeGateway, port), makeIke(port));
    }

    const auto pakettime = [](const ProbeResult &probe) {
        return QStringLiteral(". Pakettime = ") + probe.packetTimeText() + QStringLiteral(" ms");
    };
    for (const GatewayPlan::Reset &r : plan.resets) {
        const QString line = transportName(r.reset.transport()) + QStringLiteral(" Connection to ") + gateway
                             + QStringLiteral(" Port ") + QString::number(r.port)
                             + QStringLiteral(" (OpenVPN handshake)");
        if (remoteFailed) {
            LineOutcome why = profileOutcome(
                gateway, QStringLiteral("lookup-failed"),
                QStringLiteral("the profile's remote %1 did not resolve: nothing was sent").arg(gateway));
            why.protocol = r.reset.transport() == OpenVpnHardReset::Transport::Tcp ? QStringLiteral("tcp")
                                                                                   : QStringLiteral("udp");
            why.port = r.port;
            addLine(StatusFailed, line, why);
        } else {
            const ProbeResult probe = await(resetKey(r), makeReset(r));
            addLine(probe.passed ? StatusPassed : StatusFailed, probe.passed ? line + pakettime(probe) : line,
                    probe.why);
        }
        if (CancelCheck())
            return false;
    }

    m_ikeGateway = ikeGateway;
    for (const int port : PortalPorts::ports(PortalPorts::Use::Ike)) {
        const ProbeResult probe = await(probeKey("ike", ikeGateway, port), makeIke(port));
        m_ikeAnswered.insert(port, probe.passed);
        const QString what = port == IkeGatewayProbe::kNatTraversalPort ? QStringLiteral("IKEv2 NAT-T answer from ")
                                                                        : QStringLiteral("IKEv2 answer from ");
        const QString line = what + ikeGateway + QStringLiteral(" Port ") + QString::number(port);
        addLine(probe.passed ? StatusPassed : StatusFailed,
                probe.passed ? line + pakettime(probe) : QStringLiteral("No ") + line, probe.why);
        if (CancelCheck())
            return false;
    }
    return true;
}
