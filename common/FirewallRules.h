#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "common/LineOutcome.h"
#include "common/ReasonAdvice.h"
#include "common/ServerSettings.h"

// One rule a customer's firewall must hold for the portal: outgoing
// protocol, address and port, what needs it, and what this run saw of it.
struct FirewallRule
{
    QString protocol; // "TCP", "UDP", "ICMP"
    QString host;     // the name as configured; empty when the address is all there is
    QString address;  // the address the probes went to
    int port = 0;     // 0: none (ICMP echo)
    QString purpose;  // what needs it, "; "-joined when several do
    ReasonAdvice::PortState state = ReasonAdvice::PortState::NotTried;
    QString reason; // the reason code that decided the state; empty: not tried
    // What this run saw beside the state: for a VPN server port the run did
    // not try, how the same port fared to the check server ("blocked here to
    // the check server"); empty when there is nothing to add.
    QString note;

    bool operator==(const FirewallRule &) const = default;
    // "TCP 443", "UDP 123", "ICMP echo"
    QString service() const;
    // "vpn.example.net (192.0.2.20)", or the address alone.
    QString destination() const;
};

// Every (protocol, address, port) the portal needs, from the settings and a
// run's lines: the VPN server's OpenVPN and IPSec ports, the check server's
// echo ports, the NTP host and the proxy when one is used, and any other
// address a line of the run went to (an OpenVPN profile's remote). Pure:
// the window, the report and the command line all build the same page.
class FirewallRules
{
public:
    struct Proxy
    {
        QString host; // empty: no proxy
        QString port;
        // Where it was found, when the network named it (WPAD, a PAC over
        // plain HTTP): the rule says so, for the admin to check it is theirs.
        QString networkSource;
    };

    // Whether the VPN itself uses `protocol` ("tcp", "UDP"…) and `port`
    // toward its own server: OpenVPN over TCP and UDP, and IPSec.
    static bool vpnServerUses(const QString &protocol, int port);

    static QList<FirewallRule> build(const ServerSettings &settings, const QString &ntpHost,
                                     const QList<LineOutcome> &run, const Proxy &proxy = {});

    // A plain table a firewall admin can read: a heading, one line per rule,
    // and what the states mean.
    static QStringList textLines(const QList<FirewallRule> &rules);
    static QString text(const QList<FirewallRule> &rules) { return textLines(rules).join(u'\n') + u'\n'; }
    // One sentence-like line per rule for the report, whose proportional
    // font would break a table's columns: "TCP 443 to vpn.example.net
    // (192.0.2.20): blocked on the way (timeout); needed for the portal".
    static QStringList reportLines(const QList<FirewallRule> &rules);
};
