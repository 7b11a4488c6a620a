#include "checkup/CheckupEngine.h"

#include "checkup/CheckupInputs.h"
#include "checkup/CheckupOutputs.h"
#include "codec/SecretWipe.h"
#include "common/FirewallRules.h"
#include "common/ResultStatus.h"

// A fast run's inputs: what the window showed as the run started. Values
// the sequential run reads at their moment of use are read once here, so
// probes started ahead and the lines written later agree.
class CheckupEngine::RunInputs : public CheckupInputs
{
public:
    explicit RunInputs(const CheckupInputs &live)
        : m_useProxy(live.useProxy()),
          m_proxyName(live.proxyName()),
          m_proxyPort(live.proxyPort()),
          m_proxyUser(live.proxyUser()),
          m_proxyPassword(live.proxyPassword()),
          m_ntpHost(live.ntpHost()),
          m_probeGateway(live.probeGateway()),
          m_profile(live.ovpnProfilePath()),
          m_checkSizes(live.checkSizes())
    {}
    ~RunInputs() override { SecretWipe::wipe(m_proxyPassword); }

    bool useProxy() const override { return m_useProxy; }
    QString proxyName() const override { return m_proxyName; }
    QString proxyPort() const override { return m_proxyPort; }
    QString proxyUser() const override { return m_proxyUser; }
    QString proxyPassword() const override { return m_proxyPassword; }
    QString ntpHost() const override { return m_ntpHost; }
    bool probeGateway() const override { return m_probeGateway; }
    QString ovpnProfilePath() const override { return m_profile; }
    bool fastCheckup() const override { return true; }
    bool checkSizes() const override { return m_checkSizes; }

private:
    const bool m_useProxy;
    const QString m_proxyName;
    const QString m_proxyPort;
    const QString m_proxyUser;
    QString m_proxyPassword;
    const QString m_ntpHost;
    const bool m_probeGateway;
    const QString m_profile;
    const bool m_checkSizes;
};

CheckupEngine::CheckupEngine(const ServerSettings &settings, CheckupInputs &inputs, CheckupOutputs &outputs)
    : m_settings(settings), m_inputs(inputs), m_outputs(outputs)
{}

CheckupEngine::~CheckupEngine() = default;

QString CheckupEngine::defaultNtpHost()
{
    return QStringLiteral("pool.ntp.org");
}

void CheckupEngine::BeginRun()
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

CheckupInputs &CheckupEngine::inputs() const
{
    return m_runInputs ? static_cast<CheckupInputs &>(*m_runInputs) : m_inputs;
}

bool CheckupEngine::useProxy() const
{
    return inputs().useProxy();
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

void CheckupEngine::startRun()
{
    const bool fast = m_inputs.fastCheckup();
    m_runner.begin(fast ? ProbeRunner::Mode::AllAtOnce : ProbeRunner::Mode::OneAfterAnother);
    m_runInputs = fast ? std::make_unique<RunInputs>(m_inputs) : nullptr;
    m_gatewayProbing = inputs().probeGateway();
    m_gatewayProfilePath = m_gatewayProbing ? inputs().ovpnProfilePath() : QString();
    m_gatewayPlan.reset();
    m_sizeProbing = inputs().checkSizes();
    m_second = SecondFamily{};
}

void CheckupEngine::endRun()
{
    // Probes started ahead that the run did not reach (a cancel, an error)
    // end here.
    m_runner.end();
    m_runInputs.reset();
}
