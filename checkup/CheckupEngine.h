#pragma once

#include <QMap>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>

#include "common/LineOutcome.h"
#include "common/PortalPorts.h"
#include "common/ServerSettings.h"

class CheckupInputs;
class CheckupOutputs;
class Probe;
struct ProbeResult;

// The checkup without a window: run control and the two sequences. Inputs
// are read through CheckupInputs, results go out through CheckupOutputs;
// nothing here knows a widget.
//
// A run is driven from outside: BeginRun() resets the run state, then
// RunStandardCheckup() or RunFullPortCheckup() runs to its end, pumping the
// event loop while it waits (so a cancel, a repaint or a nested modal window
// are served during the run). Errors that must end a run leave as
// exceptions after EndRun.
//
// Each probe is a unit of its own (checkup/probes/) that ends with one
// result; the sequences turn results into lines, summary rows and verdicts.
// A sequential run starts each probe when the sequence reaches it and reads
// the user's inputs at the moment of use. A fast run (CheckupInputs::
// fastCheckup() as the run starts) reads the inputs once and starts every
// probe that needs nothing another probe finds as soon as it can; the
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

    void BeginRun();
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
    class RunInputs;
    struct Pending
    {
        std::unique_ptr<Probe> probe;
        std::exception_ptr error; // raised when it was started ahead
        // A fast run's next step once this probe has its result (the probes
        // that need a looked-up address), run while the run waits elsewhere.
        std::function<void(const ProbeResult &)> then;
    };

    // Probes by what they probe ("udp:ADDRESS:PORT", …). A fast run starts
    // a probe when it is first obtained; a sequential run when it is awaited.
    static QString probeKey(const char *kind, const QString &address, int port = 0);
    Probe &obtain(const QString &key, const std::function<std::unique_ptr<Probe>()> &make);
    // Runs the probe to its end (pumping; every other probe in flight is
    // looked at in the same passes, so each ends when its own events say),
    // hands its result over and forgets it.
    ProbeResult await(const QString &key, const std::function<std::unique_ptr<Probe>()> &make);
    void pumpUntil(const std::function<bool()> &done);
    void pollInFlight();
    void abandonAll();

    // Fast runs: what each sequence will ask for, started ahead.
    void startStandardProbes(const QString &target);
    void startFullProbes(const QString &target);
    void startProxyAndNtp(const QString &target);

    // The sequences' shared steps.
    bool CancelCheck();
    ProbeResult WaitForLookup(const QString &name);
    void ReportLookup(const QString &name, const ProbeResult &lookup);
    void PingServer(const QString &address);
    void RecordTcpProbe(const ProbeResult &probe, const QString &target, int port, bool &portalOk,
                        QString &portalPorts);
    std::function<std::unique_ptr<Probe>()> proxyProbe(int port, const QString &target);
    void RunProxyProbe(int port, const QString &target, bool &portalOk, QString &portalPorts);
    bool RunProxyProbes(const QString &target, bool &portalOk, QString &portalPorts);
    bool RunProxyAndNtpSteps(const QString &target, bool &portalOk, QString &portalPorts);
    // `direct`: the step whose TCP ports decide the portal without a proxy.
    void WritePortalVerdict(bool portalOk, const QString &portalPorts, PortalPorts::Use direct);
    void ProbeNtp();
    void ListLocalAddresses();
    // The VPN gateway itself, when the run asked for it; `vpnServer` is the
    // VPN server's address when the sequence already has it. False when the
    // run was cancelled.
    bool RunGatewayProbes(const QString &vpnServer);
    struct GatewayPlan;
    GatewayPlan planGateway(const QString &vpnServer, bool lookUp);
    void startGatewayProbes(const QString &vpnServer);
    // The packet-size lines, when the run asked for them: after every other
    // line of the run. False when the run was cancelled.
    bool RunSizeProbes();
    static void AppendPort(QString &list, const QString &first, const QString &otherwise);

    // The verdicts' details that name ports: "80, 443 and 1194" of a
    // step's TCP ports, and the tunnels' "no tunnel through the proxy to TCP
    // 1194, 80 or 443".
    static QString tcpPortsText(PortalPorts::Use use);
    static QString noTunnelDetail();

    void addLine(int status, const QString &text, const LineOutcome &why);
    CheckupInputs &inputs() const;
    bool useProxy() const;
    void startRun();
    void endRun();

    const ServerSettings m_settings;
    CheckupInputs &m_inputs;
    CheckupOutputs &m_outputs;
    std::unique_ptr<RunInputs> m_runInputs; // a fast run's inputs, read as it starts
    std::map<QString, Pending> m_inFlight;
    bool m_cancelRequested = false;
    bool m_fast = false;
    bool m_proxiesEnding = false;
    // The gateway mode as read when the run started.
    bool m_gatewayProbing = false;
    QString m_gatewayProfilePath;
    // The packet-size mode as read when the run started.
    bool m_sizeProbing = false;
    // What the gateway step found for the packet-size lines: the IKEv2
    // gateway it asked and, by port, whether it answered.
    QString m_ikeGateway;
    QMap<int, bool> m_ikeAnswered;
};
