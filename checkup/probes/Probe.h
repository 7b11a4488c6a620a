#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <variant>

#include "common/LineOutcome.h"

// What some kinds of probe find besides the line: each kind has a type of
// its own, so a step reads only what its kind of probe can say.
//
// A name lookup: the IPv4 address it gave (empty when it failed) and the
// Windows Sockets number of its failure; the IPv6 addresses (RFC 5952 text,
// the resolver's order), and whether the resolver's first answer was one.
struct LookupFacts
{
    QString address;
    QStringList ipv6Addresses;
    bool ipv6First = false;
    int errorCode = 0;
};
// A tunnel request through the proxy: the status code and reason phrase.
struct TunnelFacts
{
    int statusCode = 0;
    QString phrase;
};
// An NTP query: the server's time (invalid without an answer), or that the
// component raised an error instead (a host that does not resolve, a socket
// the system would not give).
struct NtpFacts
{
    QDateTime time;
    bool raised = false;
};
// The NAT64 discovery: the prefix found ("64:ff9b::/96").
struct Nat64Facts
{
    QString prefix;
};
// An IKE_SA_INIT exchange: whether the answer announced IKE fragmentation.
struct IkeFacts
{
    bool fragmentationAnnounced = false;
};
using ProbeFacts = std::variant<std::monostate, LookupFacts, TunnelFacts, NtpFacts, Nat64Facts, IkeFacts>;

// What one probe found: whether it passed, why (the line's outcome), its
// packet time, and what its kind adds. A probe hands this back and writes
// nowhere else; the sequences turn it into lines, summary rows and
// verdicts, and pass on to later steps what these need.
struct ProbeResult
{
    bool passed = false;
    LineOutcome why;
    // The line's "Pakettime": the exchange the probe times, in ms.
    long double packetTimeMs = 0;
    ProbeFacts facts;

    // The facts of a kind; a result of another kind has none (the type's
    // empty value).
    template <class Facts>
    Facts as() const
    {
        const Facts *found = std::get_if<Facts>(&facts);
        return found ? *found : Facts{};
    }

    // Whole milliseconds, cut off, plain digits whatever the locale.
    QString packetTimeText() const;
};

// One network measurement with its own sockets and timers, so that any
// number of probes can run at once on this thread.
//
// start() sends what the probe sends and returns at once. The probe then
// advances while the thread processes events; poll() is one pass of its
// tests and returns true once it has ended. A pass looks at everything the
// events of the pass brought, in the probe's own order of tests (an answer
// that came with its time-out still counts), so the caller pumps, then
// polls, as long as poll() says false.
//
// cancel() is "Cancel Checkup": each probe ends at its next look at the
// request, where it has one (a ping and an NTP query wait their time, as a
// blocking call would). abandon() ends the probe at its next pass whatever
// it is doing, with the outcome "canceled".
class Probe
{
public:
    virtual ~Probe();
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    void start();
    bool poll();
    void cancel();
    void abandon();

    bool started() const { return m_started; }
    bool finished() const { return m_finished; }
    bool canceled() const { return m_canceled; }
    bool abandoned() const { return m_abandoned; }
    // The probe's request has left (or was refused by this computer): what
    // an in-progress line says while the answer is awaited.
    bool sent() const { return m_requestSent; }
    const ProbeResult &result() const { return m_result; }

protected:
    Probe() = default;
    virtual void begin() = 0;
    // One pass of the tests; calls finish() once the probe is decided.
    virtual void step() = 0;
    // Called once by cancel() and abandon(): stop what can be stopped now.
    virtual void onCancel() {}
    // The probe is abandoned: its outcome says so.
    virtual void endAbandoned();

    void finish(bool passed, const LineOutcome &why);
    void markSent() { m_requestSent = true; }

    ProbeResult m_result;
    qint64 m_startedNs = 0; // MonotonicClock, when start() began the probe

private:
    bool m_started = false;
    bool m_finished = false;
    bool m_canceled = false;
    bool m_abandoned = false;
    bool m_requestSent = false;
};
