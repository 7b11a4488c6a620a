#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include "common/ResultStatus.h"

// The portal's ports and what each is for: which step probes it and in what
// order, over which protocol, to which server, which verdict it decides, and
// what the firewall rules page says it is needed for. The sequences, the
// gateway and size steps, the rules page, the plugin's verdicts, the proxy
// look-up and the help text all read this one table.
class PortalPorts
{
public:
    // The ports that mean a protocol of their own.
    static constexpr int kOpenVpn = 1194;         // OpenVPN's registered port
    static constexpr int kIke = 500;              // IKE (RFC 7296)
    static constexpr int kIkeNatTraversal = 4500; // IKE and ESP behind NAT (RFC 3948)

    // Which step probes a port.
    enum class Use {
        OpenVpnRequest, // the standard checkup: an OpenVPN request over TCP to the VPN server
        EchoUdp,        // the full checkup: the check server's echo over UDP
        EchoTcp,        // the full checkup: the check server's echo over TCP
        Tunnel,         // both checkups: a tunnel through the HTTP proxy to the checkup's server
        OpenVpnUdp,     // the gateway step without a profile: OpenVPN's hard reset over UDP
        Ike,            // the gateway step: IKEv2's IKE_SA_INIT
        PathSize,       // the packet-size step: the largest packet each way
        Fragments,      // the packet-size step: IP fragments each way
    };
    enum class Server { Vpn, Check };
    // The verdicts a port decides, as bits.
    enum Verdict : unsigned { DecidesNone = 0, DecidesOpenVpn = 1, DecidesIpsec = 2, DecidesPortal = 4 };

    struct Port
    {
        Use use;
        const char *protocol; // "TCP", "UDP"
        int port;
        Server server;
        unsigned verdicts;
        // What the rules page says the port is needed for; nullptr: the
        // page lists it under another use, or not at all.
        const char *neededFor;
        // The place of the port in its step; the table itself lists them
        // in the order the rules page does.
        int step;
    };

    static const QList<Port> &table();
    // The ports of one use, in the order its step probes them.
    static QList<int> ports(Use use);
    // The ports of one use that decide the verdict of `row`, in step order.
    static QList<int> deciding(Use use, SummaryRow row);
    // The ports in a text: each by `pattern` ("UDP(%1)"), joined by
    // `separator` and, before the last, by `last` ("1194, 80 or 443").
    static QString listed(const QList<int> &ports, const QString &pattern, const QString &separator,
                          const QString &last);
    // Whether the VPN itself uses `protocol` ("tcp", "UDP"…) and `port`
    // toward its own server: OpenVPN over TCP and UDP, and IPSec.
    static bool vpnServerUses(QStringView protocol, int port);
    // Whether a probe of `use` on `port` decides the verdict of `row`.
    static bool decides(SummaryRow row, Use use, int port);
};
