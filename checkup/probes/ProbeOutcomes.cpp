// Why each probe ended as it did, from what the components saw: the system's
// error numbers, the ICMP messages, the bytes that came back. The order of
// the tests below is the order of evidence: a pass first, then what the
// system reported, then what the peer did, and silence last.
#include "checkup/probes/ProbeOutcomes.h"

#include "codec/DnsQuestion.h"

#include <cstring>

#include "codec/AnswerKind.h"
#include "codec/AuthSchemes.h"
#include "common/ProbeWaits.h"
#include "components/MonotonicClock.h"
#include "components/net/SystemError.h"
#include "components/net/THttpCli.h"
#include "components/net/TIdSNTP.h"
#include "components/net/TPing.h"
#include "components/net/TWSocket.h"
#include "components/net/WsaError.h"

namespace {

// Numbers that point at this computer rather than the network. explainRefusal tests them first and
// gives them a reason of their own.
bool refusedLocally(int error)
{
    return error == EPERM || error == EACCES;
}

// Network and host, unreachable and down, all end in the one reason "network-unreachable"; the
// error's name in the detail keeps the four apart.
bool unreachable(int error)
{
    return error == ENETUNREACH || error == EHOSTUNREACH || error == ENETDOWN || error == EHOSTDOWN;
}

// Sets number and name together so they cannot disagree. Call it before building a detail from
// why.errorName. It is meant for the system's errno values; resolver numbers are stored without
// it.
void setError(LineOutcome &why, int error)
{
    why.errorNumber = error;
    why.errorName = netio::sys::errorName(error);
}

// What the system says with a refused send or an ICMP error reported on a
// socket: this computer's firewall (EPERM, EACCES), a port unreachable
// (ECONNREFUSED on a datagram socket), no route. False, and nothing set,
// for any other number.
bool explainRefusal(LineOutcome &why, int error)
{
    if (refusedLocally(error)) {
        setError(why, error);
        why.reason = QStringLiteral("refused-locally");
        why.detail = why.errorName + QStringLiteral(" from the local firewall");
        return true;
    }
    // Right for datagram sockets only. A stream gets the same number from a plain reset, so
    // explainConnect handles ECONNREFUSED itself before it calls this function.
    if (error == ECONNREFUSED) {
        setError(why, error);
        why.reason = QStringLiteral("port-unreachable");
        // Type 3 is ICMP "destination unreachable" and code 3 its "port unreachable". Both are
        // inferred from the error number; no ICMP message is read here.
        why.icmpType = 3;
        why.icmpCode = 3;
        why.detail = QStringLiteral("ICMP port unreachable came back");
        return true;
    }
    if (unreachable(error)) {
        setError(why, error);
        why.reason = QStringLiteral("network-unreachable");
        why.detail = why.errorName + QStringLiteral(": no route to ") + why.target;
        return true;
    }
    // Zero matches none of the tests, so callers may pass a trace's error field without first
    // checking that an error happened.
    return false;
}

// Fills what is known before the trace is judged; the other fields keep LineOutcome's defaults.
// Lookup and ping pass port 0 because they have no port.
LineOutcome base(const QString &kind, const QString &protocol, const QString &target, int port)
{
    LineOutcome why;
    why.kind = kind;
    why.protocol = protocol;
    why.target = target;
    why.port = port;
    return why;
}

// Callers copy the counts before their first early return, so a passed or refused probe reports
// its traffic as well.
void takeBytes(LineOutcome &why, const TWSocket::Trace &trace)
{
    why.bytesSent = trace.bytesSent;
    why.bytesReceived = trace.bytesReceived;
}

// Keeps the first bytes as evidence and tries to name them. With the detail "no echo line", a
// recognised answer gives "no echo line: " and its kind; an unrecognised one leaves the detail as
// it was.
void unexpected(LineOutcome &why, const TWSocket::Trace &trace, AnswerKind::Framing framing, const QString &detail)
{
    why.reason = QStringLiteral("unexpected-answer");
    why.firstBytes = trace.firstBytes;
    why.answerKind = AnswerKind::recognise(trace.firstBytes, framing);
    why.detail = why.answerKind.isEmpty() ? detail : detail + QStringLiteral(": ") + why.answerKind;
}

// The end of a socket probe that got past the system: bytes that were not
// the answer, a cancel, or silence.
LineOutcome &afterTheSystem(LineOutcome &why, const TWSocket::Trace &trace, AnswerKind::Framing framing,
                            const QString &wrongAnswer, bool canceled, const QString &silence)
{
    // Bytes outrank a cancel: if 5 wrong bytes came and the user then cancelled, the reason is
    // "unexpected-answer", because the peer has already shown what it is.
    if (trace.bytesReceived > 0) {
        unexpected(why, trace, framing, wrongAnswer);
    } else if (canceled) {
        why.reason = QStringLiteral("canceled");
        why.detail = QStringLiteral("cancelled while waiting for the answer");
    } else {
        why.reason = QStringLiteral("no-answer");
        why.detail = silence;
    }
    // Refers to the caller's own record. The callers return it by value, so the reference does not
    // outlive that record.
    return why;
}

// A stream that never got connected: refused, timed out, dropped by this
// computer's firewall, or cancelled. False when the connection was made.
bool explainConnect(LineOutcome &why, const TWSocket::Trace &trace, bool canceled)
{
    // Tested before trace.connected, so a recorded connect error decides the reason whatever that
    // flag says.
    if (const int error = trace.connectError) {
        // On a stream a reset and a port unreachable alike refuse the
        // connection.
        setError(why, error);
        // Has to come before explainRefusal, which would turn ECONNREFUSED into "port-unreachable"
        // with ICMP type 3 code 3, more than a stream's error can prove.
        if (error == ECONNREFUSED) {
            why.reason = QStringLiteral("refused");
            why.detail = QStringLiteral("ECONNREFUSED: a reset or a port unreachable came back");
        } else if (error == ETIMEDOUT) {
            why.reason = QStringLiteral("timeout");
            why.detail = QStringLiteral("ETIMEDOUT: the system gave up the connection attempt");
        } else if (!explainRefusal(why, error)) {
            why.reason = QStringLiteral("refused");
            why.detail = why.errorName + QStringLiteral(" while connecting");
        }
        return true;
    }
    if (trace.connected)
        return false;
    // From here there is neither an error nor a connection. A cancel is tested first, so a
    // cancelled attempt is reported as cancelled even if its SYNs were being dropped.
    if (canceled) {
        why.reason = QStringLiteral("canceled");
        why.detail = QStringLiteral("cancelled while connecting");
    } else if (trace.synRefusedLocally) {
        why.reason = QStringLiteral("refused-locally");
        why.detail = QStringLiteral("the local firewall dropped every connection request (SYN)");
    } else {
        // The probe's own wait ran out before the system gave up. The reason matches the ETIMEDOUT
        // case, but no error number is set.
        why.reason = QStringLiteral("timeout");
        why.detail = QStringLiteral("no answer to the connection request");
    }
    return true;
}

// From the probe's start to the moment the system or the peer decided it,
// or to now when nothing did (silence: the time-out decided).
// Connected, then closed by the far side before a byte came: the reason
// and the close's error number; the caller says what the close means.
bool closedByPeer(LineOutcome &why, const TWSocket::Trace &trace)
{
    // A close after some bytes is not handled here; it goes on to afterTheSystem, where those
    // bytes are judged as an unexpected answer.
    if (!trace.peerClosed || trace.bytesReceived != 0)
        return false;
    why.reason = QStringLiteral("closed-by-peer");
    // A close without an error number leaves errorNumber and errorName at their defaults.
    if (trace.closeError)
        setError(why, trace.closeError);
    return true;
}

// Both values must be nanoseconds of the same monotonic clock, and 0 in decidedAtNs means nothing
// decided the probe. A difference of 2,500,000 ns gives 2.5 ms. In the undecided case the result
// grows until this is called, so call it as soon as the probe ends.
double decidedAfter(const TWSocket::Trace &trace, qint64 start)
{
    if (trace.decidedAtNs != 0)
        return double(trace.decidedAtNs - start) / 1e6;
    return MonotonicClock::millisecondsSince(start);
}

// Callers put it after text that already ends in a space: within(4000) gives "within 4000 ms".
QString within(int ms)
{
    return QStringLiteral("within %1 ms").arg(ms);
}

} // namespace

namespace ProbeOutcomes {

// Runs the tests in a fixed order: pass, connection, close by the peer, then bytes, cancel or
// silence. The first that applies fills in the reason and ends the function.
LineOutcome tcp(const TWSocket::Trace &trace, const QString &target, int port, bool passed, qint64 start,
                Expecting expected, bool canceled)
{
    LineOutcome why = base(QStringLiteral("tcp"), QStringLiteral("tcp"), target, port);
    why.elapsedMs = decidedAfter(trace, start);
    takeBytes(why, trace);
    const bool openVpn = expected == Expecting::OpenVpnReset;

    // The caller's verdict is final: an error or a close that the trace also recorded does not
    // turn a pass into a failure.
    if (passed) {
        why.reason = QStringLiteral("answered");
        why.detail = openVpn ? QStringLiteral("the OpenVPN server answered the hard reset")
                             : QStringLiteral("the echo server answered");
        return why;
    }
    if (explainConnect(why, trace, canceled))
        return why;
    // The words "after connecting" hold because explainConnect has already returned for every
    // trace without a connection.
    if (closedByPeer(why, trace)) {
        why.detail = trace.closeError == ECONNRESET ? QStringLiteral("reset by the far side after connecting")
                                                    : QStringLiteral("closed by the far side after connecting");
        // Added for a reset and for an ordinary close alike, but only for the OpenVPN probe, since
        // the echo probe sends no hard reset.
        if (openVpn)
            why.detail += QStringLiteral(
                " (an OpenVPN server with tls-auth or tls-crypt closes so after an unsigned hard reset)");
        return why;
    }
    return afterTheSystem(why, trace, AnswerKind::Framing::Stream,
                          openVpn ? QStringLiteral("not an OpenVPN hard reset answer") : QStringLiteral("no echo line"),
                          canceled, QStringLiteral("connected, but nothing came back"));
}

// A datagram socket has no connection to explain and no close by the peer, so the send and receive
// errors take the place of those two tests.
LineOutcome udp(const TWSocket::Trace &trace, const QString &target, int port, bool passed, qint64 start, bool canceled)
{
    LineOutcome why = base(QStringLiteral("udp"), QStringLiteral("udp"), target, port);
    why.elapsedMs = decidedAfter(trace, start);
    takeBytes(why, trace);

    if (passed) {
        why.reason = QStringLiteral("answered");
        why.detail = QStringLiteral("the echo server answered");
        return why;
    }
    // A refused send first (it is this computer's), then the ICMP error an
    // earlier datagram brought back.
    if (explainRefusal(why, trace.sendError) || explainRefusal(why, trace.receiveError))
        return why;
    // Reached only when neither error was explained. An ICMP error therefore outranks bytes: a
    // wrong answer of 20 bytes followed by ECONNREFUSED is reported as "port-unreachable".
    return afterTheSystem(why, trace, AnswerKind::Framing::Datagram, QStringLiteral("no PONG! in the answer"), canceled,
                          QStringLiteral("nothing came back ") + within(ProbeWaits::kAnswerMs));
}

// The tcp flag chooses the protocol, the failure tests and the framing together, so it must match
// the socket that produced the trace. The caller supplies the wording for silence and for a close,
// as their meaning depends on the kind of gateway.
LineOutcome gateway(const QString &kind, bool tcp, const TWSocket::Trace &trace, const QString &target, int port,
                    qint64 start, const GatewayAnswer &answer, const QString &silence, const QString &closed,
                    bool canceled)
{
    LineOutcome why = base(kind, tcp ? QStringLiteral("tcp") : QStringLiteral("udp"), target, port);
    // The default of -1 means no answer proved reachability; 0 is a valid time. A first answer is
    // preferred to the trace's decision time.
    why.elapsedMs = answer.answeredAfterMs >= 0 ? answer.answeredAfterMs : decidedAfter(trace, start);
    takeBytes(why, trace);

    // What the probe judged from the bytes comes first: they are the
    // gateway's own word.
    if (!answer.reason.isEmpty()) {
        why.reason = answer.reason;
        why.detail = answer.detail;
        why.answerKind = answer.answerKind;
        // Raw bytes are evidence for a failure only; a pass is already described by its reason and
        // answer kind.
        if (!answer.passed)
            why.firstBytes = trace.firstBytes;
        return why;
    }
    if (tcp) {
        if (explainConnect(why, trace, canceled))
            return why;
        if (closedByPeer(why, trace)) {
            why.detail = closed;
            return why;
        }
    } else if (explainRefusal(why, trace.sendError) || explainRefusal(why, trace.receiveError)) {
        return why;
    }
    // Bytes that get here are ones the probe gave no reason for, hence the general wording about
    // an answer that is not ours.
    return afterTheSystem(why, trace, tcp ? AnswerKind::Framing::Stream : AnswerKind::Framing::Datagram,
                          QStringLiteral("not an answer to our request"), canceled, silence);
}

// Turns the resolver's Winsock-style number into a reason. The direct question to the name server
// is used only for "try again", the one result that leaves the cause open.
LineOutcome lookup(const TPing::LookupTrace &trace, const QString &name, const QString &resolvedAddress,
                   const ResolverQuestion *asked)
{
    LineOutcome why = base(QStringLiteral("dns"), QString(), name, 0);
    why.elapsedMs = trace.elapsedMs;
    // setError is not used: these are WSA numbers, not errno values, so each case below writes its
    // name out.
    if (trace.error != 0)
        why.errorNumber = trace.error;
    switch (trace.error) {
    case 0:
        why.reason = QStringLiteral("resolved");
        why.detail = resolvedAddress;
        break;
    case WsaError::HostNotFound:
        why.reason = QStringLiteral("nxdomain");
        why.errorName = QStringLiteral("WSAHOST_NOT_FOUND");
        why.detail = QStringLiteral("no such name");
        break;
    // Differs from "nxdomain": the name exists, but has no address of the family asked for.
    case WsaError::NoData:
        why.reason = QStringLiteral("no-ipv4-address");
        why.errorName = QStringLiteral("WSANO_DATA");
        why.detail = QStringLiteral("the name has no IPv4 address");
        break;
    // The resolver's own time-out is tested first. After that the direct question decides, and
    // each test checks `asked` for null before reading it.
    case WsaError::TryAgain:
        why.errorName = QStringLiteral("WSATRY_AGAIN");
        if (trace.resolverTimedOut) {
            why.reason = QStringLiteral("resolver-timeout");
            why.detail = QStringLiteral("the name server did not answer");
        } else if (asked && asked->ending() == ResolverQuestion::Ending::Answered) {
            // Any reply from the name server lands here, whatever its response code; the code's
            // name goes into the detail.
            why.reason = QStringLiteral("resolver-failed");
            why.detail = QStringLiteral("the system's resolver gave up; asked directly, the name server %1 answered %2")
                             .arg(asked->server(), DnsQuestion::rcodeName(asked->rcode()));
        } else if (asked && asked->ending() == ResolverQuestion::Ending::Unreachable) {
            why.reason = QStringLiteral("resolver-unreachable");
            why.detail = QStringLiteral("nothing answers DNS at the name server %1 (ICMP port unreachable)")
                             .arg(asked->server());
        } else if (asked && asked->ending() == ResolverQuestion::Ending::Silent) {
            // Same reason as the resolver's own time-out, but the time in the detail is the wait
            // of the direct question, not that of the system's resolver.
            why.reason = QStringLiteral("resolver-timeout");
            why.detail = QStringLiteral("the system's resolver gave up; asked directly, the name server %1 did not "
                                        "answer %2")
                             .arg(asked->server(), within(ProbeWaits::kResolverQuestionMs));
        } else {
            // Reached when no direct question was asked, or when it ended in some way other than
            // the three above.
            why.reason = QStringLiteral("resolver-failed");
            // The system's call cannot tell a failure answer from a name
            // server that refused or was not there: say both.
            why.detail = QStringLiteral("the resolver gave up before its time-out: a failure answer (SERVFAIL) or "
                                        "a name server that refused the query or does not listen");
        }
        break;
    default:
        // Catches every number not listed above. Only NoRecovery gets a name; for the others
        // errorNumber is what tells them apart.
        why.errorName = trace.error == WsaError::NoRecovery ? QStringLiteral("WSANO_RECOVERY") : QString();
        why.reason = QStringLiteral("resolver-failed");
        why.detail = QStringLiteral("the resolver reported an unrecoverable failure");
        break;
    }
    return why;
}

LineOutcome ping(const TPing::EchoTrace &trace, const QString &address)
{
    LineOutcome why = base(QStringLiteral("ping"), QStringLiteral("icmp"), address, 0);
    why.elapsedMs = trace.elapsedMs;
    why.bytesSent = trace.bytesSent;
    why.bytesReceived = trace.bytesReceived;
    // Done before the switch because the NoSocket and RefusedLocally cases build their details
    // from errorName.
    if (trace.errorNumber != 0)
        setError(why, trace.errorNumber);
    switch (trace.outcome) {
    case TPing::EchoTrace::Reply:
        why.reason = QStringLiteral("echo-reply");
        break;
    case TPing::EchoTrace::Unreachable:
        why.reason = QStringLiteral("icmp-unreachable");
        // These come from the trace, unlike the fixed 3 and 3 that explainRefusal sets from an
        // error number.
        why.icmpType = trace.icmpType;
        why.icmpCode = trace.icmpCode;
        why.detail = QStringLiteral("ICMP type %1 code %2 came back").arg(trace.icmpType).arg(trace.icmpCode);
        break;
    case TPing::EchoTrace::RefusedLocally:
        // The error number may refine the outcome: ENETUNREACH is reported as
        // "network-unreachable" despite the case's name. The fallback serves numbers that
        // explainRefusal does not know.
        if (!explainRefusal(why, trace.errorNumber)) {
            why.reason = QStringLiteral("refused-locally");
            why.detail = why.errorName + QStringLiteral(": the system refused the send");
        }
        break;
    case TPing::EchoTrace::NoSocket:
        why.reason = QStringLiteral("no-icmp-socket");
        why.detail = why.errorName + QStringLiteral(": no ICMP socket allowed to this program");
        break;
    case TPing::EchoTrace::NoReply:
    case TPing::EchoTrace::NotSent:
        why.reason = QStringLiteral("no-reply");
        why.detail = QStringLiteral("no echo reply ") + within(ProbeWaits::kPingMs);
        break;
    }
    return why;
}

LineOutcome ntp(const TIdSNTP::Trace &trace, const QString &host, int port)
{
    LineOutcome why = base(QStringLiteral("ntp"), QStringLiteral("udp"), host, port);
    // On an IPv6-only network the query went over IPv6.
    if (trace.ipv6)
        why.family = QStringLiteral("ipv6");
    why.elapsedMs = trace.elapsedMs;
    why.bytesSent = trace.bytesSent;
    why.bytesReceived = trace.bytesReceived;
    // After a failed lookup the number is the resolver's, so looking up a system error name for it
    // would mislead. That case stores the number alone.
    if (trace.errorNumber != 0 && trace.outcome != TIdSNTP::Trace::LookupFailed)
        setError(why, trace.errorNumber);
    switch (trace.outcome) {
    case TIdSNTP::Trace::Time:
        why.reason = QStringLiteral("time");
        break;
    case TIdSNTP::Trace::None:
    case TIdSNTP::Trace::NoAnswer:
        why.reason = QStringLiteral("no-answer");
        why.detail = QStringLiteral("nothing came back ") + within(ProbeWaits::kNtpMs);
        break;
    case TIdSNTP::Trace::Unusable:
        // A reply came but failed a check. The order matters for stratum 0: the test that also
        // needs a kiss code must precede the one that does not.
        if (trace.failedCheck == QLatin1String("leap-3")) {
            why.reason = QStringLiteral("unsynchronised");
            why.detail = QStringLiteral("leap indicator 3: the server's clock is not synchronised");
        } else if (trace.failedCheck == QLatin1String("stratum-0") && !trace.kissCode.isEmpty()) {
            why.reason = QStringLiteral("kiss-of-death");
            // A kiss code is short ASCII text sent by the server, so "RATE" gives "kiss code
            // RATE".
            why.detail = QStringLiteral("kiss code ") + QString::fromLatin1(trace.kissCode);
        } else if (trace.failedCheck == QLatin1String("stratum-0")) {
            why.reason = QStringLiteral("stratum-0");
            why.detail = QStringLiteral("stratum 0 without a kiss code");
        } else {
            why.reason = QStringLiteral("bad-answer");
            why.detail = QStringLiteral("failed check ") + trace.failedCheck;
        }
        break;
    case TIdSNTP::Trace::LookupFailed:
        why.reason = QStringLiteral("lookup-failed");
        why.errorNumber = trace.errorNumber;
        why.detail = QStringLiteral("the name did not resolve (Error=%1)").arg(trace.errorNumber);
        break;
    case TIdSNTP::Trace::Refused:
        explainRefusal(why, trace.errorNumber);
        break;
    case TIdSNTP::Trace::SocketError:
        // Shares its reason with plain silence; the error number and the name in the detail show
        // that the socket failed.
        why.reason = QStringLiteral("no-answer");
        why.detail = why.errorName + QStringLiteral(": the socket failed");
        break;
    }
    return why;
}

namespace {

// The default serves both ClosedWithoutStatus and BadAnswer. The caller passes only the five
// endings whose detail is the client's own phrase, so a new ending added there needs its own case
// here.
QString endingReason(THttpCli::Ending ending)
{
    switch (ending) {
    case THttpCli::Ending::RefusedInput:
        return QStringLiteral("refused-input");
    case THttpCli::Ending::ProxyUnreachable:
        return QStringLiteral("proxy-unreachable");
    case THttpCli::Ending::IdleTimeout:
        return QStringLiteral("proxy-timeout");
    default:
        return QStringLiteral("closed-without-status");
    }
}

} // namespace

LineOutcome proxy(const THttpCli &client, const QString &target, int port, bool passed, qint64 start, bool timedOut)
{
    LineOutcome why = base(QStringLiteral("proxy"), QStringLiteral("tcp"), target, port);
    why.via = QStringLiteral("proxy");
    // There is no recorded moment of decision as with the sockets, so the time runs until this
    // call; build the outcome straight after the request.
    why.elapsedMs = MonotonicClock::millisecondsSince(start);
    const int status = client.StatusCode();
    const QString phrase = client.ReasonPhrase();
    // The space is added only with a phrase: "403 Forbidden", or just "403" when the proxy sent
    // none.
    const QString statusText = QString::number(status) + (phrase.isEmpty() ? QString() : u' ' + phrase);
    if (passed) {
        why.reason = QStringLiteral("tunnel-established");
        why.detail = statusText;
        return why;
    }
    switch (client.LastEnding()) {
    case THttpCli::Ending::Answer:
        // A 407 says the proxy wants a login, so it is split by what the client could do about it;
        // any other status is reported as it stands.
        if (status == 407) {
            const QStringList offered = client.SchemesOffered();
            const QString scheme = client.SchemeTried();
            if (proxyhttp::onlyUnspeakableSchemes(offered)) {
                // Whatever the user name and password, a VPN client gets no
                // further than this client did.
                why.reason = QStringLiteral("proxy-auth-unsupported");
                why.detail = QStringLiteral("407, nothing tried; ") + proxyhttp::offeredSchemesText(offered);
            } else {
                why.reason = QStringLiteral("proxy-auth-failed");
                // An empty scheme means that no login was attempted. After an attempt with Basic
                // the detail starts "407 after Basic", followed by the schemes offered, if any.
                why.detail = scheme.isEmpty() ? QStringLiteral("407 without a user name and password to answer it")
                                              : QStringLiteral("407 after ") + scheme;
                if (!offered.isEmpty())
                    why.detail += QStringLiteral("; ") + proxyhttp::offeredSchemesText(offered);
            }
        } else {
            why.reason = QStringLiteral("proxy-status");
            why.detail = statusText;
        }
        break;
    case THttpCli::Ending::AuthenticationFailed:
        why.reason = QStringLiteral("proxy-auth-failed");
        // The scheme leads only if one was tried; otherwise the detail starts with the client's
        // phrase.
        why.detail = (client.SchemeTried().isEmpty() ? QString() : client.SchemeTried() + QStringLiteral(": "))
                     + phrase;
        if (!client.SchemesOffered().isEmpty())
            why.detail += QStringLiteral("; ") + proxyhttp::offeredSchemesText(client.SchemesOffered());
        break;
    // The client's own words are the detail of these.
    case THttpCli::Ending::RefusedInput:
    case THttpCli::Ending::ProxyUnreachable:
    case THttpCli::Ending::ClosedWithoutStatus:
    case THttpCli::Ending::BadAnswer:
    case THttpCli::Ending::IdleTimeout:
        why.reason = endingReason(client.LastEnding());
        why.detail = phrase;
        break;
    case THttpCli::Ending::Aborted:
    case THttpCli::Ending::None:
        // The time-out timer ends a request through Abort(), so an aborted request may be a
        // time-out or a cancel. Only the caller's flag tells them apart, and it must be read
        // before the next probe clears it.
        if (timedOut) {
            why.reason = QStringLiteral("proxy-timeout");
            why.detail = QStringLiteral("no answer ") + within(ProbeWaits::kAnswerMs);
        } else {
            why.reason = QStringLiteral("canceled");
            why.detail = phrase;
        }
        break;
    }
    return why;
}

// For lines with no trace behind them: target, port, times and byte counts stay at LineOutcome's
// defaults.
LineOutcome plain(const QString &kind, const QString &reason, const QString &detail)
{
    LineOutcome why;
    why.kind = kind;
    why.reason = reason;
    why.detail = detail;
    return why;
}

// Uses the kind "notice" because it describes the whole run, not one probe; a cancel during a
// probe is reported by that probe's own outcome.
LineOutcome canceled()
{
    return plain(QStringLiteral("notice"), QStringLiteral("canceled"), QStringLiteral("cancelled by the user"));
}

} // namespace ProbeOutcomes
