#pragma once

#include <QMap>
#include <QString>
#include <memory>
#include <optional>

#include "checkup/ProbeRunner.h"
#include "codec/Nat64Prefix.h"
#include "common/LineOutcome.h"
#include "common/PortalPorts.h"
#include "common/ServerSettings.h"

class CheckupInputs;
struct RunRequest;
class CheckupOutputs;

// The checkup without a window: run control and the two sequences. The run
// request comes through CheckupInputs, results go out through CheckupOutputs;
// nothing here knows a widget.
//
// A run is driven from outside: armRun() clears an earlier cancel, then
// RunStandardCheckup() or RunFullPortCheckup() runs to its end, pumping the
// event loop while it waits (so a cancel, a repaint or a nested modal window
// are served during the run). Errors that must end a run leave as
// exceptions after EndRun.
//
// Each probe is a unit of its own (checkup/probes/) that ends with one
// result; the sequences turn results into lines, summary rows and verdicts.
// A sequence hands its plan of probe steps to the runner (ProbeRunner) and
// awaits each step where it writes that step's line. A sequential run
// starts each probe when the sequence reaches it and reads the user's inputs
// at the moment of use. A fast run (RunRequest::fast as the run
// starts) reads the inputs once and starts every planned step at once; the
// sequence still writes the lines in its own order, each once it and all
// lines before it are known.
class CheckupEngine
{
public:
    CheckupEngine(const ServerSettings &settings, CheckupInputs &inputs, CheckupOutputs &outputs);
    ~CheckupEngine();
    CheckupEngine(const CheckupEngine &) = delete;
    CheckupEngine &operator=(const CheckupEngine &) = delete;

    const ServerSettings &settings() const { return m_settings; }
    // The NTP host the window's field starts with.
    static QString defaultNtpHost();

    void armRun();
    void RunStandardCheckup();
    void RunFullPortCheckup();
    // "Cancel Checkup": the run stops at its next check; a proxy probe in
    // flight ends at once, and in a fast run every probe in flight does.
    void Cancel();
    bool cancelRequested() const { return m_cancelRequested; }
    // The program is closing while a run goes on: every later proxy probe
    // ends at once as failed, the run still goes to its end.
    void AbortProxyProbes();

    static const QString kCanceledByUser;

private:
    struct GatewayPlan;
    // What the gateway step found that the packet-size step needs: the
    // IKEv2 gateway it asked and, by port, whether it answered. Empty when
    // the run did not probe the gateway.
    struct IkeFindings
    {
        QString gateway;
        QMap<int, bool> answered;
    };

    // The steps of a plan, each made in one place: the sequences plan them
    // and await them through these.
    static ProbeStep lookupStep(const QString &name);
    static ProbeStep pingStep(const QString &address);
    static ProbeStep openVpnStep(int port, const QString &target);
    static ProbeStep udpEchoStep(int port, const QString &target);
    static ProbeStep tcpEchoStep(int port, const QString &target);
    ProbeStep tunnelStep(int port, const QString &target);
    static ProbeStep ntpStep(const QString &host);
    // What follows a checkup's lookup: the ping, the direct ports of
    // `direct` (each a step of `make`), or the tunnels, and the NTP query.
    ProbePlan portalPlan(const QString &target, PortalPorts::Use direct,
                         ProbeStep (*make)(int port, const QString &target));

    // The second address family of a run (FamilySteps.cpp): where its IPv6
    // lines go, and what the route checks and NAT64 discovery found.
    struct SecondFamily
    {
        QString ipv6;             // the server's IPv6 address the IPv6 lines probe; empty: none
        QString twinOf;           // the IPv4 address whose lines it twins
        QString name;             // the name looked up for both
        bool noIpv4Route = false; // an IPv6-only network: no IPv4 route to the server
        bool ipv6First = false;   // the resolver gave an IPv6 address first
        bool probed = false;      // an IPv6 line was written
        // The NAT64 prefix found where IPv4 has no route: other IPv4
        // servers of the run (the VPN gateway) are reached through it too.
        std::optional<Nat64::Prefix> nat64;
    };
    // Which family passed a verdict's ports.
    struct FamilyPasses
    {
        bool ipv4 = false;
        bool ipv6 = false;
    };
    // After the lookup: the route checks, NAT64 discovery where IPv4 has no
    // route (with its notice), and the IPv6 twins of `direct`'s steps
    // planned.
    void PlanSecondFamily(const ProbeResult &lookup, const QString &target, PortalPorts::Use direct,
                          ProbeStep (*make)(int port, const QString &target));
    // An IPv6 twin of a step, awaited, its outcome marked as IPv6's; its
    // lines show the address in brackets (twinTarget()).
    ProbeResult AwaitTwin(const ProbeStep &step);
    QString twinTarget() const;
    // The IPv6 address the gateway's twins probe, for a gateway at `ipv4`
    // with these AAAA answers (or a NAT64 twin of `ipv4`): only where a
    // route with a global source leads there; else empty.
    QString gatewayIpv6(const QStringList &ipv6Addresses, const QString &ipv4) const;
    // Whether the IPv6 lines follow; not after a cancel, whose check comes
    // after the IPv4 line.
    bool twinsPlanned() const { return !m_second.ipv6.isEmpty() && !m_cancelRequested; }
    // What a passed verdict adds when both families were probed: " over
    // IPv6 only", and the family the client will use.
    QString familySuffix(const FamilyPasses &passes) const;
    void markFamily(LineOutcome &why, const FamilyPasses &passes) const;

    // The sequences' shared steps.
    bool CancelCheck();
    ProbeResult WaitForLookup(const QString &name);
    void ReportLookup(const QString &name, const ProbeResult &lookup);
    // `shown`: the address as the lines show it (an IPv6 one in brackets).
    void PingServer(const QString &address, const QString &shown = QString());
    void RecordTcpProbe(const ProbeResult &probe, const QString &target, int port, bool &portalOk,
                        QString &portalPorts);
    void RunProxyProbe(int port, const QString &target, bool &portalOk, QString &portalPorts);
    bool RunProxyProbes(const QString &target, bool &portalOk, QString &portalPorts);
    bool RunProxyAndNtpSteps(const QString &target, bool &portalOk, QString &portalPorts);
    // `direct`: the step whose TCP ports decide the portal without a proxy.
    // `ipv6`, `ipv6Ports`: what the IPv6 twins of the direct ports gave.
    void WritePortalVerdict(bool portalOk, const QString &portalPorts, PortalPorts::Use direct, bool ipv6 = false,
                            const QString &ipv6Ports = QString());
    void ProbeNtp();
    void ListLocalAddresses();
    // The VPN gateway itself, when the run asked for it; `vpnServer` is the
    // VPN server's address when the sequence already has it. Nothing when
    // the run was cancelled.
    std::optional<IkeFindings> RunGatewayProbes(const QString &vpnServer);
    // The profile as read for this run (once), and what it plans.
    const GatewayPlan &gatewayPlan();
    // The gateway's steps that can start before the step is reached.
    ProbePlan gatewaySteps(const QString &vpnServer);
    static ProbeStep resetStep(const GatewayPlan &plan, qsizetype reset, const QString &gateway);
    static ProbeStep ikeStep(int port, const QString &gateway);
    // One reset's line and, once it passed, its TLS lines; one IKEv2 port's
    // line. `twin`: the gateway's IPv6 address, its lines in brackets and
    // marked as IPv6's.
    void ReportReset(const GatewayPlan &plan, qsizetype reset, const QString &gateway, bool twin);
    ProbeResult ReportIke(int port, const QString &gateway, bool twin);
    ProbeResult awaitGateway(const ProbeStep &step, bool twin);
    // The TLS step after a reset that passed (checkup/TlsSteps.cpp): its
    // step, and its line with the notice of a certificate that expires soon.
    ProbeStep tlsStep(const GatewayPlan &plan, qsizetype reset, const QString &gateway) const;
    // The reset's step that plans its TLS step once it passed.
    ProbeStep resetThenTls(const GatewayPlan &plan, qsizetype reset, const QString &gateway);
    // `shown`: the address as the line shows it; empty: the probed one.
    void ReportTls(const ProbeResult &tls, const QString &shown = QString());
    // The packet-size lines, when the run asked for them: after every other
    // line of the run. False when the run was cancelled.
    bool RunSizeProbes(const IkeFindings &ike);
    // One family's size and fragment lines, the address as `shown`, the
    // outcomes marked with `family` (empty for IPv4).
    void WriteSizeLines(const QList<ProbeResult> &sizes, const QList<ProbeResult> &fragments, const QString &shown,
                        const QString &family);
    static void AppendPort(QString &list, const QString &first, const QString &otherwise);

    // The verdicts' details that name ports: a step's TCP ports ("80, 443
    // and …"), and the tunnels' "no tunnel through the proxy to TCP …".
    static QString tcpPortsText(PortalPorts::Use use);
    static QString noTunnelDetail();

    void addLine(ResultStatus status, const QString &text, const LineOutcome &why);
    // What the run asks for now: a fast run's as it started.
    RunRequest request() const;
    bool useProxy() const;
    // A sequence's first and last acts: it takes the request's modes and
    // sets the runner going; it ends what the run left in flight.
    void beginSequence();
    void endSequence();

    const ServerSettings m_settings;
    CheckupInputs &m_inputs;
    CheckupOutputs &m_outputs;
    std::unique_ptr<RunRequest> m_takenRequest; // a fast run's request, taken as it starts
    ProbeRunner m_runner;
    bool m_cancelRequested = false;
    // The gateway mode as read when the run started, and its profile as
    // read when first needed.
    bool m_gatewayProbing = false;
    QString m_gatewayProfilePath;
    std::shared_ptr<const GatewayPlan> m_gatewayPlan;
    // The days before the server certificate's end that make a notice, as
    // read when the run started.
    int m_certWarnDays = 0;
    // The packet-size mode as read when the run started.
    bool m_sizeProbing = false;
    SecondFamily m_second;
    // The VPN server's AAAA answers, as its lookup in this run gave them.
    QStringList m_vpnServerIpv6;
};
