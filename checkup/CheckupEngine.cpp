#include "checkup/CheckupEngine.h"

#include "checkup/CheckupInputs.h"
#include "checkup/CheckupOutputs.h"
#include "checkup/probes/ComponentProbes.h"
#include "checkup/probes/Probe.h"
#include "codec/SecretWipe.h"
#include "common/FirewallRules.h"
#include "common/ResultStatus.h"
#include "components/MessagePump.h"

#include <utility>
#include <vector>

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

CheckupEngine::~CheckupEngine()
{
    abandonAll();
}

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
    for (auto &[key, pending] : m_inFlight) {
        if (!pending.probe)
            continue;
        if (m_fast)
            pending.probe->abandon();
        else
            pending.probe->cancel();
    }
}

void CheckupEngine::AbortProxyProbes()
{
    m_proxiesEnding = true;
    for (auto &[key, pending] : m_inFlight) {
        if (auto *proxy = dynamic_cast<ProxyTunnelProbe *>(pending.probe.get()))
            proxy->endRequests();
    }
}

CheckupInputs &CheckupEngine::inputs() const
{
    return m_runInputs ? static_cast<CheckupInputs &>(*m_runInputs) : m_inputs;
}

bool CheckupEngine::useProxy() const
{
    return inputs().useProxy();
}

void CheckupEngine::addLine(int status, const QString &text, const LineOutcome &why)
{
    // A port that failed to the check server is one the customer must also
    // open toward the VPN server, when the VPN uses it there.
    const QString vpnAddress = m_settings.VpnServerIp.trimmed();
    const QString vpnName = m_settings.VpnServerName.trimmed();
    if (status == StatusFailed && (why.kind == QLatin1String("udp") || why.kind == QLatin1String("tcp"))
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
    abandonAll();
    m_fast = m_inputs.fastCheckup();
    m_runInputs = m_fast ? std::make_unique<RunInputs>(m_inputs) : nullptr;
    m_gatewayProbing = inputs().probeGateway();
    m_gatewayProfilePath = m_gatewayProbing ? inputs().ovpnProfilePath() : QString();
    m_sizeProbing = inputs().checkSizes();
    m_ikeGateway.clear();
    m_ikeAnswered.clear();
}

void CheckupEngine::endRun()
{
    // Probes started ahead that the run did not reach (a cancel, an error)
    // end here.
    abandonAll();
    m_runInputs.reset();
    m_fast = false;
}

void CheckupEngine::abandonAll()
{
    for (auto &[key, pending] : m_inFlight) {
        if (pending.probe)
            pending.probe->abandon();
    }
    m_inFlight.clear();
}

Probe &CheckupEngine::obtain(const QString &key, const std::function<std::unique_ptr<Probe>()> &make)
{
    auto found = m_inFlight.find(key);
    if (found == m_inFlight.end()) {
        found = m_inFlight.emplace(key, Pending{make(), nullptr, nullptr}).first;
        Probe &probe = *found->second.probe;
        if (auto *proxy = dynamic_cast<ProxyTunnelProbe *>(&probe); proxy && m_proxiesEnding)
            proxy->endRequests();
        if (m_fast) {
            // An error that would end the run is raised when the sequence
            // reaches this probe, after the lines before it.
            try {
                probe.start();
            } catch (...) {
                found->second.error = std::current_exception();
            }
        }
    }
    return *found->second.probe;
}

void CheckupEngine::pollInFlight()
{
    // The next steps start probes of their own, so they run after the walk.
    std::vector<std::pair<std::function<void(const ProbeResult &)>, ProbeResult>> due;
    for (auto &[key, pending] : m_inFlight) {
        if (!pending.probe || pending.error || !pending.probe->started())
            continue;
        pending.probe->poll();
        if (pending.then && pending.probe->finished())
            due.emplace_back(std::exchange(pending.then, nullptr), pending.probe->result());
    }
    for (auto &[then, result] : due)
        then(result);
}

void CheckupEngine::pumpUntil(const std::function<bool()> &done)
{
    pollInFlight();
    while (!done()) {
        MessagePump::pumpMessages();
        pollInFlight();
    }
}

ProbeResult CheckupEngine::await(const QString &key, const std::function<std::unique_ptr<Probe>()> &make)
{
    Probe &probe = obtain(key, make);
    if (const std::exception_ptr error = m_inFlight[key].error) {
        m_inFlight.erase(key);
        std::rethrow_exception(error);
    }
    if (!probe.started())
        probe.start(); // may raise: the run ends with it
    pumpUntil([&probe] { return probe.finished(); });
    ProbeResult result = probe.result();
    m_inFlight.erase(key);
    return result;
}
