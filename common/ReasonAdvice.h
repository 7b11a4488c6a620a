#pragma once

#include <QList>
#include <QString>

#include "common/LineOutcome.h"

// What a reason means to a technician and what to ask for next: one entry
// per code of LineOutcome::vocabulary(), kept beside it. A reason states only
// what the trace carries; its advice names who is most likely in the way and
// the rule to ask for, with the line's own protocol, address and port.
class ReasonAdvice
{
public:
    // Who stands in the way, as the technician tells the customer.
    enum class Who { Nobody, ThisComputer, OnTheWay, Server, Proxy, Key, NameService, Settings, NotApplicable };

    // What a line says about its own (protocol, address, port) in the
    // customer's firewall.
    enum class PortState { Open, BlockedHere, BlockedOnTheWay, ClosedAtServer, NotTried };

    struct Entry
    {
        const char *code;
        Who who;
        PortState port;
        // Both may hold {what} ("TCP 443 to 203.0.113.5", "ICMP echo to
        // 203.0.113.5", a name for DNS), {target} and {detail}.
        const char *sentence;
        const char *nextStep;
    };

    // Every entry, in the vocabulary's order.
    static const QList<Entry> &table();
    // The entry of a code; nullptr for a code without one.
    static const Entry *find(const QString &code);

    // The line's facts in one phrase: "TCP 443 to 203.0.113.5", "UDP 123 to
    // 127.0.0.1", "TCP 1194 to 203.0.113.5 through the proxy", "ICMP echo to
    // 203.0.113.5", or the name looked up.
    static QString what(const LineOutcome &why);

    // The plain sentence and the next step with the facts filled in; empty
    // for a line without a reason.
    static QString sentence(const LineOutcome &why);
    static QString nextStep(const LineOutcome &why);
    // Both in one line: what the tooltip, the status bar and --why lead with.
    static QString text(const LineOutcome &why);
    // For the packet-size lines: the OpenVPN tun-mtu and the TCP MSS that
    // fit a path taking IP packets of `pathSize` bytes; 0 when none does.
    static int tunMtuFor(int pathSize);
    static int mssFor(int pathSize);

    // "this computer", "the network on the way", "the server", ...; and the
    // stable names of the JSON field "blocker" ("this-computer", ...).
    static QString whoText(Who who);
    static QString whoName(Who who);
    static Who whoOf(const LineOutcome &why);

    // "open", "blocked here", "blocked on the way", "closed at the server",
    // "not tried".
    static QString portStateText(PortState state);
    static QString portStateName(PortState state); // "open", "blocked-here", ...
};
