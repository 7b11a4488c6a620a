#pragma once

#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

#include "checkup/probes/Probe.h"

// One step of a checkup's plan: which probe, to which target and port, and
// how to make it. The kind, target and port name the step: a step planned
// ahead is the one the sequence later awaits.
struct ProbeStep
{
    enum class Kind {
        Lookup,
        Ping,
        OpenVpn,
        UdpEcho,
        TcpEcho,
        Tunnel,
        Ntp,
        GatewayTcp,
        GatewayUdp,
        GatewayTls,
        Ike,
        IkeFragmented,
        IkeAnnouncing,
        PathSize,
        Fragments,
        Nat64,
    };
    Kind kind;
    QString target;
    int port = 0;
    std::function<std::unique_ptr<Probe>()> make;
    // What this step's result lets the run plan next, when it starts its
    // steps at once (the gateway's probes, once the VPN server's address is
    // known).
    std::function<QList<ProbeStep>(const ProbeResult &)> then = nullptr;
};
using ProbePlan = QList<ProbeStep>;

// Runs a checkup's probe steps, one after another or all at once. A
// sequence hands it the plan of what comes and awaits each step when it
// writes that step's line; which of the two ways the run goes is known here
// only. One after another, a step starts when it is awaited; all at once, a
// planned step starts at once, and an error that would end the run is
// raised when the sequence reaches the step, after the lines before it.
class ProbeRunner
{
public:
    enum class Mode { OneAfterAnother, AllAtOnce };

    ProbeRunner() = default;
    ~ProbeRunner();
    ProbeRunner(const ProbeRunner &) = delete;
    ProbeRunner &operator=(const ProbeRunner &) = delete;

    // A run begins: what an earlier one left ends.
    void begin(Mode mode);
    // The run ended: probes it started and did not reach end here.
    void end();

    // What the sequence will await: all at once, each step starts now.
    void plan(const ProbePlan &steps);
    // Steps that run at once in either mode (the packet-size probes).
    void startNow(const ProbePlan &steps);
    // The same, started: an error its start raised, now or when it was
    // started ahead, ends the run here.
    Probe &started(const ProbeStep &step);
    // Runs the step to its end (pumping; every other probe in flight is
    // looked at in the same passes, so each ends when its own events say),
    // hands its result over and forgets it.
    ProbeResult await(const ProbeStep &step);
    // The same; `whenSent` is called once as the probe's request leaves,
    // before the result (never, when it sent nothing).
    ProbeResult await(const ProbeStep &step, const std::function<void()> &whenSent);
    // The sequence will not await the step after all (a step that needs an
    // earlier one to pass): a probe started ahead for it ends now.
    void drop(const ProbeStep &step);
    // Pumps until `done`, looking at every probe in flight on each pass.
    void pumpUntil(const std::function<bool()> &done);

    // "Cancel Checkup": all at once, every probe in flight ends at its next
    // pass; one after another, each at its next look at its request.
    void cancel();
    // The program is closing: every tunnel request, now and later, ends at
    // once as failed.
    void endProxyRequests();

private:
    using Key = std::tuple<ProbeStep::Kind, QString, int>;
    struct Pending
    {
        std::unique_ptr<Probe> probe;
        std::exception_ptr error; // raised when it was started ahead
        std::function<QList<ProbeStep>(const ProbeResult &)> then;
    };
    static Key keyOf(const ProbeStep &step) { return {step.kind, step.target, step.port}; }
    Pending &pending(const ProbeStep &step);
    void pollInFlight();
    void abandonAll();

    std::map<Key, Pending> m_inFlight;
    Mode m_mode = Mode::OneAfterAnother;
    bool m_proxiesEnding = false;
};
