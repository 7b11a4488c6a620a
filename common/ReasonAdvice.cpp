#include "common/ReasonAdvice.h"

using Who = ReasonAdvice::Who;
using Port = ReasonAdvice::PortState;

QString ReasonAdvice::what(const LineOutcome &why)
{
    if (why.protocol.isEmpty())
        return why.target;
    QString text = why.protocol.compare(QLatin1String("icmp"), Qt::CaseInsensitive) == 0
                       ? QStringLiteral("ICMP echo")
                       : why.protocol.toUpper() + (why.port > 0 ? u' ' + QString::number(why.port) : QString());
    if (!why.target.isEmpty())
        text += QStringLiteral(" to ") + why.target;
    if (!why.vpnServer.isEmpty())
        text += QStringLiteral(" (the check server)");
    if (why.via == QLatin1String("proxy"))
        text += QStringLiteral(" through the proxy");
    return text;
}

namespace {

// IPv6's header is 40 bytes, IPv4's 20.
constexpr int kIpv6ExtraHeader = 20;

// An IPv6 packet-size line whose reason is about packets too big for the
// path: no router on the way fragments IPv6 (RFC 8200 5), so what a router
// says about them, and what a firewall does to that, is ICMPv6's.
bool isIpv6Size(const LineOutcome &why)
{
    if (why.family != QLatin1String("ipv6"))
        return false;
    const Reason reason = Reasons::of(why.reason);
    if (why.kind == QLatin1String("size"))
        return reason == Reason::TooBigDropped || reason == Reason::FragNeeded || reason == Reason::LocalMtu;
    return why.kind == QLatin1String("fragments") && reason == Reason::FragmentsDropped;
}

QString filled(const char *pattern, const LineOutcome &why)
{
    QString text = QString::fromUtf8(pattern);
    text.replace(QLatin1String("{what}"), ReasonAdvice::what(why));
    text.replace(QLatin1String("{target}"), why.target);
    text.replace(QLatin1String("{port}"), QString::number(why.port));
    text.replace(QLatin1String("{detail}"), why.detail);
    // The packet-size lines: the smaller of the sizes each way, and what an
    // OpenVPN profile or an IPsec gateway should then use.
    if (text.contains(u'{')) {
        int size = why.sizeThere;
        if (why.sizeBack > 0 && (size == 0 || why.sizeBack < size))
            size = why.sizeBack;
        text.replace(QLatin1String("{size}"), QString::number(size));
        // "mssfix N mtu" counts the outer headers of the transport in use;
        // tun-mtu and the MSS leave room for them, 20 bytes more over IPv6.
        const int outer = why.family == QLatin1String("ipv6") && size > 0 ? size - kIpv6ExtraHeader : size;
        text.replace(QLatin1String("{tunmtu}"), QString::number(ReasonAdvice::tunMtuFor(outer)));
        text.replace(QLatin1String("{mss}"), QString::number(ReasonAdvice::mssFor(outer)));
    }
    // Over IPv6 the router's word for a packet too big is ICMPv6's.
    if (isIpv6Size(why)) {
        text.replace(QLatin1String("ICMP \"fragmentation needed\""), QLatin1String("ICMPv6 \"packet too big\""));
        text.replace(QLatin1String("ICMP type 3 code 4"), QLatin1String("ICMPv6 type 2 (packet too big)"));
    }
    // A sentence that starts with the facts starts with a capital.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

int ReasonAdvice::tunMtuFor(int pathSize)
{
    // OpenVPN over UDP adds at most about 100 bytes to a tunnelled packet:
    // IPv4 and UDP (28), opcode and peer id (4), packet id (4), and a GCM
    // tag (16) or a CBC IV, padding and HMAC (up to 52); rounded down to a
    // multiple of 4 with room to spare.
    return pathSize > 100 ? (pathSize - 100) / 4 * 4 : 0;
}

int ReasonAdvice::mssFor(int pathSize)
{
    // ESP in tunnel mode with NAT-T and AES-GCM adds up to about 80 bytes,
    // TCP and IPv4 40 more.
    return pathSize > 120 ? pathSize - 120 : 0;
}

QString ReasonAdvice::sentence(const LineOutcome &why)
{
    const Entry *entry = find(why.reason);
    if (!entry)
        return {};
    // IPSec needs IKE and NAT-T together: one port that passed does not
    // make the other one's failure any smaller, so the ports are named.
    if (why.kind == QLatin1String("verdict") && why.is(Reason::Failed) && !why.portsFailed.isEmpty())
        return why.portsFailed.join(QStringLiteral(" and ")) + QStringLiteral(" did not pass; both ") + why.portsNeeded
               + QStringLiteral(" are needed.");
    return filled(entry->sentence, why);
}

QString ReasonAdvice::nextStep(const LineOutcome &why)
{
    const Entry *entry = find(why.reason);
    if (!entry)
        return {};
    QString next = filled(entry->nextStep, why);
    if (isIpv6Size(why))
        next += QStringLiteral(" Routers do not fragment IPv6: a packet too big for the next link is dropped and "
                               "answered with ICMPv6 \"packet too big\", so a network that blocks ICMPv6 makes large "
                               "packets vanish.");
    // The full checkup probes the check server, but the customer's firewall
    // must let the VPN through to its own server: name that rule too.
    if (!why.vpnServer.isEmpty() && entry->port != PortState::Open && next.endsWith(u'.')) {
        next.chop(1);
        next += QStringLiteral("; the VPN itself needs ") + why.protocol.toUpper() + u' ' + QString::number(why.port)
                + QStringLiteral(" to ") + why.vpnServer + u'.';
    }
    return next;
}

QString ReasonAdvice::text(const LineOutcome &why)
{
    const QString first = sentence(why);
    const QString next = nextStep(why);
    if (first.isEmpty() || next.isEmpty())
        return first + next;
    return first + u' ' + next;
}

ReasonAdvice::Who ReasonAdvice::whoOf(const LineOutcome &why)
{
    const Entry *entry = find(why.reason);
    return entry ? entry->who : Who::NotApplicable;
}

namespace {

// Who blocks: the words a person reads, and the name machine output uses.
struct WhoWords
{
    ReasonAdvice::Who who;
    const char *text;
    const char *name;
};

constexpr WhoWords kWhoWords[] = {
    {ReasonAdvice::Who::Nobody, "nobody", "none"},
    {ReasonAdvice::Who::ThisComputer, "this computer's firewall", "this-computer"},
    {ReasonAdvice::Who::OnTheWay, "a firewall on the way", "on-the-way"},
    {ReasonAdvice::Who::Server, "the server (the port is closed)", "server"},
    {ReasonAdvice::Who::Proxy, "the proxy", "proxy"},
    {ReasonAdvice::Who::Key, "a wrong key or profile", "key"},
    {ReasonAdvice::Who::NameService, "the name service (DNS)", "dns"},
    {ReasonAdvice::Who::Settings, "the settings", "settings"},
};

const WhoWords *wordsFor(ReasonAdvice::Who who)
{
    for (const WhoWords &words : kWhoWords) {
        if (words.who == who)
            return &words;
    }
    return nullptr; // NotApplicable
}

} // namespace

QString ReasonAdvice::whoText(Who who)
{
    const WhoWords *words = wordsFor(who);
    return words ? QString::fromLatin1(words->text) : QString();
}

QString ReasonAdvice::whoName(Who who)
{
    const WhoWords *words = wordsFor(who);
    return words ? QString::fromLatin1(words->name) : QString();
}

QString ReasonAdvice::portStateText(PortState state)
{
    switch (state) {
    case PortState::Open:
        return QStringLiteral("open");
    case PortState::BlockedHere:
        return QStringLiteral("blocked here");
    case PortState::BlockedOnTheWay:
        return QStringLiteral("blocked on the way");
    case PortState::ClosedAtServer:
        return QStringLiteral("closed at the server");
    case PortState::NotTried:
        break;
    }
    return QStringLiteral("not tried");
}

QString ReasonAdvice::portStateName(PortState state)
{
    return portStateText(state).replace(u' ', u'-');
}
