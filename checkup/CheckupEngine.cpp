#include "checkup/CheckupEngine.h"

#include "checkup/CheckupInputs.h"
#include "checkup/CheckupOutputs.h"
#include "codec/SecretWipe.h"
#include "common/FirewallRules.h"
#include "common/ResultStatus.h"

CheckupEngine::CheckupEngine(const ServerSettings &settings, CheckupInputs &inputs, CheckupOutputs &outputs)
    : m_settings(settings), m_inputs(inputs), m_outputs(outputs)
{}

CheckupEngine::~CheckupEngine() = default;

QString CheckupEngine::defaultNtpHost()
{
    return QStringLiteral("pool.ntp.org");
}

void CheckupEngine::armRun()
{
    m_cancelRequested = false;
}

void CheckupEngine::Cancel()
{
    m_cancelRequested = true;
    m_runner.cancel();
}

void CheckupEngine::AbortProxyProbes()
{
    m_runner.endProxyRequests();
}

RunRequest CheckupEngine::request() const
{
    return m_takenRequest ? *m_takenRequest : m_inputs.request();
}

bool CheckupEngine::useProxy() const
{
    return request().proxy.use;
}

void CheckupEngine::addLine(ResultStatus status, const QString &text, const LineOutcome &why)
{
    // In an IPv6-only network an IPv4 line fails before anything leaves:
    // that is the network's design, not a block on the way.
    if (m_second.noIpv4Route && why.family.isEmpty() && why.is(Reason::NetworkUnreachable)) {
        LineOutcome ipv4 = why;
        ipv4.reason = Reasons::name(Reason::NoIpv4Route);
        ipv4.detail = ipv4.errorName + QStringLiteral(": this computer has no IPv4 route");
        return addLine(status, text, ipv4);
    }
    // A port that failed to the check server is one the customer must also
    // open toward the VPN server, when the VPN uses it there.
    const QString vpnAddress = m_settings.VpnServerIp.trimmed();
    const QString vpnName = m_settings.VpnServerName.trimmed();
    if (status == ResultStatus::Failed && (why.kind == QLatin1String("udp") || why.kind == QLatin1String("tcp"))
        && why.via.isEmpty() && !why.target.isEmpty() && why.target == m_settings.CheckServerIp
        && why.target != vpnAddress && m_settings.vpnServerGiven && (!vpnAddress.isEmpty() || !vpnName.isEmpty())
        && FirewallRules::vpnServerUses(why.protocol, why.port)) {
        LineOutcome both = why;
        FirewallRule vpn;
        vpn.host = vpnName;
        vpn.address = vpnAddress;
        both.vpnServer = vpnAddress.isEmpty() ? vpnName : vpn.destination();
        m_outputs.AddResult(status, text, both);
        return;
    }
    m_outputs.AddResult(status, text, why);
}

void CheckupEngine::beginSequence()
{
    const RunRequest asked = m_inputs.request();
    m_runner.begin(asked.fast ? ProbeRunner::Mode::AllAtOnce : ProbeRunner::Mode::OneAfterAnother);
    if (asked.fast)
        m_takenRequest = std::make_unique<RunRequest>(asked);
    m_gatewayProbing = asked.probeGateway;
    m_gatewayProfilePath = m_gatewayProbing ? asked.ovpnProfilePath : QString();
    m_gatewayPlan.reset();
    m_certWarnDays = m_gatewayProbing ? asked.certWarnDays : 0;
    m_sizeProbing = asked.checkSizes;
    m_second = SecondFamily{};
    m_vpnServerIpv6.clear();
}

void CheckupEngine::endSequence()
{
    // Probes started ahead that the run did not reach (a cancel, an error)
    // end here.
    m_runner.end();
    if (m_takenRequest) {
        SecretWipe::wipe(m_takenRequest->proxy.password);
        m_takenRequest.reset();
    }
}
