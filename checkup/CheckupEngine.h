#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

#include "LineOutcome.h"
#include "ServerSettings.h"

class CheckupInputs;
class CheckupOutputs;
class TTimer;
class TWSocket;
class TPing;
class THttpCli;
class TIdSNTP;
class TIdIPAddrMon;
class OpenVpnHardReset;

// The checkup without a window: run state, the components, the probes and
// the two sequences. Inputs are read through CheckupInputs at the moment of
// use, results go out through CheckupOutputs; nothing here knows a widget.
//
// A run is driven from outside: BeginRun() resets the run state, then
// RunStandardCheckup() or RunFullPortCheckup() runs to its end, pumping the
// event loop while it waits (so a cancel, a repaint or a nested modal window
// are served during the run). Errors that must end a run leave as
// exceptions after EndRun.
//
// The steps and their state keep the names the checkup is described by and
// are public, so each probe can be driven and observed on its own.
class CheckupEngine
{
public:
    CheckupEngine(const ServerSettings &settings, CheckupInputs &inputs, CheckupOutputs &outputs);
    ~CheckupEngine();
    CheckupEngine(const CheckupEngine &) = delete;
    CheckupEngine &operator=(const CheckupEngine &) = delete;

    const ServerSettings &settings() const { return m_settings; }
    // The NTP host the window's field starts with.
    QString defaultNtpHost() const;

    // Run control.
    void BeginRun();
    void RunStandardCheckup();
    void RunFullPortCheckup();
    // "Cancel Checkup": the run stops at its next check; a proxy probe or an
    // NTP query in flight ends at once.
    void Cancel();
    // The program is closing while a run goes on: every later proxy probe
    // ends at once as failed, the run still goes to its end.
    void AbortProxyProbes();

    static const QString kCanceledByUser;

    // The sequences' shared steps.
    bool CancelCheck();
    void WaitForLookup(const QString &name);
    void ReportLookup(const QString &name);
    void RecordTcpProbe(bool passed, const QString &target, int port, bool &portalOk, QString &portalPorts);
    void RunProxyProbe(int port, const QString &target, bool &portalOk, QString &portalPorts);
    bool RunProxyProbes(const QString &target, bool &portalOk, QString &portalPorts);
    bool RunProxyAndNtpSteps(const QString &target, bool &portalOk, QString &portalPorts);
    void WritePortalVerdict(bool portalOk, const QString &portalPorts);
    static void AppendPort(QString &list, const QString &first, const QString &otherwise);

    // Probe socket and timing.
    void WSocketDataAvailable(TWSocket *sender, quint16 errCode);
    void WSocketSessionConnected(TWSocket *sender, quint16 errCode);
    void WSocketSessionClosed(TWSocket *sender, quint16 errCode);
    void TimeroutTimer();
    void PrepareSocket(const QString &proto, bool lineMode, int port, const QString &address);
    void ArmTimeout();
    void DisarmTimeout();
    void PumpMessages();
    qint64 StartReading();
    void EndReading(qint64 start);
    QString PacketTimeText() const;

    // Name lookup and ping.
    void PingCheckDnsLookupDone(TPing *sender, quint16 error);
    void PingCheckEchoRequest(TPing *sender, TPing *icmp);
    void PingCheckEchoReply(TPing *sender, TPing *icmp, int status);

    // Probes.
    bool ProbeOpenVpnTcp(int port, const QString &address);
    bool ProbeUdpEcho(int port, const QString &address);
    bool ProbeTcpEcho(int port, const QString &address);
    bool ProbeProxyTunnel(int port, const QString &address);
    bool ProxyProbePassed(bool completed) const;
    bool LatestReceiveHasPong() const;
    bool AwaitEchoAnswer(qint64 start, bool needPong);
    bool ProbeNtp();
    void ListLocalAddresses();

    // The VPN gateway itself, when the run asked for it: OpenVPN's hard
    // reset (unsigned on UDP 1194 and 80, or as the profile says) and
    // IKEv2's IKE_SA_INIT on UDP 500 and 4500. `vpnServer` is the VPN
    // server's address when the sequence already has it, empty otherwise.
    // False when the run was cancelled.
    bool RunGatewayProbes(const QString &vpnServer);
    // What came back, as far as the probe could judge it; an empty reason
    // leaves the line's reason to what the socket saw (a refused send, an
    // ICMP error, silence).
    struct GatewayAnswer
    {
        bool passed = false;
        QString reason;
        QString detail;
        QString answerKind;
        double answeredAfterMs = -1; // the first answer that proves reachability
    };
    bool ProbeOpenVpnGateway(const OpenVpnHardReset &reset, int port, const QString &address, GatewayAnswer &answer);
    // A gateway probe's socket and state: every arrival kept whole, the
    // time-out at its standing 4000 ms afterwards.
    void StartGatewayProbe(const QString &proto, int port, const QString &address);
    void EndGatewayProbe();
    // A datagram probe ended by the system before any answer.
    bool SystemEndedProbe() const;
    bool ProbeIkeGateway(int port, const QString &address, GatewayAnswer &answer);

    // Run state.
    bool CancelRequested = false;
    bool TimedOut = false;

    // Probe socket state.
    std::unique_ptr<TWSocket> WSocket;
    char ReceiveBuffer[1024] = {};
    qint32 ReceivedCount = 0;
    bool Connected = false;
    quint16 ConnectError = 0; // of the latest OnSessionConnected
    std::unique_ptr<TTimer> Timerout;
    long double PacketTime = 0;
    qint64 CounterFrequency = 0;

    // Name lookup state.
    std::unique_ptr<TPing> PingCheck;
    qint32 DnsState = 0;
    qint32 DnsError = 0;

    std::unique_ptr<THttpCli> HttpCli1;
    std::unique_ptr<TIdSNTP> IdSNTP1;
    std::unique_ptr<TIdIPAddrMon> IdIPAddrMon1;

    // Why a probe ended as it did, read from the components right after it,
    // before the next probe reuses them.
    enum class TcpExpectation { OpenVpnReset, EchoLine };
    LineOutcome TcpProbeOutcome(const QString &target, int port, bool passed, qint64 start,
                                TcpExpectation expected) const;
    LineOutcome UdpProbeOutcome(const QString &target, int port, bool passed, qint64 start) const;
    LineOutcome LookupOutcome(const QString &name) const;
    LineOutcome PingOutcome() const;
    LineOutcome NtpOutcome(const QString &host) const;
    LineOutcome ProxyProbeOutcome(const QString &target, int port, bool passed, qint64 start) const;
    LineOutcome GatewayOutcome(const QString &kind, const QString &target, int port, qint64 start,
                               const GatewayAnswer &answer, const QString &silence, const QString &closed) const;
    static LineOutcome CanceledOutcome();
    static LineOutcome PlainOutcome(const QString &kind, const QString &reason, const QString &detail = {});
    static double MillisecondsSince(qint64 start);

    // When the latest socket or proxy probe started (StartReading's clock)
    // and what its TCP answer had to be.
    qint64 ProbeStarted = 0;
    TcpExpectation ProbeExpecting = TcpExpectation::OpenVpnReset;

    // The gateway mode as read when the run started.
    bool GatewayProbing = false;
    QString GatewayProfilePath;
    // While a gateway probe runs, every arrival is kept whole here (one
    // entry per datagram, or the stream's pieces) instead of the buffer.
    bool GatewayCollecting = false;
    QList<QByteArray> GatewayArrivals;

private:
    void setupComponents();
    void readGatewayInputs();
    void addLine(int status, const QString &text, const LineOutcome &why);
    bool useProxy() const;

    const ServerSettings m_settings;
    CheckupInputs &m_inputs;
    CheckupOutputs &m_outputs;
};
