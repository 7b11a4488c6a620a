#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// Why a result line says what it says, as one code of a fixed vocabulary,
// with what it means, who is most likely in the way and what to ask for, in
// one table. The code's name ("refused-locally") is a stable interface: the
// JSON, the metrics and the README use it; add names, never rename them.
class Reasons
{
public:
    enum class Code {
        None, // the line carries no reason
        Resolved,
        Nxdomain,
        NoIpv4Address,
        ResolverFailed,
        ResolverTimeout,
        ResolverUnreachable,
        EchoReply,
        NoReply,
        IcmpUnreachable,
        RefusedLocally,
        NoIcmpSocket,
        Answered,
        Refused,
        Timeout,
        NetworkUnreachable,
        ClosedByPeer,
        NoAnswer,
        UnexpectedAnswer,
        PortUnreachable,
        TunnelEstablished,
        ProxyStatus,
        ProxyAuthFailed,
        ProxyUnreachable,
        ProxyTimeout,
        ClosedWithoutStatus,
        RefusedInput,
        Time,
        Unsynchronised,
        Stratum0,
        KissOfDeath,
        BadAnswer,
        LookupFailed,
        WrongKey,
        ProfileUnusable,
        RequestNotBuilt,
        Passed,
        Failed,
        Listed,
        Canceled,
        Notice,
        InProgress,
        ProxyAuthUnsupported,
        PacFailed,
        TooBigDropped,
        FragNeeded,
        FragmentsDropped,
        LocalMtu,
        CertValid,
        CertUnchecked,
        CertExpiresSoon,
        TlsCut,
        CertExpired,
        CertNotYetValid,
        CertUntrusted,
        CertNameMismatch,
        CertNotServer,
        TlsNoCommonVersion,
        TlsFailed,
        NoIpv4Route
    };

    // Who stands in the way, as the technician tells the customer.
    enum class Who { Nobody, ThisComputer, OnTheWay, Server, Proxy, Key, NameService, Settings, NotApplicable };

    // What a line says about its own (protocol, address, port) in the
    // customer's firewall.
    enum class PortState { Open, BlockedHere, BlockedOnTheWay, ClosedAtServer, NotTried };

    struct Entry
    {
        Code reason;
        const char *code;    // the stable name
        const char *kind;    // the kinds of line it occurs with, comma-separated
        const char *meaning; // one line, as documented
        Who who;
        PortState port;
        // Both may hold {what} ("TCP 443 to 203.0.113.5", "ICMP echo to
        // 203.0.113.5", a name for DNS), {target} and {detail}.
        const char *sentence;
        const char *nextStep;
    };

    // Every reason, in the order they are documented.
    static const QList<Entry> &table();
    // The entry of a name; nullptr for a name that is none of the table's.
    static const Entry *find(QStringView name);
    // The code of a name; Code::None for an empty or unknown one.
    static Code of(QStringView name);
    // The stable name of a code; empty for Code::None.
    static QString name(Code reason);
};

using Reason = Reasons::Code;
