#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "common/LineOutcome.h"

// What one probe found: whether it passed, why (the line's outcome), its
// packet time and when it ran. A probe hands this back and writes nowhere
// else; the sequences turn it into lines, summary rows and verdicts.
struct ProbeResult
{
    bool passed = false;
    LineOutcome why;
    // The line's "Pakettime": the exchange the probe times, in ms.
    long double packetTimeMs = 0;
    qint64 startedNs = 0; // MonotonicClock
    qint64 endedNs = 0;

    // What some kinds add: the address a name lookup gave and its Windows
    // Sockets number; a proxy's status code and reason phrase; an NTP time.
    QString address;
    // A name lookup's IPv6 addresses (RFC 5952 text, the resolver's order),
    // and whether its first answer was an IPv6 one.
    QStringList ipv6Addresses;
    bool ipv6First = false;
    int errorCode = 0;
    int statusCode = 0;
    QString phrase;
    QDateTime time;
    // The component raised an error instead of an outcome (an NTP host that
    // does not resolve, a socket the system would not give).
    bool raised = false;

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

    ProbeResult m_result;

private:
    bool m_started = false;
    bool m_finished = false;
    bool m_canceled = false;
    bool m_abandoned = false;
};
