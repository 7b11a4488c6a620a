#pragma once

#include <QList>
#include <QString>

#include "common/LineOutcome.h"

// What a reason means to a technician and what to ask for next: one entry
// per code of LineOutcome::vocabulary(), in the same table (Reasons). A reason states only
// what the trace carries; its advice names who is most likely in the way and
// the rule to ask for, with the line's own protocol, address and port.
class ReasonAdvice
{
public:
    using Who = Reasons::Who;
    using PortState = Reasons::PortState;
    using Entry = Reasons::Entry;

    // Every entry, in the vocabulary's order.
    static const QList<Entry> &table() { return Reasons::table(); }
    // The entry of a code; nullptr for a code without one.
    static const Entry *find(const QString &code) { return Reasons::find(code); }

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
