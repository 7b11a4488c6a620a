#include "common/LineOutcome.h"

#include <QLocale>
#include <QStringList>

QString LineOutcome::elapsedText(double ms)
{
    return QLocale::c().toString(ms < 0 ? 0.0 : ms, 'f', 1) + QStringLiteral(" ms");
}

QString LineOutcome::summary() const
{
    QString text = reason;
    if (!detail.isEmpty())
        text += QStringLiteral(" (") + detail + u')';
    if (elapsedMs >= 0)
        text += QStringLiteral(" after ") + elapsedText(elapsedMs);
    return text;
}

QString LineOutcome::description() const
{
    if (reason.isEmpty())
        return {};
    QStringList lines{summary()};
    if (errorNumber != 0)
        lines << QStringLiteral("System error %1 %2").arg(errorNumber).arg(errorName).trimmed();
    if (icmpType >= 0)
        lines << QStringLiteral("ICMP type %1 code %2").arg(icmpType).arg(icmpCode);
    if (!protocol.isEmpty() && !target.isEmpty())
        lines << protocol.toUpper() + u' ' + target + (port > 0 ? u':' + QString::number(port) : QString())
                     + (via.isEmpty() ? QString() : QStringLiteral(" via ") + via);
    if (bytesSent > 0 || bytesReceived > 0)
        lines << QStringLiteral("%1 bytes sent, %2 received").arg(bytesSent).arg(bytesReceived);
    if (!firstBytes.isEmpty())
        lines << QStringLiteral("First bytes: ") + QString::fromLatin1(firstBytes.toHex(' '))
                     + (answerKind.isEmpty() ? QString() : QStringLiteral(" (") + answerKind + u')');
    return lines.join(u'\n');
}

const QList<LineOutcome::Code> &LineOutcome::vocabulary()
{
    static const QList<Code> codes = {
        {"resolved", "dns", "the name resolved to an IPv4 address"},
        {"nxdomain", "dns", "the resolver says the name does not exist"},
        {"no-ipv4-address", "dns", "the name exists but has no IPv4 address"},
        {"resolver-failed", "dns", "the resolver answered with a failure (SERVFAIL, refused, unrecoverable)"},
        {"resolver-timeout", "dns", "the resolver did not answer within its time-out"},
        {"resolver-unreachable", "dns", "nothing answers DNS at the name server's address (ICMP port unreachable)"},
        {"echo-reply", "ping", "the server answered the ICMP echo"},
        {"no-reply", "ping", "no echo reply within 2000 ms"},
        {"icmp-unreachable", "ping", "a router or the host answered with ICMP destination unreachable"},
        {"refused-locally", "ping,tcp,udp,ntp,openvpn,ike",
         "this computer refused to send (EPERM/EACCES: a firewall on this computer)"},
        {"no-icmp-socket", "ping", "this computer allows no ICMP socket to this program"},
        {"answered", "tcp,udp,openvpn,ike", "the server gave the expected answer"},
        {"refused", "tcp,openvpn", "the connection was refused (a reset from the server or a firewall on the way)"},
        {"timeout", "tcp,openvpn", "no answer to the connection request: the packets are dropped on the way"},
        {"network-unreachable", "ping,tcp,udp,ntp,openvpn,ike",
         "there is no route to the server (ENETUNREACH/EHOSTUNREACH)"},
        {"closed-by-peer", "tcp,openvpn", "the connection was made, then closed by the far side before any answer"},
        {"no-answer", "tcp,udp,ntp,openvpn,ike", "the request went out and nothing came back in time"},
        {"unexpected-answer", "tcp,udp,openvpn,ike", "something answered, but not the expected service"},
        {"port-unreachable", "udp,ntp,openvpn,ike", "ICMP port unreachable came back: the port is closed or rejected"},
        {"tunnel-established", "proxy", "the proxy opened the tunnel (status 200)"},
        {"proxy-status", "proxy", "the proxy refused the tunnel with this status"},
        {"proxy-auth-failed", "proxy", "the proxy still asks for authentication after the scheme tried"},
        {"proxy-unreachable", "proxy", "no connection to the proxy"},
        {"proxy-timeout", "proxy", "the proxy did not answer in time"},
        {"closed-without-status", "proxy", "the proxy closed the connection without a valid status line"},
        {"refused-input", "proxy", "the proxy settings were refused before anything was sent"},
        {"time", "ntp", "the server sent a valid time"},
        {"unsynchronised", "ntp", "the server says its clock is not synchronised (leap indicator 3)"},
        {"stratum-0", "ntp", "the server answered with stratum 0 and no kiss code"},
        {"kiss-of-death", "ntp", "the server sent a kiss-o'-death (its code in the detail)"},
        {"bad-answer", "ntp", "an answer failed a check (its name in the detail)"},
        {"lookup-failed", "ntp,openvpn", "the NTP host's name, or the OpenVPN profile's remote, could not be resolved"},
        {"wrong-key", "openvpn",
         "an OpenVPN server answered, but not with the profile's key (another key, key-direction or digest)"},
        {"profile-unusable", "openvpn", "the OpenVPN profile or its key cannot be used (the reason in the detail)"},
        {"request-not-built", "ike", "the request could not be made on this computer (the reason in the detail)"},
        {"passed", "verdict", "the verdict holds: the ports in the detail passed"},
        {"failed", "verdict", "no port that decides the verdict passed"},
        {"listed", "addresses", "the addresses of this computer were read"},
        {"canceled", "notice,tcp,udp,proxy,openvpn,ike", "the user cancelled the checkup"},
        {"notice", "notice,openvpn", "a line that carries no verdict"},
        {"in-progress", "ping", "the step has started"},
        // The proxy this computer uses, and what the proxy demands.
        {"proxy-auth-unsupported", "proxy",
         "the proxy offers only authentication schemes a VPN client cannot speak (Negotiate, Kerberos…)"},
        {"pac-failed", "notice", "the proxy auto-config file could not be fetched or run (the reason in the detail)"},
        {"too-big-dropped", "size",
         "packets above the sizes in the detail vanished without a believable ICMP \"fragmentation needed\" (a black "
         "hole)"},
        {"frag-needed", "size", "a router said ICMP \"fragmentation needed\" above the sizes in the detail"},
        {"fragments-dropped", "fragments",
         "a datagram sent as IP fragments got no answer, or its fragmented echo none"},
        {"local-mtu", "size", "this computer's own interface is smaller than a full-size packet (EMSGSIZE)"},
    };
    return codes;
}

bool LineOutcome::isKnownReason(const QString &code)
{
    for (const Code &c : vocabulary()) {
        if (code == QLatin1String(c.code))
            return true;
    }
    return false;
}
