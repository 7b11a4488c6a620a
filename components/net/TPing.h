#pragma once

#include "components/net/WsaError.h"

#include <QObject>
#include <QString>
#include <functional>
#include <stdexcept>

// Raised when a name lookup cannot even be started; names the host and gives
// the Windows Sockets error number.
class EPingException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Resolver outcomes as OnDnsLookupDone reports them (Windows Sockets numbers,
// from the one table in WsaError.h).
enum WsaResolverError : quint16 {
    WsaHostNotFound = WsaError::HostNotFound,
    WsaTryAgain = WsaError::TryAgain,
    WsaNoRecovery = WsaError::NoRecovery,
    WsaNoData = WsaError::NoData,
};

// Name lookup and one synchronous ICMP echo.
//
// DnsLookup(host): cancels a lookup still under way (its end is never
// reported), clears ResolvedAddress; a dotted IPv4 address completes with
// OnDnsLookupDone(Error 0) before the call returns; any other name goes to the
// system resolver (IPv4) off this thread, and its end is delivered while this
// thread processes events. Throws EPingException if it cannot start.
//
// Ping(): re-resolves Address only if it changed since the previous ping
// (blocking); with no address nothing is sent, no event runs, returns 0.
// Otherwise OnEchoRequest runs, one ICMP echo (Size data bytes, TTL, Flags) is
// sent and the call blocks up to Timeout ms without processing events; only a
// reply to our identifier/sequence from the pinged address counts. Then
// OnEchoReply runs with the number of replies (0 or 1), which is returned.
// ICMP: an unprivileged datagram socket where allowed, else a raw socket;
// when neither opens, or the send is refused, the ping counts as no reply.
class TPing : public QObject
{
    Q_OBJECT
public:
    // The caller gives the wait for an echo reply (Timeout).
    explicit TPing(int timeoutMs, QObject *parent = nullptr);
    ~TPing() override;

    int Size = 56;
    int Timeout;
    int TTL = 64;
    int Flags = 0;
    QString Address;

    QString ResolvedAddress() const { return m_resolvedAddress; }

    std::function<void(TPing *sender, quint16 error)> OnDnsLookupDone;
    std::function<void(TPing *sender, TPing *icmp)> OnEchoRequest;
    std::function<void(TPing *sender, TPing *icmp, int status)> OnEchoReply;

    void DnsLookup(const QString &hostName);
    int Ping();

    // The same echo without blocking, for callers that wait in their own
    // event loop: StartEcho() sends one request to `target` (host byte
    // order) and returns whether it is still waiting; false means it ended
    // at once (no socket, a refused send; on Windows the system's call does
    // the whole wait). StepEcho() reads what has arrived without blocking
    // and returns true once the echo ended (a reply, or Timeout ms gone).
    // While it waits, EchoDescriptor() is the socket to watch for input and
    // EchoMillisecondsLeft() the time left. No event handler runs; the
    // outcome is in echoTrace().
    bool StartEcho(quint32 target);
    bool StepEcho();
    qintptr EchoDescriptor() const;
    int EchoMillisecondsLeft() const;

    // How the latest lookup ended (kept until the next DnsLookup): its
    // Windows Sockets number (0: resolved), how long the resolver took, and
    // whether that reached the resolver's own time-out (so a "try again"
    // is silence, not a failure answer).
    struct LookupTrace
    {
        int error = 0;
        double elapsedMs = 0;
        bool resolverTimedOut = false;
    };
    LookupTrace lookupTrace() const { return m_lookupTrace; }

    // How the latest Ping() ended (kept until the next one).
    struct EchoTrace
    {
        enum Outcome {
            NotSent,        // no address: nothing was sent
            Reply,          // the echo reply came
            NoReply,        // silence until Timeout
            Unreachable,    // an ICMP error about our request came back (icmpType/icmpCode)
            RefusedLocally, // this computer refused the send (errorNumber: EPERM, EACCES, ...)
            NoSocket,       // no ICMP socket could be opened (errorNumber)
        };
        Outcome outcome = NotSent;
        int errorNumber = 0;
        int icmpType = -1;
        int icmpCode = -1;
        double elapsedMs = -1;
        qint64 bytesSent = 0;
        qint64 bytesReceived = 0;
    };
    EchoTrace echoTrace() const { return m_echoTrace; }

private:
    void lookupEnded(int gaiError, quint32 address);
    bool echo(quint32 target);

    struct Private;
    Private *d;
    QString m_resolvedAddress;
    LookupTrace m_lookupTrace;
    EchoTrace m_echoTrace;
};
