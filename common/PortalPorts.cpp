#include "common/PortalPorts.h"

#include <algorithm>

using Use = PortalPorts::Use;
using Server = PortalPorts::Server;

const QList<PortalPorts::Port> &PortalPorts::table()
{
    constexpr unsigned kTcpVerdicts = DecidesOpenVpn | DecidesPortal; // OpenVPN runs over TCP too
    static const QList<Port> ports = {
        // The VPN server: what the VPN itself needs, in the order the rules
        // page lists it.
        {Use::OpenVpnRequest, "TCP", 443, Server::Vpn, kTcpVerdicts, "the portal (OpenVPN over TCP)", 1},
        {Use::OpenVpnRequest, "TCP", 80, Server::Vpn, kTcpVerdicts, "the portal (OpenVPN over TCP)", 0},
        {Use::OpenVpnRequest, "TCP", kOpenVpn, Server::Vpn, kTcpVerdicts, "the portal (OpenVPN over TCP)", 2},
        {Use::OpenVpnUdp, "UDP", kOpenVpn, Server::Vpn, DecidesNone, "OpenVPN over UDP", 0},
        {Use::OpenVpnUdp, "UDP", 80, Server::Vpn, DecidesNone, "OpenVPN over UDP", 1},
        {Use::Ike, "UDP", kIke, Server::Vpn, DecidesNone, "IPSec (IKEv2)", 0},
        {Use::Ike, "UDP", kIkeNatTraversal, Server::Vpn, DecidesNone, "IPSec (IKEv2)", 1},
        // The check server's echo, "Check all ports".
        {Use::EchoUdp, "UDP", 80, Server::Check, DecidesOpenVpn, "Check all ports", 0},
        {Use::EchoUdp, "UDP", kOpenVpn, Server::Check, DecidesOpenVpn, "Check all ports", 1},
        {Use::EchoUdp, "UDP", kIke, Server::Check, DecidesIpsec, "Check all ports", 2},
        {Use::EchoUdp, "UDP", kIkeNatTraversal, Server::Check, DecidesIpsec, "Check all ports", 3},
        {Use::EchoTcp, "TCP", 80, Server::Check, kTcpVerdicts, "Check all ports", 0},
        {Use::EchoTcp, "TCP", 443, Server::Check, kTcpVerdicts, "Check all ports", 1},
        {Use::EchoTcp, "TCP", kOpenVpn, Server::Check, kTcpVerdicts, "Check all ports", 2},
        // Through the proxy, to the checkup's own server: the rule is the
        // proxy's, not these.
        {Use::Tunnel, "TCP", kOpenVpn, Server::Vpn, kTcpVerdicts, nullptr, 0},
        {Use::Tunnel, "TCP", 80, Server::Vpn, kTcpVerdicts, nullptr, 1},
        {Use::Tunnel, "TCP", 443, Server::Vpn, kTcpVerdicts, nullptr, 2},
        // The packet-size step, on ports the echo already asks for.
        {Use::PathSize, "UDP", kOpenVpn, Server::Check, DecidesNone, nullptr, 0},
        {Use::PathSize, "UDP", kIkeNatTraversal, Server::Check, DecidesNone, nullptr, 1},
        {Use::Fragments, "UDP", kIke, Server::Check, DecidesNone, nullptr, 0},
        {Use::Fragments, "UDP", kIkeNatTraversal, Server::Check, DecidesNone, nullptr, 1},
    };
    return ports;
}

QList<int> PortalPorts::ports(Use use)
{
    QList<const Port *> rows;
    for (const Port &row : table()) {
        if (row.use == use)
            rows.append(&row);
    }
    std::sort(rows.begin(), rows.end(), [](const Port *a, const Port *b) { return a->step < b->step; });
    QList<int> ports;
    for (const Port *row : std::as_const(rows))
        ports.append(row->port);
    return ports;
}

QList<int> PortalPorts::deciding(Use use, SummaryRow row)
{
    QList<int> found;
    for (const int port : ports(use)) {
        if (decides(row, use, port))
            found.append(port);
    }
    return found;
}

QString PortalPorts::listed(const QList<int> &ports, const QString &pattern, const QString &separator,
                            const QString &last)
{
    QString text;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        if (i > 0)
            text += i + 1 == ports.size() ? last : separator;
        text += pattern.arg(ports[i]);
    }
    return text;
}

bool PortalPorts::vpnServerUses(QStringView protocol, int port)
{
    return std::any_of(table().begin(), table().end(), [&](const Port &row) {
        return row.server == Server::Vpn && row.neededFor && row.port == port
               && protocol.compare(QLatin1String(row.protocol), Qt::CaseInsensitive) == 0;
    });
}

bool PortalPorts::decides(SummaryRow row, Use use, int port)
{
    const unsigned verdict = row == SummaryRowOpenVpn ? DecidesOpenVpn
                             : row == SummaryRowIpsec ? DecidesIpsec
                                                      : DecidesPortal;
    return std::any_of(table().begin(), table().end(), [&](const Port &entry) {
        return entry.use == use && entry.port == port && (entry.verdicts & verdict) != 0;
    });
}
