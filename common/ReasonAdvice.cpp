#include "common/ReasonAdvice.h"

using Who = ReasonAdvice::Who;
using Port = ReasonAdvice::PortState;

const QList<ReasonAdvice::Entry> &ReasonAdvice::table()
{
    // Silence is silence: where nothing came back, the sentence says which
    // firewall usually drops it and the next step asks for the rule, never
    // claiming more than the line saw.
    static const QList<Entry> entries = {
        {"resolved", Who::Nobody, Port::NotTried, "The name {target} resolved to {detail}.", "Nothing to do."},
        {"nxdomain", Who::NameService, Port::NotTried, "The DNS server this computer asks does not know {target}.",
         "Check the name in the settings, or ask the customer's network admin why their DNS server does not "
         "resolve {target}."},
        {"no-ipv4-address", Who::NameService, Port::NotTried, "The name {target} exists but has no IPv4 address.",
         "Ask the portal's operator for the server's IPv4 address."},
        {"resolver-failed", Who::NameService, Port::NotTried,
         "The DNS server this computer asks could not resolve {target}.",
         "Ask the customer's network admin to let this computer resolve {target} (DNS, UDP and TCP 53 to their "
         "DNS server)."},
        {"resolver-timeout", Who::NameService, Port::NotTried,
         "The DNS server this computer asks gave no answer for {target} in time.",
         "Ask the customer's network admin to let this computer resolve {target} (DNS, UDP and TCP 53 to their "
         "DNS server)."},
        {"resolver-unreachable", Who::NameService, Port::NotTried,
         "No DNS server answers at the address this computer is set to ask, so {target} cannot be resolved.",
         "Check this computer's DNS server setting, or ask the customer's network admin which DNS server to use."},
        {"echo-reply", Who::Nobody, Port::Open, "The server answers ping.", "Nothing to do."},
        {"no-reply", Who::OnTheWay, Port::BlockedOnTheWay,
         "No answer to ping: a firewall on the way drops ICMP, or the server does not answer ping.",
         "The VPN does not need ping; to see this line pass, ask the customer's firewall admin to allow outgoing "
         "{what}."},
        {"icmp-unreachable", Who::OnTheWay, Port::BlockedOnTheWay,
         "A router on the way says {target} cannot be reached from here.",
         "Ask the customer's network admin for a route to {target}."},
        {"refused-locally", Who::ThisComputer, Port::BlockedHere, "This computer's firewall blocks outgoing {what}.",
         "Allow outgoing {what} in this computer's firewall (or ask its admin to)."},
        {"no-icmp-socket", Who::ThisComputer, Port::NotTried, "This computer does not let this program send a ping.",
         "The VPN does not need ping; to test it, run the program as administrator (root) or grant it CAP_NET_RAW."},
        {"answered", Who::Nobody, Port::Open, "{what} is open: the server answered.", "Nothing to do."},
        {"refused", Who::Server, Port::ClosedAtServer,
         "The connection {what} was refused: the port is closed at the server, or a firewall here or on the way "
         "rejects it.",
         "Ask the customer's firewall admin to allow outgoing {what}; if it is allowed, ask the portal's operator "
         "whether the server listens there."},
        {"timeout", Who::OnTheWay, Port::BlockedOnTheWay,
         "No answer to the connection request {what}: a firewall drops it, most likely one on the way.",
         "Ask the customer's firewall admin to allow outgoing {what}."},
        {"network-unreachable", Who::OnTheWay, Port::BlockedOnTheWay, "This computer has no route to {target}.",
         "Ask the customer's network admin for a route (a default gateway) to {target}."},
        {"closed-by-peer", Who::OnTheWay, Port::BlockedOnTheWay,
         "The connection {what} was made, then closed before any answer: a firewall or proxy on the way, or the "
         "server, cut it.",
         "Ask the customer's firewall admin to allow {what} without inspecting or filtering its content."},
        {"no-answer", Who::OnTheWay, Port::BlockedOnTheWay,
         "The request {what} went out and nothing came back: a firewall on the way drops it, or the server does "
         "not answer.",
         "Ask the customer's firewall admin to allow outgoing {what} and its answers."},
        {"unexpected-answer", Who::OnTheWay, Port::BlockedOnTheWay,
         "Something answered {what}, but not the portal's service: a proxy, a captive portal or another server "
         "is in between.",
         "Ask the customer's firewall admin to let {what} through directly, without a transparent proxy; check "
         "the address in the settings."},
        {"port-unreachable", Who::Server, Port::ClosedAtServer,
         "{what} is closed: the server, or a firewall on the way, answered that the port is unreachable.",
         "Ask the customer's firewall admin to allow outgoing {what}; if it is allowed, ask the portal's operator "
         "whether the server listens there."},
        {"tunnel-established", Who::Nobody, Port::Open, "The proxy opens a tunnel for {what}.", "Nothing to do."},
        {"proxy-status", Who::Proxy, Port::NotTried, "The proxy refused the tunnel for {what} ({detail}).",
         "Ask the proxy's admin to allow CONNECT to {target} port {port}."},
        {"proxy-auth-failed", Who::Proxy, Port::NotTried, "The proxy did not accept the user name and password.",
         "Check the proxy's user name and password with the proxy's admin."},
        {"proxy-unreachable", Who::Proxy, Port::NotTried, "This computer could not connect to the proxy.",
         "Check the proxy's name and port; ask the customer's network admin to allow this computer to reach the "
         "proxy."},
        {"proxy-timeout", Who::Proxy, Port::NotTried, "The proxy gave no answer in time for {what}.",
         "Ask the proxy's admin whether the proxy can reach {target} port {port}."},
        {"closed-without-status", Who::Proxy, Port::NotTried, "The proxy closed the connection without an answer.",
         "Check that the proxy's port is an HTTP proxy's, and ask its admin to allow CONNECT to {target} port "
         "{port}."},
        {"refused-input", Who::Settings, Port::NotTried, "The proxy settings hold characters that cannot be sent.",
         "Correct the proxy's name, port or user name."},
        {"time", Who::Nobody, Port::Open, "The NTP server {target} sent the time.", "Nothing to do."},
        {"unsynchronised", Who::Server, Port::Open,
         "The NTP server {target} answers, but its clock is not synchronised.",
         "Use another NTP host, or ask its operator."},
        {"stratum-0", Who::Server, Port::Open, "The NTP server {target} answered without a usable time.",
         "Use another NTP host, or ask its operator."},
        {"kiss-of-death", Who::Server, Port::Open, "The NTP server {target} refuses to serve this computer ({detail}).",
         "Use another NTP host."},
        {"bad-answer", Who::Server, Port::Open, "The answer from the NTP server {target} failed a check ({detail}).",
         "Use another NTP host; if every host fails, ask whether something on the way rewrites {what}."},
        {"lookup-failed", Who::NameService, Port::NotTried, "The NTP host's name {target} could not be resolved.",
         "Check the NTP host field, or ask the customer's network admin why their DNS server does not resolve "
         "it."},
        {"wrong-key", Who::Key, Port::Open, "An OpenVPN server answers {what}, but not with the profile's key.",
         "The port is open; get the current client profile (key and key-direction) from the portal's operator."},
        {"profile-unusable", Who::Key, Port::NotTried, "The OpenVPN profile cannot be used ({detail}).",
         "Choose a working client profile (Settings, OpenVPN profile…)."},
        {"request-not-built", Who::ThisComputer, Port::NotTried,
         "This computer could not build the request for {what} ({detail}).",
         "Nothing was sent; run the checkup on another computer to test this port."},
        {"passed", Who::Nobody, Port::NotTried, "The verdict holds: {detail} passed.", "Nothing to do."},
        {"failed", Who::NotApplicable, Port::NotTried, "No port that decides this verdict passed.",
         "Follow the advice of the failed lines above; the firewall rules list what to ask for."},
        {"listed", Who::Nobody, Port::NotTried, "The addresses of this computer were read.", "Nothing to do."},
        {"canceled", Who::NotApplicable, Port::NotTried, "The checkup was cancelled before this step ended.",
         "Run the checkup again to its end."},
        {"notice", Who::NotApplicable, Port::NotTried, "A note without a verdict.", "Nothing to do."},
        {"in-progress", Who::NotApplicable, Port::NotTried, "This step has started.", "Wait for its end."},
        // The proxy this computer uses, and what the proxy demands.
        {"proxy-auth-unsupported", Who::Proxy, Port::NotTried,
         "The proxy asks for authentication that a VPN client cannot give ({detail}).",
         "ask for an exception for the VPN server, or a Basic/NTLM account."},
        {"pac-failed", Who::Settings, Port::NotTried,
         "The proxy auto-config file that says which proxy this computer uses could not be used ({detail}).",
         "Ask the customer's network admin for the proxy's name and port and type them in, or for a working "
         "proxy auto-config file."},
        {"too-big-dropped", Who::OnTheWay, Port::Open,
         "Packets larger than {size} bytes on {what} vanish without an ICMP \"fragmentation needed\" ({detail}): "
         "a VPN there connects, then stalls on its first full-size packet.",
         "In the OpenVPN profile set \"mssfix {size} mtu\" (OpenVPN 2.6; older versions: \"tun-mtu {tunmtu}\"); "
         "on an IPsec gateway clamp the TCP MSS to {mss}; or ask the customer's network admin to let ICMP type 3 "
         "code 4 through to this computer."},
        {"frag-needed", Who::Nobody, Port::Open,
         "A router on the way takes packets up to {size} bytes on {what} and says so with ICMP \"fragmentation "
         "needed\": path MTU discovery works.",
         "Nothing needs to change; to spare the discovery, set \"mssfix {size} mtu\" in the OpenVPN profile."},
        {"fragments-dropped", Who::OnTheWay, Port::Open,
         "IP fragments on {what} are dropped ({detail}): IKE_AUTH with certificates is usually fragmented and then "
         "fails.",
         "Ask the customer's firewall admin to pass IP fragments for {what}; enable IKEv2 fragmentation (RFC 7383, "
         "strongSwan \"fragmentation = yes\") on the gateway and the client; for OpenVPN over UDP lower \"tun-mtu\" "
         "so its packets need no fragments."},
        {"local-mtu", Who::ThisComputer, Port::Open,
         "This computer's own interface is smaller than a full-size packet toward {what} ({detail}).",
         "Set \"mssfix {size} mtu\" in the OpenVPN profile so the VPN's packets fit, or raise the interface's "
         "MTU."},
    };
    return entries;
}

const ReasonAdvice::Entry *ReasonAdvice::find(const QString &code)
{
    for (const Entry &entry : table()) {
        if (code == QLatin1String(entry.code))
            return &entry;
    }
    return nullptr;
}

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
        text.replace(QLatin1String("{tunmtu}"), QString::number(ReasonAdvice::tunMtuFor(size)));
        text.replace(QLatin1String("{mss}"), QString::number(ReasonAdvice::mssFor(size)));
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
    if (why.kind == QLatin1String("verdict") && why.reason == QLatin1String("failed") && !why.portsFailed.isEmpty())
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
