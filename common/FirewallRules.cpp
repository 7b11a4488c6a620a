#include "common/FirewallRules.h"

#include <algorithm>
#include <tuple>

#include "common/PortalPorts.h"

using PortState = ReasonAdvice::PortState;

QString FirewallRule::service() const
{
    if (protocol == QLatin1String("ICMP"))
        return QStringLiteral("ICMP echo");
    return protocol + u' ' + QString::number(port);
}

QString FirewallRule::destination() const
{
    if (host.isEmpty() || host == address)
        return address;
    return host + QStringLiteral(" (") + address + u')';
}

namespace {

constexpr int kNtpPort = 123;

class RuleList
{
public:
    // One rule per (protocol, address, port); a second need adds its purpose.
    void add(const QString &protocol, const QString &host, const QString &address, int port, const QString &purpose)
    {
        if (address.isEmpty())
            return;
        for (FirewallRule &rule : m_rules) {
            if (rule.protocol == protocol && rule.address == address && rule.port == port) {
                if (!rule.purpose.split(QStringLiteral("; ")).contains(purpose))
                    rule.purpose += QStringLiteral("; ") + purpose;
                if (rule.host.isEmpty())
                    rule.host = host;
                return;
            }
        }
        m_rules.append(
            {protocol, host == address ? QString() : host, address, port, purpose, PortState::NotTried, {}, {}});
    }

    // The rules a line went to (several when two servers share an address).
    QList<FirewallRule *> matching(const QString &protocol, const QString &target, int port)
    {
        QList<FirewallRule *> found;
        for (FirewallRule &rule : m_rules) {
            if (rule.protocol == protocol && rule.port == port && (rule.address == target || rule.host == target))
                found.append(&rule);
        }
        return found;
    }

    // A port that answered once is open, whatever else failed on it; else
    // the first line that decided anything stands.
    static void record(FirewallRule &rule, PortState state, const QString &reason)
    {
        if (state == PortState::NotTried || rule.state == PortState::Open)
            return;
        if (rule.state == PortState::NotTried || state == PortState::Open) {
            rule.state = state;
            rule.reason = reason;
        }
    }

    QList<FirewallRule> take() { return std::move(m_rules); }

private:
    QList<FirewallRule> m_rules;
};

// What a line through the proxy says of the connection to the proxy itself:
// any answer, even a refusal, shows the proxy's port is open.
PortState proxyPortState(Reason reason)
{
    switch (reason) {
    case Reason::TunnelEstablished:
    case Reason::ProxyStatus:
    case Reason::ProxyAuthFailed:
    case Reason::ProxyTimeout:
    case Reason::ClosedWithoutStatus:
    case Reason::ProxyAuthUnsupported:
        return PortState::Open;
    case Reason::ProxyUnreachable:
        return PortState::BlockedOnTheWay;
    default:
        return PortState::NotTried;
    }
}

QString purposeOfKind(const QString &kind)
{
    if (kind == QLatin1String("openvpn"))
        return QStringLiteral("OpenVPN (the profile's remote)");
    if (kind == QLatin1String("ike"))
        return QStringLiteral("IPSec (IKEv2)");
    if (kind == QLatin1String("ntp"))
        return QStringLiteral("time (NTP)");
    return QStringLiteral("checkup");
}

// What a rule's state column says: the state, its reason, and what was
// seen of the same port elsewhere.
QString stateText(const FirewallRule &rule)
{
    QString text = ReasonAdvice::portStateText(rule.state);
    if (!rule.reason.isEmpty())
        text += QStringLiteral(" (") + rule.reason + u')';
    if (!rule.note.isEmpty())
        text += QStringLiteral("; ") + rule.note;
    return text;
}

// How a port fared to the check server, said of the VPN server's rule.
QString seenAtCheckServer(PortState state)
{
    switch (state) {
    case PortState::BlockedHere:
        return QStringLiteral("blocked here to the check server");
    case PortState::BlockedOnTheWay:
        return QStringLiteral("blocked on the way to the check server");
    case PortState::ClosedAtServer:
        return QStringLiteral("closed at the check server");
    case PortState::Open:
    case PortState::NotTried:
        break;
    }
    return {};
}

} // namespace

bool FirewallRules::vpnServerUses(const QString &protocol, int port)
{
    return PortalPorts::vpnServerUses(protocol, port);
}

QList<FirewallRule> FirewallRules::build(const ServerSettings &settings, const QString &ntpHost,
                                         const QList<LineOutcome> &run, const Proxy &proxy)
{
    // The VPN server is reached at the address its name resolved to in this
    // run, else at the configured address, as the standard checkup does.
    QString vpnAddress = settings.VpnServerIp;
    for (const LineOutcome &why : run) {
        if (why.kind == QLatin1String("dns") && why.is(Reason::Resolved) && why.target == settings.VpnServerName
            && !why.detail.isEmpty()) {
            vpnAddress = why.detail;
            break;
        }
    }

    RuleList rules;
    const QString vpnName = settings.VpnServerName;
    const QString checkName = settings.CheckServerName;
    const QString checkAddress = settings.CheckServerIp;
    // Each server's ports as the table lists them, then its ping.
    for (const auto &[server, name, address] : {std::tuple{PortalPorts::Server::Vpn, vpnName, vpnAddress},
                                                std::tuple{PortalPorts::Server::Check, checkName, checkAddress}}) {
        for (const PortalPorts::Port &row : PortalPorts::table()) {
            if (row.server == server && row.neededFor)
                rules.add(QLatin1String(row.protocol), name, address, row.port, QString::fromUtf8(row.neededFor));
        }
        rules.add(QStringLiteral("ICMP"), name, address, 0, QStringLiteral("ping (not needed by the VPN)"));
    }

    // The NTP host as typed; its address when this run resolved it.
    QString ntpAddress = ntpHost.trimmed();
    QString ntpName;
    for (const LineOutcome &why : run) {
        if (why.kind == QLatin1String("ntp") && !why.target.isEmpty()) {
            ntpAddress = why.target;
            break;
        }
    }
    if (ntpAddress != ntpHost.trimmed())
        ntpName = ntpHost.trimmed();
    rules.add(QStringLiteral("UDP"), ntpName, ntpAddress, kNtpPort, QStringLiteral("time (NTP)"));

    const int proxyPort = proxy.port.toInt();
    if (!proxy.host.isEmpty() && proxyPort > 0)
        rules.add(QStringLiteral("TCP"), QString(), proxy.host, proxyPort,
                  proxy.networkSource.isEmpty()
                      ? QStringLiteral("the HTTP proxy")
                      : QStringLiteral("the HTTP proxy (found by %1, named by the network)").arg(proxy.networkSource));

    static const QStringList portKinds = {QStringLiteral("ping"), QStringLiteral("tcp"),     QStringLiteral("udp"),
                                          QStringLiteral("ntp"),  QStringLiteral("openvpn"), QStringLiteral("ike")};
    for (const LineOutcome &why : run) {
        if (why.via == QLatin1String("proxy")) {
            if (!proxy.host.isEmpty() && proxyPort > 0) {
                for (FirewallRule *rule : rules.matching(QStringLiteral("TCP"), proxy.host, proxyPort))
                    RuleList::record(*rule, proxyPortState(Reasons::of(why.reason)), why.reason);
            }
            continue;
        }
        if (!portKinds.contains(why.kind) || why.protocol.isEmpty() || why.target.isEmpty())
            continue;
        const QString protocol = why.protocol.toUpper();
        const int port = protocol == QLatin1String("ICMP") ? 0 : why.port;
        if (protocol != QLatin1String("ICMP") && port <= 0)
            continue;
        const ReasonAdvice::Entry *entry = ReasonAdvice::find(why.reason);
        const PortState state = entry ? entry->port : PortState::NotTried;
        QList<FirewallRule *> hits = rules.matching(protocol, why.target, port);
        if (hits.isEmpty()) {
            rules.add(protocol, QString(), why.target, port, purposeOfKind(why.kind));
            hits = rules.matching(protocol, why.target, port);
        }
        for (FirewallRule *rule : hits)
            RuleList::record(*rule, state, why.reason);
    }

    // The full checkup probes the check server only; the VPN server's rule
    // for the same port stays not tried, and says what the check server saw
    // (not of the built-in example server, which is nobody's).
    QList<FirewallRule> all = rules.take();
    for (FirewallRule &vpn : all) {
        if (!settings.vpnServerGiven)
            break;
        if (vpn.address != vpnAddress || vpn.state != PortState::NotTried || !vpnServerUses(vpn.protocol, vpn.port)
            || vpnAddress == checkAddress)
            continue;
        for (const FirewallRule &check : std::as_const(all)) {
            if (check.address == checkAddress && check.protocol == vpn.protocol && check.port == vpn.port
                && check.state != PortState::Open && check.state != PortState::NotTried) {
                vpn.note = seenAtCheckServer(check.state);
                break;
            }
        }
    }
    return all;
}

QStringList FirewallRules::reportLines(const QList<FirewallRule> &rules)
{
    QStringList lines;
    lines.reserve(rules.size());
    for (const FirewallRule &rule : rules) {
        lines << QStringLiteral("Allow outgoing ") + rule.service() + QStringLiteral(" to ") + rule.destination()
                     + QStringLiteral(": ") + stateText(rule) + QStringLiteral("; needed for ") + rule.purpose;
    }
    return lines;
}

QStringList FirewallRules::textLines(const QList<FirewallRule> &rules)
{
    const QStringList heading = {QStringLiteral("Allow outgoing"), QStringLiteral("To"), QStringLiteral("This run"),
                                 QStringLiteral("Needed for")};
    QList<QStringList> cells;
    for (const FirewallRule &rule : rules) {
        cells.append({rule.service(), rule.destination(), stateText(rule), rule.purpose});
    }
    QList<qsizetype> widths;
    for (const QString &h : heading)
        widths.append(h.size());
    for (const QStringList &row : cells) {
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    const auto line = [&](const QStringList &row) {
        QString text;
        for (qsizetype i = 0; i < row.size(); ++i)
            text += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        return text;
    };

    QStringList lines;
    lines << line(heading);
    for (const QStringList &row : cells)
        lines << line(row);
    lines << QString() << QStringLiteral("This run:") << QStringLiteral("  open                  an answer came back")
          << QStringLiteral("  blocked here          this computer's firewall refused to send")
          << QStringLiteral("  blocked on the way    dropped, cut or answered by something on the way")
          << QStringLiteral("  closed at the server  refused, or port unreachable came back")
          << QStringLiteral("  not tried             this run did not probe it");
    return lines;
}
